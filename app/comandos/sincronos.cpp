// The synchronous commands, answered on the main thread before the dispatcher
// returns.
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "comandos/llamada.hpp"
#include "comandos/ordenes.hpp"
#include "qel_pdf_core/archivo.hpp"
#include "qel_pdf_core/types_json.hpp"

namespace qel_pdf::comandos {

void marcar_cambios(Contexto& c, shell::Llamada& llamada) {
  // When the argument cannot be read, this body returns without a reply of its own.
  auto a = argumentos<bool>(llamada, {"hay"});
  if (!a) return;
  c.estado.cambios.marcar(std::get<0>(*a));
  responder(llamada, "null");
}

void existe(Contexto&, shell::Llamada& llamada) {
  auto a = argumentos<std::string>(llamada, {"ruta"});
  if (!a) return;
  const std::string& ruta = std::get<0>(*a);
  struct stat st {};
  // An empty path or one holding a NUL byte answers false before stat, since c_str would cut
  // "a\0b" to "a". stat follows symbolic links, so a dangling link answers false.
  const bool hay = !ruta.empty() && !qel_pdf_core::archivo::con_nulo(ruta) && stat(ruta.c_str(), &st) == 0;
  responder(llamada, hay ? "true" : "false");
}

void archivos_pendientes(Contexto& c, shell::Llamada& llamada) {
  responder(llamada, lista_de_textos(c.estado.pendientes.tomar()));
}

// Always the JSON string "linux", fixed for this platform.
void plataforma(Contexto&, shell::Llamada& llamada) { responder(llamada, "\"linux\""); }

void firmas_listar(Contexto& c, shell::Llamada& llamada) {
  // Before setup registers the library this gives null, and the body returns with no further reply
  // of its own.
  auto* b = biblioteca_registrada(c, llamada);
  if (b == nullptr) return;
  responder(llamada, firmas::a_json(b->listar()));
}

void firmas_renombrar(Contexto& c, shell::Llamada& llamada) {
  auto* b = biblioteca_registrada(c, llamada);
  if (b == nullptr) return;
  auto a = argumentos<std::string, std::string>(llamada, {"id", "nombre"});
  if (!a) return;
  const auto& [id, nombre] = *a;
  // The renamed entry is sent back as JSON on success.
  contestar(llamada, b->renombrar(id, nombre),
            [](const firmas::FirmaGuardada& f) { return firmas::a_json(f); });
}

void firmas_borrar(Contexto& c, shell::Llamada& llamada) {
  auto* b = biblioteca_registrada(c, llamada);
  if (b == nullptr) return;
  auto a = argumentos<std::string>(llamada, {"id"});
  if (!a) return;
  contestar(llamada, b->borrar(std::get<0>(*a)));
}

// Rejects with an internal error naming the command, e.g. "la orden x no está disponible en esta
// versión".
void no_disponible(Contexto&, shell::Llamada& llamada) {
  rechazar(llamada, qel_pdf_core::EngineError::internal("la orden " + llamada.nombre +
                                                        " no está disponible en esta versión"));
}

}  // namespace qel_pdf::comandos
