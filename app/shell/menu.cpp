/*
 * Turns the page's JSON menu description into a GTK menu bar. construir_barra walks the top-level
 * array, item sorts each element into a submenu, a system item or an application item, and submenu
 * recurses back into item with a depth count. Activating an item runs a heap-held closure that
 * calls AccionesMenu by reference. Shortcut text is parsed by acelerador into a key and modifier
 * mask used only for the label. Any invalid element stops the whole build, frees what was built
 * and returns the reason.
 */
#include "shell/menu.hpp"

#include <array>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace qel_pdf::shell {

using nlohmann::json;

namespace {

// ASCII only: other bytes, UTF-8 sequences included, pass unchanged.
std::string minusculas(std::string_view texto) {
  std::string r(texto);
  for (auto& c : r) c = static_cast<char>(g_ascii_tolower(c));
  return r;
}

// Matched on the lowercased name; every Command and Ctrl spelling gives Control. An unknown name
// makes acelerador reject the whole shortcut.
std::optional<GdkModifierType> modificador(std::string_view nombre) {
  static constexpr std::array<std::pair<std::string_view, GdkModifierType>, 11> kModificadores{{
      {"cmdorctrl", GDK_CONTROL_MASK},
      {"commandorcontrol", GDK_CONTROL_MASK},
      {"ctrl", GDK_CONTROL_MASK},
      {"control", GDK_CONTROL_MASK},
      {"cmd", GDK_CONTROL_MASK},
      {"command", GDK_CONTROL_MASK},
      {"shift", GDK_SHIFT_MASK},
      {"alt", GDK_MOD1_MASK},
      {"option", GDK_MOD1_MASK},
      {"super", GDK_SUPER_MASK},
      {"meta", GDK_SUPER_MASK},
  }};
  const std::string n = minusculas(nombre);
  for (const auto& [texto, mascara] : kModificadores) {
    if (texto == n) return mascara;
  }
  return std::nullopt;
}

// Tried in order: the table, then a single character lowercased, so "O" and "o" both give
// GDK_KEY_o and case never implies Shift, then GDK's key names as written, such as "F5"; 0 when
// none matches.
guint tecla(std::string_view nombre) {
  static constexpr std::array<std::pair<std::string_view, guint>, 16> kTeclas{{
      {"plus", GDK_KEY_plus},
      {"minus", GDK_KEY_minus},
      {"space", GDK_KEY_space},
      {"tab", GDK_KEY_Tab},
      {"enter", GDK_KEY_Return},
      {"return", GDK_KEY_Return},
      {"escape", GDK_KEY_Escape},
      {"esc", GDK_KEY_Escape},
      {"backspace", GDK_KEY_BackSpace},
      {"delete", GDK_KEY_Delete},
      {"pageup", GDK_KEY_Page_Up},
      {"pagedown", GDK_KEY_Page_Down},
      {"up", GDK_KEY_Up},
      {"down", GDK_KEY_Down},
      {"left", GDK_KEY_Left},
      {"right", GDK_KEY_Right},
  }};
  const std::string n = minusculas(nombre);
  for (const auto& [texto, valor] : kTeclas) {
    if (texto == n) return valor;
  }
  if (g_utf8_strlen(nombre.data(), static_cast<gssize>(nombre.size())) == 1) {
    return gdk_unicode_to_keyval(g_unichar_tolower(g_utf8_get_char(nombre.data())));
  }
  const guint valor = gdk_keyval_from_name(std::string(nombre).c_str());
  return valor == GDK_KEY_VoidSymbol ? 0 : valor;
}

// Default labels of the system items; nullptr marks an unknown name, which item reports as
// invalid.
const char* texto_de_sistema(std::string_view predef) {
  static constexpr std::array<std::pair<std::string_view, const char*>, 6> kTextos{{
      {"Cut", "Cortar"},
      {"Copy", "Copiar"},
      {"Paste", "Pegar"},
      {"SelectAll", "Seleccionar todo"},
      {"Minimize", "Minimizar"},
      {"CloseWindow", "Cerrar ventana"},
  }};
  for (const auto& [nombre, texto] : kTextos) {
    if (nombre == predef) return texto;
  }
  return nullptr;
}

// A missing key and a non-string value both give an empty string, so callers treat them alike.
std::string cadena(const json& objeto, const char* clave) {
  auto it = objeto.find(clave);
  return it != objeto.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void al_activar(GtkMenuItem*, gpointer datos) {
  auto* accion = static_cast<std::function<void()>*>(datos);
  (*accion)();
}

// The action lives on the heap until the closure's notify frees it with the item; it captures
// acciones by reference, hence acciones must outlive the bar.
void conectar(GtkWidget* item, std::function<void()> accion) {
  g_signal_connect_data(
      item, "activate", G_CALLBACK(al_activar), new std::function<void()>(std::move(accion)),
      [](gpointer datos, GClosure*) { delete static_cast<std::function<void()>*>(datos); }, GConnectFlags{});
}

// Only the label shows the keys; no accelerator group is involved, so nothing is bound. A shortcut
// acelerador rejects shows nothing.
void mostrar_atajo(GtkWidget* item, const json& descripcion) {
  const std::string atajo = cadena(descripcion, "atajo");
  if (atajo.empty()) return;
  if (auto a = acelerador(atajo)) {
    gtk_accel_label_set_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(item))), a->tecla, a->modificadores);
  }
}

// Submenus within submenus, as deep as a menu bar may sensibly go; the walk
// is recursive, and the description comes from the page.
constexpr int kNiveles = 16;

std::expected<GtkWidget*, std::string> item(const json& d, const AccionesMenu& acciones, int nivel);

std::expected<GtkWidget*, std::string> submenu(const json& d, const AccionesMenu& acciones, int nivel) {
  // With 16 levels, nested submenus may reach 16 deep below the bar; the one at level 16 is
  // refused.
  if (nivel >= kNiveles) return std::unexpected(std::string("menú no válido: demasiados niveles"));
  GtkWidget* menu = gtk_menu_new();
  GtkWidget* cabecera = gtk_menu_item_new_with_label(cadena(d, "titulo").c_str());
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(cabecera), menu);
  for (const auto& hijo : d["items"]) {
    auto w = item(hijo, acciones, nivel + 1);
    if (!w) {
      // The header is still floating; sinking and releasing it frees it with the submenu and every
      // item already appended.
      g_object_ref_sink(cabecera);
      g_object_unref(cabecera);
      return w;
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), *w);
  }
  return cabecera;
}

// Kind is decided in order: "items" makes a submenu whatever else is present, then "predef", then
// "id", so an element with both "predef" and "id" is a system item.
std::expected<GtkWidget*, std::string> item(const json& d, const AccionesMenu& acciones, int nivel) {
  if (!d.is_object()) return std::unexpected(std::string("menú no válido: un elemento no es un objeto"));
  if (d.contains("items")) {
    if (!d["items"].is_array())
      return std::unexpected(std::string("menú no válido: \"items\" no es una lista"));
    return submenu(d, acciones, nivel);
  }
  if (const std::string predef = cadena(d, "predef"); !predef.empty()) {
    if (predef == "Separator") return gtk_separator_menu_item_new();
    const char* por_defecto = texto_de_sistema(predef);
    if (por_defecto == nullptr)
      return std::unexpected(fmt::format("menú no válido: elemento de sistema {}", predef));
    const std::string texto = cadena(d, "texto");
    GtkWidget* w = gtk_menu_item_new_with_label(texto.empty() ? por_defecto : texto.c_str());
    // System items get no shortcut label even when "atajo" is given.
    conectar(w, [&acciones, predef] { acciones.sistema(predef); });
    return w;
  }
  const std::string id = cadena(d, "id");
  if (id.empty()) return std::unexpected(std::string("menú no válido: un elemento no tiene \"id\""));
  const std::string texto = cadena(d, "texto");
  GtkWidget* w;
  // Only a boolean "marcado" makes a check item; any other value gives a plain one.
  if (auto marcado = d.find("marcado"); marcado != d.end() && marcado->is_boolean()) {
    w = gtk_check_menu_item_new_with_label(texto.c_str());
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), marcado->get<bool>());
  } else {
    w = gtk_menu_item_new_with_label(texto.c_str());
  }
  mostrar_atajo(w, d);
  conectar(w, [&acciones, id] { acciones.elegido(id); });
  return w;
}

}  // namespace

std::optional<Acelerador> acelerador(std::string_view atajo) {
  std::vector<std::string_view> partes;
  std::size_t inicio = 0;
  // The bound is inclusive so a trailing empty part is recorded: "Ctrl+" ends in an empty key and
  // is rejected.
  while (inicio <= atajo.size()) {
    auto mas = atajo.find('+', inicio);
    if (mas == std::string_view::npos) mas = atajo.size();
    // "Ctrl++": an empty part after a "+" is the key "+" itself.
    if (mas == inicio && mas < atajo.size()) {
      // For "Ctrl++" the first part is "Ctrl"; the next "+" sits where a part starts, so it
      // becomes the key and scanning resumes past it, giving GDK_KEY_plus.
      partes.push_back(atajo.substr(mas, 1));
      inicio = mas + 2;
      continue;
    }
    partes.push_back(atajo.substr(inicio, mas - inicio));
    inicio = mas + 1;
  }
  if (partes.empty() || partes.back().empty()) return std::nullopt;
  Acelerador a;
  // Every part but the last must be a modifier; a repeated one is simply ORed in again.
  for (std::size_t i = 0; i + 1 < partes.size(); ++i) {
    auto m = modificador(partes[i]);
    if (!m) return std::nullopt;
    a.modificadores = static_cast<GdkModifierType>(a.modificadores | *m);
  }
  a.tecla = tecla(partes.back());
  if (a.tecla == 0) return std::nullopt;
  return a;
}

// Top-level entries go through item at level 0, so a plain item may sit directly on the bar. On
// error the half-built bar is sunk and released with everything appended; on success it is
// returned floating.
std::expected<GtkWidget*, std::string> construir_barra(const json& menus, const AccionesMenu& acciones) {
  if (!menus.is_array()) return std::unexpected(std::string("menú no válido: \"menus\" no es una lista"));
  GtkWidget* barra = gtk_menu_bar_new();
  for (const auto& d : menus) {
    auto w = item(d, acciones, 0);
    if (!w) {
      g_object_ref_sink(barra);
      g_object_unref(barra);
      return w;
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(barra), *w);
  }
  return barra;
}

}  // namespace qel_pdf::shell
