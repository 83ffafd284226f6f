// Files to PDF: a set of photos becomes one PDF, or one office document is
// converted by LibreOffice. The extension routes each file; the photo path
// then tells image kinds apart by their content.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "qel_pdf/error_conversion.hpp"
#include "qel_pdf/libreoffice.hpp"
#include "qel_pdf_core/imagenes_a_pdf.hpp"

namespace qel_pdf::convertir {

namespace fs = std::filesystem;

// Files done of files in all (0 of 1, then 1 of 1 for an office document);
// false asks the work to stop.
using Progreso = std::function<bool(std::uint32_t hecho, std::uint32_t total)>;

// What the conversion runs besides the core: LibreOffice's places and the
// HEIC helper program.
struct Programas {
  libreoffice::Aplicaciones aplicaciones;
  std::string heif;
};

// A path's extension in lower case; empty when it has none.
std::string extension(std::string_view ruta);

// The pages of photos reduced to fit the memory they may take, each with the
// resolution it got; none for an office document.
using Reducidas = std::vector<qel_pdf_core::convertir::PaginaReducida>;

ResConversion<Reducidas> a_pdf_desde(const std::vector<std::string>& rutas, const std::string& destino,
                                     const fs::path& datos, const Programas& programas,
                                     const std::atomic<bool>& cancelado, const Progreso& progreso);

}  // namespace qel_pdf::convertir
