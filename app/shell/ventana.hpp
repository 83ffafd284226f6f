// The window "main": a GTK application window holding the menu bar and the
// web view that shows the page, with the web view's context (storage,
// languages, schemes, automation) and its navigation policy.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "configuracion/configuracion.hpp"
#include "shell/esquemas.hpp"
#include "shell/puente.hpp"

namespace qel_pdf::shell {

class Ventana {
 public:
  // `destruida` runs once the window is gone (closed for good).
  Ventana(GtkApplication* aplicacion, const configuracion::Configuracion& configuracion, Esquemas& esquemas,
          Puente& puente, bool automatizacion, std::function<void()> destruida);
  ~Ventana();
  Ventana(const Ventana&) = delete;
  Ventana& operator=(const Ventana&) = delete;

  GtkWindow* ventana() const { return ventana_; }
  WebKitWebView* vista() const { return vista_; }

  // Replaces the menu bar (the window owns the new one).
  void poner_menu(GtkWidget* barra);
  // The user's close request: vetoed while the page listens to "cerrar-ventana".
  void pedir_cierre();
  // Closes the window for good.
  void destruir();

 private:
  WebKitWebContext* crear_contexto(bool automatizacion);
  void crear_vista(WebKitWebContext* contexto, bool automatizacion);
  void reservar_menu();
  void cargar_tras_la_primera_pintura();
  static gboolean al_pintar(GtkWidget*, cairo_t*, gpointer datos);
  static gboolean cargar(gpointer datos);
  static gboolean al_pedir_cierre(GtkWidget*, GdkEvent*, gpointer datos);
  static void al_destruir(GtkWidget*, gpointer datos);
  static gboolean al_decidir(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType tipo,
                             gpointer datos);

  const configuracion::Configuracion& configuracion_;
  Esquemas& esquemas_;
  Puente& puente_;
  std::function<void()> destruida_;
  GtkWindow* ventana_ = nullptr;
  GtkWidget* caja_menu_ = nullptr;
  WebKitWebView* vista_ = nullptr;
  guint carga_ = 0;     // the source that loads the page, until it has
  gulong pintada_ = 0;  // the window's first paint, until it comes
};

// A base folder of the user's (data, cache): the variable's value when it is
// an absolute path, else the home folder joined with the default. A relative
// value is ignored, as the back end ignores it for its data folder; GLib would
// take it, and the page's storage would move with the working directory.
std::string carpeta_base(const char* valor, std::string_view hogar, std::string_view por_defecto);

// The web view's preferred languages from the process locale's names (as
// g_get_language_names gives them): "es_ES.UTF-8", "es_ES", "es", "C" ->
// "es-ES", "es"; the C locale alone -> "en-US".
std::vector<std::string> idiomas_de(const char* const* nombres);

// Takes out of a context menu of the page what has no place in this window
// (going back or forward, stopping, reloading, which would drop the page's
// unsaved work without asking; opening in a new window; downloading), with the
// separators left leading, doubled or trailing. false when nothing is left.
bool depurar_menu_contextual(WebKitContextMenu* menu);

// Whether the page may hand this address to the system browser.
bool es_https(std::string_view url);

// Opens an https address in the system browser.
bool abrir_en_navegador(GtkWindow* padre, const std::string& url, std::string* error);

}  // namespace qel_pdf::shell
