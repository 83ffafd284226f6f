// Files dragged from outside onto the web view. WebKit would otherwise take
// the drop itself and navigate to the file; here the drag is answered by the
// shell and reported to the page as the event "arrastre". Drags that start
// inside the page (the organizer's thumbnails) stay WebKit's.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>

namespace qel_pdf::shell {

// kind: "entrar", "sobre", "soltar" or "salir"; x and y in the view's pixels.
using AvisoArrastre =
    std::function<void(std::string_view tipo, const std::vector<std::string>& rutas, int x, int y)>;

void recibir_arrastres(GtkWidget* vista, AvisoArrastre aviso);

// The local paths among the URIs of a "text/uri-list" drop.
std::vector<std::string> rutas_de_uris(const char* const* uris);

}  // namespace qel_pdf::shell
