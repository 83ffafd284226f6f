/*
 * Gives a page's /Annots as an array, first putting a new empty array in place of any value that
 * is not one.
 */
#include "lista_de_anotaciones.hpp"

#include "pdf_objetos.hpp"

namespace qel_pdf_core::anotaciones {

pdf_obj* lista(pdf_document* documento, pdf_obj* pagina) {
  pdf_obj* actual = objetos::obtener(pagina, PDF_NAME(Annots));
  if (!objetos::es_arreglo(actual)) {
    const mupdf::Obj vacia = objetos::nuevo_arreglo(documento, 4);
    objetos::poner(pagina, PDF_NAME(Annots), vacia.get());
    // It is read back so that the pointer returned is the one the page holds, not `vacia`'s.
    return objetos::obtener(pagina, PDF_NAME(Annots));
  }
  return actual;
}

}  // namespace qel_pdf_core::anotaciones
