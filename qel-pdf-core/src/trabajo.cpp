#include "trabajo.hpp"

#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>

#include "mupdf.hpp"
#include "qel_pdf_core/limites.hpp"

namespace qel_pdf_core::trabajo {

namespace {

// The processor time the calling thread has spent, in nanoseconds: what a
// loop costs, however many others share the processors. A machine loaded
// with several times its processors stretches the hours on the wall, not
// this; a page that takes 1.5 s of it took 8.5 s on the wall there.
std::uint64_t procesador() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(t.tv_nsec);
}

// The calling thread's unit. Plain values only: it is read and written from
// C frames that a failure leaves through longjmp.
struct Cuenta {
  bool activa = false;
  // What the unit added: signed, since it may free what others took.
  std::int64_t usado = 0;
  // The most it held at once.
  std::int64_t pico = 0;
  // The processor time at which the unit's time is over.
  std::uint64_t hasta = 0;
  bool agotado = false;
  char razon[160] = {};
  fz_cookie galleta{};
};

thread_local Cuenta cuenta;

constexpr std::int64_t kTope = static_cast<std::int64_t>(limites::kMemoriaPorTrabajo);

// A unit that held more than this at once gives the C library's free memory
// back to the system when it ends (`malloc_trim`): the heaps keep what was
// freed in their middle, and many small blocks (a decoder's structures, a
// composition's objects) left the process gigabytes larger after answering.
// A trim walks the free blocks, a few milliseconds after a unit that large;
// smaller units leave the room for the next.
constexpr std::int64_t kDevolverDesde = std::int64_t{64} << 20;

void agotar(const char* que) {
  if (cuenta.agotado) return;
  cuenta.agotado = true;
  std::snprintf(cuenta.razon, sizeof cuenta.razon, "%s", que);
}

}  // namespace

struct Turno::Guardado {
  Cuenta cuenta;
};

Turno::Turno() : anterior_(new Guardado{cuenta}) {
  cuenta = Cuenta{};
  cuenta.activa = true;
  otra_pagina();
}

Turno::~Turno() {
  const bool grande = cuenta.pico > kDevolverDesde;
  cuenta = anterior_->cuenta;
  delete anterior_;
  if (grande) malloc_trim(0);
}

// A thread outside any unit keeps no budget, only the refusals of
// `rechazar`, each for the page at hand.
void otra_pagina() {
  if (!cuenta.activa) {
    cuenta.agotado = false;
    return;
  }
  cuenta.hasta =
      procesador() + static_cast<std::uint64_t>(std::chrono::nanoseconds(limites::kTiempoPorTrabajo).count());
}

// A unit already spent goes on getting what fits: its work stops where it
// next reads content, in one way, rather than wherever MuPDF next allocates.
bool cabe(std::uint64_t bytes) {
  if (!cuenta.activa || bytes <= libre()) return true;
  agotar("la memoria del trabajo se agotó");
  return false;
}

void contar(std::int64_t bytes) {
  if (!cuenta.activa) return;
  cuenta.usado += bytes;
  cuenta.pico = std::max(cuenta.pico, cuenta.usado);
}

bool reservar(std::uint64_t bytes, const char* que) {
  if (!cuenta.activa) return true;
  if (cuenta.agotado || bytes > libre()) {
    agotar(que);
    return false;
  }
  contar(static_cast<std::int64_t>(bytes));
  return true;
}

void soltar(std::uint64_t bytes) { contar(-static_cast<std::int64_t>(bytes)); }

// Within a unit, one that does not fit spends it, as `reservar` does.
Reserva::Reserva(std::uint64_t bytes, const char* que)
    : bytes_(bytes), hecha_(cuenta.activa ? reservar(bytes, que) : bytes <= limites::kMemoriaPorTrabajo) {}

Reserva::~Reserva() {
  if (hecha_) soltar(bytes_);
}

std::uint64_t libre() {
  if (!cuenta.activa) return limites::kMemoriaPorTrabajo;
  return cuenta.usado >= kTope ? 0 : static_cast<std::uint64_t>(kTope - cuenta.usado);
}

bool a_tiempo() {
  if (!cuenta.activa) return true;
  if (cuenta.agotado) return false;
  if (procesador() < cuenta.hasta) return true;
  agotar("el tiempo del trabajo se agotó");
  return false;
}

bool agotado() { return cuenta.agotado; }

const char* razon() { return cuenta.razon; }

fz_cookie* galleta() { return cuenta.activa ? &cuenta.galleta : nullptr; }

void comprobar() {
  if (cuenta.agotado) throw mupdf::Fallo(mupdf::kDemasiadoGrande, cuenta.razon);
}

void rechazar(fz_context* c, const char* razon) {
  agotar(razon);
  fz_throw(c, FZ_ERROR_ABORT, "%s", cuenta.razon);
}

EngineError o_agotado(EngineError e) {
  return cuenta.agotado ? EngineError(EngineError::Tipo::ImagenGrande) : std::move(e);
}

}  // namespace qel_pdf_core::trabajo
