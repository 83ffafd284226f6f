/*
 * Follows drags that come from outside the application onto the web view and turns GTK's drag
 * signals into four notices: "entrar" once the dragged paths have arrived, "sobre" on each later
 * move, "soltar" on a drop and "salir" when the drag leaves. One Arrastre record per view, owned
 * by the view's object data, is shared by all four handlers. It holds the drag being followed, the
 * last position and what the pending data request is for. Paths come from the drag's
 * "text/uri-list" data, asked for with gtk_drag_get_data and delivered later in
 * "drag-data-received".
 */
#include "shell/arrastre.hpp"

namespace qel_pdf::shell {

namespace {

// What the outstanding gtk_drag_get_data request is for; nada means none is pending, so al_recibir
// ignores data it did not ask for.
enum class Espera { nada, entrar, soltar };

struct Arrastre {
  AvisoArrastre aviso;
  GdkDragContext* contexto = nullptr;  // the outside drag being followed, not owned
  std::vector<std::string> rutas;
  Espera espera = Espera::nada;
  // The last pointer position, reused by salir and al_recibir, which report this position rather
  // than one of their own.
  int x = 0;
  int y = 0;
  guint salida = 0;  // the pending "salir", cancelled by a drop
};

GdkAtom lista_de_uris() { return gdk_atom_intern_static_string("text/uri-list"); }

// A drag with a source widget in this process (the page's own) or without a URI list returns
// false, and its handlers return FALSE so WebKit keeps it.
bool es_de_fuera(GdkDragContext* contexto) {
  if (gtk_drag_get_source_widget(contexto) != nullptr) return false;
  for (GList* t = gdk_drag_context_list_targets(contexto); t != nullptr; t = t->next) {
    if (GDK_POINTER_TO_ATOM(t->data) == lista_de_uris()) return true;
  }
  return false;
}

gboolean al_mover(GtkWidget* vista, GdkDragContext* contexto, gint x, gint y, guint tiempo, gpointer datos) {
  auto* a = static_cast<Arrastre*>(datos);
  if (!es_de_fuera(contexto)) return FALSE;
  a->x = x;
  a->y = y;
  // A motion within 50 ms of a leave cancels the pending "salir", so briefly crossing the view's
  // edge sends no notice.
  if (a->salida != 0) {
    g_source_remove(a->salida);
    a->salida = 0;
  }
  // A new context starts a fresh follow: paths are cleared and requested, and "entrar" comes later
  // from al_recibir; "sobre" is sent only once those paths have arrived.
  if (a->contexto != contexto) {
    a->contexto = contexto;
    a->rutas.clear();
    a->espera = Espera::entrar;
    gtk_drag_get_data(vista, contexto, lista_de_uris(), tiempo);
  } else if (a->espera == Espera::nada) {
    a->aviso("sobre", a->rutas, x, y);
  }
  // Always offers a copy; returning TRUE claims the motion for the shell.
  gdk_drag_status(contexto, GDK_ACTION_COPY, tiempo);
  return TRUE;
}

gboolean salir(gpointer datos) {
  auto* a = static_cast<Arrastre*>(datos);
  // The id is cleared first because returning G_SOURCE_REMOVE ends this source; forgetting the
  // context makes the next motion start over with "entrar".
  a->salida = 0;
  a->contexto = nullptr;
  a->espera = Espera::nada;
  a->aviso("salir", a->rutas, a->x, a->y);
  return G_SOURCE_REMOVE;
}

void al_salir(GtkWidget* vista, GdkDragContext* contexto, guint, gpointer datos) {
  auto* a = static_cast<Arrastre*>(datos);
  if (contexto != a->contexto) return;
  // Only for the followed drag: stops the rest of this emission and defers the notice.
  g_signal_stop_emission_by_name(vista, "drag-leave");
  // GTK sends "drag-leave" just before "drag-drop": wait a moment so that a
  // drop is not reported as leaving.
  if (a->salida == 0) a->salida = g_timeout_add(50, salir, a);
}

gboolean al_soltar(GtkWidget* vista, GdkDragContext* contexto, gint x, gint y, guint tiempo, gpointer datos) {
  auto* a = static_cast<Arrastre*>(datos);
  if (!es_de_fuera(contexto)) return FALSE;
  if (a->salida != 0) {
    g_source_remove(a->salida);
    a->salida = 0;
  }
  // The drop is claimed and the data asked for again; the "soltar" notice is sent from al_recibir.
  a->contexto = contexto;
  a->espera = Espera::soltar;
  a->x = x;
  a->y = y;
  gtk_drag_get_data(vista, contexto, lista_de_uris(), tiempo);
  return TRUE;
}

void al_recibir(GtkWidget* vista, GdkDragContext* contexto, gint, gint, GtkSelectionData* seleccion, guint,
                guint tiempo, gpointer datos) {
  auto* a = static_cast<Arrastre*>(datos);
  // Data for another drag, or arriving with no request pending, is left to the other handlers.
  if (contexto != a->contexto || a->espera == Espera::nada) return;
  g_signal_stop_emission_by_name(vista, "drag-data-received");
  gchar** uris = gtk_selection_data_get_uris(seleccion);
  a->rutas = rutas_de_uris(uris);
  g_strfreev(uris);
  const Espera espera = a->espera;
  a->espera = Espera::nada;
  // After "entrar" the context is kept, so further motions send "sobre".
  if (espera == Espera::entrar) {
    a->aviso("entrar", a->rutas, a->x, a->y);
    return;
  }
  // The drag is forgotten and finished as successful before the page is told of the drop.
  a->contexto = nullptr;
  gtk_drag_finish(contexto, TRUE, FALSE, tiempo);
  a->aviso("soltar", a->rutas, a->x, a->y);
}

void borrar(gpointer datos) {
  auto* a = static_cast<Arrastre*>(datos);
  // Removes a pending "salir" timeout so it never runs with the freed record.
  if (a->salida != 0) g_source_remove(a->salida);
  delete a;
}

}  // namespace

// A null list gives no paths, and URIs that do not name local files (g_filename_from_uri fails)
// are skipped.
std::vector<std::string> rutas_de_uris(const char* const* uris) {
  std::vector<std::string> rutas;
  for (auto u = uris; u != nullptr && *u != nullptr; ++u) {
    gchar* ruta = g_filename_from_uri(*u, nullptr, nullptr);
    if (ruta == nullptr) continue;
    rutas.emplace_back(ruta);
    g_free(ruta);
  }
  return rutas;
}

void recibir_arrastres(GtkWidget* vista, AvisoArrastre aviso) {
  auto* a = new Arrastre;
  a->aviso = std::move(aviso);
  g_object_set_data_full(G_OBJECT(vista), "qel-arrastre", a, borrar);
  g_signal_connect(vista, "drag-motion", G_CALLBACK(al_mover), a);
  g_signal_connect(vista, "drag-leave", G_CALLBACK(al_salir), a);
  g_signal_connect(vista, "drag-drop", G_CALLBACK(al_soltar), a);
  g_signal_connect(vista, "drag-data-received", G_CALLBACK(al_recibir), a);
}

}  // namespace qel_pdf::shell
