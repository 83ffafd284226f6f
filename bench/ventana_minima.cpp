// The least a window of ours can cost to paint: a GTK window of the same size
// with a menu bar and a web view set up as ours is (no hardware acceleration,
// no OpenGL), showing a page written inline with the same header bar. No back
// end, no page files, no script. bench/primera_pintura.py sets our window
// beside it, so that the first paint is read against what the web view itself
// takes on the same machine. Arguments (a PDF, as ours takes) are ignored.
#include <cstdlib>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

constexpr const char* kPagina =
    "<!doctype html><html lang=\"es\"><head><meta charset=\"UTF-8\"><style>"
    ":root{color-scheme:dark;font-family:system-ui,sans-serif;font-size:14px}"
    "html,body{height:100%;margin:0;background:#15181e;color:#e7e9ee}"
    ".barra{display:flex;align-items:center;gap:8px;height:48px;padding:0 12px;background:#1d2129;"
    "border-bottom:1px solid #323845}"
    ".barra b{margin-right:auto;letter-spacing:.02em}"
    "button{min-height:32px;padding:4px 10px;border:1px solid #323845;border-radius:6px;background:#262b35;"
    "color:inherit;font:inherit}"
    "</style></head><body><header class=\"barra\"><b>QEL PDF</b><button>Abrir</button>"
    "<button>Acerca de</button></header></body></html>";

}  // namespace

int main(int argc, char** argv) {
  setenv("GDK_GL", "disable", 0);
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  gtk_init(&argc, &argv);
  GtkWidget* ventana = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(ventana), 1280, 860);
  GtkWidget* caja = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* menu = gtk_menu_bar_new();
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_menu_item_new_with_label("Archivo"));
  gtk_box_pack_start(GTK_BOX(caja), menu, FALSE, FALSE, 0);
  auto* vista = WEBKIT_WEB_VIEW(webkit_web_view_new());
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(vista),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  gtk_box_pack_start(GTK_BOX(caja), GTK_WIDGET(vista), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(ventana), caja);
  g_signal_connect(ventana, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(ventana);
  webkit_web_view_load_html(vista, kPagina, "about:blank");
  gtk_main();
  return 0;
}
