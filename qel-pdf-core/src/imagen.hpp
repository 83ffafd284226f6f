// Preparation of a hand-written signature image, imported from a file or drawn
// on the page: decoded, made 8-bit RGBA, shrunk when very large, optionally
// freed of its white paper, cropped to its visible pixels and encoded as PNG.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "qel_pdf_core/error.hpp"
#include "qel_pdf_core/types.hpp"

namespace qel_pdf_core::imagen {

// Larger images are refused before any pixel is decoded.
inline constexpr std::uint64_t kPixelesMaximos = 50'000'000;
// Longer sides than this are reduced by an integer factor.
inline constexpr std::uint32_t kLadoMaximo = 2000;

// Pixels as R, G, B, A, row after row, not premultiplied.
struct Rgba {
  std::uint32_t ancho = 0, alto = 0;
  std::vector<std::uint8_t> px;
  bool operator==(const Rgba&) const = default;
};

Res<types::ImagenFirma> preparar(const std::vector<std::uint8_t>& datos, bool quitar_fondo);

// Box-averages the image by ⌈longer side / 2000⌉ when a side passes 2000,
// weighting colours by alpha; the columns and rows past the last whole block
// are dropped.
Rgba reducir(Rgba imagen);

// Makes white and near-white paper transparent: opaque below luminance 200,
// invisible from 235, a linear fade between.
void quitar_fondo(Rgba& imagen);

// The smallest rectangle that holds every visible pixel; none when nothing is.
std::optional<Rgba> recortar(const Rgba& imagen);

}  // namespace qel_pdf_core::imagen
