// Annotations under a cover that removes what it covers. Left in place, a
// comment, a form field or a popup over the area would keep the removed
// content alive, so they go with it: the overlapping annotations, the replies
// to them (and to those), their popups, and the form fields behind removed
// widgets. The removed objects are also emptied, so that anything else still
// pointing at them (a structure tree, another field) finds nothing of theirs.
// Runs on the engine thread, on the private copy being edited; MuPDF failures
// throw `mupdf::Fallo`.
#pragma once

#include <cstdint>
#include <span>

#include "mupdf.hpp"
#include "qel_pdf_core/types.hpp"

namespace qel_pdf_core::editar::aplicar {

// `quads` are the removing covers in the page's display space. An annotation
// goes when its /Rect, on the page as shown, overlaps a cover strictly (one
// touching only an edge stays). No page may be loaded meanwhile.
void borrar_anotaciones(pdf_document* documento, std::uint32_t pagina, std::span<const types::Quad> quads);

// Takes a field out of the document's form: out of /CO, out of /Fields (a
// top-level field) or out of its parent's /Kids, and the parent in turn when
// that leaves it without kids, up to 32 levels.
void quitar_campo(pdf_document* documento, pdf_obj* campo, int profundidad);

// Deletes every entry of the array that refers to object `numero`, from the
// last to the first; gives the array's length afterwards.
int quitar_de(pdf_obj* arreglo, int numero);

// Deletes every key of a dictionary but /Type and /Subtype.
void vaciar(pdf_obj* objeto);

}  // namespace qel_pdf_core::editar::aplicar
