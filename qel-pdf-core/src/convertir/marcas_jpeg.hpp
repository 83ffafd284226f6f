// What a JPEG file says about itself in the segments before its first scan.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace qel_pdf_core::convertir::marcas_jpeg {

using Bytes = std::span<const std::uint8_t>;

// Calls `visitar` with each segment's marker and data (after its length) from
// byte 2 on, until it answers false, a segment does not begin with FF, its
// length is below 2, the end of the image or its first scan comes, or fewer
// than 4 bytes follow a segment (6 before one). A segment running past the
// file's end is cut there.
void recorrer(Bytes jpeg, const std::function<bool(std::uint8_t marcador, Bytes datos)>& visitar);

struct Marcas {
  // The colour transform of Adobe's APP14 segment: 0 none (CMYK or RGB as
  // stored), 1 YCbCr, 2 YCCK. Adobe's CMYK is stored inverted.
  std::optional<int> adobe;
  // The ICC profile, its APP2 pieces joined in their order; empty when there
  // is none, a piece is missing or repeated, or it passes
  // limites::kBytesDePerfilDeColor.
  std::vector<std::uint8_t> perfil;
};
Marcas marcas(Bytes jpeg);

}  // namespace qel_pdf_core::convertir::marcas_jpeg
