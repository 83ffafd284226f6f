// An image that removing areas partly hide, written again as an image object
// of its own whose pixels under the areas are white. The whole image is never
// in memory: its rows are read as a stream where its samples allow it (8-bit
// gray or RGB without a Decode array), and otherwise decoded by MuPDF a band
// of rows at a time; a JPEG is written again as a JPEG near its own quality,
// row by row, anything else with Flate. Runs on the engine thread, outside
// MuPDF's callbacks; MuPDF failures throw `mupdf::Fallo`.
#pragma once

#include <span>
#include <utility>
#include <vector>

#include "mupdf.hpp"
#include "qel_pdf_core/error.hpp"

namespace qel_pdf_core::editar::aplicar {

// Which pixels of an image of `ancho` × `alto` drawn with `ctm` (its unit
// square to display space, row 0 at the top) meet one of the areas, by the
// pixel's square on the page.
class Tocados {
 public:
  Tocados(int ancho, int alto, fz_matrix ctm, std::span<const fz_rect> areas);

  // The ranges [x0, x1) of row `y`'s touched columns.
  const std::vector<std::pair<int, int>>& fila(int y);

 private:
  // The rows and columns an area may touch; `exacta` when every pixel of the
  // rectangle they make does (an image drawn upright or a quarter turned).
  struct Zona {
    int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    bool exacta = true;
    fz_rect area{};
  };

  bool toca(int x, int y, const fz_rect& area) const;

  int ancho_, alto_;
  fz_matrix ctm_;
  std::vector<Zona> zonas_;
  std::vector<std::pair<int, int>> fila_;
};

// The new image object for `imagen` (whose dictionary is `original`, or null
// for an inline image). ImagenGrande past the caps of limites.hpp;
// FormatoNoAdmitido (`inexacta`) for an image whose samples MuPDF cannot
// decode, which is never written again as what a failed decoder gives.
Res<mupdf::Obj> blanqueada(pdf_document* documento, fz_image* imagen, pdf_obj* original, fz_matrix ctm,
                           std::span<const fz_rect> areas);

}  // namespace qel_pdf_core::editar::aplicar
