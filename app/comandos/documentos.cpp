// The asynchronous document commands. Each runs on a worker: it reads its
// arguments, makes its one engine request (which blocks the worker until the
// engine thread replies) and answers with the result or the engine's error.
#include <cerrno>

#include "comandos/llamada.hpp"
#include "comandos/ordenes.hpp"
#include "qel_pdf_core/archivo.hpp"
#include "qel_pdf_core/types_json.hpp"

namespace qel_pdf::comandos {

using qel_pdf_core::EngineError;
using qel_pdf_core::types::DocId;

namespace {

// Gives one function per T over the overloaded types::a_json, so that a_json<T> can be passed to
// contestar as the reply's writer.
template <class T>
std::string a_json(const T& valor) {
  return qel_pdf_core::types::a_json(valor);
}

// Puts firmas::a_json under a single name, so it can be passed to contestar as the writer of a
// stored entry.
std::string firma_json(const firmas::FirmaGuardada& f) { return firmas::a_json(f); }

// Stores a prepared image in the library; the reply is the new entry.
void guardar_en_biblioteca(firmas::Biblioteca& biblioteca, shell::Llamada& llamada, const std::string& nombre,
                           std::string_view tipo,
                           const qel_pdf_core::Res<qel_pdf_core::types::ImagenFirma>& imagen) {
  // When preparing the image failed, the engine's error is the reply and nothing is stored in the
  // library.
  if (!imagen) return rechazar(llamada, imagen.error());
  contestar(llamada, biblioteca.guardar(nombre, tipo, imagen->png, imagen->ancho, imagen->alto), firma_json);
}

}  // namespace

void abrir_documento(Contexto& c, shell::Llamada& llamada) {
  auto a = argumentos<std::string>(llamada, {"ruta"});
  if (!a) return;
  contestar(llamada, c.estado.motor.open(std::get<0>(*a)), a_json<qel_pdf_core::types::OpenOutcome>);
}

void desbloquear(Contexto& c, shell::Llamada& llamada) {
  auto a = argumentos<DocId, std::string>(llamada, {"id", "contrasena"});
  if (!a) return;
  auto& [id, contrasena] = *a;
  // The engine's bool becomes the JSON text true or false; only an engine error rejects the call.
  contestar(llamada, c.estado.motor.unlock(id, std::move(contrasena)),
            [](bool aceptada) { return std::string(aceptada ? "true" : "false"); });
}

void info_documento(Contexto& c, shell::Llamada& llamada) {
  auto a = argumentos<DocId>(llamada, {"id"});
  if (!a) return;
  const auto info = c.estado.motor.info(std::get<0>(*a));
  if (!info) return rechazar(llamada, info.error());
  // Unlike the other writers here, writing the info to JSON can fail on its own; that failure is
  // rejected as a text error, not as an engine error.
  auto texto = qel_pdf_core::types::a_json(*info);
  if (!texto) return rechazar_texto(llamada, texto.error());
  responder(llamada, std::move(*texto));
}

void cerrar_documento(Contexto& c, shell::Llamada& llamada) {
  auto a = argumentos<DocId>(llamada, {"id"});
  if (!a) return;
  contestar(llamada, c.estado.motor.close(std::get<0>(*a)));
}

void buscar(Contexto& c, shell::Llamada& llamada) {
  auto a = argumentos<DocId, std::string>(llamada, {"id", "texto"});
  if (!a) return;
  auto& [id, texto] = *a;
  contestar(llamada, c.estado.motor.search(id, std::move(texto)),
            a_json<std::vector<qel_pdf_core::types::SearchHit>>);
}

void indice(Contexto& c, shell::Llamada& llamada) {
  auto a = argumentos<DocId>(llamada, {"id"});
  if (!a) return;
  contestar(llamada, c.estado.motor.outline(std::get<0>(*a)),
            a_json<std::vector<qel_pdf_core::types::OutlineItem>>);
}

void guardar_copia(Contexto& c, shell::Llamada& llamada) {
  auto a = argumentos<DocId, std::string>(llamada, {"id", "destino"});
  if (!a) return;
  auto& [id, destino] = *a;
  contestar(llamada, c.estado.motor.guardar_copia(id, std::move(destino)));
}

void firmas_importar(Contexto& c, shell::Llamada& llamada) {
  // With no library registered, biblioteca_registrada gives null and this body sends nothing more.
  firmas::Biblioteca* biblioteca = biblioteca_registrada(c, llamada);
  if (biblioteca == nullptr) return;
  auto a = argumentos<std::string, std::string, bool>(llamada, {"ruta", "nombre", "quitarFondo"});
  if (!a) return;
  auto& [ruta, nombre, quitar_fondo] = *a;
  // Whatever keeps the file from being read, the user sees that it is not there.
  auto bytes = qel_pdf_core::archivo::leer(ruta);
  if (!bytes) return rechazar(llamada, EngineError(EngineError::Tipo::NotFound));
  // Imported files are stored with the type "imagen", and their background is removed only when
  // the call asks for it.
  guardar_en_biblioteca(*biblioteca, llamada, nombre, "imagen",
                        c.estado.motor.preparar_imagen(std::move(*bytes), quitar_fondo));
}

void firmas_guardar_dibujo(Contexto& c, shell::Llamada& llamada) {
  firmas::Biblioteca* biblioteca = biblioteca_registrada(c, llamada);
  if (biblioteca == nullptr) return;
  auto a = argumentos<std::string, std::vector<std::uint8_t>>(llamada, {"nombre", "png"});
  if (!a) return;
  auto& [nombre, png] = *a;
  // A drawing is stored as "dibujada", and its background is never removed, since preparar_imagen
  // gets false.
  guardar_en_biblioteca(*biblioteca, llamada, nombre, "dibujada",
                        c.estado.motor.preparar_imagen(std::move(png), false));
}

}  // namespace qel_pdf::comandos
