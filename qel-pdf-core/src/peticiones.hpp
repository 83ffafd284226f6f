// How a request reaches the engine thread, for the core's own sources and the
// tests that look inside the engine. A request is a member of `Engine`,
// declared on one line in engine.hpp and defined in its feature's source file
// as one expression over these helpers:
//
//   Res<types::DocInfo> Engine::info(types::DocId id) const {
//     return en_documento(id, [](doc::Doc& d) { return d.info(); });
//   }
//
// The job's arguments are moved into the lambda; it runs on the engine thread
// and must not keep references to the caller's values.
#pragma once

#include <cstdint>
#include <future>
#include <type_traits>
#include <utility>

#include "estado.hpp"
#include "qel_pdf_core/engine.hpp"
#include "trabajo.hpp"

namespace qel_pdf_core::engine {

namespace detalle {

EngineError error_de_excepcion(std::exception_ptr e);
// A job's failure, or ImagenGrande (TiempoAgotado) when the job ran out of
// memory (time) (trabajo.hpp): MuPDF may have answered the refusal with a
// failure of its own.
EngineError error_del_turno(EngineError e);
// Whether the job's deadline passed: what it made may be half made, since
// MuPDF's interpreter ends a run at its cookie's abort without a failure.
bool vencido();
// What a job leaves behind when its unit ran out: MuPDF's store may keep an
// image decoded only in part, which a later draw would take for the image.
void despues_del_turno();

// Runs the body of a job, turning anything it throws into an EngineError. A
// request whose deadline passed before the job started is not run.
template <class T>
Res<T> guardado(std::move_only_function<Res<T>(Estado&)>& trabajo, Estado& estado) {
  if (vencido()) return std::unexpected(error_del_turno(EngineError::internal("")));
  try {
    Res<T> r = trabajo(estado);
    if (!r) return std::unexpected(error_del_turno(std::move(r.error())));
    if (vencido()) return std::unexpected(error_del_turno(EngineError::internal("")));
    return r;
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
  // The request's deadline starts with its first job, not while it waits
  // behind other documents' jobs, each bounded by its own.
  auto vencimiento = trabajo::Peticion::actual();
  if (vencimiento == nullptr) vencimiento = std::make_shared<trabajo::Vencimiento>();
  const bool enviado = enviar([trabajo = std::move(trabajo), promesa = std::move(promesa),
                               vencimiento = std::move(vencimiento)](Estado& estado) mutable {
    Res<T> r = [&] {
      const trabajo::Turno turno(vencimiento->desde_ahora());
      Res<T> hecho = detalle::guardado(trabajo, estado);
      detalle::despues_del_turno();
      return hecho;
    }();
    promesa.set_value(std::move(r));
  });
  if (!enviado) return fallo(EngineError::internal(kNoDisponible));
  try {
    return respuesta.get();
  } catch (const std::future_error&) {
    return fallo(EngineError::internal(kNoRespondio));
  }
}

template <class F>
auto Engine::en_documento(types::DocId id, F f) const {
  using R = std::invoke_result_t<F&, doc::Doc&>;
  return ejecutar<typename R::value_type>([id, f = std::move(f)](Estado& e) mutable -> R {
    auto d = documento_abierto(e, id);
    if (!d) return fallo(d.error());
    return f(**d);
  });
}

template <class F>
auto Engine::en_pagina(types::DocId id, std::uint32_t pagina, F f) const {
  using R = std::invoke_result_t<F&, doc::Doc&, std::uint32_t>;
  return ejecutar<typename R::value_type>([id, pagina, f = std::move(f)](Estado& e) mutable -> R {
    auto d = pagina_abierta(e, id, pagina);
    if (!d) return fallo(d.error());
    return f(**d, pagina);
  });
}

}  // namespace qel_pdf_core::engine
