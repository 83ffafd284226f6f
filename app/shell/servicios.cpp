/*
 * Routes each call from the page by its name to one of the shell's services and answers it through
 * the call's responder. The updater's three calls receive the whole call, progress channels
 * included. Every other call gives up its responder and is answered once, either at once or, when
 * revealing a file, from the reply of an asynchronous D-Bus call. The menu bar's choices go back
 * to the page as a "menu" event. Its predefined actions run editing commands or window actions on
 * the live window, which is looked up again for each call.
 */
#include "shell/servicios.hpp"

#include <memory>

#include <fmt/format.h>

#include "qel_pdf_core/texto.hpp"
#include "shell/carpetas.hpp"
#include "shell/idioma.hpp"

namespace qel_pdf::shell {

using nlohmann::json;

namespace {

// A text as JSON; file names and system messages need not be UTF-8.
std::string texto_json(std::string_view texto) {
  // With the replace handler, bytes that are not valid UTF-8 become U+FFFD instead of throwing,
  // and other non-ASCII text stays as it is.
  return json(std::string(texto)).dump(-1, ' ', false, json::error_handler_t::replace);
}

Respuesta nulo() { return Respuesta::exito("null"); }
Respuesta error(std::string_view texto) { return Respuesta::rechazo(texto_json(texto)); }

// Gives an empty string when args is not an object, the key is missing or its value is not a
// string; {"url": 5} gives "".
std::string cadena(const json& args, const char* clave) {
  auto it = args.is_object() ? args.find(clave) : args.end();
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Carries the reply across the asynchronous D-Bus call, so that exactly one answer is sent,
// whether the call succeeds or falls back.
struct Revelado {
  Responder responder;
  std::string ruta;
};

// Without a file manager on the bus, the folder that holds the file opens.
void abrir_carpeta(Revelado& r) {
  gchar* carpeta = g_path_get_dirname(r.ruta.c_str());
  gchar* uri = g_filename_to_uri(carpeta, nullptr, nullptr);
  GError* e = nullptr;
  // With no URI, e stays null and the message falls back to "ruta no válida".
  const bool hecho = uri != nullptr && g_app_info_launch_default_for_uri(uri, nullptr, &e);
  if (hecho) {
    r.responder(nulo());
  } else {
    r.responder(error(fmt::format("no se pudo mostrar {}: {}", qel_pdf_core::texto::citable(r.ruta),
                                  e ? qel_pdf_core::texto::citable(e->message) : "ruta no válida")));
  }
  if (e) g_error_free(e);
  g_free(uri);
  g_free(carpeta);
}

void al_revelar(GObject* bus, GAsyncResult* resultado, gpointer datos) {
  // Takes ownership of the Revelado allocated in revelar; it is freed on either path.
  std::unique_ptr<Revelado> r(static_cast<Revelado*>(datos));
  // Any failure, whether no file manager or the 5 s timeout, gives nullptr here and falls back to
  // opening the folder.
  GVariant* v = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), resultado, nullptr);
  if (v != nullptr) {
    g_variant_unref(v);
    r->responder(nulo());
    return;
  }
  abrir_carpeta(*r);
}

}  // namespace

Servicios::Servicios(const configuracion::Configuracion& configuracion, Puente& puente,
                     std::function<Ventana*()> ventana, std::function<void()> reiniciar,
                     std::filesystem::path programa)
    : configuracion_(configuracion),
      puente_(puente),
      ventana_(std::move(ventana)),
      reiniciar_(std::move(reiniciar)),
      actualizacion_(configuracion, std::move(programa)) {
  // A chosen id reaches the page as a JSON string: the id abrir is emitted as "abrir" with its
  // quotes.
  acciones_.elegido = [this](const std::string& id) { puente_.emitir("menu", json(id).dump()); };
  acciones_.sistema = [this](const std::string& predef) { sistema(predef); };
}

void Servicios::atender(Llamada llamada) {
  const std::string& nombre = llamada.nombre;
  // These return before the responder is moved out, because the updater needs the whole call.
  if (nombre == "actualizacion_buscar") return actualizacion_.buscar(std::move(llamada));
  if (nombre == "actualizacion_instalar") return actualizacion_.instalar(std::move(llamada));
  if (nombre == "actualizacion_cerrar") return actualizacion_.cerrar(std::move(llamada));
  const json& args = llamada.args;
  Responder responder = std::move(llamada.responder);
  Ventana* v = ventana_();
  // The window may be gone; then dialogs and the browser get no parent.
  GtkWindow* padre = v ? v->ventana() : nullptr;
  if (nombre == "dialogo_abrir") {
    dialogo_abrir(padre, args, std::move(responder));
  } else if (nombre == "dialogo_guardar") {
    dialogo_guardar(padre, args, std::move(responder));
  } else if (nombre == "revelar") {
    revelar(args, std::move(responder));
  } else if (nombre == "abrir_url") {
    // Paths, names and addresses come from the page at any length, and the
    // system's messages repeat them: errors quote both short.
    std::string fallo;
    responder(abrir_en_navegador(padre, cadena(args, "url"), &fallo)
                  ? nulo()
                  : error(qel_pdf_core::texto::citable(fallo)));
  } else if (nombre == "documentos") {
    responder(Respuesta::exito(texto_json(carpeta_de_documentos())));
  } else if (nombre == "idioma") {
    responder(poner_idioma(cadena(args, "idioma")) ? nulo() : error("idioma no admitido"));
  } else if (nombre == "version") {
    responder(Respuesta::exito(json(configuracion_.version).dump()));
  } else if (nombre == "reiniciar") {
    // The reply goes first: after the restart, or after the window is destroyed and the bridge
    // lets go of it, the page may no longer be reached.
    responder(nulo());
    reiniciar_();
  } else if (nombre == "ventana_destruir") {
    responder(nulo());
    if (v) v->destruir();
  } else if (nombre == "menu") {
    menu(args, std::move(responder));
  } else {
    responder(error(fmt::format("servicio {} no existe", qel_pdf_core::texto::citable(nombre))));
  }
}

void Servicios::revelar(const json& args, Responder responder) {
  const std::string ruta = cadena(args, "ruta");
  // g_filename_to_uri fails for relative paths, so only empty or absolute paths reach the check
  // below.
  gchar* uri = ruta.empty() ? nullptr : g_filename_to_uri(ruta.c_str(), nullptr, nullptr);
  if (uri == nullptr) {
    responder(error("ruta no válida"));
    return;
  }
  // Ownership passes to al_revelar through the user data, or to propio below when there is no
  // session bus.
  auto* r = new Revelado{std::move(responder), ruta};
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) {
    std::unique_ptr<Revelado> propio(r);
    abrir_carpeta(*propio);
  } else {
    const gchar* uris[] = {uri, nullptr};
    // ShowItems takes the list of URIs and a startup id, left empty here.
    g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, al_revelar, r);
    g_object_unref(bus);
  }
  g_free(uri);
}

void Servicios::menu(const json& args, Responder responder) {
  Ventana* v = ventana_();
  if (v == nullptr) {
    responder(error("la ventana no existe"));
    return;
  }
  // Read in place: a copy of the page's JSON would recurse as deep as it nests.
  static const json kNinguno;
  // Without a "menus" key, construir_barra receives a null value and decides what that means.
  const auto menus = args.is_object() ? args.find("menus") : args.end();
  auto barra = construir_barra(menus != args.end() ? *menus : kNinguno, acciones_);
  if (!barra) {
    responder(error(barra.error()));
    return;
  }
  v->poner_menu(*barra);
  responder(nulo());
}

// Names not listed here are ignored, as is every name once the window is gone.
void Servicios::sistema(const std::string& predef) {
  Ventana* v = ventana_();
  if (v == nullptr) return;
  WebKitWebView* vista = v->vista();
  if (predef == "Cut") {
    webkit_web_view_execute_editing_command(vista, WEBKIT_EDITING_COMMAND_CUT);
  } else if (predef == "Copy") {
    webkit_web_view_execute_editing_command(vista, WEBKIT_EDITING_COMMAND_COPY);
  } else if (predef == "Paste") {
    webkit_web_view_execute_editing_command(vista, WEBKIT_EDITING_COMMAND_PASTE);
  } else if (predef == "SelectAll") {
    webkit_web_view_execute_editing_command(vista, WEBKIT_EDITING_COMMAND_SELECT_ALL);
  } else if (predef == "Minimize") {
    gtk_window_iconify(v->ventana());
  } else if (predef == "CloseWindow") {
    v->pedir_cierre();
  }
}

}  // namespace qel_pdf::shell
