/*
 * Holds secret bytes in a heap buffer that is wiped with OPENSSL_cleanse before it is freed. A
 * process-wide atomic counter tracks how many buffers are alive. An optional observer is handed
 * each buffer right after wiping, so the wipe can be checked.
 */
#include "qel_pdf_firma/secreto.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <atomic>
#include <utility>

namespace qel_pdf_firma {

namespace {

std::atomic<std::size_t> g_vivos{0};
std::atomic<Secreto::Observador> g_observador{nullptr};

}  // namespace

// The extra zeroed byte past largo keeps c_str NUL-terminated. Each buffer allocated here counts
// once in g_vivos until borrar releases it.
Secreto::Secreto(std::size_t largo) : datos_(new std::uint8_t[largo + 1]()), largo_(largo) { ++g_vivos; }

Secreto::Secreto(Vista datos) : Secreto(datos.size()) { std::copy(datos.begin(), datos.end(), datos_); }

Secreto::~Secreto() { borrar(); }

// The moved-from object is left with a null buffer, so its borrar does nothing and the live count
// stays unchanged.
Secreto::Secreto(Secreto&& otro) noexcept
    : datos_(std::exchange(otro.datos_, nullptr)), largo_(std::exchange(otro.largo_, 0)) {}

Secreto& Secreto::operator=(Secreto&& otro) noexcept {
  if (this != &otro) {
    borrar();
    datos_ = std::exchange(otro.datos_, nullptr);
    largo_ = std::exchange(otro.largo_, 0);
  }
  return *this;
}

const char* Secreto::c_str() const {
  static const char kVacio = '\0';
  return datos_ != nullptr ? reinterpret_cast<const char*>(datos_) : &kVacio;
}

void Secreto::borrar() {
  if (datos_ == nullptr) return;
  // OPENSSL_cleanse is written so that the compiler cannot drop the stores
  // as dead writes to memory about to be freed.
  OPENSSL_cleanse(datos_, largo_ + 1);
  // The observer gets the cleansed bytes, terminator included, while they are still allocated.
  if (const Observador o = g_observador.load()) o(Vista(datos_, largo_ + 1));
  delete[] datos_;
  datos_ = nullptr;
  largo_ = 0;
  --g_vivos;
}

std::size_t Secreto::vivos() { return g_vivos.load(); }

void Secreto::observar(Observador observador) { g_observador.store(observador); }

}  // namespace qel_pdf_firma
