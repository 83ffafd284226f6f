// A document MuPDF repaired, made whole before a copy of it is changed and
// written. A repair rebuilds the table of objects from the bodies it finds:
// an object whose header cannot be read is simply not there, and the table
// ends at the last object found. References to what is gone stay in the
// other objects, and MuPDF numbers new objects from the table's end, so an
// image or a content stream added to the copy could take the number a page
// still names for its lost content; the writer turns every reference to a
// missing object into null, which in /Contents or /Kids leaves a file other
// readers refuse. And a repair after the password was taken reads the
// encryption dictionary as if it were encrypted, so a copy that keeps the
// encryption would be written with a dictionary no reader can open.
#pragma once

#include "mupdf.hpp"
#include "qel_pdf_core/error.hpp"

namespace qel_pdf_core::reparado {

// Whether MuPDF rebuilt the document's table of objects while reading it.
bool reparado(pdf_document* documento);

// Each kid of the page tree that is lost (a reference to an object the
// document does not hold, as a repair leaves it, or to one that cannot be
// parsed, a byte of its /MediaBox flipped, which MuPDF loses without a
// repair) becomes a blank page of the size and turn MuPDF gives the lost
// page, which it still counts and shows; then, when one did or the document
// was repaired, each node of the tree counts the pages it holds. Done alike on the
// open document and on every copy of its bytes, before their direct pages
// are numbered, so that the tab, the organizer and every write show the same
// pages under the same numbers. A MuPDF failure throws `mupdf::Fallo`.
void paginas_perdidas(pdf_document* documento);

// With `leer_antes`, reads every object the trailer of `documento` reaches
// once, so that a damaged one makes MuPDF repair the file now and not
// halfway through a change (a repair forgets every change made before it);
// one that nothing refers to is left unread, and a file sound but for it
// stays unrepaired. Then, when the document was repaired: its lost pages
// as `paginas_perdidas` says, every other reference to an object the
// document does not hold taken out (the entry of a dictionary removed; the
// element of a /Contents or /Kids array removed, of any other array made
// null), each node of the page tree counting the pages it still holds, and
// the encryption dictionary given back the values the document was decrypted
// with. Unrepaired, only its lost pages. A MuPDF failure on the way is the
// error.
Res<void> completar(pdf_document* documento, bool leer_antes);

// Whether `objeto` is a reference to an object its document does not hold.
bool falta(pdf_obj* objeto);

}  // namespace qel_pdf_core::reparado
