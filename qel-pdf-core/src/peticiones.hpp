// How a request reaches the engine thread, for the core's own sources and the
// tests that look inside the engine.
#pragma once

#include <future>
#include <utility>

#include "estado.hpp"
#include "qel_pdf_core/engine.hpp"

namespace qel_pdf_core::engine {

namespace detalle {

EngineError error_de_excepcion(std::exception_ptr e);

// Runs the body of a job, turning anything it throws into an EngineError.
template <class T>
Res<T> guardado(std::move_only_function<Res<T>(Estado&)>& trabajo, Estado& estado) {
  try {
    return trabajo(estado);
  } catch (...) {
    return std::unexpected(error_de_excepcion(std::current_exception()));
  }
}

}  // namespace detalle

template <class T>
Res<T> Engine::ejecutar(std::move_only_function<Res<T>(Estado&)> trabajo) const {
  if (desde_el_motor()) return fallo(EngineError::internal(kDesdeElMotor));
  std::promise<Res<T>> promesa;
  std::future<Res<T>> respuesta = promesa.get_future();
  const bool enviado =
      enviar([trabajo = std::move(trabajo), promesa = std::move(promesa)](Estado& estado) mutable {
        promesa.set_value(detalle::guardado(trabajo, estado));
      });
  if (!enviado) return fallo(EngineError::internal(kNoDisponible));
  try {
    return respuesta.get();
  } catch (const std::future_error&) {
    return fallo(EngineError::internal(kNoRespondio));
  }
}

}  // namespace qel_pdf_core::engine
