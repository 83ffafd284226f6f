#include "en_paralelo.hpp"

#include <algorithm>

#include "qel_pdf_core/limites.hpp"

namespace qel_pdf_core::convertir {

unsigned hilos_para(std::size_t tareas) {
  const unsigned nucleos = std::max(1u, std::thread::hardware_concurrency());
  return static_cast<unsigned>(std::min<std::size_t>({nucleos, limites::kHilosDeExportacion, tareas}));
}

Res<Copia> detalle::abrir_en_hilo(const types::Fuente& fuente, const mupdf::Clon& clon) {
  if (!clon) return fallo(EngineError::internal("no hay memoria para un contexto de MuPDF"));
  return abrir(fuente);
}

}  // namespace qel_pdf_core::convertir
