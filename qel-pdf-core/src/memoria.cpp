#include "memoria.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qel_pdf_core::memoria {

namespace {

// The room a heap gets when it is made: the most a heap can hold on a 64-bit
// system, so that it never grows a page at a time.
constexpr int kRellenoDeMonton = 64 << 20;

// Huge pages only pay on a mapping that can hold one.
constexpr std::uintptr_t kPaginaGrande = 2u << 20;

using Tramo = std::pair<std::uintptr_t, std::uintptr_t>;

// The text of /proc/self/maps, or nothing.
std::optional<std::string> mapas() {
  const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string texto;
  char trozo[16384];
  ssize_t n;
  while ((n = read(fd, trozo, sizeof trozo)) > 0) texto.append(trozo, static_cast<std::size_t>(n));
  close(fd);
  if (n < 0) return std::nullopt;
  return texto;
}

// The mapping that holds `direccion`: its first and one-past-last address.
std::optional<Tramo> mapeo_de(std::uintptr_t direccion) {
  const auto texto = mapas();
  if (!texto) return std::nullopt;
  std::string_view resto = *texto;
  while (!resto.empty()) {
    const std::size_t fin_linea = std::min(resto.find('\n'), resto.size());
    const std::string_view linea = resto.substr(0, fin_linea);
    resto.remove_prefix(std::min(fin_linea + 1, resto.size()));
    std::uintptr_t desde = 0;
    std::uintptr_t hasta = 0;
    const auto a = std::from_chars(linea.data(), linea.data() + linea.size(), desde, 16);
    if (a.ec != std::errc() || a.ptr == linea.data() + linea.size() || *a.ptr != '-') continue;
    const auto b = std::from_chars(a.ptr + 1, linea.data() + linea.size(), hasta, 16);
    if (b.ec != std::errc()) continue;
    if (desde <= direccion && direccion < hasta) return Tramo{desde, hasta};
  }
  return std::nullopt;
}

// The mappings already advised. A thread that ends leaves its heap to the
// next one, so most threads find theirs here and read no maps.
std::mutex aconsejados_mutex;
std::vector<Tramo> aconsejados;

bool ya_aconsejado(std::uintptr_t direccion) {
  return std::any_of(aconsejados.begin(), aconsejados.end(),
                     [direccion](const Tramo& t) { return t.first <= direccion && direccion < t.second; });
}

}  // namespace

void para_el_proceso() {
  static std::once_flag una_vez;
  std::call_once(una_vez, [] { mallopt(M_TOP_PAD, kRellenoDeMonton); });
}

void para_este_hilo() {
#if defined(__SANITIZE_ADDRESS__)
  return;
#endif
  void* muestra = std::malloc(1);
  if (muestra == nullptr) return;
  const auto direccion = reinterpret_cast<std::uintptr_t>(muestra);
  std::free(muestra);
  const std::lock_guard cerrojo(aconsejados_mutex);
  if (ya_aconsejado(direccion)) return;
  const auto tramo = mapeo_de(direccion);
  if (!tramo || tramo->second - tramo->first < kPaginaGrande) return;
  if (madvise(reinterpret_cast<void*>(tramo->first), tramo->second - tramo->first, MADV_HUGEPAGE) == 0)
    aconsejados.push_back(*tramo);
}

}  // namespace qel_pdf_core::memoria
