#include <cstdint>

#include "qel_pdf/biblioteca.hpp"
#include "qel_pdf_core/limites.hpp"
#include "qel_pdf_core/texto.hpp"

namespace qel_pdf::firmas {

namespace {

bool continuacion(char c) { return (static_cast<std::uint8_t>(c) & 0xC0) == 0x80; }

// Drops U+0000-U+001F and U+007F-U+009F from valid UTF-8. The C1 range is
// exactly the two-byte sequences C2 80 to C2 9F.
std::string sin_controles(std::string_view s) {
  std::string salida;
  salida.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<std::uint8_t>(s[i]);
    if (c < 0x20 || c == 0x7F) continue;
    if (c == 0xC2 && i + 1 < s.size() && static_cast<std::uint8_t>(s[i + 1]) <= 0x9F) {
      ++i;
      continue;
    }
    salida += s[i];
  }
  return salida;
}

// The first `n` characters (Unicode scalar values) of valid UTF-8.
std::string_view primeros(std::string_view s, std::size_t n) {
  std::size_t vistos = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (continuacion(s[i])) continue;
    if (vistos == n) return s.substr(0, i);
    ++vistos;
  }
  return s;
}

}  // namespace

std::string limpiar_nombre(std::string_view nombre) {
  const std::string limpio =
      sin_controles(qel_pdf_core::texto::sin_controles_bidi(qel_pdf_core::texto::reparar_utf8(nombre)));
  const std::string_view corto =
      primeros(qel_pdf_core::texto::recortar(limpio), qel_pdf_core::limites::kCaracteresDeNombre);
  if (corto.empty()) return "Firma";
  return std::string(corto);
}

}  // namespace qel_pdf::firmas
