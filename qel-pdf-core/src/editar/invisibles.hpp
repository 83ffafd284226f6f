// Text a page's own content draws without painting it (render mode 3), as
// an OCR layer lays its words over the scan they were read from, so that
// they can be found and copied. A block read from such text is written
// again the same way: painted, the OCR font's glyphs (boxes, often) would
// black out the scan.
#pragma once

#include <vector>

#include "mupdf.hpp"
#include "qel_pdf_core/types.hpp"

namespace qel_pdf_core::editar::aplicar {

class Invisibles {
 public:
  // The glyphs of the page's content (annotations left out), painted or
  // not; MuPDF failures throw.
  static Invisibles de_pagina(fz_page* pagina);

  // Whether most glyphs whose origin lies in `rect` (display space) are
  // drawn without paint.
  bool en(const types::RectPt& rect) const;

 private:
  struct Glifo {
    fz_point origen;
    bool invisible;
  };
  std::vector<Glifo> glifos_;
};

}  // namespace qel_pdf_core::editar::aplicar
