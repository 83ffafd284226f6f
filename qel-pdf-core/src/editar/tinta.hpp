// Where each glyph a page's content draws puts its ink: the centre of the
// glyph's outline box in display space, looked up by the character and the
// glyph's origin. A cover judges a letter by its ink, not by the room its
// font keeps above and below it, which reaches into the neighbouring lines
// wherever the leading is tight.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <tuple>
#include <vector>

#include "mupdf.hpp"

namespace qel_pdf_core::editar::aplicar {

// The outline box of the glyph `item` of `span` in display space; MuPDF
// failures throw.
fz_rect caja_de_glifo(fz_context* c, const fz_text_span& span, const fz_text_item& item, fz_matrix ctm);

// The glyph's box as its font keeps it, in display space: from the font's
// descender to its ascender, and its advance wide.
fz_rect caja_de_avance(fz_context* c, const fz_text_span& span, const fz_text_item& item, fz_matrix ctm);

class Tintas {
 public:
  // The glyphs of the page's own content (annotations left out), as MuPDF
  // draws them; with `tapas`, those of a tiling pattern's cell where the fill
  // paints them under the covers, as `teselas_bajo_tapas` passes them.
  // MuPDF failures throw.
  static Tintas de_pagina(fz_page* pagina, std::span<const fz_rect> tapas = {});

  // `centro` none: the glyph's ink says nothing of where it is.
  void agregar(int caracter, fz_point origen, std::optional<fz_point> centro);

  // The ink centre of the glyph drawn at `origen` (within a hundredth of a
  // point) for `caracter`; none for a glyph without ink or not found.
  std::optional<fz_point> centro(int caracter, fz_point origen) const;

 private:
  struct Entrada {
    int caracter;
    fz_point origen;
    std::optional<fz_point> centro;
  };
  std::map<std::tuple<std::int64_t, std::int64_t>, std::vector<Entrada>> celdas_;
};

}  // namespace qel_pdf_core::editar::aplicar
