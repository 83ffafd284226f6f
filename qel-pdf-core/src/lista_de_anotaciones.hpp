// A page's /Annots made fit for new annotations. MuPDF 1.21 pushes onto
// whatever /Annots holds, and when that is not an array its failure path in
// `pdf_create_annot` frees an annotation it never set up, which ends the
// process; a catch around the call is too late. So every writer that adds to
// or removes from /Annots takes the list from here first.
#pragma once

#include "mupdf.hpp"

namespace qel_pdf_core::anotaciones {

// The page's /Annots as an array, repaired the way a reader that repairs
// reads it: a value that is not an array (a number, a name, a string, a
// dictionary, null, a reference to nothing) lists no annotation and is
// replaced by an empty array. Members that are not dictionaries stay: every
// reader skips them, and a signed document's later revision may only add to
// the list it has. Borrowed from the page. Throws `mupdf::Fallo`.
pdf_obj* lista(pdf_document* documento, pdf_obj* pagina);

}  // namespace qel_pdf_core::anotaciones
