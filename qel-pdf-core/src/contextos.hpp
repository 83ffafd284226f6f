// Contexts for work spread over several threads. MuPDF lets threads share its
// store of fonts, images and glyphs only through contexts cloned from a base
// made with locks; each thread then works in a clone of its own, made current
// for `mupdf::llamar` with `mupdf::EnContexto`.
#pragma once

#include <array>
#include <memory>
#include <mutex>

#include "mupdf.hpp"

namespace qel_pdf_core::mupdf {

// A context owned by one thread; dropped when the holder goes.
struct SoltarContexto {
  void operator()(fz_context* c) const { fz_drop_context(c); }
};
using Clon = std::unique_ptr<fz_context, SoltarContexto>;

class Contextos {
 public:
  // Throws std::bad_alloc when MuPDF cannot make the base.
  Contextos();
  ~Contextos();
  Contextos(const Contextos&) = delete;
  Contextos& operator=(const Contextos&) = delete;

  // A new context sharing the base's store; throws std::bad_alloc when MuPDF
  // cannot make it. Every clone must be dropped before the base.
  Clon clonar() const;

 private:
  static void cerrar(void* propios, int cual);
  static void abrir(void* propios, int cual);

  std::array<std::mutex, FZ_LOCK_MAX> cerrojos_;
  fz_context* base_ = nullptr;
};

}  // namespace qel_pdf_core::mupdf
