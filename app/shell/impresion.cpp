/*
 * Carries one print from request to sent job. imprimir files each Impresion under a new id in
 * trabajos_, then shows GtkPrintUnixDialog or takes a scripted answer; the dialog's response, its
 * destruction and the scripted path all end in enviar or terminar. enviar sends the back end's
 * file at once, or first has a worker thread make a file with only the chosen pages and hands it
 * back to the main thread. A job leaves trabajos_ when it is cancelled, fails, or the print
 * backend reports its end. Callbacks that can outlive the object reach it only through a weak
 * pointer to vivo_, so those arriving after destruction do nothing.
 */
#include "shell/impresion.hpp"

#include <pthread.h>

#include <algorithm>
#include <string>

#include "shell/carpetas.hpp"
#include "shell/dialogos.hpp"
#include "shell/principal.hpp"

namespace qel_pdf::shell {

using nlohmann::json;

namespace {

// A GObject reference held as long as the value lives.
template <class T>
std::shared_ptr<T> referencia(T* objeto) {
  // Takes a reference now and drops it when the last shared_ptr copy goes, so the object outlives
  // the raw pointer it came from.
  return std::shared_ptr<T>(static_cast<T*>(g_object_ref(objeto)), [](T* o) { g_object_unref(o); });
}

struct Destinos {
  std::shared_ptr<GtkPrinter> impresora;
  std::shared_ptr<GtkPrintSettings> ajustes;
  std::shared_ptr<GtkPageSetup> pagina;
};

// User data of gtk_print_job_send, freed by its destroy notify; the weak pointer lets the end
// callback reach the Impresora only while it exists.
struct Envio {
  std::weak_ptr<Impresora*> vivo;
  std::uint64_t id;
};

struct Busqueda {
  std::string nombre;
  GtkPrinter* elegida = nullptr;
};

// An empty name picks the first virtual printer, otherwise the printer of exactly that name; the
// first match gets a reference the caller must drop, and returning true stops the enumeration.
gboolean buscar_impresora(GtkPrinter* impresora, gpointer datos) {
  auto* b = static_cast<Busqueda*>(datos);
  const bool es =
      b->nombre.empty() ? gtk_printer_is_virtual(impresora) : b->nombre == gtk_printer_get_name(impresora);
  if (es && b->elegida == nullptr) b->elegida = GTK_PRINTER(g_object_ref(impresora));
  return b->elegida != nullptr;
}

}  // namespace

// Shared by a dialog's "response" and "destroy" handlers; respondido lets only the first act,
// since answering destroys the dialog and so fires "destroy" as well.
struct Impresora::Dialogo {
  std::weak_ptr<Impresora*> vivo;
  std::uint64_t id;
  bool respondido = false;
};

std::string archivo_propuesto(std::string_view nombre, std::string_view carpeta,
                              const std::function<bool(const std::string&)>& existe) {
  std::string base(nombre.empty() ? "documento" : nombre);
  // The extension is matched regardless of case, so "Informe.PDF" becomes "Informe"; a name that
  // is only ".pdf" keeps it and proposes ".pdf.pdf".
  if (base.size() > 4 && g_ascii_strcasecmp(base.c_str() + base.size() - 4, ".pdf") == 0)
    base.resize(base.size() - 4);
  const auto en_carpeta = [&](const std::string& archivo) {
    gchar* ruta = g_build_filename(std::string(carpeta).c_str(), archivo.c_str(), nullptr);
    std::string r(ruta);
    g_free(ruta);
    return r;
  };
  std::string ruta = en_carpeta(base + ".pdf");
  // With "informe.pdf" and "informe (2).pdf" present, this tries "(2)" and returns ".../informe
  // (3).pdf"; numbering starts at 2.
  for (int n = 2; existe(ruta); ++n) ruta = en_carpeta(base + " (" + std::to_string(n) + ").pdf");
  return ruta;
}

// Overlapping or reversed ranges are merged through one flag per page, so each page appears once
// and in order; without range mode every page starts chosen, and an empty document gives an empty
// list.
std::vector<std::uint32_t> paginas_elegidas(GtkPrintSettings* ajustes, std::uint32_t total) {
  const bool por_rangos = gtk_print_settings_get_print_pages(ajustes) == GTK_PRINT_PAGES_RANGES;
  std::vector<bool> elegida(total, !por_rangos);
  if (por_rangos && total > 0) {
    gint n = 0;
    GtkPageRange* rangos = gtk_print_settings_get_page_ranges(ajustes, &n);
    for (gint i = 0; i < n; ++i) {
      // A range left open at its end ("3-") runs to the last page.
      std::int64_t desde = std::max(0, rangos[i].start);
      std::int64_t hasta = rangos[i].end < 0 ? total - 1 : rangos[i].end;
      if (hasta < desde) std::swap(desde, hasta);
      // Pages past the end are cut off here: with 5 pages, a range 3-9 marks pages 3 and 4 only; a
      // negative start has already become 0.
      for (std::int64_t p = desde; p <= std::min<std::int64_t>(hasta, total - 1); ++p)
        elegida[static_cast<std::size_t>(p)] = true;
    }
    g_free(rangos);
  }
  const GtkPageSet juego = gtk_print_settings_get_page_set(ajustes);
  std::vector<std::uint32_t> paginas;
  std::size_t posicion = 0;
  for (std::uint32_t p = 0; p < total; ++p) {
    if (!elegida[p]) continue;
    // With 5 pages, range 1-3 and set "even", pages 1, 2, 3 sit at positions 1, 2, 3; only
    // position 2 is even, giving {2}, while "odd" gives {1, 3}.
    const bool par = ++posicion % 2 == 0;
    if (juego == GTK_PAGE_SET_ALL || (juego == GTK_PAGE_SET_EVEN) == par) paginas.push_back(p);
  }
  return paginas;
}

// Waits for every worker thread to finish, then expires vivo_ so dialog, job and queued
// main-thread callbacks locking it later find nothing; only then are jobs erased and the settings
// released.
Impresora::~Impresora() {
  hilos_.clear();
  vivo_.reset();
  trabajos_.clear();
  if (ajustes_ != nullptr) g_object_unref(ajustes_);
}

// The settings the dialog starts from: those of the last print, with the
// file that printing to a file proposes for this document.
GtkPrintSettings* Impresora::ajustes_para(const std::string& titulo) {
  // Created once and kept: each dialog starts from the last settings, with only the output file
  // replaced for the current document.
  if (ajustes_ == nullptr) ajustes_ = gtk_print_settings_new();
  const std::string ruta = archivo_propuesto(titulo, carpeta_de_documentos(), [](const std::string& r) {
    return g_file_test(r.c_str(), G_FILE_TEST_EXISTS) != FALSE;
  });
  // If the path cannot become a URI, the output file of the previous print stays in the settings.
  if (gchar* uri = g_filename_to_uri(ruta.c_str(), nullptr, nullptr)) {
    gtk_print_settings_set(ajustes_, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
    gtk_print_settings_set(ajustes_, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    g_free(uri);
  }
  return ajustes_;
}

void Impresora::imprimir(GtkWindow* padre, Impresion trabajo) {
  // Ids start at 1 and only grow, so a late callback for an ended job can never reach a newer one.
  const std::uint64_t id = ++siguiente_;
  trabajos_.emplace(id, std::move(trabajo));
  // A scripted answer other than the show text skips the dialog; the job is filed before this so
  // that enviar and terminar find it.
  if (auto prueba = respuesta_de_prueba("dialogo_imprimir"); prueba && *prueba != kMostrar)
    return sin_dialogo(id, *prueba);

  GtkWidget* dialogo = gtk_print_unix_dialog_new(nullptr, padre);
  auto* unix = GTK_PRINT_UNIX_DIALOG(dialogo);
  // The application hands over a PDF and renders nothing itself: only printers
  // that take PDF are offered, and a file is written as PDF.
  gtk_print_unix_dialog_set_manual_capabilities(unix, GTK_PRINT_CAPABILITY_GENERATE_PDF);
  gtk_print_unix_dialog_set_settings(unix, ajustes_para(trabajos_.at(id).titulo));
  gtk_window_set_modal(GTK_WINDOW(dialogo), TRUE);
  // Going with the window fires "destroy" without a response, which al_destruir turns into the end
  // of the job.
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialogo), TRUE);
  // Freed only by the destroy handler's notify, so it stays valid for al_responder, which runs
  // before the dialog is destroyed.
  auto* datos = new Dialogo{vivo_, id};
  g_signal_connect(dialogo, "response", G_CALLBACK(al_responder), datos);
  g_signal_connect_data(
      dialogo, "destroy", G_CALLBACK(al_destruir), datos,
      +[](gpointer d, GClosure*) { delete static_cast<Dialogo*>(d); }, GConnectFlags{});
  gtk_widget_show(dialogo);
}

void Impresora::al_responder(GtkDialog* dialogo, gint respuesta, gpointer datos) {
  auto* d = static_cast<Dialogo*>(datos);
  if (d->respondido) return;
  d->respondido = true;
  // The Impresora may have gone while the dialog stayed open; then the dialog is only closed.
  if (auto vivo = d->vivo.lock()) {
    Impresora& yo = **vivo;
    if (respuesta == GTK_RESPONSE_OK) {
      auto* unix = GTK_PRINT_UNIX_DIALOG(dialogo);
      // Returns a new settings object owned here: one extra reference is kept as the next dialog's
      // start and this one is dropped after enviar.
      GtkPrintSettings* ajustes = gtk_print_unix_dialog_get_settings(unix);
      if (yo.ajustes_ != nullptr) g_object_unref(yo.ajustes_);
      yo.ajustes_ = GTK_PRINT_SETTINGS(g_object_ref(ajustes));
      yo.enviar(d->id, gtk_print_unix_dialog_get_selected_printer(unix), ajustes,
                gtk_print_unix_dialog_get_page_setup(unix));
      g_object_unref(ajustes);
    } else {
      // Any answer but OK, such as cancelling or closing the dialog, ends the job.
      yo.terminar(d->id);
    }
  }
  // Fires "destroy", whose handler finds respondido set and does nothing.
  gtk_widget_destroy(GTK_WIDGET(dialogo));
}

// The window went, and its dialog with it, before an answer.
void Impresora::al_destruir(GtkWidget*, gpointer datos) {
  auto* d = static_cast<Dialogo*>(datos);
  if (d->respondido) return;
  d->respondido = true;
  if (auto vivo = d->vivo.lock()) (*vivo)->terminar(d->id);
}

void Impresora::sin_dialogo(std::uint64_t id, const json& respuesta) {
  // A non-object answer, null in the file, counts as a cancelled dialog.
  if (!respuesta.is_object()) return terminar(id);
  Busqueda busqueda;
  if (auto n = respuesta.find("impresora"); n != respuesta.end() && n->is_string()) busqueda.nombre = *n;
  // With wait set, enumeration completes before this returns, so the stack-held search outlives
  // every callback.
  gtk_enumerate_printers(buscar_impresora, &busqueda, nullptr, TRUE);
  if (busqueda.elegida == nullptr) return terminar(id);
  GtkPrintSettings* ajustes = gtk_print_settings_new();
  if (auto a = respuesta.find("ajustes"); a != respuesta.end() && a->is_object()) {
    // Only text values become settings; values of other types are skipped.
    for (const auto& [clave, valor] : a->items())
      if (valor.is_string()) gtk_print_settings_set(ajustes, clave.c_str(), valor.get<std::string>().c_str());
  }
  GtkPageSetup* pagina = gtk_page_setup_new();
  enviar(id, busqueda.elegida, ajustes, pagina);
  g_object_unref(pagina);
  g_object_unref(ajustes);
  g_object_unref(busqueda.elegida);
}

void Impresora::enviar(std::uint64_t id, GtkPrinter* impresora, GtkPrintSettings* ajustes,
                       GtkPageSetup* pagina) {
  auto it = trabajos_.find(id);
  if (it == trabajos_.end() || impresora == nullptr) return terminar(id);
  const Impresion& trabajo = it->second;
  auto paginas = paginas_elegidas(ajustes, trabajo.paginas);
  // A real printer is told the page ranges and applies them; a virtual one
  // (a file) takes the document as it is given.
  if (!gtk_printer_is_virtual(impresora) || paginas.size() == trabajo.paginas || !trabajo.elegir_paginas)
    return enviar_archivo(id, trabajo.archivo, impresora, ajustes, pagina);
  // Only a virtual printer with a real subset and a way to make it gets here; elegir_paginas is
  // copied into the thread, so it runs even if the job ends meanwhile.
  Destinos destinos{referencia(impresora), referencia(ajustes), referencia(pagina)};
  hilos_.emplace_back([vivo = std::weak_ptr(vivo_), id, elegir = trabajo.elegir_paginas,
                       paginas = std::move(paginas), destinos = std::move(destinos)]() mutable {
    pthread_setname_np(pthread_self(), "qel-imprimir");
    // An empty result means no subset file could be made, and the job ends.
    auto archivo = elegir(std::move(paginas));
    // The references are moved on, so the worker keeps none; the task locks vivo first, so an
    // Impresora destroyed meanwhile is left alone.
    en_hilo_principal([vivo, id, archivo = std::move(archivo), destinos = std::move(destinos)] {
      auto v = vivo.lock();
      if (!v) return;
      if (!archivo) return (*v)->terminar(id);
      (*v)->enviar_archivo(id, *archivo, destinos.impresora.get(), destinos.ajustes.get(),
                           destinos.pagina.get());
    });
  });
}

void Impresora::enviar_archivo(std::uint64_t id, const std::string& archivo, GtkPrinter* impresora,
                               GtkPrintSettings* ajustes, GtkPageSetup* pagina) {
  auto it = trabajos_.find(id);
  if (it == trabajos_.end()) return;
  GtkPrintJob* trabajo = gtk_print_job_new(it->second.titulo.c_str(), impresora, ajustes, pagina);
  // A file that cannot become the job's source ends the job at once.
  if (!gtk_print_job_set_source_file(trabajo, archivo.c_str(), nullptr)) {
    g_object_unref(trabajo);
    return terminar(id);
  }
  // The print backend holds the job while it sends it and calls back at the
  // end, sent or failed; only then may the file go.
  gtk_print_job_send(
      trabajo, al_enviar, new Envio{vivo_, id}, +[](gpointer d) { delete static_cast<Envio*>(d); });
  // Drops only this reference; the backend keeps the job until al_enviar.
  g_object_unref(trabajo);
}

void Impresora::al_enviar(GtkPrintJob*, gpointer datos, const GError*) {
  const auto* envio = static_cast<Envio*>(datos);
  // The error is not read: success and failure both end the job.
  if (auto vivo = envio->vivo.lock()) (*vivo)->terminar(envio->id);
}

// Erasing an absent id does nothing, so the several paths that may end one job never clash.
void Impresora::terminar(std::uint64_t id) { trabajos_.erase(id); }

}  // namespace qel_pdf::shell
