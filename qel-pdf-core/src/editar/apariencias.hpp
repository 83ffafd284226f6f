// Annotations written directly in a page's /Annots without an appearance
// (FPDF2 writes them so), kept as they came through an edit. MuPDF makes an
// appearance for such an annotation when it loads the page, and may change
// its /Rect to fit it; for a document it is not editing, it numbers that
// appearance in a table of its own that is never written, while the
// annotation, a dictionary of the page itself, keeps the number: the
// written file then names whatever object took that number later (a
// cover's content stream) as the annotation's appearance, and the
// annotation draws it, or nothing. Each such annotation is put back as it
// was before anything was written.
#pragma once

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "mupdf.hpp"

namespace qel_pdf_core::editar::aplicar {

class Apariencias {
 public:
  // The annotations of the pages at `paginas` that are direct
  // dictionaries without /AP, as they are now. Throws `mupdf::Fallo`.
  static Apariencias apartar(pdf_document* documento, const std::set<std::uint32_t>& paginas);

  // Each of them still listed by its page (found by what it holds, but for
  // its /AP and /Rect) given back what it held. Throws `mupdf::Fallo`.
  void devolver(pdf_document* documento) const;

 private:
  struct Apartada {
    std::uint32_t pagina;
    mupdf::Obj copia;  // what it held
  };
  std::vector<Apartada> apartadas_;
};

}  // namespace qel_pdf_core::editar::aplicar
