// Office documents to PDF through LibreOffice, an outside program: found among
// the copies the system has or the private copy in the data folder, run
// headless with a profile of its own, watched with a time limit and the
// user's cancel, and ended with every process it started.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "qel_pdf/error_conversion.hpp"
#include "qel_pdf/proceso.hpp"

namespace qel_pdf::libreoffice {

namespace fs = std::filesystem;

// Where system copies are looked for: "soffice" in the folders of a search
// path, then Debian's packaged copy and The Document Foundation's packages
// under /opt, all below `raiz` (the file system's root outside tests).
struct Aplicaciones {
  std::string path;
  fs::path raiz = "/";
};

// The search path of this process, from the file system's root.
Aplicaciones aplicaciones_del_sistema();

struct Ubicacion {
  fs::path programa;
  std::string origen;  // "aplicaciones" or "descargado"
  bool operator==(const Ubicacion&) const = default;
};

// The search path LibreOffice runs with: the absolute folders of `path`, then
// the system's own (where the tools its start-up script calls live) that it
// lacks. A window started with a bare PATH still converts.
std::string path_del_convertidor(const std::string& path);

// The private copy's converter inside the data folder.
fs::path programa_privado(const fs::path& datos);

// A system copy first (the search path, then /usr/lib/libreoffice, then the
// newest /opt/libreofficeX.Y), else the private copy. Copies confined by snap
// or flatpak are passed over: their private temporary folder hides the output;
// so is a script whose interpreter cannot run.
std::optional<Ubicacion> ubicar(const fs::path& datos, const Aplicaciones& aplicaciones);

// A new folder in the system's temporary folder named prefix, process id and
// nanoseconds. Only its owner may enter it: a converted document is as private
// as its source.
proceso::ResSo<fs::path> carpeta_temporal(const std::string& prefijo);

// The profile argument: a file URL of the profile folder, every byte outside
// letters, digits and "-./_~" percent-encoded.
std::string argumento_perfil(const fs::path& perfil);

// Progress of an office conversion: 0 of 1, then 1 of 1.
using Progreso = std::function<bool(std::uint32_t hecho, std::uint32_t total)>;

struct Limites {
  std::chrono::seconds tiempo{180};
  std::chrono::milliseconds sondeo{100};
};

// The document at `entrada` as a PDF at `destino`, written only once the PDF
// LibreOffice produced has opened.
convertir::ResConversion<void> convertir(const fs::path& entrada, const fs::path& destino,
                                         const fs::path& datos, const Aplicaciones& aplicaciones,
                                         const std::atomic<bool>& cancelado, const Progreso& progreso,
                                         const Limites& limites = {});

// The file opens as a PDF; otherwise `LibreOffice` "el PDF generado no abre: …".
convertir::ResConversion<void> comprobar_pdf(const fs::path& pdf);

}  // namespace qel_pdf::libreoffice
