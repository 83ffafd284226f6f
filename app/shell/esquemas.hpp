// The two URL schemes of the web view: the page's own, served from the
// embedded page files, and "qelpdf", whose requests the back end answers.
// Both answer only the app's web view, and "qelpdf" only while it shows the
// app's own page: the back end's routes read files from disk.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <webkit2/webkit2.h>

#include "configuracion/configuracion.hpp"
#include "shell/anfitrion.hpp"

namespace qel_pdf::shell {

inline constexpr const char* kEsquemaPagina = "qelapp";
inline constexpr const char* kOrigenPagina = "qelapp://localhost";
inline constexpr const char* kEsquemaImagenes = "qelpdf";

class Esquemas {
 public:
  Esquemas(const configuracion::Configuracion& configuracion, Servidor& servidor);
  Esquemas(const Esquemas&) = delete;
  Esquemas& operator=(const Esquemas&) = delete;

  // Registers both schemes on the context; `vista` is the only view served.
  void registrar(WebKitWebContext* contexto);
  void servir_a(WebKitWebView* vista) { vista_ = vista; }

 private:
  static void al_pedir_pagina(WebKitURISchemeRequest* peticion, gpointer datos);
  static void al_pedir_imagen(WebKitURISchemeRequest* peticion, gpointer datos);
  void pagina(WebKitURISchemeRequest* peticion);
  void imagen(WebKitURISchemeRequest* peticion);

  const configuracion::Configuracion& configuracion_;
  Servidor& servidor_;
  std::string politica_;
  WebKitWebView* vista_ = nullptr;
};

// The path of a request URI (before any "?", "/" when empty) and its query
// (after the first "?"; absent without one). A fragment is not part of either.
std::pair<std::string, std::optional<std::string>> ruta_y_consulta(std::string_view uri);

}  // namespace qel_pdf::shell
