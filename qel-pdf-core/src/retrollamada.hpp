// Callbacks that MuPDF calls from its C code (outputs, devices, path walkers).
// A C++ exception must never unwind through MuPDF's frames; a failed
// allocation in a callback becomes a MuPDF error instead, and a MuPDF failure
// of code of ours called from a callback is thrown on with its text (a budget
// run out stays one); the nearest `mupdf::llamar` turns either back into a
// `mupdf::Fallo`.
#pragma once

#include <cstdio>

#include "mupdf.hpp"

namespace qel_pdf_core::mupdf {

// Runs `f` and throws a MuPDF error if it threw, once no object with a
// destructor is left in this frame for the longjmp to skip.
template <class F>
void sin_excepciones(fz_context* c, F&& f) {
  int codigo = 0;
  char mensaje[256] = "sin memoria";
  try {
    f();
  } catch (const Fallo& e) {
    // MuPDF's content interpreter skips past a syntax or minor error and goes
    // on with the next operator: a failure of ours must stop it.
    const bool saltable =
        e.codigo() == FZ_ERROR_SYNTAX || e.codigo() == FZ_ERROR_MINOR || e.codigo() == FZ_ERROR_TRYLATER;
    codigo = saltable ? FZ_ERROR_GENERIC : e.codigo();
    std::snprintf(mensaje, sizeof mensaje, "%s", e.mensaje().c_str());
  } catch (...) {
    codigo = FZ_ERROR_MEMORY;
  }
  if (codigo != 0) fz_throw(c, codigo, "%s", mensaje);
}

}  // namespace qel_pdf_core::mupdf
