// Photos and scans to a new PDF: one page per PNG or JPEG file, one per page
// of a TIFF file, each turned upright as its EXIF orientation says, sized
// from the image's own resolution and kept within limites::kLadoDePagina.
// Each image keeps its own colour profile. A PNG or TIFF page of more than
// limites::kPixelesDePaginaDeImagen pixels, or with a side past
// limites::kLadoDeImagenEnPagina, is reduced as it is decoded. An image no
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

// Builds the PDF of `rutas` in order, writes it atomically to `destino` and
// answers its page count. An unreadable file is `Escritura` "name: error", a
// file that is not PNG, JPEG or TIFF, or one its decoder cannot read,
// `FormatoNoAdmitido` with its name, an image past the caps `ImagenGrande`, a
// stop asked through `progreso` `Cancelado`; nothing is written then.
Res<std::uint32_t> imagenes_a_pdf(const std::vector<std::string>& rutas, const std::string& destino,
                                  const Progreso& progreso);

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
