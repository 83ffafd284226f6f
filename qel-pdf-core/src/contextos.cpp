/*
 * Makes one lock-free MuPDF context per thread, each given an equal share of the default store.
 */
#include "contextos.hpp"

#include <algorithm>

namespace qel_pdf_core::mupdf {

Contextos::Contextos(unsigned hilos) : almacen_(FZ_STORE_DEFAULT / std::max(1u, hilos)) {}

Clon Contextos::nuevo() const { return Clon(silenciado(fz_new_context(asignador(), nullptr, almacen_))); }

}  // namespace qel_pdf_core::mupdf
