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
//   - time: a deadline on the wall clock, set when the request starts and
//     kept across every page it loads. A watcher thread sets the unit's
//     cookie to abort when it passes, so MuPDF's interpreter stops at its
//     next operator; the loops that never look at the cookie look at the same
//     flag, which costs one load: content read and run (presupuesto.cpp),
//     jbig2dec's arithmetic decoding and composition (decodificadores.cpp),
//     and, through the linker, function evaluation, shading meshes, path
//     walks (dashes among them) and tiling (plazo.cpp), besides the core's
//     own walks over glyphs.
// Past the memory, allocation fails (MuPDF unwinds and frees what it took)
// and the unit answers ImagenGrande: "too large to draw". Past the time, the
// next check stops the run with FZ_ERROR_ABORT, which MuPDF's interpreter
// lets through to its caller when it has a cookie (every run of content gets
// the unit's own, presupuesto.cpp), and the unit answers TiempoAgotado:
// "takes too long to draw".
//
// A unit is an engine job (engine.cpp) or one page of an export
// (en_paralelo.hpp). Its memory is what it adds: a block it frees that an
// earlier unit took counts in its favour. A request made of several engine
// jobs (a search, the places to sign, in steps) keeps one deadline, set when
// its first job starts (`Peticion`).
#pragma once

#include <time.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "mupdf.hpp"
#include "qel_pdf_core/error.hpp"

namespace qel_pdf_core::trabajo {

// The clock a deadline is kept on. The wall's, for the program: what the
// other documents wait is wall time, and a thread held off the processor
// still holds the engine. The processor time of the unit's own thread, for a
// harness under sanitizers on a loaded machine, whose walls stretch by
// whatever else runs (`fijar_plazo`).
enum class Reloj { Pared, Procesador };

// A point on one thread's clock, in nanoseconds.
struct Instante {
  clockid_t reloj = CLOCK_MONOTONIC;
  std::int64_t ns = 0;
};

// How long a request may take from its start, and on which clock:
// `limites::kPlazoDePeticion` on the wall unless a harness set another.
std::chrono::nanoseconds plazo();
void fijar_plazo(std::chrono::nanoseconds plazo, Reloj reloj);

// The deadline of a request whose jobs the engine runs one by one: set by
// the first of them to start, on its thread's clock, and read by the rest.
class Vencimiento {
 public:
  // The deadline, set now if no job of the request started before.
  Instante desde_ahora();

 private:
  std::mutex mutex_;
  std::optional<Instante> hasta_;
};

// While it lives, the engine jobs the calling thread sends belong to one
// request and share one deadline. The outermost on a thread holds.
class Peticion {
 public:
  Peticion();
  ~Peticion();
  Peticion(const Peticion&) = delete;
  Peticion& operator=(const Peticion&) = delete;
  // The calling thread's request, or null outside one.
  static std::shared_ptr<Vencimiento> actual();

 private:
  bool propia_;
};

// The memory that the units of several threads share: the pages of one
// export drawn at once. Each unit takes from it by the mebibyte as it grows
// and gives back what it took when it ends, so that threads drawing together
// hold one budget between them, not one each.
struct Bolsa {
  std::atomic<std::int64_t> tomado{0};
};

// While it lives, what the calling thread allocates and the time it spends
// are counted against a budget of `limites::kMemoriaPorTrabajo` bytes and a
// deadline, `plazo()` from now unless given. One on a thread that has one
// already starts afresh and puts the outer one back when it ends.
class Turno {
 public:
  Turno();
  explicit Turno(Instante hasta);
  // A unit of its own deadline whose memory also comes from `bolsa`.
  explicit Turno(Bolsa& bolsa);
  ~Turno();
  Turno(const Turno&) = delete;
  Turno& operator=(const Turno&) = delete;

 private:
  struct Guardado;
  Guardado* anterior_;
  std::uint64_t vigilancia_;
};

// Outside a unit, forgets the refusal of the page before (`rechazar`).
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

// `reservar` for as long as it lives, for a decoder run from C++ (libtiff,
// libpng and the reduction's rows, which allocate outside MuPDF): made only
// when `bytes` fit what the unit may still take (else the unit is spent), or
// a whole budget outside a unit.
class Reserva {
 public:
  Reserva(std::uint64_t bytes, const char* que);
  ~Reserva();
  Reserva(const Reserva&) = delete;
  Reserva& operator=(const Reserva&) = delete;
  bool hecha() const { return hecha_; }

 private:
  std::uint64_t bytes_;
  bool hecha_;
};

// What the unit's own budget may still take, whatever its `Bolsa` holds; a
// thread without a unit answers a whole budget, so that what can never fit
// is told apart the same way anywhere.
std::uint64_t libre();

// For loops in C frames: false once the unit's time is over, or its memory
// (the unit is then spent). One load of a flag the watcher sets: a loop may
// ask at every turn.
bool a_tiempo();

// For the loops reached through MuPDF (plazo.cpp): throws FZ_ERROR_ABORT
// from MuPDF's C frames once the unit's deadline passed.
void seguir_o_parar(fz_context* c);

// Whether memory or time ran out since the unit started, whether it was
// the time, whether the memory ran out only for what other units of its
// `Bolsa` held, and why.
bool agotado();
bool por_tiempo();
bool por_la_bolsa();
const char* razon();

// The unit's cookie, given to runs of content that were given none, or null
// outside a unit.
fz_cookie* galleta();

// Throws `mupdf::Fallo` with `mupdf::kDemasiadoGrande` (memory) or
// `mupdf::kDemasiadoLento` (time) when the unit is spent: for the runs whose
// failures MuPDF swallows on the way.
void comprobar();

// Ends the unit for a reason of its own, from MuPDF's C frames (a decoder
// that will not fit): the run stops as when the budget runs out.
[[noreturn]] void rechazar(fz_context* c, const char* razon);

// `e`, or ImagenGrande (TiempoAgotado) when the unit's memory (time) is
// spent: a failure met after the budget ran out is the budget's, whatever
// MuPDF made of it on the way.
EngineError o_agotado(EngineError e);

// The error of a spent unit: ImagenGrande or TiempoAgotado.
EngineError error_agotado();

}  // namespace qel_pdf_core::trabajo
