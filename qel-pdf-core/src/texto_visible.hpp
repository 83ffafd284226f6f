// The text a reader sees on a page, for the exports: the page's own content
// and the text its annotations and form fields draw (a field's value, a
// stamp's date, a free-text note), each of those placed in reading order
// after the page text it follows. Runs where the caller runs; MuPDF failures
// throw `mupdf::Fallo`.
#pragma once

#include <string>
#include <vector>

#include "mupdf.hpp"

namespace qel_pdf_core::texto_visible {

// Both readings of a page and the order their blocks are taken in; the
// blocks belong to the readings, which live as long as this does.
struct Leido {
  mupdf::TextoEstructurado contenido;
  mupdf::TextoEstructurado anotaciones;
  std::vector<const fz_stext_block*> bloques;
};

// The page read with `opciones`; of its annotations and widgets, as the page
// draws them, only the text blocks count.
Leido leer(fz_page* pagina, const fz_stext_options& opciones);

// The blocks of the page's own text in their order, and each text block of
// its annotations after the page block it follows: the nearest one above it
// (or on its line, to its left) that shares its width or its line; before
// them all when none does. Apart from where they go, both keep their order.
std::vector<const fz_stext_block*> en_orden(const fz_stext_page* contenido, const fz_stext_page* anotaciones);

// Plain text as MuPDF writes a page's, bytes and all (a lone surrogate is
// written as MuPDF writes it): each line followed by a line feed and each
// text block by another.
std::string texto_plano(const std::vector<const fz_stext_block*>& bloques);

}  // namespace qel_pdf_core::texto_visible
