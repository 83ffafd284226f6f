// Preparation of a hand-written signature image, imported from a file or drawn
// on the page: decoded, made 8-bit RGBA, shrunk when very large, optionally
// freed of its white paper, cropped to its visible pixels and encoded as PNG.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "qel_pdf_core/error.hpp"
#include "qel_pdf_core/limites.hpp"
#include "qel_pdf_core/types.hpp"

namespace qel_pdf_core::imagen {

// Pixels as R, G, B, A, row after row, not premultiplied.
struct Rgba {
  std::uint32_t ancho = 0, alto = 0;
  std::vector<std::uint8_t> px;
  bool operator==(const Rgba&) const = default;
};

Res<types::ImagenFirma> preparar(const std::vector<std::uint8_t>& datos, bool quitar_fondo);

// The pixels of an image file, made 8-bit RGBA and reduced to `lado` as
// `reducir` does; ImagenGrande when it declares more than
// limites::kPixelesDeImagen, before any pixel is decoded. TIFF is read with
// libtiff, a row at a time, reduced as it comes; other kinds with MuPDF.
// The pixels come upright: a TIFF's Orientation tag and a JPEG's EXIF
// orientation are applied.
Res<Rgba> decodificar(std::span<const std::uint8_t> datos, std::uint32_t lado);

// The image turned upright as a TIFF Orientation tag or a photo's EXIF
// orientation (the same eight values) says, as a page of photos to PDF turns
// it (convertir::colocar): 5 to 8 swap the sides. Other values leave it.
Rgba orientar(Rgba imagen, int orientacion);

// Box-averages the image by ⌈longer side / lado⌉ when a side passes `lado`
// (limites::kLadoDeImagen for a signature), weighting colours by alpha; the
// columns and rows past the last whole block are dropped.
Rgba reducir(Rgba imagen, std::uint32_t lado = limites::kLadoDeImagen);

// Makes white and near-white paper transparent: opaque below luminance 200,
// invisible from 235, a linear fade between.
void quitar_fondo(Rgba& imagen);

// The smallest rectangle that holds every visible pixel; none when nothing is.
std::optional<Rgba> recortar(const Rgba& imagen);

}  // namespace qel_pdf_core::imagen
