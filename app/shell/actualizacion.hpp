// The updater's services for the page: "actualizacion_buscar" ({"limite": ms})
// answers null when this version is the newest, or the offer {"id", "version",
// "fecha", "notas", "instalable"}; "actualizacion_instalar" ({"id", "avance":
// channel}) downloads and installs that offer, sending {"evento": "Started",
// "total": bytes or null}, {"evento": "Progress", "trozo": bytes} for each
// chunk and {"evento": "Finished"} on the channel, and answers null;
// "actualizacion_cerrar" ({"id"}) lets an offer go. Checks and installations
// run on threads of their own, stopped when the shell ends.
//
// A build with its tests reads, from the JSON file that the environment
// variable QEL_PDF_ACTUALIZACION names, what replaces the configuration
// ("endpoints", "clave_publica"), a file of certificate authorities to trust
// ("autoridades") and the program an installation replaces ("programa").
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "configuracion/configuracion.hpp"
#include "qel_pdf/actualizador.hpp"
#include "shell/anfitrion.hpp"

namespace qel_pdf::shell {

class Actualizacion {
 public:
  Actualizacion(const configuracion::Configuracion& configuracion, std::filesystem::path programa);
  Actualizacion(const Actualizacion&) = delete;
  Actualizacion& operator=(const Actualizacion&) = delete;

  void buscar(Llamada llamada);
  void instalar(Llamada llamada);
  void cerrar(Llamada llamada);

 private:
  struct Hilo {
    std::jthread hilo;
    std::shared_ptr<std::atomic<bool>> terminado;
  };
  void lanzar(std::move_only_function<void(std::stop_token)> trabajo);

  actualizador::Ajustes ajustes_;
  std::mutex mutex_;
  std::map<std::uint64_t, actualizador::Oferta> ofertas_;
  std::uint64_t siguiente_ = 0;
  // Last, so that the threads are stopped and joined before the rest goes.
  std::list<Hilo> hilos_;
};

}  // namespace qel_pdf::shell
