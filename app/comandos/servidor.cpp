/*
 * Dispatches the page's commands by name and answers URL-scheme requests, desktop open requests
 * and quit requests. Each command body runs through ejecutar: synchronous ones before despachar
 * returns, asynchronous ones on the pool. In both cases a body that throws without replying still
 * gets an internal-error rejection. preparar finds the user's data folder, sweeps leftover
 * temporaries and registers the signature library and settings into the shared Estado. The URL
 * scheme and the command bodies read that state afterwards, so the pointers are published with
 * release and acquire ordering.
 */
#include "comandos/servidor.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <exception>

#include "comandos/llamada.hpp"
#include "comandos/ordenes.hpp"
#include "comandos/restos.hpp"
#include "comandos/rutas.hpp"
#include "protocolo/protocolo.hpp"
#include "qel_pdf/heic.hpp"
#include "qel_pdf_core/archivo.hpp"
#include "qel_pdf_core/pendientes.hpp"

namespace qel_pdf::comandos {

namespace {

// Decides where despachar runs a body: Sincrona on the calling thread before it returns, Asincrona
// as a task on the pool.
enum class Clase { Sincrona, Asincrona };

struct Orden {
  std::string_view nombre;
  Clase clase;
  Cuerpo cuerpo;
};

// Short aliases that keep the table below to one line per command.
constexpr Clase S = Clase::Sincrona;
constexpr Clase A = Clase::Asincrona;

// Every command of the page, matched by exact name.
const std::array<Orden, 43> kOrdenes{{
    {"abrir_documento", A, abrir_documento},
    {"archivos_existentes", S, archivos_existentes},
    {"archivos_pendientes", S, archivos_pendientes},
    {"bloques_texto", A, bloques_texto},
    {"buscar", A, buscar},
    {"cancelar_conversion", S, cancelar_conversion},
    {"certificado_p12", A, certificado_p12},
    {"cerrar_documento", A, cerrar_documento},
    {"color_fondo", A, color_fondo},
    {"componer", A, componer},
    {"convertir_a_imagenes", A, convertir_a_imagenes},
    {"convertir_a_pdf", A, convertir_a_pdf},
    {"convertir_a_texto", A, convertir_a_texto},
    {"convertir_a_word", A, convertir_a_word},
    {"desbloquear", A, desbloquear},
    {"descargar_libreoffice", A, descargar_libreoffice},
    {"disponer_bloque", A, disponer_bloque},
    {"editar", A, editar},
    {"estado_libreoffice", S, estado_libreoffice},
    {"existe", S, existe},
    {"firma_ajustes", S, firma_ajustes},
    {"firma_guardar_ajustes", S, firma_guardar_ajustes},
    {"firmar", A, firmar},
    {"firmar_digital", A, firmar_digital},
    {"firmas_borrar", S, firmas_borrar},
    {"firmas_guardar_dibujo", A, firmas_guardar_dibujo},
    {"firmas_importar", A, firmas_importar},
    {"firmas_listar", S, firmas_listar},
    {"firmas_renombrar", S, firmas_renombrar},
    {"guardar_copia", A, guardar_copia},
    {"imprimir", A, imprimir},
    {"indice", A, indice},
    {"info_documento", A, info_documento},
    {"llavero_identidades", A, llavero_identidades},
    {"lugares_firma", A, lugares_firma},
    {"marcar_cambios", S, marcar_cambios},
    {"pkcs11_bibliotecas", S, pkcs11_bibliotecas},
    {"pkcs11_certificados", A, pkcs11_certificados},
    {"pkcs11_tokens", A, pkcs11_tokens},
    {"plataforma", S, plataforma},
    {"seleccion_texto", A, seleccion_texto},
    {"separar", A, separar},
    {"verificar_firmas", A, verificar_firmas},
}};

// A linear search of the fixed table. A nullptr result makes despachar return false without
// touching the call.
const Orden* orden(std::string_view nombre) {
  auto it =
      std::find_if(kOrdenes.begin(), kOrdenes.end(), [&](const Orden& o) { return o.nombre == nombre; });
  return it == kOrdenes.end() ? nullptr : &*it;
}

// Runs a body; a body that ends without replying, by an exception, is answered
// with the internal error and the exception's text.
void ejecutar(Cuerpo cuerpo, Contexto contexto, shell::Llamada& llamada) {
  // The flag is shared between this function and the wrapping responder, so ejecutar can check
  // after the body whether any reply went out.
  auto respondida = std::make_shared<bool>(false);
  // Every reply through the call now sets the flag first, then goes to the original responder
  // unchanged.
  llamada.responder = [respondida, enviar = std::move(llamada.responder)](shell::Respuesta r) mutable {
    *respondida = true;
    enviar(std::move(r));
  };
  std::string motivo;
  try {
    cuerpo(contexto, llamada);
    // A normal return counts as finished, whether or not the body replied; only an exception leads
    // to the fallback below.
    return;
  } catch (const std::exception& e) {
    motivo = e.what();
  } catch (...) {
    motivo = "excepción desconocida";
  }
  // A body that replied and then threw is not answered twice. Example: a body throws
  // runtime_error("x") before replying, and the call is rejected with "la tarea terminó sin
  // resultado: x".
  if (!*respondida)
    rechazar(llamada, qel_pdf_core::EngineError::internal("la tarea terminó sin resultado: " + motivo));
}

}  // namespace

// The engine starts here. The library and settings pointers stay null until preparar registers
// them.
Estado::Estado(std::vector<std::string> pendientes)
    : motor(qel_pdf_core::engine::Engine::start()),
      pendientes(std::move(pendientes)),
      programas{libreoffice::aplicaciones_del_sistema(), heic::ayudante()},
      descarga_libreoffice(libreoffice::descarga::descriptor_integrado()) {}

// The owning pointer is stored before the raw pointer is published with release, so a reader that
// gets a non-null pointer through biblioteca() with acquire sees a fully built object.
void Estado::registrar(std::unique_ptr<firmas::Biblioteca> biblioteca) {
  biblioteca_ = std::move(biblioteca);
  biblioteca_publicada_.store(biblioteca_.get(), std::memory_order_release);
}

void Estado::registrar(std::unique_ptr<qel_pdf_firma::ajustes::Ajustes> ajustes) {
  ajustes_ = std::move(ajustes);
  ajustes_publicados_.store(ajustes_.get(), std::memory_order_release);
}

// Tries an absolute XDG_DATA_HOME, then an absolute HOME, then the password database's home;
// relative values are skipped. Example: XDG_DATA_HOME="datos" and HOME="/home/u" give
// /home/u/.local/share/QEL PDF.
std::optional<std::filesystem::path> carpeta_de_datos() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && xdg[0] == '/') return std::filesystem::path(xdg) / "QEL PDF";
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') {
    const passwd* pw = getpwuid(getuid());
    home = pw != nullptr ? pw->pw_dir : nullptr;
  }
  if (home == nullptr || home[0] != '/') return std::nullopt;
  return std::filesystem::path(home) / ".local" / "share" / "QEL PDF";
}

std::expected<void, std::string> preparar(Estado& estado) {
  const auto datos = carpeta_de_datos();
  if (!datos) return std::unexpected("no se encontró la carpeta de datos del usuario");
  // A data folder made readable by all, by an older version or by hand, is
  // the user's alone from now on; a missing one waits for the first write.
  std::error_code ec;
  // The error code absorbs failures, so an unreadable path counts as no folder. carpeta_privada's
  // result is ignored.
  if (std::filesystem::is_directory(*datos, ec))
    (void)qel_pdf_core::archivo::carpeta_privada(datos->string());
  // Leftovers in the temporary folder are swept only when that folder could be found.
  if (const auto temporal = std::filesystem::temp_directory_path(ec); !ec) barrer_restos(temporal);
  // The temporaries of writes killed midway, in the folders their notes name.
  qel_pdf_core::pendientes::usar(datos->string());
  qel_pdf_core::pendientes::barrer();
  // The library lives in the "firmas" subfolder; the settings take the data folder itself.
  estado.registrar(std::make_unique<firmas::Biblioteca>(*datos / "firmas"));
  estado.registrar(std::make_unique<qel_pdf_firma::ajustes::Ajustes>(*datos));
  return {};
}

// Returns false only for a name missing from the table. Otherwise it returns true once the body
// has run or been queued; for asynchronous commands the reply may come later.
bool Servidor::despachar(shell::Llamada llamada) {
  const Orden* o = orden(llamada.nombre);
  if (o == nullptr) return false;
  // Holds references to the state and the host; the pool task gets its own copy.
  Contexto contexto{estado_, anfitrion_};
  if (o->clase == Clase::Sincrona) {
    ejecutar(o->cuerpo, contexto, llamada);
  } else {
    // The call is moved into the task, so the body and its fallback reply both happen on the pool
    // thread.
    pool_.lanzar([cuerpo = o->cuerpo, contexto, llamada = std::move(llamada)]() mutable {
      ejecutar(cuerpo, contexto, llamada);
    });
  }
  return true;
}

void Servidor::esquema(std::string ruta, std::optional<std::string> consulta,
                       std::move_only_function<void(shell::RespuestaEsquema)> responder) {
  // The request may still be waiting in the pool when the server is gone at
  // shutdown; it needs only the state, which outlives both.
  pool_.lanzar([&estado = estado_, ruta = std::move(ruta), consulta = std::move(consulta),
                responder = std::move(responder)]() mutable {
    // The library pointer goes to the protocol as loaded, null if preparar has not registered it
    // yet.
    responder(protocolo::responder(estado.motor, estado.biblioteca(), ruta, consulta));
  });
}

void Servidor::abrir_urls(const std::vector<std::string>& urls) {
  // Non-local URLs are dropped here; the paths are neither checked for existence nor filtered by
  // extension.
  const auto rutas = rutas_de_urls(urls);
  // The paths are both stored for a later archivos_pendientes and sent at once as
  // "abrir-archivos".
  estado_.pendientes.agregar(rutas);
  anfitrion_.emitir("abrir-archivos", lista_de_textos(rutas));
}

// True lets the exit go ahead; false keeps the application running.
bool Servidor::salir_solicitado(std::optional<int> codigo) {
  // An exit the program itself asked for is never held.
  if (codigo) return true;
  // When the change tracker holds the exit, the page is asked with "pedir-salir" and the exit is
  // refused for now.
  if (!estado_.cambios.retener_salida()) return true;
  anfitrion_.emitir("pedir-salir", "null");
  return false;
}

}  // namespace qel_pdf::comandos
