/*
 * Turns a list of paths into one PDF along one of two routes. When every path has an image
 * extension, HEIC and HEIF photos are first converted into numbered JPEGs inside a temporary
 * folder, the core builds the PDF from the rewritten list, and each reduced page is labelled again
 * with its original file's name. A single office document goes to LibreOffice instead. Any other
 * list fails with an unsupported-format error.
 */
#include "qel_pdf/a_pdf_desde.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "qel_pdf/heic.hpp"
#include "qel_pdf_core/imagenes_a_pdf.hpp"
#include "qel_pdf_core/texto.hpp"

namespace qel_pdf::convertir {

namespace {

using qel_pdf_core::EngineError;

constexpr std::string_view kImagenes[] = {"png", "jpg", "jpeg", "tif", "tiff", "heic", "heif"};
constexpr std::string_view kHeic[] = {"heic", "heif"};
constexpr std::string_view kOficina[] = {"docx", "xlsx", "pptx", "doc", "odt",
                                         "rtf",  "xls",  "ods",  "ppt", "odp"};

// Exact match only, so callers pass an extension already lowercased by extension(); "JPG" matches
// only after that step.
template <std::size_t N>
bool en(const std::string_view (&lista)[N], const std::string& ext) {
  return std::find(std::begin(lista), std::end(lista), ext) != std::end(lista);
}

bool es_imagen(const std::string& ruta) { return en(kImagenes, extension(ruta)); }

// `rutas` is taken by value because HEIC entries are replaced in place with their JPEG paths
// before the core sees the list.
ResConversion<Reducidas> imagenes(std::vector<std::string> rutas, const std::string& destino,
                                  const fs::path& temporal, const Programas& programas,
                                  const std::atomic<bool>& cancelado, const Progreso& progreso) {
  // A HEIC photo becomes a JPEG of a number: the answer names the photo.
  const std::vector<std::string> nombres = rutas;
  const auto total = static_cast<std::uint32_t>(rutas.size());
  // Cancellation is checked before each file, and progress is reported only for files that need
  // the HEIC step.
  for (std::uint32_t i = 0; i < total; ++i) {
    if (cancelado.load()) return std::unexpected(ErrorConversion(ErrorConversion::Tipo::Cancelado));
    if (!en(kHeic, extension(rutas[i]))) continue;
    progreso(i, total);
    // Each JPEG is named after its position, so photos with the same name in different folders
    // cannot collide; for example, the third file becomes "2.jpg".
    const std::string jpg = (temporal / fmt::format("{}.jpg", i)).string();
    if (auto r = heic::a_jpg(rutas[i], jpg, programas.heif); !r)
      return std::unexpected(ErrorConversion::motor(r.error()));
    rutas[i] = jpg;
  }
  Reducidas reducidas;
  if (auto r = qel_pdf_core::convertir::imagenes_a_pdf(rutas, destino, progreso, &reducidas); !r)
    return std::unexpected(ErrorConversion::motor(r.error()));
  // `indice` points into the list the core received, so `nombres` maps a page back to the path the
  // person chose rather than to the temporary JPEG.
  for (auto& pagina : reducidas)
    if (pagina.indice < nombres.size())
      pagina.archivo =
          qel_pdf_core::texto::citable(qel_pdf_core::texto::nombre_archivo(nombres[pagina.indice]));
  return reducidas;
}

}  // namespace

std::string extension(std::string_view ruta) {
  std::string ext = qel_pdf_core::texto::reparar_utf8(qel_pdf_core::texto::extension(ruta));
  // Only ASCII A–Z are lowered and other bytes are left as they are; for example, "Foto.HEIC"
  // gives "heic".
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return ext;
}

ResConversion<Reducidas> a_pdf_desde(const std::vector<std::string>& rutas, const std::string& destino,
                                     const fs::path& datos, const Programas& programas,
                                     const std::atomic<bool>& cancelado, const Progreso& progreso) {
  // all_of is true for an empty list, so emptiness is tested first to send an empty list to the
  // error at the end.
  if (!rutas.empty() && std::all_of(rutas.begin(), rutas.end(), es_imagen)) {
    const auto temporal = libreoffice::carpeta_temporal("qel-pdf-heic");
    if (!temporal)
      return std::unexpected(
          ErrorConversion::motor(EngineError::escritura(qel_pdf_core::texto::error_so(temporal.error()))));
    auto r = imagenes(rutas, destino, *temporal, programas, cancelado, progreso);
    std::error_code ec;
    // The error_code overload is used so that a failed cleanup neither throws nor replaces the
    // conversion's result.
    fs::remove_all(*temporal, ec);
    return r;
  }
  // Only a single office file is accepted; two .docx files fall through to the unsupported-format
  // error.
  if (rutas.size() == 1 && en(kOficina, extension(rutas[0]))) {
    auto r = libreoffice::convertir(rutas[0], destino, datos, programas.aplicaciones, cancelado, progreso);
    if (!r) return std::unexpected(r.error());
    return Reducidas{};
  }
  if (rutas.empty())
    return std::unexpected(ErrorConversion::motor(EngineError::formato_no_admitido("ningún archivo")));
  // This point is reached only when some path is not an image: a non-empty list of images returned
  // above, so `ajena` always names a real element.
  const auto ajena = std::find_if_not(rutas.begin(), rutas.end(), es_imagen);
  return std::unexpected(ErrorConversion::motor(EngineError::formato_no_admitido(
      qel_pdf_core::texto::citable(qel_pdf_core::texto::nombre_archivo(*ajena)))));
}

}  // namespace qel_pdf::convertir
