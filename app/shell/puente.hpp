// The page's side of the command channel: the injected script `window.__qel`,
// the script message handler that receives its calls, and the delivery of
// replies, progress messages and events to the page.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "shell/anfitrion.hpp"

namespace qel_pdf::shell {

// A service of the shell itself: a call with its name, arguments, progress
// channels and the one reply.
using AtenderServicio = std::function<void(Llamada)>;

class Puente {
 public:
  Puente(Servidor& servidor, std::string origen, AtenderServicio servicios);
  Puente(const Puente&) = delete;
  Puente& operator=(const Puente&) = delete;

  // Injects the bridge into the view's content manager and listens to it.
  void adjuntar(WebKitWebView* vista);
  // The view is being destroyed: nothing more reaches it.
  void soltar();
  // A page starts loading, or the page's process ended: its listeners are gone.
  void pagina_nueva() { escuchas_.clear(); }

  // Main thread only.
  void emitir(std::string_view evento, std::string_view carga_json);
  void avance(std::int64_t canal, std::string_view mensaje_json);
  bool escuchando(std::string_view evento) const;

 private:
  static gboolean al_mensaje(WebKitUserContentManager*, JSCValue* valor, WebKitScriptMessageReply* respuesta,
                             gpointer datos);
  void recibir(JSCValue* valor, WebKitScriptMessageReply* respuesta);
  bool desde_la_pagina() const;
  void invocar(nlohmann::json mensaje, WebKitScriptMessageReply* respuesta);
  void llamar_pagina(const char* funcion, GVariant* argumentos);

  Servidor& servidor_;
  std::string origen_;
  AtenderServicio servicios_;
  WebKitWebView* vista_ = nullptr;
  std::map<std::string, long, std::less<>> escuchas_;
};

// The text the page's promise receives: the reply and the number of progress
// messages sent before it.
std::string sobre(const Respuesta& respuesta, long avisos);

// The page's own origin ("qelapp://localhost") of a URI, or empty.
std::string origen_de(std::string_view uri);

}  // namespace qel_pdf::shell
