/*
 * Shows GTK's native file chooser for the page's open and save requests, taking options from the
 * JSON arguments, and answers through the Responder with a JSON text of the chosen paths. Each
 * shown dialog carries a heap Pedido that the "response" handler frees together with the dialog.
 * Before any dialog is built, the test file named by QEL_PDF_DIALOGOS is consulted, and any answer
 * there other than "mostrar" is sent instead, either at once or after "espera_ms".
 */
#include "shell/dialogos.hpp"

#include "shell/carpetas.hpp"

#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

namespace qel_pdf::shell {

using nlohmann::json;

namespace {

// What al_responder needs once the dialog answers; multiple decides between a list and a single
// path.
struct Pedido {
  Responder responder;
  bool multiple = false;
};

// A missing key or a non-string value gives the empty string, so a value of the wrong type acts as
// if it were absent.
std::string texto(const json& args, const char* clave) {
  auto it = args.find(clave);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Only a real JSON true counts; the string "true" or the number 1 give false.
bool verdadero(const json& args, const char* clave) {
  auto it = args.find(clave);
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

// Each object in "filtros" becomes one filter named by "nombre", with one pattern per string
// extension; entries that are not objects are skipped.
void poner_filtros(GtkFileChooser* selector, const json& args) {
  auto filtros = args.find("filtros");
  if (filtros == args.end() || !filtros->is_array()) return;
  for (const auto& f : *filtros) {
    if (!f.is_object()) continue;
    GtkFileFilter* filtro = gtk_file_filter_new();
    gtk_file_filter_set_name(filtro, texto(f, "nombre").c_str());
    if (auto ext = f.find("extensiones"); ext != f.end() && ext->is_array()) {
      for (const auto& e : *ext) {
        if (e.is_string()) gtk_file_filter_add_pattern(filtro, patron_sin_caja(e.get<std::string>()).c_str());
      }
    }
    gtk_file_chooser_add_filter(selector, filtro);
  }
}

// Any response other than accept (cancel, closing the dialog) answers with no paths, so the page
// gets "null" or "[]"; the answer is always a success. The unique_ptr frees the Pedido when the
// handler ends.
void al_responder(GtkNativeDialog* dialogo, gint respuesta, gpointer datos) {
  std::unique_ptr<Pedido> pedido(static_cast<Pedido*>(datos));
  std::vector<std::string> rutas;
  if (respuesta == GTK_RESPONSE_ACCEPT) {
    GSList* nombres = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialogo));
    for (GSList* n = nombres; n != nullptr; n = n->next)
      rutas.emplace_back(static_cast<const char*>(n->data));
    g_slist_free_full(nombres, g_free);
  }
  pedido->responder(Respuesta::exito(elegidos(rutas, pedido->multiple)));
  g_object_unref(dialogo);
}

void mostrar(GtkFileChooserNative* dialogo, Responder responder, bool multiple) {
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialogo), TRUE);
  auto* pedido = new Pedido{std::move(responder), multiple};
  g_signal_connect(dialogo, "response", G_CALLBACK(al_responder), pedido);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialogo));
}

// Answers a dialog from the test file, after the file's "espera_ms" when it
// has one: a person may keep a dialog open for a while, and the page then
// waits as long for its answer.
void contestar_de_prueba(const json& respuesta, Responder responder) {
  // "espera_ms" sits at the top level of the same file, so both dialogs share it; a missing or
  // non-unsigned value means no wait.
  const auto espera = respuesta_de_prueba("espera_ms");
  const guint ms = espera && espera->is_number_unsigned() ? espera->get<guint>() : 0;
  // The answer is the JSON text of the file's value, so a path arrives quoted and a missing entry
  // arrives as "null".
  if (ms == 0) return responder(Respuesta::exito(respuesta.dump()));
  using Pendiente = std::pair<Responder, std::string>;
  // The heap pair is deleted by the destroy notifier once the single run has returned
  // G_SOURCE_REMOVE.
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, ms,
      [](gpointer datos) -> gboolean {
        auto* p = static_cast<Pendiente*>(datos);
        p->first(Respuesta::exito(std::move(p->second)));
        return G_SOURCE_REMOVE;
      },
      new Pendiente(std::move(responder), respuesta.dump()),
      [](gpointer datos) { delete static_cast<Pendiente*>(datos); });
}

}  // namespace

std::optional<json> respuesta_de_prueba(const char* servicio) {
  const char* archivo = std::getenv(kVariableDialogos);
  // The result is none only when the variable is unset or empty. An unreadable file or invalid
  // JSON parses to a non-object and gives null, so the dialog is not shown and the page gets
  // "null".
  if (archivo == nullptr || *archivo == '\0') return std::nullopt;
  std::ifstream entrada(archivo);
  std::stringstream contenido;
  contenido << entrada.rdbuf();
  json respuestas = json::parse(contenido.str(), nullptr, false);
  if (!respuestas.is_object() || !respuestas.contains(servicio)) return json();
  return respuestas[servicio];
}

// Letters become a two-case bracket, and glob characters are bracketed so they match literally:
// "p?f" gives "*.[pP][?][fF]". Other bytes are copied unchanged.
std::string patron_sin_caja(std::string_view extension) {
  std::string patron = "*.";
  for (unsigned char c : extension) {
    if (g_ascii_isalpha(c)) {
      patron += '[';
      patron += static_cast<char>(g_ascii_tolower(c));
      patron += static_cast<char>(g_ascii_toupper(c));
      patron += ']';
    } else if (c == '*' || c == '?' || c == '[') {
      patron += '[';
      patron += static_cast<char>(c);
      patron += ']';
    } else {
      patron += static_cast<char>(c);
    }
  }
  return patron;
}

// With multiple set, the answer is always an array, "[]" when empty; otherwise it is the first
// path or "null". The replace handler stops a non-UTF-8 path from throwing during the dump.
std::string elegidos(const std::vector<std::string>& rutas, bool multiple) {
  json resultado;
  if (multiple) {
    resultado = rutas;
  } else if (!rutas.empty()) {
    resultado = rutas.front();
  }
  return resultado.dump(-1, ' ', false, json::error_handler_t::replace);
}

void dialogo_abrir(GtkWindow* padre, const json& args, Responder responder) {
  if (auto prueba = respuesta_de_prueba("dialogo_abrir"); prueba && *prueba != kMostrar)
    return contestar_de_prueba(*prueba, std::move(responder));
  // When folders are being chosen, no filters are set.
  const bool carpeta = verdadero(args, "carpeta");
  const bool multiple = verdadero(args, "multiple");
  const std::string titulo = texto(args, "titulo");
  GtkFileChooserNative* dialogo = gtk_file_chooser_native_new(
      titulo.empty() ? nullptr : titulo.c_str(), padre,
      carpeta ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  auto* selector = GTK_FILE_CHOOSER(dialogo);
  gtk_file_chooser_set_select_multiple(selector, multiple);
  gtk_file_chooser_set_local_only(selector, TRUE);
  if (!carpeta) poner_filtros(selector, args);
  // An existing absolute folder opens as it is, and an existing absolute file is preselected;
  // anything else, including relative paths, starts in the documents folder.
  const std::string ruta = texto(args, "ruta");
  if (g_path_is_absolute(ruta.c_str()) && g_file_test(ruta.c_str(), G_FILE_TEST_IS_DIR)) {
    gtk_file_chooser_set_current_folder(selector, ruta.c_str());
  } else if (g_path_is_absolute(ruta.c_str()) && g_file_test(ruta.c_str(), G_FILE_TEST_IS_REGULAR)) {
    gtk_file_chooser_set_filename(selector, ruta.c_str());
  } else {
    gtk_file_chooser_set_current_folder(selector, carpeta_de_documentos().c_str());
  }
  mostrar(dialogo, std::move(responder), multiple);
}

void dialogo_guardar(GtkWindow* padre, const json& args, Responder responder) {
  if (auto prueba = respuesta_de_prueba("dialogo_guardar"); prueba && *prueba != kMostrar)
    return contestar_de_prueba(*prueba, std::move(responder));
  const std::string titulo = texto(args, "titulo");
  GtkFileChooserNative* dialogo = gtk_file_chooser_native_new(
      titulo.empty() ? nullptr : titulo.c_str(), padre, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  auto* selector = GTK_FILE_CHOOSER(dialogo);
  gtk_file_chooser_set_do_overwrite_confirmation(selector, TRUE);
  gtk_file_chooser_set_local_only(selector, TRUE);
  poner_filtros(selector, args);
  const std::string ruta = texto(args, "ruta");
  gchar* carpeta = g_path_get_dirname(ruta.c_str());
  // The folder part is used only when "ruta" is absolute and that folder exists. The name part is
  // proposed whenever "ruta" is non-empty, so "informe.pdf" starts in the documents folder with
  // that name filled in.
  const bool en_su_carpeta = g_path_is_absolute(ruta.c_str()) && g_file_test(carpeta, G_FILE_TEST_IS_DIR);
  gtk_file_chooser_set_current_folder(selector, en_su_carpeta ? carpeta : carpeta_de_documentos().c_str());
  g_free(carpeta);
  if (!ruta.empty()) {
    gchar* nombre = g_path_get_basename(ruta.c_str());
    gtk_file_chooser_set_current_name(selector, nombre);
    g_free(nombre);
  }
  mostrar(dialogo, std::move(responder), false);
}

}  // namespace qel_pdf::shell
