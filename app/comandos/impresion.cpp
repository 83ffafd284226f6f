// Printing with the system's print dialog. The command checks the document as
// the print system will take it and answers at once; the dialog and the job
// belong to the shell, which is handed a private temporary copy of the PDF.
// Failures are short codes, as the page reads them: "Documento" (the engine
// gave nothing), "Ilegible", "Contrasena", "Restringido" (the document),
// "Ocupado" (a print is still pending); a failed hand-off is the shell's text.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "comandos/llamada.hpp"
#include "comandos/ordenes.hpp"
#include "qel_pdf_core/archivo.hpp"
#include "qel_pdf_core/engine.hpp"
#include "qel_pdf_core/texto.hpp"

namespace qel_pdf::imprimir {

// True from the moment a print is let through until its job has ended or was
// dropped: one print at a time.
std::atomic<bool> IMPRIMIENDO{false};

}  // namespace qel_pdf::imprimir

namespace qel_pdf::comandos {

namespace {

using qel_pdf_core::types::NoImprimible;
using Texto = std::expected<std::string, std::string>;

std::string_view codigo(NoImprimible motivo) {
  switch (motivo) {
    case NoImprimible::Ilegible:
      return "Ilegible";
    case NoImprimible::Contrasena:
      return "Contrasena";
    case NoImprimible::Restringido:
      return "Restringido";
  }
  return "Ilegible";
}

std::string fallo_de_archivo(int numero) {
  return fmt::format("no se pudo preparar el archivo para imprimir: {}",
                     qel_pdf_core::texto::error_so(numero));
}

// The PDF in a new file of the temporary folder that only this user can read
// (mkstemps: mode 0600, created exclusively), for the print job to read.
Texto archivo_temporal(const std::vector<std::uint8_t>& datos) {
  std::error_code error;
  const auto carpeta = std::filesystem::temp_directory_path(error);
  if (error) return std::unexpected(fallo_de_archivo(error.value()));
  // The process id in the name lets a later start remove a copy this
  // process could not remove because it died first.
  std::string ruta = (carpeta / fmt::format("qel-pdf-imprimir-{}-XXXXXX.pdf", getpid())).string();
  const int fd = mkstemps(ruta.data(), 4);
  if (fd < 0) return std::unexpected(fallo_de_archivo(errno));
  const auto escrito = qel_pdf_core::archivo::escribir_todo(fd, datos);
  if (::close(fd) != 0 || !escrito) {
    ::unlink(ruta.c_str());
    return std::unexpected(fallo_de_archivo(escrito ? errno : escrito.error()));
  }
  return ruta;
}

// The guard of one print: when its last copy goes, the files it names are
// removed and the next print may start.
class Fin {
 public:
  Fin() = default;
  Fin(const Fin&) = delete;
  Fin& operator=(const Fin&) = delete;
  ~Fin() {
    for (const auto& a : archivos_) ::unlink(a.c_str());
    imprimir::IMPRIMIENDO.store(false);
  }

  void agregar(std::string archivo) {
    std::lock_guard cerrojo(mutex_);
    archivos_.push_back(std::move(archivo));
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> archivos_;
};

// The copy of the job's PDF with only some pages, for a printer that applies
// no page selection itself; it goes with the job.
auto elegir_paginas(qel_pdf_core::engine::Engine motor, qel_pdf_core::types::Bytes pdf,
                    std::weak_ptr<Fin> fin) {
  return [motor, pdf, fin](std::vector<std::uint32_t> paginas) -> Texto {
    auto elegidas = motor.solo_paginas(pdf, std::move(paginas));
    if (!elegidas) return std::unexpected(elegidas.error().mensaje());
    auto guardia = fin.lock();
    if (!guardia) return std::unexpected("la impresión ya terminó");
    auto archivo = archivo_temporal(**elegidas);
    if (archivo) guardia->agregar(*archivo);
    return archivo;
  };
}

}  // namespace

void imprimir(Contexto& c, shell::Llamada& llamada) {
  auto a = argumentos<qel_pdf_core::types::DocId, std::optional<std::string>>(llamada, {"id", "contrasena"});
  if (!a) return;
  auto& [id, contrasena] = *a;
  const auto& motor = c.estado.motor;
  auto preparado = motor.para_imprimir(id, std::move(contrasena));
  if (!preparado) return rechazar_texto(llamada, "Documento");
  if (!*preparado) return rechazar_texto(llamada, codigo(preparado->error()));
  const auto& pdf = **preparado;
  bool libre = false;
  if (!imprimir::IMPRIMIENDO.compare_exchange_strong(libre, true)) return rechazar_texto(llamada, "Ocupado");
  auto fin = std::make_shared<Fin>();
  auto archivo = archivo_temporal(*pdf.pdf);
  if (!archivo) return rechazar_texto(llamada, archivo.error());
  fin->agregar(*archivo);
  shell::Impresion trabajo{*archivo, pdf.nombre, pdf.paginas, elegir_paginas(motor, pdf.pdf, fin), fin};
  fin.reset();
  if (auto entregado = c.anfitrion.imprimir(std::move(trabajo)); !entregado)
    return rechazar_texto(llamada, entregado.error());
  responder(llamada, "null");
}

}  // namespace qel_pdf::comandos
