// Keys that are the empty name ("/ gs" names an ExtGState by it: legal PDF,
// written by some producers). MuPDF's writer puts no separator after such a
// key, so "<< / 6 0 R >>" comes out as "<</6 0 R>>", a key "6" and a broken
// value: every reader of the written file then loses the resource (a page's
// transparency, an image). Before a whole file is written, every such key is
// given a name of its own, the same everywhere, and every content stream
// that names a resource by the empty name (a page's, a form's, a tiling
// pattern's, a Type 3 glyph's) names it by the new one: the pairing of uses
// and resources, inherited or not, is kept as it was.
#pragma once

#include "mupdf.hpp"

namespace qel_pdf_core::escribir {

// Renames as said above; nothing when no dictionary of `documento` has an
// empty key. Throws `mupdf::Fallo`.
void sin_nombres_vacios(pdf_document* documento);

}  // namespace qel_pdf_core::escribir
