#include "contextos.hpp"

#include <algorithm>

namespace qel_pdf_core::mupdf {

void Contextos::cerrar(void* propios, int cual) {
  static_cast<Contextos*>(propios)->cerrojos_[static_cast<std::size_t>(cual)].lock();
}

void Contextos::abrir(void* propios, int cual) {
  static_cast<Contextos*>(propios)->cerrojos_[static_cast<std::size_t>(cual)].unlock();
}

Contextos::Contextos(Modo modo, unsigned hilos)
    : modo_(modo), almacen_(FZ_STORE_DEFAULT / std::max(1u, hilos)) {
  if (modo_ == Modo::Compartido) {
    const fz_locks_context cerrojos{this, cerrar, abrir};
    base_ = silenciado(fz_new_context(nullptr, &cerrojos, FZ_STORE_DEFAULT));
  }
}

Contextos::~Contextos() { fz_drop_context(base_); }

Clon Contextos::nuevo() const {
  if (modo_ == Modo::Compartido) return Clon(silenciado(fz_clone_context(base_)));
  return Clon(silenciado(fz_new_context(nullptr, nullptr, almacen_)));
}

}  // namespace qel_pdf_core::mupdf
