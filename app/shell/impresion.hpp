// The system's print dialog (GtkPrintUnixDialog) for the window, and the jobs
// it sends. The document goes to the chosen printer as the PDF file the back
// end prepared (a GTK print job with a source file), with the dialog's
// settings (page ranges, copies, paper, ...) passed on to the print system. A
// printer that applies no page selection itself, printing to a file, gets a
// copy with only the chosen pages.
//
// With the environment variable QEL_PDF_DIALOGOS naming a JSON file (see
// dialogos.hpp), the dialog does not open: its "dialogo_imprimir" is the
// answer, null for a cancelled dialog or {"impresora"?: name, "ajustes"?:
// {key: text}}: the job goes to the printer of that name (by default the
// first virtual one, printing to a file) with those print settings. The text
// "mostrar" shows the dialog after all.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtk/gtk.h>
#include <gtk/gtkunixprint.h>

#include "shell/anfitrion.hpp"

namespace qel_pdf::shell {

class Impresora {
 public:
  Impresora() = default;
  // Drops every job still pending: their files go.
  ~Impresora();
  Impresora(const Impresora&) = delete;
  Impresora& operator=(const Impresora&) = delete;

  // Main thread only.
  void imprimir(GtkWindow* padre, Impresion trabajo);

 private:
  struct Dialogo;
  static void al_responder(GtkDialog* dialogo, gint respuesta, gpointer datos);
  static void al_destruir(GtkWidget* dialogo, gpointer datos);
  static void al_enviar(GtkPrintJob* trabajo, gpointer datos, const GError* error);

  GtkPrintSettings* ajustes_para(const std::string& titulo);
  void sin_dialogo(std::uint64_t id, const nlohmann::json& respuesta);
  void enviar(std::uint64_t id, GtkPrinter* impresora, GtkPrintSettings* ajustes, GtkPageSetup* pagina);
  void enviar_archivo(std::uint64_t id, const std::string& archivo, GtkPrinter* impresora,
                      GtkPrintSettings* ajustes, GtkPageSetup* pagina);
  void terminar(std::uint64_t id);

  std::map<std::uint64_t, Impresion> trabajos_;
  std::uint64_t siguiente_ = 0;
  // The settings the user last printed with: the next dialog starts from them.
  GtkPrintSettings* ajustes_ = nullptr;
  std::vector<std::jthread> hilos_;
  std::shared_ptr<Impresora*> vivo_ = std::make_shared<Impresora*>(this);
};

// The file that printing to a file proposes for a document named `nombre`
// (its file name): that name in `carpeta`, with the extension ".pdf" in place
// of its own, or, when `existe` says that file is there (the document itself,
// say), the first free "name (N).pdf". An empty name proposes "documento.pdf".
std::string archivo_propuesto(std::string_view nombre, std::string_view carpeta,
                              const std::function<bool(const std::string&)>& existe);

// The pages to print (0-based, ascending, each once) of a document of `total`
// pages, for the settings' page ranges and page set; the page set counts the
// pages chosen by the ranges, so "even" is the second, fourth, ... of them.
std::vector<std::uint32_t> paginas_elegidas(GtkPrintSettings* ajustes, std::uint32_t total);

}  // namespace qel_pdf::shell
