// The desktop shell's entry point: the GTK application with its one window
// and web view, the page's bridge and schemes, and the desktop's requests
// (files to open, quit) handed to the back end.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "configuracion/configuracion.hpp"
#include "shell/anfitrion.hpp"

namespace qel_pdf::shell {

class Aplicacion : public Anfitrion {
 public:
  explicit Aplicacion(configuracion::Configuracion configuracion);
  ~Aplicacion() override;
  Aplicacion(const Aplicacion&) = delete;
  Aplicacion& operator=(const Aplicacion&) = delete;

  // Runs the application and returns the process's exit code. Takes the
  // shell's own flags ("--automation") out of the command line. When another
  // instance already runs, hands it this launch's files and returns at once.
  // Otherwise creates the window, runs `preparar` on the main thread (an
  // error ends start-up with a message) and runs the event loop until the
  // window is gone or a quit is allowed by `servidor`. A restart asked by the
  // page does not return: the process starts again with the same arguments.
  int ejecutar(int argc, char** argv, Servidor& servidor,
               std::function<std::expected<void, std::string>()> preparar);

  void emitir(std::string evento, std::string carga_json) override;
  void en_principal(std::move_only_function<void()> tarea) override;
  std::expected<void, std::string> imprimir(Impresion trabajo) override;

 private:
  struct Estado;
  std::unique_ptr<Estado> e_;
};

// The command line without the shell's own flags.
struct Opciones {
  bool automatizacion = false;
  std::vector<std::string> argumentos;  // the program's path first
};
Opciones opciones_de(int argc, char** argv);

}  // namespace qel_pdf::shell
