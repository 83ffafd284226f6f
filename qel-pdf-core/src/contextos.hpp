// Contexts for work spread over several threads, one context per thread, made
// current for `mupdf::llamar` with `mupdf::EnContexto`. Each is a context of
// its own without locks: MuPDF lets threads share its store and fonts only
// through clones of a locked base, but it fills some caches of a font (its
// glyph boxes) without a lock, so two threads drawing or measuring text
// through shared fonts race; and the lock taken on every allocation costs
// more than sharing would save.
#pragma once

#include <cstddef>
#include <memory>

#include "mupdf.hpp"

namespace qel_pdf_core::mupdf {

// A context owned by one thread; dropped when the holder goes.
struct SoltarContexto {
  void operator()(fz_context* c) const { fz_drop_context(c); }
};
using Clon = std::unique_ptr<fz_context, SoltarContexto>;

class Contextos {
 public:
  // Each of the `hilos` contexts gets an equal share of the default store, so
  // that together they hold no more than one.
  explicit Contextos(unsigned hilos);

  // A new context for one thread; throws std::bad_alloc when MuPDF cannot
  // make it.
  Clon nuevo() const;

 private:
  std::size_t almacen_;
};

}  // namespace qel_pdf_core::mupdf
