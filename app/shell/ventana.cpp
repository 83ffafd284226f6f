#include "shell/ventana.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "shell/arrastre.hpp"

namespace qel_pdf::shell {

namespace {

GdkPixbuf* icono(const configuracion::Configuracion& c) {
  constexpr int lado = configuracion::kLadoIcono;
  if (c.icono.size() != static_cast<std::size_t>(lado * lado * 4)) return nullptr;
  GBytes* bytes = g_bytes_new_static(c.icono.data(), c.icono.size());
  GdkPixbuf* p = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, lado, lado, lado * 4);
  g_bytes_unref(bytes);
  return p;
}

std::string carpeta_propia(const char* variable, const char* por_defecto, const std::string& identificador) {
  const std::string base = carpeta_base(g_getenv(variable), g_get_home_dir(), por_defecto);
  gchar* ruta = g_build_filename(base.c_str(), identificador.c_str(), nullptr);
  std::string r(ruta);
  g_free(ruta);
  return r;
}

void al_iniciar_automatizacion(WebKitWebContext*, WebKitAutomationSession* sesion, gpointer datos) {
  auto* ventana = static_cast<Ventana*>(datos);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "QEL PDF");
  webkit_automation_session_set_application_info(sesion, info);
  webkit_application_info_unref(info);
  g_signal_connect(sesion, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                     return static_cast<Ventana*>(d)->vista();
                   }),
                   ventana);
}

bool fuera_de_lugar(WebKitContextMenuAction accion) {
  switch (accion) {
    case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
    case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
    case WEBKIT_CONTEXT_MENU_ACTION_STOP:
    case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
    // Page images and links are addresses of our own schemes, which mean
    // nothing outside the window.
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_VIDEO_LINK_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_AUDIO_LINK_TO_CLIPBOARD:
      return true;
    default:
      return false;
  }
}

gboolean al_menu_contextual(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                            gpointer) {
  return depurar_menu_contextual(menu) ? FALSE : TRUE;
}

}  // namespace

bool depurar_menu_contextual(WebKitContextMenu* menu) {
  std::vector<WebKitContextMenuItem*> quitar;
  bool separador_pendiente = false;  // a separator after the last kept item
  bool hay_items = false;
  for (GList* i = webkit_context_menu_get_items(menu); i != nullptr; i = i->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(i->data);
    if (webkit_context_menu_item_is_separator(item)) {
      if (!hay_items || separador_pendiente) quitar.push_back(item);
      separador_pendiente = hay_items;
    } else if (fuera_de_lugar(webkit_context_menu_item_get_stock_action(item))) {
      quitar.push_back(item);
    } else {
      hay_items = true;
      separador_pendiente = false;
    }
  }
  for (auto* item : quitar) webkit_context_menu_remove(menu, item);
  if (auto* ultimo = webkit_context_menu_last(menu); ultimo && webkit_context_menu_item_is_separator(ultimo))
    webkit_context_menu_remove(menu, ultimo);
  return webkit_context_menu_get_n_items(menu) > 0;
}

std::string carpeta_base(const char* valor, std::string_view hogar, std::string_view por_defecto) {
  if (valor != nullptr && g_path_is_absolute(valor)) return valor;
  gchar* ruta = g_build_filename(std::string(hogar).c_str(), std::string(por_defecto).c_str(), nullptr);
  std::string r(ruta);
  g_free(ruta);
  return r;
}

std::vector<std::string> idiomas_de(const char* const* nombres) {
  std::vector<std::string> idiomas;
  for (auto n = nombres; n != nullptr && *n != nullptr; ++n) {
    std::string nombre(*n);
    if (nombre.empty() || nombre == "C" || nombre == "POSIX" ||
        nombre.find_first_of(".@") != std::string::npos)
      continue;
    std::ranges::replace(nombre, '_', '-');
    if (std::ranges::find(idiomas, nombre) == idiomas.end()) idiomas.push_back(std::move(nombre));
  }
  // The C locale is no language: the web view would report "C" itself.
  if (idiomas.empty()) idiomas.emplace_back("en-US");
  return idiomas;
}

bool es_https(std::string_view url) {
  GUri* uri = g_uri_parse(std::string(url).c_str(), G_URI_FLAGS_NONE, nullptr);
  if (uri == nullptr) return false;
  const char* host = g_uri_get_host(uri);
  const bool valida =
      g_ascii_strcasecmp(g_uri_get_scheme(uri), "https") == 0 && host != nullptr && *host != '\0';
  g_uri_unref(uri);
  return valida;
}

bool abrir_en_navegador(GtkWindow* padre, const std::string& url, std::string* error) {
  if (!es_https(url)) {
    if (error) *error = "solo se abren direcciones https";
    return false;
  }
  GError* e = nullptr;
  if (!gtk_show_uri_on_window(padre, url.c_str(), GDK_CURRENT_TIME, &e)) {
    if (error) *error = e->message;
    g_error_free(e);
    return false;
  }
  return true;
}

Ventana::Ventana(GtkApplication* aplicacion, const configuracion::Configuracion& configuracion,
                 Esquemas& esquemas, Puente& puente, bool automatizacion, std::function<void()> destruida)
    : configuracion_(configuracion), esquemas_(esquemas), puente_(puente), destruida_(std::move(destruida)) {
  const auto& v = configuracion.ventana;
  ventana_ = GTK_WINDOW(gtk_application_window_new(aplicacion));
  gtk_window_set_title(ventana_, v.titulo.c_str());
  gtk_window_set_role(ventana_, v.etiqueta.c_str());
  gtk_window_set_default_size(ventana_, v.ancho, v.alto);
  GdkGeometry minimo{};
  minimo.min_width = v.ancho_minimo;
  minimo.min_height = v.alto_minimo;
  gtk_window_set_geometry_hints(ventana_, nullptr, &minimo, GDK_HINT_MIN_SIZE);
  if (GdkPixbuf* p = icono(configuracion)) {
    gtk_window_set_icon(ventana_, p);
    g_object_unref(p);
  }

  WebKitWebContext* contexto = crear_contexto(automatizacion);
  crear_vista(contexto, automatizacion);
  g_object_unref(contexto);

  GtkWidget* caja = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  caja_menu_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(caja), caja_menu_, FALSE, FALSE, 0);
  reservar_menu();
  gtk_box_pack_start(GTK_BOX(caja), GTK_WIDGET(vista_), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(ventana_), caja);

  g_signal_connect(ventana_, "delete-event", G_CALLBACK(al_pedir_cierre), this);
  g_signal_connect(ventana_, "destroy", G_CALLBACK(al_destruir), this);
  gtk_widget_show_all(GTK_WIDGET(ventana_));

  cargar_tras_la_primera_pintura();
}

Ventana::~Ventana() {
  if (carga_ != 0) g_source_remove(carga_);
}

// Loading the page starts the web view's processes, and the call holds this
// thread for a fifth of a second and more while they start (the web view sets
// up its graphics there too). Made before the window is drawn, it kept the
// window off the screen all that time; made just after, the window shows at
// once and the page is no later. A window that is not drawn (started
// minimised) loads its page all the same after a while.
void Ventana::cargar_tras_la_primera_pintura() {
  constexpr guint kSinPintura_ms = 1000;
  pintada_ = g_signal_connect_after(ventana_, "draw", G_CALLBACK(al_pintar), this);
  carga_ = g_timeout_add(kSinPintura_ms, cargar, this);
}

gboolean Ventana::al_pintar(GtkWidget*, cairo_t*, gpointer datos) {
  auto* v = static_cast<Ventana*>(datos);
  g_signal_handler_disconnect(v->ventana_, v->pintada_);
  v->pintada_ = 0;
  // Idle, so after this frame is out: redrawing has the higher priority.
  if (v->carga_ != 0) g_source_remove(v->carga_);
  v->carga_ = g_idle_add(cargar, v);
  return FALSE;
}

gboolean Ventana::cargar(gpointer datos) {
  auto* v = static_cast<Ventana*>(datos);
  v->carga_ = 0;
  if (v->pintada_ != 0) g_signal_handler_disconnect(v->ventana_, v->pintada_);
  v->pintada_ = 0;
  gdk_display_flush(gtk_widget_get_display(GTK_WIDGET(v->ventana_)));
  const std::string url = std::string(kOrigenPagina) + "/" + v->configuracion_.ventana.url;
  webkit_web_view_load_uri(v->vista_, url.c_str());
  return G_SOURCE_REMOVE;
}

WebKitWebContext* Ventana::crear_contexto(bool automatizacion) {
  const std::string datos = carpeta_propia("XDG_DATA_HOME", ".local/share", configuracion_.identificador);
  const std::string cache = carpeta_propia("XDG_CACHE_HOME", ".cache", configuracion_.identificador);
  WebKitWebsiteDataManager* almacen = webkit_website_data_manager_new(
      "base-data-directory", datos.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* contexto = webkit_web_context_new_with_website_data_manager(almacen);
  g_object_unref(almacen);

  const std::vector<std::string> idiomas = idiomas_de(g_get_language_names());
  std::vector<const gchar*> lista;
  for (const auto& i : idiomas) lista.push_back(i.c_str());
  lista.push_back(nullptr);
  webkit_web_context_set_preferred_languages(contexto, lista.data());
  esquemas_.registrar(contexto);
  if (automatizacion) {
    webkit_web_context_set_automation_allowed(contexto, TRUE);
    g_signal_connect(contexto, "automation-started", G_CALLBACK(al_iniciar_automatizacion), this);
  }
  return contexto;
}

void Ventana::crear_vista(WebKitWebContext* contexto, bool automatizacion) {
  WebKitUserContentManager* contenido = webkit_user_content_manager_new();
  vista_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", contexto, "user-content-manager",
                                        contenido, "is-controlled-by-automation", automatizacion, nullptr));
  g_object_unref(contenido);
  WebKitSettings* ajustes = webkit_web_view_get_settings(vista_);
  webkit_settings_set_enable_developer_extras(ajustes, configuracion_.desarrollo);
  webkit_settings_set_javascript_can_open_windows_automatically(ajustes, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(ajustes, FALSE);
  // The page is drawn by the CPU: a document viewer's few layers need no GPU
  // compositor, and setting one up (OpenGL, DMA-BUF, shaders) held the first
  // paint back by seconds where the GL is software (Mesa's llvmpipe on a
  // virtual display) and by a noticeable while elsewhere.
  webkit_settings_set_hardware_acceleration_policy(ajustes, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // Until the page paints, the view shows the window's own colour from the
  // desktop's theme instead of white, which flashed before a dark page.
  GdkRGBA fondo;
  if (gtk_style_context_lookup_color(gtk_widget_get_style_context(GTK_WIDGET(ventana_)), "theme_bg_color",
                                     &fondo)) {
    fondo.alpha = 1.0;
    webkit_web_view_set_background_color(vista_, &fondo);
  }

  esquemas_.servir_a(vista_);
  puente_.adjuntar(vista_);
  g_signal_connect(vista_, "decide-policy", G_CALLBACK(al_decidir), this);
  // No new windows: links that ask for one are handled by the policy above.
  g_signal_connect(
      vista_, "create",
      G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }),
      nullptr);
  g_signal_connect(vista_, "close",
                   G_CALLBACK(+[](WebKitWebView*, gpointer d) { static_cast<Ventana*>(d)->destruir(); }),
                   this);
  g_signal_connect(vista_, "context-menu", G_CALLBACK(al_menu_contextual), nullptr);
  // The page draws its own tooltips: the web view's native ones stayed on
  // screen after a click and over dialogs, the system's file dialogs too.
  g_signal_connect(vista_, "query-tooltip",
                   G_CALLBACK(+[](GtkWidget* vista, gint, gint, gboolean, GtkTooltip*, gpointer) -> gboolean {
                     g_signal_stop_emission_by_name(vista, "query-tooltip");
                     return FALSE;
                   }),
                   nullptr);
  // The page that listened is gone with its process: without this, the
  // window's close would stay vetoed for a page that can no longer answer.
  g_signal_connect(vista_, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer d) {
                     static_cast<Puente*>(d)->pagina_nueva();
                   }),
                   &puente_);
  g_signal_connect(vista_, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent evento, gpointer d) {
                     if (evento == WEBKIT_LOAD_STARTED) static_cast<Puente*>(d)->pagina_nueva();
                   }),
                   &puente_);
  recibir_arrastres(
      GTK_WIDGET(vista_), [this](std::string_view tipo, const std::vector<std::string>& rutas, int x, int y) {
        nlohmann::json carga{{"tipo", tipo}, {"rutas", rutas}, {"x", x}, {"y", y}};
        puente_.emitir("arrastre", carga.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
      });
}

gboolean Ventana::al_decidir(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType tipo,
                             gpointer datos) {
  if (tipo == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* v = static_cast<Ventana*>(datos);
  WebKitNavigationAction* accion =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(accion));
  const std::string destino = uri == nullptr ? std::string() : std::string(uri);
  if (tipo == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && origen_de(destino) == kOrigenPagina) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // A link the user followed to the web opens in the browser; anything else
  // leaving the app's page is refused.
  if (webkit_navigation_action_is_user_gesture(accion) && es_https(destino)) {
    abrir_en_navegador(v->ventana_, destino, nullptr);
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// The page sends its menu once its script runs, well after the window first
// shows. Until then a bar of the same height, with one item without a label,
// holds the menu's place: the page is drawn where it stays, instead of moving
// down by a row when the menu arrives.
void Ventana::reservar_menu() {
  GtkWidget* barra = gtk_menu_bar_new();
  GtkWidget* vacio = gtk_menu_item_new_with_label("");
  gtk_widget_set_sensitive(vacio, FALSE);
  gtk_menu_shell_append(GTK_MENU_SHELL(barra), vacio);
  gtk_box_pack_start(GTK_BOX(caja_menu_), barra, FALSE, FALSE, 0);
}

void Ventana::poner_menu(GtkWidget* barra) {
  GList* hijos = gtk_container_get_children(GTK_CONTAINER(caja_menu_));
  for (GList* h = hijos; h != nullptr; h = h->next) gtk_widget_destroy(GTK_WIDGET(h->data));
  g_list_free(hijos);
  gtk_box_pack_start(GTK_BOX(caja_menu_), barra, FALSE, FALSE, 0);
  gtk_widget_show_all(barra);
}

void Ventana::pedir_cierre() { gtk_window_close(ventana_); }

void Ventana::destruir() {
  if (ventana_ == nullptr) return;
  // The window's dialogs go first. The print dialog runs a loop of its own,
  // which would keep the process alive, with the dialog on screen, after the
  // window was gone.
  GList* ventanas = gtk_window_list_toplevels();
  for (GList* v = ventanas; v != nullptr; v = v->next) g_object_ref(v->data);
  for (GList* v = ventanas; v != nullptr; v = v->next) {
    auto* dialogo = GTK_WINDOW(v->data);
    if (dialogo != ventana_ && gtk_window_get_transient_for(dialogo) == ventana_)
      gtk_widget_destroy(GTK_WIDGET(dialogo));
  }
  g_list_free_full(ventanas, g_object_unref);
  if (ventana_ != nullptr) gtk_widget_destroy(GTK_WIDGET(ventana_));
}

gboolean Ventana::al_pedir_cierre(GtkWidget*, GdkEvent*, gpointer datos) {
  auto* v = static_cast<Ventana*>(datos);
  if (!v->puente_.escuchando("cerrar-ventana")) return FALSE;
  v->puente_.emitir("cerrar-ventana", "null");
  return TRUE;
}

void Ventana::al_destruir(GtkWidget*, gpointer datos) {
  auto* v = static_cast<Ventana*>(datos);
  if (v->carga_ != 0) g_source_remove(v->carga_);
  v->carga_ = 0;
  v->puente_.soltar();
  v->esquemas_.servir_a(nullptr);
  v->ventana_ = nullptr;
  v->vista_ = nullptr;
  if (v->destruida_) v->destruida_();
}

}  // namespace qel_pdf::shell
