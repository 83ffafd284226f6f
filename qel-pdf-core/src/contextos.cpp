#include "contextos.hpp"

#include <new>

namespace qel_pdf_core::mupdf {

namespace {

void callar(void*, const char*) {}

void silenciar(fz_context* c) {
  fz_set_warning_callback(c, callar, nullptr);
  fz_set_error_callback(c, callar, nullptr);
}

}  // namespace

void Contextos::cerrar(void* propios, int cual) {
  static_cast<Contextos*>(propios)->cerrojos_[static_cast<std::size_t>(cual)].lock();
}

void Contextos::abrir(void* propios, int cual) {
  static_cast<Contextos*>(propios)->cerrojos_[static_cast<std::size_t>(cual)].unlock();
}

Contextos::Contextos() {
  const fz_locks_context cerrojos{this, cerrar, abrir};
  base_ = fz_new_context(nullptr, &cerrojos, FZ_STORE_DEFAULT);
  if (base_ == nullptr) throw std::bad_alloc();
  silenciar(base_);
}

Contextos::~Contextos() { fz_drop_context(base_); }

Clon Contextos::clonar() const {
  Clon clon(fz_clone_context(base_));
  if (!clon) throw std::bad_alloc();
  silenciar(clon.get());
  return clon;
}

}  // namespace qel_pdf_core::mupdf
