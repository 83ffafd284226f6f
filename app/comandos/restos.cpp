/*
 * Sweeps a temporary folder for entries left by processes that have died. It recognises them by a
 * known prefix followed by a process id and '-', and removes each one that this user owns and
 * whose process is no longer running.
 */
#include "comandos/restos.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>

#include "qel_pdf_core/archivo.hpp"

namespace qel_pdf::comandos {

namespace {

constexpr std::array<std::string_view, 4> kPrefijos{"qel-pdf-lo-", "qel-pdf-deb-", "qel-pdf-heic-",
                                                    "qel-pdf-imprimir-"};

// The process that made the entry `nombre`, when it is one of ours.
std::optional<int> proceso_de(std::string_view nombre) {
  for (const std::string_view prefijo : kPrefijos) {
    if (!nombre.starts_with(prefijo)) continue;
    const std::string_view resto = nombre.substr(prefijo.size());
    int pid = 0;
    const auto [fin, error] = std::from_chars(resto.data(), resto.data() + resto.size(), pid);
    // The id must be positive and followed by '-'. "qel-pdf-lo-1234-x" gives 1234, while
    // "qel-pdf-lo-1234" or "qel-pdf-lo-abc-" give none. A malformed name ends the search at once
    // instead of trying the other prefixes.
    if (error != std::errc{} || pid <= 0 || fin == resto.data() + resto.size() || *fin != '-')
      return std::nullopt;
    return pid;
  }
  return std::nullopt;
}

}  // namespace

void barrer_restos(const std::filesystem::path& carpeta) {
  std::error_code ec;
  // Both the opening of the folder and each step report through ec instead of throwing, and the
  // first error ends the sweep.
  for (std::filesystem::directory_iterator it(carpeta, ec), fin; !ec && it != fin; it.increment(ec)) {
    const auto pid = proceso_de(it->path().filename().string());
    if (!pid || qel_pdf_core::archivo::proceso_vivo(*pid)) continue;
    struct stat st {};
    // lstat reads the entry itself, not the target of a link, so the owner checked is the link's
    // own.
    if (lstat(it->path().c_str(), &st) != 0 || st.st_uid != getuid()) continue;
    std::error_code ignorado;
    std::filesystem::remove_all(it->path(), ignorado);
  }
}

}  // namespace qel_pdf::comandos
