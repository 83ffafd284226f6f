// Files named on the command line and in the desktop's open requests.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel_pdf::comandos {

// The local path a file URL names: the host must be absent or "localhost";
// the path's segments are percent-decoded. None for any other URL.
std::optional<std::string> ruta_de_url(std::string_view url);

// The PDF files named by the arguments after the first: paths or file URLs,
// relative ones taken from `carpeta`; only existing regular files whose
// extension is "pdf" in any letter case remain, as text (invalid UTF-8 replaced).
std::vector<std::string> pdfs_de_argumentos_en(const std::string& carpeta,
                                               const std::vector<std::string>& args);

// The same for the process's own arguments and working folder.
std::vector<std::string> pdfs_de_argumentos(const std::vector<std::string>& args);

// The local paths of a desktop open request, in order; URLs that name no local
// file are skipped. No test of extension or existence.
std::vector<std::string> rutas_de_urls(const std::vector<std::string>& urls);

}  // namespace qel_pdf::comandos
