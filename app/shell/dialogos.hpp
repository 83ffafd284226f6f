// The open and save dialogs of the page (GTK's file chooser). Each starts in
// the folder the page names when it exists, else in the user's documents
// folder (carpetas.hpp). With the
// environment variable QEL_PDF_DIALOGOS naming a JSON file, no dialog opens:
// the answer is read from that file instead ({"dialogo_abrir": ...,
// "dialogo_guardar": ...}, each a path, a list of paths or null, and
// "espera_ms", how long each answer takes to come), so that the window can be
// driven by a test; the answer "mostrar" shows the real dialog. Without the
// variable the seam is inert.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>

#include "shell/anfitrion.hpp"

namespace qel_pdf::shell {

using Responder = std::move_only_function<void(Respuesta)>;

inline constexpr const char* kVariableDialogos = "QEL_PDF_DIALOGOS";
inline constexpr const char* kMostrar = "mostrar";

// The answer the test file holds for `servicio` (null when the file lacks
// it), or none without the variable.
std::optional<nlohmann::json> respuesta_de_prueba(const char* servicio);

void dialogo_abrir(GtkWindow* padre, const nlohmann::json& args, Responder responder);
void dialogo_guardar(GtkWindow* padre, const nlohmann::json& args, Responder responder);

// The answer to the page for the paths chosen (file-system names, not
// always UTF-8): the first one, or all when several were asked for; null when
// none. Bytes that are not UTF-8 become U+FFFD, as the JSON text sent to the
// page cannot carry them.
std::string elegidos(const std::vector<std::string>& rutas, bool multiple);

// A file-name pattern that matches the extension in any letter case:
// "pdf" -> "*.[pP][dD][fF]".
std::string patron_sin_caja(std::string_view extension);

}  // namespace qel_pdf::shell
