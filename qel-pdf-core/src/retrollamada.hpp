// Callbacks that MuPDF calls from its C code (outputs, devices, path walkers).
// A C++ exception must never unwind through MuPDF's frames; a failed
// allocation in a callback becomes a MuPDF error instead, which the nearest
// `mupdf::llamar` turns back into a `mupdf::Fallo`.
#pragma once

#include "mupdf.hpp"

namespace qel_pdf_core::mupdf {

// Runs `f` and throws a MuPDF error if it threw, once no object with a
// destructor is left in this frame for the longjmp to skip.
template <class F>
void sin_excepciones(fz_context* c, F&& f) {
  bool fallo = false;
  try {
    f();
  } catch (...) {
    fallo = true;
  }
  if (fallo) fz_throw(c, FZ_ERROR_MEMORY, "sin memoria");
}

}  // namespace qel_pdf_core::mupdf
