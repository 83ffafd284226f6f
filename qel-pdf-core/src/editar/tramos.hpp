// The marked-content sequences (BDC ... EMC) of a page's own content that
// draw something where a removing cover or an edited line lies. Only their
// alternate texts say what is erased there; a sequence elsewhere on the page
// (a flag emoji's ActualText far from the cover) keeps its own, or the page
// would read differently outside the cover. Runs on the engine thread, on
// the private copy being edited, before anything is taken out.
#pragma once

#include <span>
#include <vector>

#include "mupdf.hpp"

namespace qel_pdf_core::editar::etiquetas {

struct Tramos {
  // One entry per BDC of the content, in the order the content has them:
  // whether something drawn inside it (in it or in a sequence it holds)
  // meets an area, its MCID (-1 without one), and the property list it names
  // among the resources (none when written inline).
  std::vector<char> tocados;
  std::vector<int> mcids;
  std::vector<pdf_obj*> propiedades;
  // False when sequences or graphics states nest deeper than followed: what
  // a sequence draws is then not known.
  bool completo = true;
};

// The page's BDCs against `areas` (display space). What is drawn is judged
// by its box: a glyph's box grown by a quarter of its height on every side
// (its ink may reach past it), a path's with its stroke, an image's or a
// form's whole square. MuPDF failures throw.
Tramos tramos(pdf_document* documento, pdf_obj* pagina, std::span<const fz_rect> areas);

// Whether `r` meets one of `areas`, edges included.
bool alcanza(const fz_rect& r, std::span<const fz_rect> areas);

}  // namespace qel_pdf_core::editar::etiquetas
