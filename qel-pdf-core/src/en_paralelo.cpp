#include "en_paralelo.hpp"

#include <sched.h>

#include <algorithm>

#include "qel_pdf_core/limites.hpp"

namespace qel_pdf_core::convertir {

namespace {

// The cores this process may run on: a process confined to some of them
// (taskset, a container's CPU set) gains nothing from more threads, each of
// which opens a copy of its own.
unsigned nucleos() {
  cpu_set_t permitidos;
  CPU_ZERO(&permitidos);
  if (sched_getaffinity(0, sizeof permitidos, &permitidos) == 0) return std::max(1, CPU_COUNT(&permitidos));
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

unsigned hilos_para(std::size_t tareas) {
  return static_cast<unsigned>(std::min<std::size_t>({nucleos(), limites::kHilosDeExportacion, tareas}));
}

Res<Copia> detalle::abrir_en_hilo(const types::Fuente& fuente, const doc::MapaDePaginas& mapa,
                                  const mupdf::Clon& clon) {
  if (!clon) return fallo(EngineError::internal("no hay memoria para un contexto de MuPDF"));
  auto copia = abrir(fuente);
  if (copia) copia->mapa = mapa.prestado_a(copia->pdf());
  return copia;
}

}  // namespace qel_pdf_core::convertir
