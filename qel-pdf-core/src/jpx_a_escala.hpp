// JPEG 2000 decoded at the size that fits the unit of work (trabajo.hpp).
//
// MuPDF 1.21 decodes a JPEG 2000 image whole when it loads it, through
// OpenJPEG, which keeps 32 bits for every sample: a 300-dpi A0 scan in colour (9,933 x
// 14,043) needs 1.7 GB before MuPDF has a pixel, and a soft mask's group of a
// few kilobytes declaring 20,000 x 20,000 held the engine past two minutes.
// OpenJPEG can decode a codestream at a reduced resolution, each side halved
// per level of its wavelet, reading only what those levels need. So the
// entries MuPDF decodes JPEG 2000 through (`fz_load_jpx`, and
// `fz_load_jpx_info` for an image file it opens itself) are wrapped by the
// linker (qel-pdf-core/CMakeLists.txt):
//   1. the codestream's main header is read here, as OpenJPEG reads it
//      (tamano_declarado.hpp), before OpenJPEG runs;
//   2. the reduction is the smallest whose image holds at most
//      `limites::kPixelesDeRender` pixels, no more than any page image has,
//      and whose decoding, by OpenJPEG's measure (below), takes at most half
//      of what the unit has left, room kept for drawing; failing that, the
//      smallest that fits at all; failing that, the image is refused
//      (ImagenGrande) before OpenJPEG allocates anything;
//   3. what OpenJPEG takes is counted against the unit block by block as it
//      decodes (openjpeg_contado.cpp), so what the measure leaves out, such
//      as the structures of many small code-blocks, still ends where the
//      unit's memory does; it is told the reduction (`opj_setup_decoder`, wrapped), and after decoding
//      the image's reference grid is reduced as its components were
//      (`opj_decode`, wrapped), so that MuPDF lays them out on a canvas of
//      their own size. MuPDF then scales the smaller image to the page as it
//      scales any image.
// An image that needs no reduction is decoded exactly as before. A
// codestream whose main header cannot be read is refused as damaged.
#pragma once

#include <cstdint>
#include <optional>

#include "tamano_declarado.hpp"

namespace qel_pdf_core::jpx_a_escala {

struct Plan {
  // Each side of the decoded image is the codestream's over 2^reduccion.
  std::uint64_t reduccion = 0;
  // What OpenJPEG is expected to take for it: its headers and its samples.
  std::uint64_t reserva = 0;
};

// The reduction for drawing `c` (`solo_medidas`: for its sizes alone, the
// most it allows) within `libre` bytes; none when even that does not fit.
std::optional<Plan> planear(const tamano_declarado::CodestreamJpx& c, bool solo_medidas, std::uint64_t libre);

// Whether the codestream in `datos` can be decoded at all within what the
// calling thread's unit has left; a header that cannot be read is left to
// the decoder.
bool cabe(tamano_declarado::Bytes datos);

}  // namespace qel_pdf_core::jpx_a_escala
