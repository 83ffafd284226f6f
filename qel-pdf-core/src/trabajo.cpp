#include "trabajo.hpp"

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
  // When the unit's time is over.
  Reloj::time_point hasta{};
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

std::atomic<Reloj::rep> duracion{
    std::chrono::duration_cast<Reloj::duration>(limites::kPlazoDePeticion).count()};

void agotar(const char* que, bool tiempo) {
  if (cuenta.agotado) return;
  cuenta.agotado = true;
  cuenta.por_tiempo = tiempo;
  std::snprintf(cuenta.razon, sizeof cuenta.razon, "%s", que);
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

  std::uint64_t vigilar(Reloj::time_point hasta, int* abortar) {
    std::uint64_t boleto = 0;
    {
      std::lock_guard cerrojo(mutex_);
      if (!hilo_) {
        std::thread(&Vigia::bucle, this).detach();
        hilo_ = true;
      }
      boleto = ++siguiente_;
      vigiladas_.emplace(boleto, Vigilada{hasta, abortar});
    }
    cambio_.notify_one();
    return boleto;
  }

  void dejar(std::uint64_t boleto) {
    std::lock_guard cerrojo(mutex_);
    vigiladas_.erase(boleto);
  }

 private:
  struct Vigilada {
    Reloj::time_point hasta;
    int* abortar;
  };

  void bucle() {
    pthread_setname_np(pthread_self(), "qel-pdf-plazos");
    std::unique_lock cerrojo(mutex_);
    while (true) {
      auto primera = Reloj::time_point::max();
      const auto ahora = Reloj::now();
      for (auto it = vigiladas_.begin(); it != vigiladas_.end();) {
        if (it->second.hasta <= ahora) {
          __atomic_store_n(it->second.abortar, 1, __ATOMIC_RELAXED);
          it = vigiladas_.erase(it);
        } else {
          primera = std::min(primera, it->second.hasta);
          ++it;
        }
      }
      if (primera == Reloj::time_point::max())
        cambio_.wait(cerrojo);
      else
        cambio_.wait_until(cerrojo, primera);
    }
  }

  std::mutex mutex_;
  std::condition_variable cambio_;
  std::map<std::uint64_t, Vigilada> vigiladas_;
  std::uint64_t siguiente_ = 0;
  bool hilo_ = false;
};

// The request the calling thread makes, if any.
thread_local std::shared_ptr<Vencimiento> peticion;

}  // namespace

Reloj::duration plazo() { return Reloj::duration(duracion.load(std::memory_order_relaxed)); }

void fijar_plazo(Reloj::duration p) { duracion.store(p.count(), std::memory_order_relaxed); }

// The deadline is kept as a count since the clock's epoch, 0 for none yet.
Reloj::time_point Vencimiento::desde_ahora() {
  const Reloj::rep nuevo = (Reloj::now() + plazo()).time_since_epoch().count();
  Reloj::rep visto = 0;
  hasta_.compare_exchange_strong(visto, nuevo);
  return Reloj::time_point(Reloj::duration(visto != 0 ? visto : nuevo));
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

Turno::Turno() : Turno(Reloj::now() + plazo()) {}

Turno::Turno(Reloj::time_point hasta) : anterior_(new Guardado{cuenta}) {
  cuenta = Cuenta{};
  cuenta.activa = true;
  cuenta.hasta = hasta;
  // A request whose deadline passed while it waited stops at its first check.
  if (Reloj::now() >= hasta) cuenta.galleta.abort = 1;
  vigilancia_ = Vigia::una().vigilar(hasta, &cuenta.galleta.abort);
}

// The outer unit, put back, may have passed its deadline meanwhile: the
// watcher then set the cookie of the inner one, which shares its place.
Turno::~Turno() {
  Vigia::una().dejar(vigilancia_);
  cuenta = anterior_->cuenta;
  delete anterior_;
  if (cuenta.activa && Reloj::now() >= cuenta.hasta)
    __atomic_store_n(&cuenta.galleta.abort, 1, __ATOMIC_RELAXED);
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
  if (bytes <= libre()) return true;
  agotar("la memoria del trabajo se agotó", false);
  return false;
}

void contar(std::int64_t bytes) {
  if (cuenta.activa) cuenta.usado += bytes;
}

bool reservar(std::uint64_t bytes, const char* que) {
  if (!cuenta.activa) return true;
  if (cuenta.agotado || bytes > libre()) {
    agotar(que, false);
    return false;
  }
  cuenta.usado += static_cast<std::int64_t>(bytes);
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
