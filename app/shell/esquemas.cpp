/*
 * Serves WebKit's two custom URI schemes: the page's own files, taken from compressed data in the
 * configuration, and page images, fetched through the back end's esquema call. A request from a
 * view other than vista_, or one not tied to the page origin, gets 403. Page requests finish on
 * the calling thread. Each image request is wrapped in a shared Pendiente so that the back end may
 * answer later from any thread, while the finish runs on the main thread only once.
 */
#include "shell/esquemas.hpp"

#include <atomic>
#include <memory>

#include <libsoup/soup.h>

#include "shell/principal.hpp"
#include "shell/puente.hpp"

namespace qel_pdf::shell {

namespace {

// Headers are set with replace, so for a repeated name the last value wins; only this function's
// own references are dropped after the finish.
void terminar(WebKitURISchemeRequest* peticion, const RespuestaEsquema& r) {
  GBytes* bytes = g_bytes_new(r.cuerpo.data(), r.cuerpo.size());
  GInputStream* flujo = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* respuesta =
      webkit_uri_scheme_response_new(flujo, static_cast<gint64>(r.cuerpo.size()));
  webkit_uri_scheme_response_set_status(respuesta, static_cast<guint>(r.estado), nullptr);
  if (!r.tipo.empty()) webkit_uri_scheme_response_set_content_type(respuesta, r.tipo.c_str());
  SoupMessageHeaders* cabeceras = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [nombre, valor] : r.cabeceras)
    soup_message_headers_replace(cabeceras, nombre.c_str(), valor.c_str());
  webkit_uri_scheme_response_set_http_headers(respuesta, cabeceras);
  webkit_uri_scheme_request_finish_with_response(peticion, respuesta);
  g_object_unref(respuesta);
  g_object_unref(flujo);
  g_bytes_unref(bytes);
}

// A plain UTF-8 text answer, used for every error response.
RespuestaEsquema texto(int estado, std::string_view mensaje) {
  RespuestaEsquema r;
  r.estado = estado;
  r.tipo = "text/plain; charset=utf-8";
  r.cabeceras = {{"Content-Type", r.tipo}};
  r.cuerpo.assign(mensaje.begin(), mensaje.end());
  return r;
}

// A request of "qelpdf" waiting for the back end, which may answer from any
// thread, or drop the responder without answering.
struct Pendiente {
  // Takes a reference on the request so it outlives WebKit's callback.
  explicit Pendiente(WebKitURISchemeRequest* p) : peticion(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(p))) {}
  Pendiente(const Pendiente&) = delete;
  Pendiente& operator=(const Pendiente&) = delete;
  // Runs when the last shared owner goes; if nothing was sent yet, the page gets a 500 instead of
  // a request left hanging.
  ~Pendiente() { responder(texto(500, "la petición terminó sin respuesta")); }

  void responder(RespuestaEsquema r) {
    // The exchange lets only the first of the responder calls, or of this call and the destructor,
    // finish the request.
    if (hecho.exchange(true)) return;
    // The lambda carries the reference and releases it after finishing, so the request outlives
    // the Pendiente when the back end answers first.
    en_hilo_principal([p = peticion, r = std::move(r)] {
      terminar(p, r);
      g_object_unref(p);
    });
  }

  WebKitURISchemeRequest* peticion;
  std::atomic<bool> hecho{false};
};

}  // namespace

std::pair<std::string, std::optional<std::string>> ruta_y_consulta(std::string_view uri) {
  if (auto almohadilla = uri.find('#'); almohadilla != std::string_view::npos)
    uri = uri.substr(0, almohadilla);
  std::string_view resto = uri;
  if (auto separador = uri.find("://"); separador != std::string_view::npos) {
    resto = uri.substr(separador + 3);
    const auto inicio = resto.find_first_of("/?");
    resto = inicio == std::string_view::npos ? std::string_view() : resto.substr(inicio);
  }
  std::optional<std::string> consulta;
  if (auto interrogacion = resto.find('?'); interrogacion != std::string_view::npos) {
    consulta = std::string(resto.substr(interrogacion + 1));
    resto = resto.substr(0, interrogacion);
  }
  return {resto.empty() ? std::string("/") : std::string(resto), std::move(consulta)};
}

// The policy text is built once here and sent with every HTML page.
Esquemas::Esquemas(const configuracion::Configuracion& configuracion, Servidor& servidor)
    : configuracion_(configuracion),
      servidor_(servidor),
      politica_(configuracion::texto_politica(configuracion.politica)) {}

void Esquemas::registrar(WebKitWebContext* contexto) {
  WebKitSecurityManager* seguridad = webkit_web_context_get_security_manager(contexto);
  // Secure, so the page is a secure context and may load page images from the
  // other scheme without mixed-content blocking; CORS-enabled, so the module
  // script with "crossorigin" loads.
  webkit_security_manager_register_uri_scheme_as_secure(seguridad, kEsquemaPagina);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(seguridad, kEsquemaPagina);
  // The image scheme is secure but not CORS-enabled.
  webkit_security_manager_register_uri_scheme_as_secure(seguridad, kEsquemaImagenes);
  webkit_web_context_register_uri_scheme(contexto, kEsquemaPagina, al_pedir_pagina, this, nullptr);
  webkit_web_context_register_uri_scheme(contexto, kEsquemaImagenes, al_pedir_imagen, this, nullptr);
}

void Esquemas::al_pedir_pagina(WebKitURISchemeRequest* peticion, gpointer datos) {
  static_cast<Esquemas*>(datos)->pagina(peticion);
}

void Esquemas::al_pedir_imagen(WebKitURISchemeRequest* peticion, gpointer datos) {
  static_cast<Esquemas*>(datos)->imagen(peticion);
}

void Esquemas::pagina(WebKitURISchemeRequest* peticion) {
  const char* uri = webkit_uri_scheme_request_get_uri(peticion);
  if (vista_ == nullptr || webkit_uri_scheme_request_get_web_view(peticion) != vista_ ||
      origen_de(uri) != kOrigenPagina) {
    terminar(peticion, texto(403, "no permitido"));
    return;
  }
  auto [ruta, consulta] = ruta_y_consulta(uri);
  // The query is ignored; a missing file gives 404, and a decompression failure gives 500 with its
  // error text.
  if (ruta == "/") ruta = "/index.html";
  const auto* archivo = configuracion::buscar_pagina(configuracion_.paginas, ruta);
  if (archivo == nullptr) {
    terminar(peticion, texto(404, "no existe"));
    return;
  }
  auto datos = configuracion::descomprimir(archivo->comprimido);
  if (!datos) {
    terminar(peticion, texto(500, datos.error()));
    return;
  }
  RespuestaEsquema r;
  r.tipo = std::string(configuracion::tipo_de(ruta));
  r.cabeceras = {{"Content-Type", r.tipo}};
  if (ruta.ends_with(".html")) r.cabeceras.emplace_back("Content-Security-Policy", politica_);
  r.cuerpo = std::move(*datos);
  terminar(peticion, r);
}

void Esquemas::imagen(WebKitURISchemeRequest* peticion) {
  // Checked against the view's current page URI, since the request's own URI belongs to the image
  // scheme; with no view set, pagina stays null and the answer is 403.
  const char* pagina = vista_ == nullptr ? nullptr : webkit_web_view_get_uri(vista_);
  if (webkit_uri_scheme_request_get_web_view(peticion) != vista_ || pagina == nullptr ||
      origen_de(pagina) != kOrigenPagina) {
    terminar(peticion, texto(403, "no permitido"));
    return;
  }
  auto [ruta, consulta] = ruta_y_consulta(webkit_uri_scheme_request_get_uri(peticion));
  // Shared, so the copy held by the back end's callback keeps it alive; when the last copy goes
  // without an answer, the destructor sends the 500.
  auto pendiente = std::make_shared<Pendiente>(peticion);
  servidor_.esquema(std::move(ruta), std::move(consulta),
                    [pendiente](RespuestaEsquema r) { pendiente->responder(std::move(r)); });
}

}  // namespace qel_pdf::shell
