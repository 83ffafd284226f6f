#include "shell/principal.hpp"

#include <glib.h>

namespace qel_pdf::shell {

namespace {

struct Caja {
  std::move_only_function<void()> tarea;
};

gboolean ejecutar(gpointer datos) {
  auto* caja = static_cast<Caja*>(datos);
  if (caja->tarea) caja->tarea();
  return G_SOURCE_REMOVE;
}

void borrar(gpointer datos) { delete static_cast<Caja*>(datos); }

}  // namespace

void en_hilo_principal(std::move_only_function<void()> tarea) {
  // An idle source rather than g_main_context_invoke: invoke runs at once
  // when called on the main thread, which would let a reply overtake the
  // progress messages queued before it.
  GSource* fuente = g_idle_source_new();
  g_source_set_priority(fuente, G_PRIORITY_DEFAULT);
  g_source_set_callback(fuente, ejecutar, new Caja{std::move(tarea)}, borrar);
  g_source_attach(fuente, g_main_context_default());
  g_source_unref(fuente);
}

}  // namespace qel_pdf::shell
