// The shell's own services that the page calls through `servicio` (see
// PUENTE.md): dialogs, revealing files, opening https addresses, the
// documents folder, the language of GTK's own texts, the version, restart,
// closing the window, the menu bar and the updater. Every rejection is a text.
#pragma once

#include <functional>
#include <string>

#include "configuracion/configuracion.hpp"
#include "shell/actualizacion.hpp"
#include "shell/dialogos.hpp"
#include "shell/menu.hpp"
#include "shell/puente.hpp"
#include "shell/ventana.hpp"

namespace qel_pdf::shell {

class Servicios {
 public:
  // `ventana` answers the live window, or nullptr once it is gone;
  // `programa` is the installed executable, which an update replaces.
  Servicios(const configuracion::Configuracion& configuracion, Puente& puente,
            std::function<Ventana*()> ventana, std::function<void()> reiniciar,
            std::filesystem::path programa);
  Servicios(const Servicios&) = delete;
  Servicios& operator=(const Servicios&) = delete;

  void atender(Llamada llamada);

 private:
  void revelar(const nlohmann::json& args, Responder responder);
  void menu(const nlohmann::json& args, Responder responder);
  void sistema(const std::string& predef);

  const configuracion::Configuracion& configuracion_;
  Puente& puente_;
  std::function<Ventana*()> ventana_;
  std::function<void()> reiniciar_;
  AccionesMenu acciones_;
  Actualizacion actualizacion_;
};

}  // namespace qel_pdf::shell
