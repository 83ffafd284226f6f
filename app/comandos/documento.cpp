// The document commands: opening, unlocking, reading and closing documents,
// saving a copy, and the application state the page reports and asks for.
#include <sys/stat.h>

#include "comandos/llamada.hpp"
#include "comandos/ordenes.hpp"
#include "comandos/peticion.hpp"
#include "qel_pdf_core/archivo.hpp"

namespace qel_pdf::comandos {

// The quoted names are the call's argument keys, in the order of the method's parameters; they are
// the same keys the versions in documentos.cpp read.
constinit const Cuerpo abrir_documento = del_motor<&Engine::open, json_del_registro, "ruta">;
constinit const Cuerpo desbloquear = del_motor<&Engine::unlock, json_del_registro, "id", "contrasena">;
constinit const Cuerpo info_documento = del_motor<&Engine::info, json_del_registro, "id">;
constinit const Cuerpo cerrar_documento = del_motor<&Engine::close, json_del_registro, "id">;
constinit const Cuerpo buscar = del_motor<&Engine::search, json_del_registro, "id", "texto">;
constinit const Cuerpo indice = del_motor<&Engine::outline, json_del_registro, "id">;
constinit const Cuerpo guardar_copia = del_motor<&Engine::guardar_copia, json_del_registro, "id", "destino">;

// Besides recording the report, marcar re-arms the quit guard, so after any report the next quit
// with unsaved changes is held again.
void marcar_cambios(Contexto& c, shell::Llamada& llamada) {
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
  // An empty path, or one with a null inside, answers false without stat, since c_str would end at
  // that null and test a shorter path. stat follows links, so a dangling link is false and a
  // directory counts as existing.
  const bool hay = !ruta.empty() && !qel_pdf_core::archivo::con_nulo(ruta) && stat(ruta.c_str(), &st) == 0;
  responder(llamada, hay ? "true" : "false");
}

void archivos_pendientes(Contexto& c, shell::Llamada& llamada) {
  // tomar empties the list, so each waiting path is handed out once.
  responder(llamada, lista_de_textos(c.estado.pendientes.tomar()));
}

void plataforma(Contexto&, shell::Llamada& llamada) { responder(llamada, "\"linux\""); }

}  // namespace qel_pdf::comandos
