// A page whose own content an edit rewrote (a removing cover, an edited
// block), judged again on the file written before the edit answers: the copy
// was checked in memory, through MuPDF, but what readers get is the bytes
// the writer made of it, and the writer may lose on the way what the copy
// still had (a resource named by the empty name, an inline image's
// parameters). The page read back from those bytes, without the operators
// the edit added after its content, must draw what the copy's page drew
// before they were added, and hold no text under a removing cover. A
// difference is a failure of the write (Escritura), not of the page.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "editar/promesa.hpp"
#include "mupdf.hpp"
#include "qel_pdf_core/error.hpp"
#include "qel_pdf_core/types.hpp"
#include "verificar_escrito.hpp"

namespace qel_pdf_core::editar::aplicar {

class Releida {
 public:
  // Page `pagina` of the copy as it is once its content is rewritten and
  // before anything is added after it; `promesa`: that of its removing
  // covers, if any.
  static Res<std::shared_ptr<const Releida>> de(pdf_document* copia, std::uint32_t pagina,
                                                std::shared_ptr<const Promesa> promesa);

  // The judgement of the same page read back: its /Contents written as
  // `estampar::agregar_contenido` leaves it (a stream before the page's own,
  // one after), the two taken off in `escrito`, which is changed. MuPDF
  // failures throw `mupdf::Fallo`.
  Res<void> igual(pdf_document* escrito, std::uint32_t pagina) const;

  // `igual` as the check of a written file runs it (which answers a MuPDF
  // failure thrown).
  static verificar::Juicio juicio(std::shared_ptr<const Releida> releida);

 private:
  float escala_ = 1;  // pixels per point
  mupdf::Pixmap dibujo_;
  std::shared_ptr<const Promesa> promesa_;
};

}  // namespace qel_pdf_core::editar::aplicar
