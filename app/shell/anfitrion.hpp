// The seam between the desktop shell and the back end. The shell (the GTK
// window, or the JSON-lines bridge used in tests) hands every call of the page
// and every URL-scheme request to a `Servidor`; the back end reaches the page
// only through the `Anfitrion` it is given.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace qel_pdf::shell {

// The reply to one call of the page: the JSON text of the result, or of the
// rejection value exactly as the command produced it.
struct Respuesta {
  bool ok = true;
  std::string json;

  static Respuesta exito(std::string json) { return {true, std::move(json)}; }
  static Respuesta rechazo(std::string json) { return {false, std::move(json)}; }
};

// The answer to a request of the "qelpdf" scheme.
struct RespuestaEsquema {
  int estado = 200;
  std::string tipo;  // the Content-Type, also present in `cabeceras`
  std::vector<std::pair<std::string, std::string>> cabeceras;
  std::vector<std::uint8_t> cuerpo;
};

// One call of a back-end command from the page.
struct Llamada {
  std::string nombre;
  nlohmann::json args = nlohmann::json::object();
  // The call carried raw bytes instead of a JSON object of arguments; `args`
  // then holds them as a JSON binary value.
  bool bytes = false;
  // Sends the one reply. May be called from any thread; the shell delivers it
  // on its main thread.
  std::move_only_function<void(Respuesta)> responder;
  // Sends one message (JSON text) on the progress channel that an argument
  // names (the argument's value is the channel reference the page put there).
  // May be called from any thread; messages reach the page in the order sent
  // and before the reply.
  std::function<void(const nlohmann::json& referencia, std::string mensaje)> avisar;
};

// A document for the system's print dialog: a private temporary PDF that
// lives as long as the job. The shell keeps `fin` until the job has ended
// (printed, cancelled or failed) and drops it then, or when the job is
// dropped without running; the last copy's release removes the file and lets
// the next print start.
struct Impresion {
  std::string archivo;
  std::string titulo;
  std::uint32_t paginas = 0;
  // For a printer that applies no page selection itself (printing to a file):
  // a copy of the file with only these pages (0-based, ascending), whose path
  // is returned, or an error text. The copy is removed with `fin`. Blocks; not
  // to be called on the main thread.
  std::function<std::expected<std::string, std::string>(std::vector<std::uint32_t>)> elegir_paginas;
  std::shared_ptr<void> fin;
};

// What the back end asks of the shell.
class Anfitrion {
 public:
  virtual ~Anfitrion() = default;
  // Sends an event with a JSON payload to every listener of the page. May be
  // called from any thread; delivered on the main thread.
  virtual void emitir(std::string evento, std::string carga_json) = 0;
  // Runs `tarea` on the main thread.
  virtual void en_principal(std::move_only_function<void()> tarea) = 0;
  // Shows the system's print dialog for the window and sends the chosen
  // printer the job's file. Returns at once, from any thread: an error text
  // when the job cannot be handed to the window (it is dropped then). What
  // happens in the dialog is not reported.
  virtual std::expected<void, std::string> imprimir(Impresion trabajo) = 0;
};

// What the shell asks of the back end.
class Servidor {
 public:
  virtual ~Servidor() = default;
  // Takes a call; false when no command has that name (the call's responder
  // is then left unused), and the shell rejects the call itself with the text
  // "command <name> not found". A call whose responder is dropped without a
  // reply is rejected with "la orden terminó sin respuesta". Called on the
  // main thread.
  virtual bool despachar(Llamada llamada) = 0;
  // Answers a request of the "qelpdf" scheme with the path (before any "?";
  // "/" when empty) and the query (after the first "?"), both as received,
  // not percent-decoded. Returns at once; the responder may be called from
  // any thread. Only the app's own page reaches the scheme.
  virtual void esquema(std::string ruta, std::optional<std::string> consulta,
                       std::move_only_function<void(RespuestaEsquema)> responder) = 0;
  // The desktop asked the running application to open these URIs.
  virtual void abrir_urls(const std::vector<std::string>& urls) = 0;
  // A request to quit, with the exit code the program asked for, or none for
  // the user's quit. true: the application may end; false: it is held.
  virtual bool salir_solicitado(std::optional<int> codigo) = 0;
};

}  // namespace qel_pdf::shell
