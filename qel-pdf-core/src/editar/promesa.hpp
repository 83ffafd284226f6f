// What removing covers promise, checked on the page once they are applied and
// before anything is written, whatever the removal believes it did:
// - no glyph whose box lies inside a cover is left anywhere the page draws
//   it, as MuPDF reads the page's text: its content, its forms at any depth
//   through their matrices, its annotations' appearances;
// - the page's own content, drawn at a modest scale, is what it was outside
//   the covers grown by a pixel (text moved by less than that is the
//   removal's guard's to catch, redaccion.hpp). Outside that, a glyph a cover touches may
//   go or stay (the glyph rule decides), and so may the pixels of an image a
//   cover touches within one of the image's own pixels of the cover (they
//   are blanked whole); such an image, written again, may change by what
//   its encoding loses, and is compared by the mean of squares of pixels.
// It is the last line of defence, for what no one foresaw: its refusal is
// `inexacta` (FormatoNoAdmitido, the file is sound) naming what could not be
// removed exactly. Runs on the engine thread, on the private copy being
// edited; only the pages with removing covers are drawn.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "mupdf.hpp"
#include "qel_pdf_core/error.hpp"
#include "qel_pdf_core/types.hpp"

namespace qel_pdf_core::editar::aplicar {

// The sample of pixel (x, y) of an RGB pixmap.
const unsigned char* muestra(const fz_pixmap& p, int x, int y);

// Whether `a`'s pixel at (x, y) lies, in every channel, within `umbral` of
// the range `b` has within a pixel of it: an edge drawn again moves by less
// than that, anti-aliased a little differently.
bool cerca(const fz_pixmap& a, const fz_pixmap& b, int x, int y, int umbral);

class Promesa {
 public:
  // The page `pagina` as it is before anything under `tapas` (display
  // space) is removed.
  static Res<Promesa> antes(pdf_document* documento, std::uint32_t pagina,
                            std::span<const types::Quad> tapas);

  // The same page now: nothing, or why the covers did not keep their promise.
  Res<void> cumplida(pdf_document* documento, std::uint32_t pagina) const;

  // Only the first half of it: no text is left readable under the covers of
  // page `pagina` of `documento` (the file written, read back).
  Res<void> sin_texto_tapado(pdf_document* documento, std::uint32_t pagina) const;

  // How far a pixel may differ, in any channel, from the range the other
  // drawing has within a pixel of it: edges move by the thousandths of a
  // point a rewritten content is off.
  static constexpr int kUmbral = 24;
  // Over an image a cover touches, written again, squares of this many
  // pixels a side are compared by their mean, which may differ by this much
  // in any channel: a scan written again as JPEG at a low quality changes
  // single pixels by a hundred, the mean of such a square by about twenty; a
  // lost word or mark changes it by more.
  static constexpr int kBloque = 8;
  static constexpr int kUmbralDeImagen = 40;

 private:
  std::vector<fz_rect> tapas_;
  float escala_ = 1;  // pixels per point
  mupdf::Pixmap dibujo_;
  // Per pixel of the drawing: 0 compared alone, 1 in its square, 2 free to
  // change.
  std::vector<std::uint8_t> zonas_;
};

}  // namespace qel_pdf_core::editar::aplicar
