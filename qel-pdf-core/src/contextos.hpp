// Contexts for work spread over several threads, one context per thread, made
// current for `mupdf::llamar` with `mupdf::EnContexto`. MuPDF lets threads
// share its store, its built-in fonts and its rendered glyphs only through
// contexts cloned from a base made with locks; but one of those locks is then
// taken on every allocation, which costs more than the sharing saves in work
// that allocates at every step, such as text extraction. So there are two ways.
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
  enum class Modo {
    // Clones of one locked base, sharing its store. Also its fonts: MuPDF
    // fills some caches of a font (its glyph boxes) without a lock, so this
    // suits only work that never draws or measures text on two threads.
    Compartido,
    // Contexts of their own without locks, each with an equal share of the
    // default store, so that together they hold no more than one.
    Separado,
  };

  // Throws std::bad_alloc when MuPDF cannot make the base.
  Contextos(Modo modo, unsigned hilos);
  ~Contextos();
  Contextos(const Contextos&) = delete;
  Contextos& operator=(const Contextos&) = delete;

  // A new context for one thread; throws std::bad_alloc when MuPDF cannot
  // make it. Every one must be dropped before this object.
  Clon nuevo() const;

 private:
  static void cerrar(void* propios, int cual);
  static void abrir(void* propios, int cual);

  Modo modo_;
  std::size_t almacen_;
  std::array<std::mutex, FZ_LOCK_MAX> cerrojos_;
  fz_context* base_ = nullptr;
};

}  // namespace qel_pdf_core::mupdf
