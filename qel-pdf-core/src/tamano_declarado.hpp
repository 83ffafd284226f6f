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
#include <vector>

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

// A JPEG's frame header (any SOF) before the first scan, found as libjpeg
// finds it: bytes that are no marker, where a marker is due, are skipped.
struct MarcoJpeg {
  Lados lados;
  std::uint64_t componentes = 0;
  // Progressive: libjpeg keeps every coefficient of the frame while it
  // decodes, 2 bytes for each sample.
  bool progresivo = false;
};
std::optional<MarcoJpeg> marco_jpeg(Bytes datos);

// A JPEG: its frame's size. A height of 0 (given later by a DNL marker) is
// reported as 0.
std::optional<Lados> jpeg(Bytes datos);

// A JPEG 2000 codestream's main header, bare or in a JP2 file's jp2c box, as
// OpenJPEG reads it before it decodes: the image area on the reference grid
// (SIZ), its tiles, the subsampling of each component, and the fewest
// wavelet decomposition levels any component has (COD, COC).
struct CodestreamJpx {
  std::uint64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  std::uint64_t teselas = 0;
  struct Componente {
    std::uint64_t dx = 1, dy = 1;
  };
  std::vector<Componente> componentes;
  std::uint64_t niveles = 0;
  // The smallest code-block its COD and COC segments declare, in pixels.
  std::uint64_t bloque = 64 * 64;
  Lados lados() const { return {x1 > x0 ? x1 - x0 : 0, y1 > y0 ? y1 - y0 : 0}; }
};
std::optional<CodestreamJpx> codestream_jpx(Bytes datos);

// A JPEG 2000 codestream, bare or in a JP2 file: the image area of its SIZ
// marker, or the JP2 header's ihdr box when no codestream is found.
std::optional<Lados> jpx(Bytes datos);

}  // namespace qel_pdf_core::tamano_declarado
