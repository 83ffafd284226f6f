// Photos and scans to a new PDF: one page per PNG or JPEG file, one per page
// of a TIFF file, each turned upright as its EXIF orientation says, sized
// from the image's own resolution and kept within limites::kLadoDePagina.
// Each image keeps its own colour profile. A PNG or TIFF page is embedded at
// its own resolution; only one whose pixels do not fit the job's memory
// (limites::kBytesPorPixelDePagina), or with a side past
// limites::kLadoDeImagenEnPagina, is reduced as it is decoded, and is named
// in the answer with the resolution it got. An image no
// page readers draw can hold (limites::kProporcionDePagina), or one whose
// decoding would pass the memory or pixel budgets, is refused.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "qel_pdf_core/error.hpp"

namespace qel_pdf_core::convertir {

// What an image that declares no resolution is taken to have.
inline constexpr float kResolucionPorOmision = 96.0f;

// Progress in files done of files in all; false asks the work to stop.
using Progreso = std::function<bool(std::uint32_t hecho, std::uint32_t total)>;

// A page whose image was reduced to fit: its number (from 1), the file it came
// from (its place in the list given, from 0, and its name), the resolution (pixels an inch across the page)
// the image had and the one it got, and the pixels it holds.
struct PaginaReducida {
  std::uint32_t pagina = 0;
  std::uint32_t indice = 0;
  std::string archivo;
  std::uint32_t ppp_fuente = 0, ppp = 0;
  std::uint32_t ancho_px = 0, alto_px = 0;
  bool operator==(const PaginaReducida&) const = default;
};

// Builds the PDF of `rutas` in order, writes it atomically to `destino` and
// answers its page count, and in `reducidas` (when given) the pages reduced. An unreadable file is
// `Escritura` "name: error", a file that is not PNG, JPEG or TIFF, or one its decoder cannot read,
// `FormatoNoAdmitido` with its name, an image past the caps `ImagenGrande`, a
// stop asked through `progreso` `Cancelado`; nothing is written then.
Res<std::uint32_t> imagenes_a_pdf(const std::vector<std::string>& rutas, const std::string& destino,
                                  const Progreso& progreso, std::vector<PaginaReducida>* reducidas = nullptr);

// The EXIF orientation (1 to 8) of a JPEG file; 1 when it has none or a value
// outside that range.
int orientacion_exif(std::span<const std::uint8_t> jpeg);

// How an image of `ancho` x `alto` points with an EXIF orientation is drawn:
// the image matrix [a b c d e f] and the page it needs.
struct Colocacion {
  std::array<float, 6> matriz;
  float ancho;
  float alto;
  bool operator==(const Colocacion&) const = default;
};
Colocacion colocar(int orientacion, float ancho, float alto);

}  // namespace qel_pdf_core::convertir
