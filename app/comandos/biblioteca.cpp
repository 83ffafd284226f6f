// The commands of the library of hand-signature images. The library is
// registered by the setup step; until then these commands are refused as the
// shell refuses a state that is not registered.
#include "comandos/llamada.hpp"
#include "comandos/ordenes.hpp"
#include "qel_pdf_core/archivo.hpp"

namespace qel_pdf::comandos {

using qel_pdf_core::EngineError;

namespace {

std::string firma_json(const firmas::FirmaGuardada& f) { return firmas::a_json(f); }

// Stores a prepared image in the library; the reply is the new entry.
void guardar_en_biblioteca(firmas::Biblioteca& biblioteca, shell::Llamada& llamada, const std::string& nombre,
                           std::string_view tipo,
                           const qel_pdf_core::Res<qel_pdf_core::types::ImagenFirma>& imagen) {
  if (!imagen) return rechazar(llamada, imagen.error());
  contestar(llamada, biblioteca.guardar(nombre, tipo, imagen->png, imagen->ancho, imagen->alto), firma_json);
}

}  // namespace

firmas::Biblioteca* biblioteca_registrada(Contexto& c, shell::Llamada& llamada) {
  return registrado(c.estado.biblioteca(), llamada, "Biblioteca");
}

void firmas_listar(Contexto& c, shell::Llamada& llamada) {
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
  contestar(llamada, b->renombrar(id, nombre), firma_json);
}

void firmas_borrar(Contexto& c, shell::Llamada& llamada) {
  auto* b = biblioteca_registrada(c, llamada);
  if (b == nullptr) return;
  auto a = argumentos<std::string>(llamada, {"id"});
  if (!a) return;
  contestar(llamada, b->borrar(std::get<0>(*a)));
}

void firmas_importar(Contexto& c, shell::Llamada& llamada) {
  firmas::Biblioteca* biblioteca = biblioteca_registrada(c, llamada);
  if (biblioteca == nullptr) return;
  auto a = argumentos<std::string, std::string, bool>(llamada, {"ruta", "nombre", "quitarFondo"});
  if (!a) return;
  auto& [ruta, nombre, quitar_fondo] = *a;
  // Whatever keeps the file from being read, the user sees that it is not there.
  auto bytes = qel_pdf_core::archivo::leer(ruta);
  if (!bytes) return rechazar(llamada, EngineError(EngineError::Tipo::NotFound));
  guardar_en_biblioteca(*biblioteca, llamada, nombre, "imagen",
                        c.estado.motor.preparar_imagen(std::move(*bytes), quitar_fondo));
}

void firmas_guardar_dibujo(Contexto& c, shell::Llamada& llamada) {
  firmas::Biblioteca* biblioteca = biblioteca_registrada(c, llamada);
  if (biblioteca == nullptr) return;
  auto a = argumentos<std::string, std::vector<std::uint8_t>>(llamada, {"nombre", "png"});
  if (!a) return;
  auto& [nombre, png] = *a;
  guardar_en_biblioteca(*biblioteca, llamada, nombre, "dibujada",
                        c.estado.motor.preparar_imagen(std::move(png), false));
}

}  // namespace qel_pdf::comandos
