#include "shell/puente.hpp"

#include <atomic>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "shell/principal.hpp"
#include "shell/puente_js.hpp"

namespace qel_pdf::shell {

using nlohmann::json;

namespace {

constexpr const char* kManejador = "qel";

// The page's side reads JSON text; a back end may hand on bytes that are not
// UTF-8 (a file name, a library's message), which the script engine would
// turn into an empty string and the page into a parse error.
std::string utf8_valido(std::string_view texto) {
  if (g_utf8_validate(texto.data(), static_cast<gssize>(texto.size()), nullptr)) return std::string(texto);
  gchar* arreglado = g_utf8_make_valid(texto.data(), static_cast<gssize>(texto.size()));
  std::string resultado(arreglado);
  g_free(arreglado);
  return resultado;
}

// Answers one postMessage of the page with the text of its envelope. Main
// thread only; takes the reference that the call held.
//
// The text travels as the message of a rejection, the one answer WebKit
// sends without a script value of this process. An answer given as a value
// is read by WebKit with the script context it keeps for that at the time
// of the answer, and it replaces that context with a new one after ten idle
// seconds: a value made for a late answer (a dialog left open, a long
// conversion) in the context of its call belonged to another script engine
// instance. Reading it made the newer engine's table of strings point into
// memory the older one freed as it went, and the window died later with
// memory corrupted in the script engine, depending on what came between.
void entregar(WebKitScriptMessageReply* respuesta, const std::string& texto) {
  webkit_script_message_reply_return_error_message(respuesta, utf8_valido(texto).c_str());
  webkit_script_message_reply_unref(respuesta);
}

// One call of the page on its way through the back end. The reply may come
// from any thread; a call dropped without a reply is rejected rather than
// left pending for ever.
struct Envio {
  Envio(WebKitScriptMessageReply* r, std::set<std::int64_t> canales)
      : respuesta(webkit_script_message_reply_ref(r)), canales(std::move(canales)) {}
  Envio(const Envio&) = delete;
  Envio& operator=(const Envio&) = delete;
  ~Envio() { responder(Respuesta::rechazo(json("la orden terminó sin respuesta").dump())); }

  void responder(Respuesta r) {
    if (respondido.exchange(true)) return;
    en_hilo_principal([resp = respuesta, texto = sobre(r, avisos.load())] { entregar(resp, texto); });
  }

  WebKitScriptMessageReply* respuesta;
  const std::set<std::int64_t> canales;
  std::atomic<long> avisos{0};
  std::atomic<bool> respondido{false};
};

// The progress channels named anywhere in a call's arguments. The walk keeps
// its own stack: the page's JSON may nest deeper than the main thread's stack
// would allow a recursive one.
std::set<std::int64_t> canales_en(const json& args) {
  std::set<std::int64_t> ids;
  std::vector<const json*> pendientes{&args};
  while (!pendientes.empty()) {
    const json& valor = *pendientes.back();
    pendientes.pop_back();
    if (valor.is_object()) {
      auto it = valor.find("__canal");
      if (it != valor.end() && it->is_number_integer()) ids.insert(it->get<std::int64_t>());
      for (const auto& [_, hijo] : valor.items()) pendientes.push_back(&hijo);
    } else if (valor.is_array()) {
      for (const auto& hijo : valor) pendientes.push_back(&hijo);
    }
  }
  return ids;
}

Respuesta rechazo_texto(std::string_view texto) {
  return Respuesta::rechazo(json(std::string(texto)).dump());
}

}  // namespace

std::string sobre(const Respuesta& respuesta, long avisos) {
  const std::string_view valor = respuesta.json.empty() ? std::string_view("null") : respuesta.json;
  return fmt::format(R"({{"ok":{},"n":{},"valor":{}}})", respuesta.ok, avisos, valor);
}

std::string origen_de(std::string_view uri) {
  const auto separador = uri.find("://");
  if (separador == std::string_view::npos || separador == 0) return {};
  const auto fin = uri.find_first_of("/?#", separador + 3);
  const auto autoridad =
      uri.substr(separador + 3, fin == std::string_view::npos ? uri.npos : fin - separador - 3);
  if (autoridad.empty() || autoridad.find('@') != std::string_view::npos) return {};
  std::string origen(uri.substr(0, separador + 3));
  origen += autoridad;
  for (auto& c : origen) c = static_cast<char>(g_ascii_tolower(c));
  return origen;
}

Puente::Puente(Servidor& servidor, std::string origen, AtenderServicio servicios)
    : servidor_(servidor), origen_(std::move(origen)), servicios_(std::move(servicios)) {}

void Puente::adjuntar(WebKitWebView* vista) {
  vista_ = vista;
  WebKitUserContentManager* contenido = webkit_web_view_get_user_content_manager(vista);
  const std::string permitido = origen_ + "/*";
  const char* lista[] = {permitido.c_str(), nullptr};
  WebKitUserScript* guion =
      webkit_user_script_new(kPuenteJs, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, lista, nullptr);
  webkit_user_content_manager_add_script(contenido, guion);
  webkit_user_script_unref(guion);
  g_signal_connect(contenido, "script-message-with-reply-received::qel", G_CALLBACK(al_mensaje), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(contenido, kManejador, nullptr);
}

void Puente::soltar() {
  vista_ = nullptr;
  escuchas_.clear();
}

bool Puente::desde_la_pagina() const {
  if (vista_ == nullptr) return false;
  const char* uri = webkit_web_view_get_uri(vista_);
  return uri != nullptr && origen_de(uri) == origen_;
}

bool Puente::escuchando(std::string_view evento) const {
  auto it = escuchas_.find(evento);
  return it != escuchas_.end() && it->second > 0;
}

gboolean Puente::al_mensaje(WebKitUserContentManager*, JSCValue* valor, WebKitScriptMessageReply* respuesta,
                            gpointer datos) {
  static_cast<Puente*>(datos)->recibir(valor, respuesta);
  return TRUE;
}

// The message's value is read here and now, in the script context WebKit made
// it in; nothing of it is kept.
void Puente::recibir(JSCValue* valor, WebKitScriptMessageReply* respuesta) {
  if (!desde_la_pagina() || !jsc_value_is_string(valor)) {
    webkit_script_message_reply_return_error_message(respuesta, "origen no permitido");
    return;
  }
  gchar* texto = jsc_value_to_string(valor);
  json mensaje = json::parse(texto, nullptr, false);
  g_free(texto);
  if (!mensaje.is_object() || !mensaje.contains("tipo") || !mensaje["tipo"].is_string() ||
      !mensaje.contains("nombre") || !mensaje["nombre"].is_string()) {
    webkit_script_message_reply_return_error_message(respuesta, "mensaje no válido");
    return;
  }
  const std::string tipo = mensaje["tipo"];
  if (tipo == "escucha") {
    // Read in place: a copy of arguments the page nested thousands of levels
    // deep would recurse once per level.
    const auto args = mensaje.find("args");
    const bool con_n =
        args != mensaje.end() && args->is_object() && args->contains("n") && (*args)["n"].is_number_integer();
    escuchas_[mensaje["nombre"].get<std::string>()] = con_n ? (*args)["n"].get<long>() : 0;
    Envio(respuesta, {}).responder(Respuesta::exito("null"));
  } else if (tipo == "invoke" || tipo == "servicio") {
    invocar(std::move(mensaje), respuesta);
  } else {
    webkit_script_message_reply_return_error_message(respuesta, "mensaje no válido");
  }
}

void Puente::invocar(json mensaje, WebKitScriptMessageReply* respuesta) {
  Llamada llamada;
  llamada.nombre = mensaje["nombre"].get<std::string>();
  if (auto bytes = mensaje.find("bytes"); bytes != mensaje.end() && bytes->is_array()) {
    std::vector<std::uint8_t> datos;
    for (const auto& b : *bytes) datos.push_back(b.is_number_unsigned() ? b.get<std::uint8_t>() : 0);
    llamada.args = json::binary(std::move(datos));
    llamada.bytes = true;
  } else if (auto args = mensaje.find("args"); args != mensaje.end()) {
    llamada.args = std::move(*args);
  }
  auto envio = std::make_shared<Envio>(respuesta, canales_en(llamada.args));
  llamada.responder = [envio](Respuesta r) { envio->responder(std::move(r)); };
  llamada.avisar = [envio, this](const json& referencia, std::string mensaje_json) {
    if (!referencia.is_object() || !referencia.contains("__canal") ||
        !referencia["__canal"].is_number_integer())
      return;
    const auto id = referencia["__canal"].get<std::int64_t>();
    if (!envio->canales.contains(id) || envio->respondido.load()) return;
    ++envio->avisos;
    en_hilo_principal([this, id, m = std::move(mensaje_json)] { avance(id, m); });
  };
  if (mensaje["tipo"] == "servicio") return servicios_(std::move(llamada));
  const std::string nombre = llamada.nombre;
  if (!servidor_.despachar(std::move(llamada)))
    envio->responder(rechazo_texto(fmt::format("command {} not found", nombre)));
}

void Puente::llamar_pagina(const char* funcion, GVariant* argumentos) {
  g_variant_ref_sink(argumentos);
  if (desde_la_pagina()) {
    webkit_web_view_call_async_javascript_function(vista_, funcion, -1, argumentos, nullptr, nullptr, nullptr,
                                                   nullptr, nullptr);
  }
  g_variant_unref(argumentos);
}

void Puente::emitir(std::string_view evento, std::string_view carga_json) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&b, "{sv}", "evento", g_variant_new_string(utf8_valido(evento).c_str()));
  g_variant_builder_add(&b, "{sv}", "carga",
                        g_variant_new_string(carga_json.empty() ? "null" : utf8_valido(carga_json).c_str()));
  llamar_pagina("window.__qel?.__emitir(evento, carga)", g_variant_builder_end(&b));
}

void Puente::avance(std::int64_t canal, std::string_view mensaje_json) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&b, "{sv}", "canal", g_variant_new_int64(canal));
  g_variant_builder_add(
      &b, "{sv}", "mensaje",
      g_variant_new_string(mensaje_json.empty() ? "null" : utf8_valido(mensaje_json).c_str()));
  llamar_pagina("window.__qel?.__avance(canal, mensaje)", g_variant_builder_end(&b));
}

}  // namespace qel_pdf::shell
