// Page work spread over several threads. Each thread opens its own copy of the
// document in a context of its own (see `mupdf::Contextos`), so no document is
// ever used by two threads; the copies find their pages through one page map,
// built once by the calling thread. The results come back to the calling
// thread one by one in list order: files, progress and cancellation then
// behave exactly as in a plain loop over the list.
#pragma once

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <shared_mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "contextos.hpp"
#include "copia.hpp"
#include "memoria.hpp"
#include "trabajo.hpp"

namespace qel_pdf_core::convertir {

// The threads for `tareas` pieces of work: one per core this process may run
// on, within `limites::kHilosDeExportacion`.
unsigned hilos_para(std::size_t tareas);

// The work on entry `i` of the list, in the thread's own copy.
template <class R>
using Trabajo = std::function<Res<R>(const Copia&, std::size_t i)>;

// What the calling thread does with the result of entry `i`; a failure (or a
// cancellation) stops the run.
template <class R>
using Entrega = std::function<Res<void>(std::size_t i, R& resultado)>;

namespace detalle {

// Which entry goes next, how far the calling thread got, and the results not
// yet handed over. Workers run at most `ventana` entries ahead of the calling
// thread, which bounds the results held in memory.
template <class R>
class Reparto {
 public:
  Reparto(std::size_t cuantas, std::size_t ventana) : hechos_(cuantas), ventana_(ventana) {}

  // The next entry for a worker; none when the list is done or the run stopped.
  std::optional<std::size_t> tomar() {
    std::unique_lock cerrojo(mutex_);
    cambio_.wait(cerrojo, [&] {
      return parar_ || siguiente_ >= hechos_.size() || siguiente_ < entregadas_ + ventana_;
    });
    if (parar_ || siguiente_ >= hechos_.size()) return std::nullopt;
    return siguiente_++;
  }

  void dejar(std::size_t i, Res<R> resultado) {
    {
      std::lock_guard cerrojo(mutex_);
      hechos_[i].emplace(std::move(resultado));
    }
    cambio_.notify_all();
  }

  // Waits for the result of entry `i`, which every worker that took it
  // leaves; none when `hasta` comes first.
  std::optional<Res<R>> esperar(std::size_t i, std::optional<std::chrono::steady_clock::time_point> hasta) {
    std::unique_lock cerrojo(mutex_);
    const auto listo = [&] { return hechos_[i].has_value(); };
    if (!hasta) {
      cambio_.wait(cerrojo, listo);
    } else if (!cambio_.wait_until(cerrojo, *hasta, listo)) {
      return std::nullopt;
    }
    Res<R> resultado = std::move(*hechos_[i]);
    hechos_[i].reset();
    entregadas_ = i + 1;
    cerrojo.unlock();
    cambio_.notify_all();
    return resultado;
  }

  void detener() {
    {
      std::lock_guard cerrojo(mutex_);
      parar_ = true;
    }
    cambio_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cambio_;
  std::vector<std::optional<Res<R>>> hechos_;
  std::size_t ventana_;
  std::size_t siguiente_ = 0;
  std::size_t entregadas_ = 0;
  bool parar_ = false;
};

// What the workers of one run share: the memory of one unit of work, and
// the right to draw. Pages are drawn side by side under a shared lock; one
// refused only for what the others held is drawn again alone.
struct Compartido {
  qel_pdf_core::trabajo::Bolsa bolsa;
  std::shared_mutex turnos;
};

// Nothing may leave a worker by an exception: it would end the process.
// Each page is a unit of work of its own (trabajo.hpp), its memory taken
// from the run's `Bolsa`.
template <class R>
Res<R> intento(const Copia& copia, std::size_t i, const Trabajo<R>& trabajo, Compartido& compartido,
               bool& por_la_bolsa) {
  const qel_pdf_core::trabajo::Turno turno(compartido.bolsa);
  try {
    Res<R> r = trabajo(copia, i);
    por_la_bolsa = qel_pdf_core::trabajo::por_la_bolsa();
    if (!r) return fallo(qel_pdf_core::trabajo::o_agotado(std::move(r.error())));
    return r;
  } catch (const mupdf::Fallo& f) {
    por_la_bolsa = qel_pdf_core::trabajo::por_la_bolsa();
    return fallo(mupdf::error_de(f));
  } catch (const std::exception& e) {
    por_la_bolsa = qel_pdf_core::trabajo::por_la_bolsa();
    return fallo(qel_pdf_core::trabajo::o_agotado(EngineError::internal(e.what())));
  }
}

template <class R>
Res<R> un_paso(const Res<Copia>& copia, std::size_t i, const Trabajo<R>& trabajo, Compartido& compartido) {
  if (!copia) return fallo(copia.error());
  bool por_la_bolsa = false;
  {
    const std::shared_lock juntos(compartido.turnos);
    Res<R> r = intento(*copia, i, trabajo, compartido, por_la_bolsa);
    if (r || !por_la_bolsa) return r;
  }
  // What the refused page left in MuPDF's store may be decoded in part.
  mupdf::vaciar_almacen();
  const std::unique_lock solo(compartido.turnos);
  return intento(*copia, i, trabajo, compartido, por_la_bolsa);
}

// The thread's copy, with `mapa` lent to it.
Res<Copia> abrir_en_hilo(const types::Fuente& fuente, const doc::MapaDePaginas& mapa,
                         const mupdf::Clon& clon);

template <class R>
void trabajar(const mupdf::Contextos& contextos, const types::Fuente& fuente, const doc::MapaDePaginas& mapa,
              Reparto<R>& reparto, const Trabajo<R>& trabajo, Compartido& compartido) {
  pthread_setname_np(pthread_self(), "qel-pdf-pagina");
  memoria::para_este_hilo();
  mupdf::Clon clon;
  try {
    clon = contextos.nuevo();
  } catch (const std::bad_alloc&) {
  }
  std::optional<mupdf::EnContexto> en;
  if (clon) en.emplace(clon.get());
  const Res<Copia> copia = abrir_en_hilo(fuente, mapa, clon);
  while (const auto i = reparto.tomar()) reparto.dejar(*i, un_paso(copia, *i, trabajo, compartido));
}

// Stops the workers when the run ends, before they are joined.
template <class R>
struct Parada {
  Reparto<R>& reparto;
  ~Parada() { reparto.detener(); }
};

}  // namespace detalle

// How long one thread works alone before the others join it. Each thread
// opens a copy of its own and reads every font again, which costs more than a
// short export takes; a long one hardly notices the wait.
inline constexpr std::chrono::milliseconds kSoloAntesDeRepartir{50};

// Runs `trabajo` on every entry of a list of `cuantas` and hands each result
// to `entregar` on the calling thread, in list order. The first failure in
// list order ends the run with that failure. `mapa` is the page map of a copy
// of `fuente` (or none); it is only read.
template <class R>
Res<void> en_paralelo(const types::Fuente& fuente, const doc::MapaDePaginas& mapa, std::size_t cuantas,
                      const Trabajo<R>& trabajo, const Entrega<R>& entregar) {
  if (cuantas == 0) return {};
  const unsigned n = hilos_para(cuantas);
  try {
    const mupdf::Contextos contextos(n);
    detalle::Reparto<R> reparto(cuantas, 2 * std::size_t{n});
    detalle::Compartido compartido;
    std::vector<std::jthread> hilos;
    const detalle::Parada<R> parada{reparto};
    const auto sumar = [&] {
      hilos.emplace_back([&] { detalle::trabajar(contextos, fuente, mapa, reparto, trabajo, compartido); });
    };
    sumar();
    const auto repartir = std::chrono::steady_clock::now() + kSoloAntesDeRepartir;
    for (std::size_t i = 0; i < cuantas; ++i) {
      std::optional<Res<R>> r;
      while (!(r = reparto.esperar(i, hilos.size() < n ? std::optional(repartir) : std::nullopt))) {
        while (hilos.size() < n) sumar();
      }
      if (!*r) return fallo(r->error());
      if (auto e = entregar(i, **r); !e) return e;
    }
    return {};
  } catch (const std::bad_alloc&) {
    return fallo(EngineError::internal("no hay memoria para los hilos de la conversión"));
  } catch (const std::system_error& e) {
    return fallo(EngineError::internal(e.what()));
  }
}

}  // namespace qel_pdf_core::convertir
