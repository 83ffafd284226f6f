#include "trabajo.hpp"

#include <malloc.h>
#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "mupdf.hpp"
#include "qel_pdf_core/limites.hpp"

namespace qel_pdf_core::trabajo {

namespace {

// The calling thread's unit. Plain values only: it is read and written from
// C frames that a failure leaves through longjmp.
struct Cuenta {
  bool activa = false;
  // What the unit added: signed, since it may free what others took.
  std::int64_t usado = 0;
  // The most it held at once.
  std::int64_t pico = 0;
  // The memory it shares with other threads' units, if any, and what it
  // took from it.
  Bolsa* bolsa = nullptr;
  std::int64_t de_la_bolsa = 0;
  bool por_la_bolsa = false;
  // When the unit's time is over.
  Instante hasta{};
  bool agotado = false;
  bool por_tiempo = false;
  char razon[160] = {};
  // Its `abort` is set by the watcher at `hasta`.
  fz_cookie galleta{};
};

thread_local Cuenta cuenta;

constexpr std::int64_t kTope = static_cast<std::int64_t>(limites::kMemoriaPorTrabajo);
constexpr const char* kSinTiempo = "la página tarda demasiado en dibujarse";
// What a unit past its deadline may still allocate at once: enough for
// MuPDF to unwind and for what the answer needs.
constexpr std::uint64_t kBloqueTardio = std::uint64_t{1} << 20;

// A unit that held more than this at once gives the C library's free memory
// back to the system when it ends (`malloc_trim`): the heaps keep what was
// freed in their middle, and many small blocks (a decoder's structures, a
// composition's objects) left the process gigabytes larger after answering.
// A trim walks the free blocks, a few milliseconds after a unit that large;
// smaller units leave the room for the next.
constexpr std::int64_t kDevolverDesde = std::int64_t{64} << 20;

// What a unit takes from its `Bolsa` at a time: one atomic addition a
// mebibyte, rather than one an allocation shared by every thread.
constexpr std::int64_t kPorcionDeBolsa = std::int64_t{1} << 20;

std::atomic<std::int64_t> duracion{std::chrono::nanoseconds(limites::kPlazoDePeticion).count()};
std::atomic<Reloj> reloj_elegido{Reloj::Pared};

std::int64_t ahora(clockid_t reloj) {
  timespec t{};
  clock_gettime(reloj, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// The clock of the calling thread's deadlines.
clockid_t reloj_de_este_hilo() {
  clockid_t propio = CLOCK_MONOTONIC;
  if (reloj_elegido.load(std::memory_order_relaxed) == Reloj::Procesador &&
      pthread_getcpuclockid(pthread_self(), &propio) != 0)
    propio = CLOCK_MONOTONIC;
  return propio;
}

Instante desde_ya() {
  const clockid_t reloj = reloj_de_este_hilo();
  return Instante{reloj, ahora(reloj) + duracion.load(std::memory_order_relaxed)};
}

bool pasado(const Instante& i) { return ahora(i.reloj) >= i.ns; }

void agotar(const char* que, bool tiempo) {
  if (cuenta.agotado) return;
  cuenta.agotado = true;
  cuenta.por_tiempo = tiempo;
  std::snprintf(cuenta.razon, sizeof cuenta.razon, "%s", que);
}

// What the unit's own budget leaves, whatever its `Bolsa` holds.
std::uint64_t propia() {
  return cuenta.usado >= kTope ? 0 : static_cast<std::uint64_t>(kTope - cuenta.usado);
}

// Takes from the unit's `Bolsa` what `bytes` more need beyond what the unit
// took and does not use yet, in whole portions, unless the others hold too
// much for it: taken first and given back if it does not fit, so that two
// threads asking at once cannot both pass on the same room.
bool tomar_de_la_bolsa(std::int64_t bytes) {
  if (cuenta.bolsa == nullptr) return true;
  const std::int64_t falta = cuenta.usado + bytes - cuenta.de_la_bolsa;
  if (falta <= 0) return true;
  const std::int64_t porcion = (falta + kPorcionDeBolsa - 1) / kPorcionDeBolsa * kPorcionDeBolsa;
  if (cuenta.bolsa->tomado.fetch_add(porcion, std::memory_order_relaxed) + porcion > kTope) {
    cuenta.bolsa->tomado.fetch_sub(porcion, std::memory_order_relaxed);
    return false;
  }
  cuenta.de_la_bolsa += porcion;
  return true;
}

// The unit is spent for want of `bytes`: for what it took itself, or only
// for what the other units of its `Bolsa` hold.
void sin_memoria(const char* que, std::uint64_t bytes) {
  if (cuenta.agotado) return;
  agotar(que, false);
  cuenta.por_la_bolsa = bytes <= propia();
}

bool abortada() { return __atomic_load_n(&cuenta.galleta.abort, __ATOMIC_RELAXED) != 0; }

// One thread for the whole process that sets each unit's cookie to abort at
// its deadline: the unit's own thread may be deep in a loop of MuPDF's that
// no clock of ours is read in. A unit leaves the watch before its cookie is
// gone, under the same lock the watcher writes it with.
class Vigia {
 public:
  static Vigia& una() {
    // Never destroyed: a unit may end while the program's statics are torn down.
    static Vigia* vigia = new Vigia;
    return *vigia;
  }

  std::uint64_t vigilar(Instante hasta, int* abortar) {
    std::uint64_t boleto = 0;
    bool antes = false;
    {
      std::lock_guard cerrojo(mutex_);
      if (!hilo_) {
        std::thread(&Vigia::bucle, this).detach();
        hilo_ = true;
      }
      boleto = ++siguiente_;
      vigiladas_.emplace(boleto, Vigilada{hasta, abortar});
      // The watcher is woken only for a deadline sooner than the one it
      // waits for: an export's pages each start a unit, and waking it for
      // every one cost more than the rest of the watch.
      antes = ahora(CLOCK_MONOTONIC) + (hasta.ns - ahora(hasta.reloj)) < despierta_;
    }
    if (antes) cambio_.notify_one();
    return boleto;
  }

  void dejar(std::uint64_t boleto) {
    std::lock_guard cerrojo(mutex_);
    vigiladas_.erase(boleto);
  }

 private:
  struct Vigilada {
    Instante hasta;
    int* abortar;
  };

  void bucle() {
    pthread_setname_np(pthread_self(), "qel-pdf-plazos");
    std::unique_lock cerrojo(mutex_);
    // A thread's processor time runs no faster than the wall: what is left
    // of each deadline, waited on the wall, reaches it at the soonest.
    while (true) {
      auto falta = std::chrono::nanoseconds::max();
      for (auto it = vigiladas_.begin(); it != vigiladas_.end();) {
        const std::int64_t queda = it->second.hasta.ns - ahora(it->second.hasta.reloj);
        if (queda <= 0) {
          __atomic_store_n(it->second.abortar, 1, __ATOMIC_RELAXED);
          it = vigiladas_.erase(it);
        } else {
          falta = std::min(falta, std::chrono::nanoseconds(queda));
          ++it;
        }
      }
      if (falta == std::chrono::nanoseconds::max()) {
        despierta_ = INT64_MAX;
        cambio_.wait(cerrojo);
      } else {
        despierta_ = ahora(CLOCK_MONOTONIC) + falta.count();
        cambio_.wait_for(cerrojo, falta);
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable cambio_;
  std::map<std::uint64_t, Vigilada> vigiladas_;
  std::uint64_t siguiente_ = 0;
  bool hilo_ = false;
  // When the watcher wakes next on its own, on the monotonic clock.
  std::int64_t despierta_ = INT64_MAX;
};

// The request the calling thread makes, if any.
thread_local std::shared_ptr<Vencimiento> peticion;

}  // namespace

std::chrono::nanoseconds plazo() {
  return std::chrono::nanoseconds(duracion.load(std::memory_order_relaxed));
}

void fijar_plazo(std::chrono::nanoseconds p, Reloj reloj) {
  duracion.store(p.count(), std::memory_order_relaxed);
  reloj_elegido.store(reloj, std::memory_order_relaxed);
}

Instante Vencimiento::desde_ahora() {
  std::lock_guard cerrojo(mutex_);
  if (!hasta_) hasta_ = desde_ya();
  return *hasta_;
}

Peticion::Peticion() : propia_(peticion == nullptr) {
  if (propia_) peticion = std::make_shared<Vencimiento>();
}

Peticion::~Peticion() {
  if (propia_) peticion.reset();
}

std::shared_ptr<Vencimiento> Peticion::actual() { return peticion; }

struct Turno::Guardado {
  Cuenta cuenta;
};

Turno::Turno() : Turno(desde_ya()) {}

Turno::Turno(Bolsa& bolsa) : Turno(desde_ya()) { cuenta.bolsa = &bolsa; }

Turno::Turno(Instante hasta) : anterior_(new Guardado{cuenta}) {
  cuenta = Cuenta{};
  cuenta.activa = true;
  cuenta.hasta = hasta;
  // A request whose deadline passed while it waited stops at its first check.
  if (pasado(hasta)) cuenta.galleta.abort = 1;
  vigilancia_ = Vigia::una().vigilar(hasta, &cuenta.galleta.abort);
}

// The outer unit, put back, may have passed its deadline meanwhile: the
// watcher then set the cookie of the inner one, which shares its place.
Turno::~Turno() {
  Vigia::una().dejar(vigilancia_);
  if (cuenta.bolsa != nullptr) cuenta.bolsa->tomado.fetch_sub(cuenta.de_la_bolsa, std::memory_order_relaxed);
  const bool grande = cuenta.pico > kDevolverDesde;
  cuenta = anterior_->cuenta;
  delete anterior_;
  if (cuenta.activa && pasado(cuenta.hasta)) __atomic_store_n(&cuenta.galleta.abort, 1, __ATOMIC_RELAXED);
  if (grande) malloc_trim(0);
}

// A thread outside any unit keeps no budget, only the refusals of
// `rechazar`, each for the page at hand.
void otra_pagina() {
  if (!cuenta.activa) cuenta.agotado = false;
}

// A unit already spent goes on getting what fits: its work stops where it
// next reads content, in one way, rather than wherever MuPDF next allocates.
// Past its deadline, though, no large block is given: a decoder asked for
// one then (jbig2dec's page, which it clears whole before any check) would
// hold the engine past the deadline for nothing.
bool cabe(std::uint64_t bytes) {
  if (!cuenta.activa) return true;
  if (bytes >= kBloqueTardio && abortada()) {
    agotar(kSinTiempo, true);
    return false;
  }
  if (bytes <= libre() && tomar_de_la_bolsa(static_cast<std::int64_t>(bytes))) return true;
  sin_memoria("la memoria del trabajo se agotó", bytes);
  return false;
}

void contar(std::int64_t bytes) {
  if (!cuenta.activa) return;
  cuenta.usado += bytes;
  cuenta.pico = std::max(cuenta.pico, cuenta.usado);
  // What grew without asking (a block MuPDF's realloc kept larger) is
  // taken all the same.
  if (cuenta.bolsa != nullptr && cuenta.usado > cuenta.de_la_bolsa) {
    const std::int64_t porcion =
        (cuenta.usado - cuenta.de_la_bolsa + kPorcionDeBolsa - 1) / kPorcionDeBolsa * kPorcionDeBolsa;
    cuenta.bolsa->tomado.fetch_add(porcion, std::memory_order_relaxed);
    cuenta.de_la_bolsa += porcion;
  }
}

bool reservar(std::uint64_t bytes, const char* que) {
  if (!cuenta.activa) return true;
  if (cuenta.agotado || bytes > libre() || !tomar_de_la_bolsa(static_cast<std::int64_t>(bytes))) {
    sin_memoria(que, bytes);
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

// The unit's own budget: what a decoder plans by, so that a page is drawn
// the same whoever draws beside it (a `Bolsa` too full is a refusal, and the
// page is drawn again alone, en_paralelo.hpp).
std::uint64_t libre() {
  if (!cuenta.activa) return limites::kMemoriaPorTrabajo;
  return propia();
}

bool a_tiempo() {
  if (!cuenta.activa) return true;
  if (cuenta.agotado) return false;
  if (!abortada()) return true;
  agotar(kSinTiempo, true);
  return false;
}

// Only the deadline: a unit out of memory stops where MuPDF next allocates.
void seguir_o_parar(fz_context* c) {
  if (!cuenta.activa || !abortada()) return;
  agotar(kSinTiempo, true);
  fz_throw(c, FZ_ERROR_ABORT, "%s", kSinTiempo);
}

bool agotado() { return cuenta.agotado; }

bool por_tiempo() { return cuenta.agotado && cuenta.por_tiempo; }

bool por_la_bolsa() { return cuenta.agotado && !cuenta.por_tiempo && cuenta.por_la_bolsa; }

const char* razon() { return cuenta.razon; }

fz_cookie* galleta() { return cuenta.activa ? &cuenta.galleta : nullptr; }

void comprobar() {
  if (cuenta.activa && !cuenta.agotado && abortada()) agotar(kSinTiempo, true);
  if (cuenta.agotado)
    throw mupdf::Fallo(cuenta.por_tiempo ? mupdf::kDemasiadoLento : mupdf::kDemasiadoGrande, cuenta.razon);
}

void rechazar(fz_context* c, const char* razon) {
  agotar(razon, false);
  fz_throw(c, FZ_ERROR_ABORT, "%s", cuenta.razon);
}

EngineError error_agotado() {
  return EngineError(cuenta.por_tiempo ? EngineError::Tipo::TiempoAgotado : EngineError::Tipo::ImagenGrande);
}

EngineError o_agotado(EngineError e) {
  if (cuenta.activa && !cuenta.agotado && abortada()) agotar(kSinTiempo, true);
  return cuenta.agotado ? error_agotado() : std::move(e);
}

}  // namespace qel_pdf_core::trabajo
