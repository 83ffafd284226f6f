// A content processor that hands every operator on to another one (MuPDF's
// buffer processor, which writes them out again), so that a filter only
// replaces the few operators it cares about. MuPDF calls these callbacks from
// C: they may call MuPDF (whose errors unwind through them by longjmp) but
// must not throw, and must keep no object with a destructor in their frames.
#pragma once

#include "mupdf.hpp"

namespace qel_pdf_core::editar::reenvio {

struct Procesador {
  pdf_processor base;  // first, so MuPDF's pointer is ours
  pdf_processor* siguiente;
  void* estado;
};

inline Procesador* de(pdf_processor* p) { return reinterpret_cast<Procesador*>(p); }
inline pdf_processor* siguiente(pdf_processor* p) { return de(p)->siguiente; }
template <class T>
T& estado(pdf_processor* p) {
  return *static_cast<T*>(de(p)->estado);
}

// A processor whose every operator goes on to `siguiente` unchanged; the
// caller replaces the operators it filters. `estado` is the filter's own.
pdf_processor* nuevo(fz_context* c, pdf_processor* siguiente, void* estado);

// Holds a processor and closes nothing: the caller closes it once its
// content was processed, then the one it forwards to.
using Ptr = mupdf::Ptr<pdf_processor, pdf_drop_processor>;

}  // namespace qel_pdf_core::editar::reenvio
