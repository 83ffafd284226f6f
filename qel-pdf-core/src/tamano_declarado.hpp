// The size an image's own codestream declares, read from its headers before
// a byte of it is decoded.
//
// The decoders behind JBIG2, JPEG and JPEG 2000 allocate what their headers
// declare before they read any pixel: a JBIG2 stream of a few bytes whose page
// says 100,000 x 100,000 made jbig2dec fill 1.25 GB, and the image dictionary's
// /Width and /Height say nothing of it. These readers only look: they walk the
// headers of the bytes given and report the largest bitmap the decoder would
// make, or nothing when the bytes declare none they can read.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace qel_pdf_core::tamano_declarado {

struct Lados {
  std::uint64_t ancho = 0;
  std::uint64_t alto = 0;
  std::uint64_t pixeles() const { return ancho * alto; }
  bool operator==(const Lados&) const = default;
};

using Bytes = std::span<const std::uint8_t>;

// An embedded JBIG2 stream (segments without the file header), or the
// globals it refers to: the largest of the page (a striped page of unknown
// height as far as its stripes and regions reach), each region, a pattern
// dictionary's collective bitmap and a halftone region's grid. Segments after
// one whose length cannot be found are not seen.
std::optional<Lados> jbig2(Bytes datos);

// A JPEG: the frame header (any SOF) before the first scan. A height of 0
// (given later by a DNL marker) is reported as 0.
std::optional<Lados> jpeg(Bytes datos);

// A JPEG 2000 codestream, bare or in a JP2 file: the image area of its SIZ
// marker, or the JP2 header's ihdr box when no codestream is found.
std::optional<Lados> jpx(Bytes datos);

}  // namespace qel_pdf_core::tamano_declarado
