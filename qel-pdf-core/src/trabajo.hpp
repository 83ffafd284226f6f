// What one unit of work may spend, in memory and in time, counted where it is
// spent.
//
// A file of a few kilobytes can make the decoders behind a page ask for
// gigabytes or loop for minutes: jbig2dec makes a page of unknown height
// width × stripe at once, libjpeg keeps every coefficient of a progressive
// frame, OpenJPEG decodes a codestream whole at 32 bits a sample. And it can
// put them wherever MuPDF decodes a stream, not only in a page's images: a
// font, a CMap, a function, a shading, a soft mask's group. No list of those
// places holds, so the budget is kept where the memory is taken and where the
// long loops turn:
//   - memory: every block MuPDF allocates, which includes jbig2dec's (it
//     allocates through MuPDF), is counted by the allocator of every context
//     the core makes (mupdf.cpp); libjpeg's memory manager is replaced by one
//     that counts (decodificadores.cpp); OpenJPEG, which allocates for itself,
//     is measured from its own headers before it starts, and what it will need
//     is held from the budget while it runs (jpx_a_escala.cpp);
//   - time: the processor time of the working thread is read where content
//     is read and run (presupuesto.cpp) and where jbig2dec decodes
//     arithmetic-coded bits and composes bitmaps (decodificadores.cpp).
// Past either, allocation fails (MuPDF unwinds and frees what it took), the
// next read or run of content stops with FZ_ERROR_ABORT, which MuPDF's
// interpreter lets through to its caller when it has a cookie (every run of
// content gets the unit's own, presupuesto.cpp), and the unit answers
// ImagenGrande: "too large to draw".
//
// A unit is an engine job (engine.cpp) or one page of an export
// (en_paralelo.hpp). Its memory is what it adds: a block it frees that an
// earlier unit took counts in its favour. Its clock starts again with each
// page it loads (carga.hpp), so that work over many sound pages is not cut.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mupdf.hpp"
#include "qel_pdf_core/error.hpp"

namespace qel_pdf_core::trabajo {

// While it lives, what the calling thread allocates and the time it spends
// on content are counted against a budget of `limites::kMemoriaPorTrabajo`
// bytes and `limites::kTiempoPorTrabajo`. One on a thread that has one
// already starts afresh and puts the outer one back when it ends.
class Turno {
 public:
  Turno();
  ~Turno();
  Turno(const Turno&) = delete;
  Turno& operator=(const Turno&) = delete;

 private:
  struct Guardado;
  Guardado* anterior_;
};

// Starts the clock of the calling thread's unit again: a new page.
void otra_pagina();

// For the allocators, in MuPDF's and libjpeg's C frames: whether `bytes`
// more fit (once they do not, the unit is spent), and what was taken (more
// than 0) or given back (less).
bool cabe(std::uint64_t bytes);
void contar(std::int64_t bytes);

// For a decoder that allocates for itself: holds `bytes` from the budget
// while it runs; false (and the unit spent, for `que`) when they do not fit.
bool reservar(std::uint64_t bytes, const char* que);
void soltar(std::uint64_t bytes);

// What the unit may still take; a thread without a unit answers a whole
// budget, so that what can never fit is told apart the same way anywhere.
std::uint64_t libre();

// For loops in C frames: false once the unit's time is over, or its memory
// (the unit is then spent). It reads the clock: a loop whose turns cost less
// asks every so many turns.
bool a_tiempo();

// Whether memory or time ran out since the unit started, and why.
bool agotado();
const char* razon();

// The unit's cookie, given to runs of content that were given none, or null
// outside a unit.
fz_cookie* galleta();

// Throws `mupdf::Fallo` with `mupdf::kDemasiadoGrande` when the unit is
// spent: for the runs whose failures MuPDF swallows on the way.
void comprobar();

// Ends the unit for a reason of its own, from MuPDF's C frames (a decoder
// that will not fit): the run stops as when the budget runs out.
[[noreturn]] void rechazar(fz_context* c, const char* razon);

// `e`, or ImagenGrande when the unit is spent: a failure met after the
// budget ran out is the budget's, whatever MuPDF made of it on the way.
EngineError o_agotado(EngineError e);

}  // namespace qel_pdf_core::trabajo
