/*
 * Walks a JPEG's marker segments up to its first scan and gathers two things: the Adobe APP14
 * colour transform and the ICC profile split across APP2 segments. recorrer hands each segment to
 * a callback. marcas keeps the profile's pieces in a map keyed by piece number, and unir joins
 * them once the walk ends.
 */
#include "convertir/marcas_jpeg.hpp"

#include <algorithm>
#include <map>
#include <string_view>

#include "qel_pdf_core/limites.hpp"

namespace qel_pdf_core::convertir::marcas_jpeg {

namespace {

bool empieza(Bytes d, std::string_view prefijo) {
  return d.size() >= prefijo.size() &&
         std::equal(prefijo.begin(), prefijo.end(), d.begin(),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

// APP2 "ICC_PROFILE\0", then the piece's number from 1 and the count of
// pieces, then its bytes.
constexpr std::string_view kIcc{"ICC_PROFILE\0", 12};

std::vector<std::uint8_t> unir(const std::map<int, Bytes>& piezas, int cuenta) {
  // A map's keys are sorted and unique, so a size equal to cuenta, a first key of 1 and a last key
  // of cuenta leave no gap. For example, keys {1,3} with cuenta 2 fail on the last key.
  if (piezas.empty() || static_cast<int>(piezas.size()) != cuenta || piezas.begin()->first != 1 ||
      piezas.rbegin()->first != cuenta)
    return {};
  std::vector<std::uint8_t> perfil;
  for (const auto& [n, pieza] : piezas) {
    if (perfil.size() + pieza.size() > limites::kBytesDePerfilDeColor) return {};
    perfil.insert(perfil.end(), pieza.begin(), pieza.end());
  }
  return perfil;
}

}  // namespace

void recorrer(Bytes d, const std::function<bool(std::uint8_t, Bytes)>& visitar) {
  // Starts past the file's first two bytes, which are not checked.
  std::size_t p = 2;
  while (p + 6 <= d.size()) {
    if (d[p] != 0xFF) return;
    const std::uint8_t marcador = d[p + 1];
    if (marcador == 0xD9 || marcador == 0xDA) return;
    const std::size_t largo = (std::size_t{d[p + 2]} << 8) | d[p + 3];
    if (largo < 2) return;
    const std::size_t fin = std::min(p + 2 + largo, d.size());
    if (!visitar(marcador, d.subspan(p + 4, fin - (p + 4)))) return;
    if (fin + 4 > d.size()) return;
    p = fin;
  }
}

Marcas marcas(Bytes jpeg) {
  Marcas m;
  std::map<int, Bytes> piezas;
  int cuenta = 0;
  bool repetida = false;
  recorrer(jpeg, [&](std::uint8_t marcador, Bytes datos) {
    if (marcador == 0xEE && !m.adobe && empieza(datos, "Adobe") && datos.size() >= 12) m.adobe = datos[11];
    if (marcador == 0xE2 && empieza(datos, kIcc) && datos.size() >= kIcc.size() + 2) {
      const int n = datos[kIcc.size()];
      // Each piece overwrites cuenta, so the count in the last piece read is the one unir checks.
      cuenta = datos[kIcc.size() + 1];
      repetida = repetida || !piezas.emplace(n, datos.subspan(kIcc.size() + 2)).second;
    }
    return true;
  });
  if (!repetida) m.perfil = unir(piezas, cuenta);
  return m;
}

}  // namespace qel_pdf_core::convertir::marcas_jpeg
