// qel-pdf: start-up. The engine thread and the application state come first,
// then the built-in configuration (on a thread of its own with a large stack),
// then the shell, which creates the window, runs the setup step and the event
// loop until the window is gone or a quit is let through.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "comandos/rutas.hpp"
#include "comandos/servidor.hpp"
#include "configuracion/configuracion.hpp"
#include "shell/aplicacion.hpp"

namespace {

constexpr std::size_t kPilaConfiguracion = 8 * 1024 * 1024;
constexpr int kFalloConfiguracion = 101;

struct Construccion {
  std::optional<qel_pdf::configuracion::Configuracion> configuracion;
  std::string error;
};

void* construir(void* dato) {
  auto* c = static_cast<Construccion*>(dato);
  pthread_setname_np(pthread_self(), "qel-pdf-config");
  try {
    c->configuracion = qel_pdf::configuracion::integrada();
  } catch (const std::exception& e) {
    c->error = e.what();
  }
  return nullptr;
}

// The configuration is built on a thread of its own with an 8 MiB stack; the
// main thread waits for it. Without a configuration there is no application.
qel_pdf::configuracion::Configuracion configuracion() {
  Construccion c;
  pthread_attr_t atributos;
  pthread_attr_init(&atributos);
  pthread_attr_setstacksize(&atributos, kPilaConfiguracion);
  pthread_t hilo;
  const int creado = pthread_create(&hilo, &atributos, construir, &c);
  pthread_attr_destroy(&atributos);
  if (creado != 0) {
    std::fputs("no se pudo iniciar QEL PDF: no se pudo crear el hilo de la configuración\n", stderr);
    std::exit(EXIT_FAILURE);
  }
  pthread_join(hilo, nullptr);
  if (!c.configuracion) {
    std::fprintf(stderr, "no se pudo construir la configuración de QEL PDF: %s\n", c.error.c_str());
    std::exit(kFalloConfiguracion);
  }
  return std::move(*c.configuracion);
}

}  // namespace

int main(int argc, char** argv) {
  qel_pdf::comandos::Estado estado(
      qel_pdf::comandos::pdfs_de_argumentos(std::vector<std::string>(argv, argv + argc)));
  qel_pdf::shell::Aplicacion aplicacion(configuracion());
  std::optional<qel_pdf::comandos::Pool> pool(std::in_place, 8);
  qel_pdf::comandos::Servidor servidor(estado, aplicacion, *pool);
  const int codigo =
      aplicacion.ejecutar(argc, argv, servidor, [&estado] { return qel_pdf::comandos::preparar(estado); });
  // The workers finish what they hold while the back end they run for still
  // exists: a scheme request still queued at the end reaches the server.
  pool.reset();
  // The engine thread ends and is joined before the program does, so that
  // nothing it holds is left for the exit to find.
  estado.motor.terminar();
  return codigo;
}
