// MuPDF keeps what it loads from an object (a font, a shading, a colour
// space, a function) in one store for every open document, keyed by that
// object. A key that is an indirect object is found by its number and its
// document. One that is written in place (a shading dictionary or a colour
// space array inside a page's resources, as TeX's graphics packages write
// them) is found by comparing it, value by value, with every other such key,
// whatever document it came from; MuPDF 1.21 then reads the numbers it meets
// in the other key's document, and a number that document lacks (an object
// a copy being edited has just made) makes it grow that document's
// cross-reference table: from the engine's thread, under a document a page
// is being drawn from, and with a copy's objects left pointing at freed
// memory (a removing cover over a TeX drawing ended the process). Keys
// written in place are therefore neither stored nor looked for: what they
// name is loaded again where it is used, as cheap as such small objects are.
// Both entries are wrapped by the linker (qel-pdf-core/CMakeLists.txt).
extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

void __real_pdf_store_item(fz_context* ctx, pdf_obj* key, void* val, size_t itemsize);
void* __real_pdf_find_item(fz_context* ctx, fz_store_drop_fn* drop, pdf_obj* key);

void __wrap_pdf_store_item(fz_context* ctx, pdf_obj* key, void* val, size_t itemsize) {
  if (pdf_is_indirect(ctx, key)) __real_pdf_store_item(ctx, key, val, itemsize);
}

void* __wrap_pdf_find_item(fz_context* ctx, fz_store_drop_fn* drop, pdf_obj* key) {
  return pdf_is_indirect(ctx, key) ? __real_pdf_find_item(ctx, drop, key) : nullptr;
}
}
