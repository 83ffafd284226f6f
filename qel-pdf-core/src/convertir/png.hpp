// PNG files read with libpng row by row, for the pages MuPDF's own reader
// would have to decode whole (it gives a PNG only as one pixmap): a grey scan
// of 70 million pixels is reduced while it is read, never held. Also reads a
// PNG's colour profile, which MuPDF as Debian builds it leaves out.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "qel_pdf_core/error.hpp"
#include "reduccion.hpp"

namespace qel_pdf_core::convertir::png {

using Bytes = std::span<const std::uint8_t>;

// The profile of the iCCP chunk, inflated; empty when there is none, or it
// cannot be read or passes limites::kBytesDePerfilDeColor.
std::vector<std::uint8_t> perfil(Bytes png);

// The pixels, 8 bits a sample (16-bit ones rounded, a palette and low depths
// expanded, tRNS made alpha), reduced by the scale `escala` makes of the
// image's size as they are read: grey or RGB, with alpha when the file has
// any. ImagenGrande when the image declares more than
// limites::kPixelesDeclaradosDeImagen pixels, or reading it would take more
// than the engine job's budget has left (trabajo.hpp; an interlaced image is
// held whole before it is reduced); Corrupt with libpng's text when it cannot be read.
Res<imagen::Muestras> pixeles(Bytes png, const std::function<imagen::Escala(imagen::Lados)>& escala);

}  // namespace qel_pdf_core::convertir::png
