// The conversion commands: the three exports of an open document, photos or
// an office document to PDF, LibreOffice's state and download, the cancel,
// and the check for the files an export would replace. A conversion holds the
// conversion slot from its first step until its work ends; the work runs on
// the worker that runs the body and reports progress on the call's channel
// "avance" before the reply. An export reads its own copy of the document's
// bytes.
#include <algorithm>
#include <exception>

#include "comandos/llamada.hpp"
#include "comandos/ordenes.hpp"
#include "qel_pdf/a_pdf_desde.hpp"
#include "qel_pdf/convertir.hpp"
#include "qel_pdf/descarga.hpp"
#include "qel_pdf/libreoffice.hpp"
#include "qel_pdf_core/convertir.hpp"
#include "qel_pdf_core/texto.hpp"
#include "qel_pdf_core/types_json.hpp"

namespace qel_pdf::comandos {

namespace {

// The page's progress channel for one call: the value the page put in the
// argument, which the shell knows the channel by.
struct CanalDeAvance {
  lectura::Json referencia;
};

}  // namespace

}  // namespace qel_pdf::comandos

namespace qel_pdf_core::lectura {

template <>
struct Lector<qel_pdf::comandos::CanalDeAvance> {
  static Leido<qel_pdf::comandos::CanalDeAvance> leer(const Json& valor, const Contexto&) {
    const bool canal = valor.is_object() && valor.contains("__canal") && valor["__canal"].is_number_integer();
    if (!canal) return std::unexpected(tipo_invalido(valor, "a progress channel"));
    return qel_pdf::comandos::CanalDeAvance{valor};
  }
};

}  // namespace qel_pdf_core::lectura

namespace qel_pdf::comandos {

namespace {

using convertir::ErrorConversion;
using qel_pdf_core::EngineError;
using qel_pdf_core::types::DocId;
using qel_pdf_core::types::Fuente;
using Progreso = std::function<bool(std::uint64_t, std::uint64_t)>;

void rechazar(shell::Llamada& llamada, const ErrorConversion& error) {
  llamada.responder(shell::Respuesta::rechazo(error.rechazo()));
}

convertir::Canal canal_de(shell::Llamada& llamada, const CanalDeAvance& canal) {
  return [&llamada, referencia = canal.referencia](std::string mensaje) {
    if (llamada.avisar) llamada.avisar(referencia, std::move(mensaje));
  };
}

// Takes the slot, prepares the work's input with `preparar` (its failure
// frees the slot and is the answer) and runs `trabajo` on it with the progress
// callback and the cancel flag, giving back its answer's JSON text. The slot
// is free again before this returns, so the next conversion the page starts
// after the reply finds it free. Anything thrown by the work is a worker that
// ended without a result.
template <class P, class F>
convertir::ResConversion<std::string> en_el_hueco(Contexto& c, shell::Llamada& llamada,
                                                  const CanalDeAvance& canal, P&& preparar, F&& trabajo) {
  auto tomado = c.estado.conversion.iniciar();
  if (!tomado) return std::unexpected(tomado.error());
  const convertir::Guardia guardia = std::move(tomado->first);
  auto entrada = preparar();
  if (!entrada) return std::unexpected(entrada.error());
  const Progreso avance = convertir::avance_de(canal_de(llamada, canal), tomado->second);
  try {
    return trabajo(*entrada, avance, *tomado->second);
  } catch (const std::exception& e) {
    return std::unexpected(ErrorConversion::motor(
        EngineError::internal(std::string("la conversión terminó sin resultado: ") + e.what())));
  }
}

// An export: its input is the open document's source.
template <class F>
convertir::ResConversion<std::string> exportar(Contexto& c, shell::Llamada& llamada,
                                               const CanalDeAvance& canal, DocId id, F&& trabajo) {
  return en_el_hueco(
      c, llamada, canal, [&] { return convertir::fuente(c.estado.motor, id); },
      [&](const Fuente& f, const Progreso& avance, const std::atomic<bool>&) { return trabajo(f, avance); });
}

// The application's data folder, where LibreOffice's private copy and profile live.
convertir::ResConversion<std::filesystem::path> datos_app() {
  auto datos = carpeta_de_datos();
  if (!datos)
    return std::unexpected(
        ErrorConversion::motor(EngineError::internal("no se encontró la carpeta de datos del usuario")));
  return *datos;
}

convertir::ResConversion<std::string> nulo(const convertir::ResConversion<void>& r) {
  if (!r) return std::unexpected(r.error());
  return "null";
}

// Files to PDF answers null, or the pages reduced to fit the memory they may
// take, each with its file's name and the resolution it got, for the message
// after saving.
convertir::ResConversion<std::string> con_reducidas(const convertir::ResConversion<convertir::Reducidas>& r) {
  if (!r) return std::unexpected(r.error());
  if (r->empty()) return "null";
  nlohmann::ordered_json paginas = nlohmann::ordered_json::array();
  for (const auto& p : *r) {
    nlohmann::ordered_json j;
    j["pagina"] = p.pagina;
    j["archivo"] = qel_pdf_core::texto::reparar_utf8(p.archivo);
    j["ppp"] = p.ppp;
    j["pppFuente"] = p.ppp_fuente;
    j["ancho"] = p.ancho_px;
    j["alto"] = p.alto_px;
    paginas.push_back(std::move(j));
  }
  nlohmann::ordered_json respuesta;
  respuesta["reducidas"] = std::move(paginas);
  return respuesta.dump();
}

// The download's size as the page shows it: whole megabytes, at least one.
std::uint32_t megabytes(std::uint64_t bytes) {
  return static_cast<std::uint32_t>(std::max<std::uint64_t>(1, (bytes + 500'000) / 1'000'000));
}

// The answer of an export: its value's JSON, or its error as a conversion's.
template <class T, class E>
convertir::ResConversion<std::string> respuesta(const qel_pdf_core::Res<T>& r, E&& escribir) {
  if (!r) return std::unexpected(ErrorConversion::motor(r.error()));
  return escribir(*r);
}

convertir::ResConversion<std::string> respuesta(const qel_pdf_core::Res<void>& r) {
  if (!r) return std::unexpected(ErrorConversion::motor(r.error()));
  return "null";
}

// The written paths as texts, invalid UTF-8 replaced.
std::string rutas_json(const std::vector<std::string>& rutas) {
  std::vector<std::string> textos;
  for (const auto& r : rutas) textos.push_back(qel_pdf_core::texto::reparar_utf8(r));
  return lista_de_textos(textos);
}

void contestar(shell::Llamada& llamada, const convertir::ResConversion<std::string>& r) {
  if (!r) return rechazar(llamada, r.error());
  responder(llamada, *r);
}

}  // namespace

void convertir_a_imagenes(Contexto& c, shell::Llamada& llamada) {
  auto a = argumentos<DocId, qel_pdf_core::types::OpcionesImagenes, CanalDeAvance>(
      llamada, {"id", "opciones", "avance"});
  if (!a) return;
  const auto& [id, opciones, canal] = *a;
  if (base_fuera_de_carpeta(llamada, "opciones", opciones.base)) return;
  contestar(llamada, exportar(c, llamada, canal, id, [&](const Fuente& f, const Progreso& avance) {
              return respuesta(qel_pdf_core::convertir::a_imagenes(f, opciones, avance), rutas_json);
            }));
}

void convertir_a_texto(Contexto& c, shell::Llamada& llamada) {
  auto a = argumentos<DocId, std::string, CanalDeAvance>(llamada, {"id", "destino", "avance"});
  if (!a) return;
  const auto& [id, destino, canal] = *a;
  contestar(llamada, exportar(c, llamada, canal, id, [&](const Fuente& f, const Progreso& avance) {
              return respuesta(qel_pdf_core::convertir::a_texto(f, destino, avance),
                               [](std::uint64_t n) { return std::to_string(n); });
            }));
}

void convertir_a_word(Contexto& c, shell::Llamada& llamada) {
  auto a = argumentos<DocId, std::string, CanalDeAvance>(llamada, {"id", "destino", "avance"});
  if (!a) return;
  const auto& [id, destino, canal] = *a;
  contestar(llamada, exportar(c, llamada, canal, id, [&](const Fuente& f, const Progreso& avance) {
              return respuesta(qel_pdf_core::convertir::a_word(f, destino, avance));
            }));
}

void cancelar_conversion(Contexto& c, shell::Llamada& llamada) {
  convertir::cancelar_conversion(c.estado.conversion);
  responder(llamada, "null");
}

void convertir_a_pdf(Contexto& c, shell::Llamada& llamada) {
  auto a = argumentos<std::vector<std::string>, std::string, CanalDeAvance>(llamada,
                                                                            {"rutas", "destino", "avance"});
  if (!a) return;
  const auto& [rutas, destino, canal] = *a;
  contestar(llamada, en_el_hueco(c, llamada, canal, datos_app,
                                 [&](const std::filesystem::path& datos, const Progreso& avance,
                                     const std::atomic<bool>& cancelado) {
                                   const convertir::Progreso archivos = [&](std::uint32_t hecho,
                                                                            std::uint32_t total) {
                                     return avance(hecho, total);
                                   };
                                   return con_reducidas(convertir::a_pdf_desde(
                                       rutas, destino, datos, c.estado.programas, cancelado, archivos));
                                 }));
}

void estado_libreoffice(Contexto& c, shell::Llamada& llamada) {
  const auto datos = datos_app();
  if (!datos) return rechazar(llamada, datos.error());
  const auto ubicacion = libreoffice::ubicar(*datos, c.estado.programas.aplicaciones);
  const auto& descarga = c.estado.descarga_libreoffice;
  nlohmann::ordered_json r;
  r["disponible"] = ubicacion.has_value();
  r["origen"] = ubicacion ? nlohmann::ordered_json(ubicacion->origen) : nlohmann::ordered_json(nullptr);
  r["puedeDescargar"] = descarga.has_value();
  r["tamanoMb"] = descarga ? megabytes(descarga->tamano) : 0;
  responder(llamada, r.dump());
}

// Without a release to fetch this build answers NoDisponible, after the slot
// was taken as for any conversion.
void descargar_libreoffice(Contexto& c, shell::Llamada& llamada) {
  auto a = argumentos<CanalDeAvance>(llamada, {"avance"});
  if (!a) return;
  const auto& [canal] = *a;
  contestar(
      llamada,
      en_el_hueco(c, llamada, canal, datos_app,
                  [&](const std::filesystem::path& datos, const Progreso& avance,
                      const std::atomic<bool>&) -> convertir::ResConversion<std::string> {
                    const auto& descriptor = c.estado.descarga_libreoffice;
                    if (!descriptor)
                      return std::unexpected(ErrorConversion(ErrorConversion::Tipo::NoDisponible));
                    return nulo(libreoffice::descarga::descargar(datos, *descriptor, avance, c.estado.red));
                  }));
}

void archivos_existentes(Contexto&, shell::Llamada& llamada) {
  auto a = argumentos<std::string, std::vector<std::string>>(llamada, {"carpeta", "nombres"});
  if (!a) return;
  const auto& [carpeta, nombres] = *a;
  responder(llamada, lista_de_textos(convertir::existentes(carpeta, nombres)));
}

}  // namespace qel_pdf::comandos
