#include "qel_pdf_core/archivo.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <optional>

#include "memoria.hpp"
#include "qel_pdf_core/limites.hpp"

namespace qel_pdf_core::archivo {

namespace {

// Only a regular file has an end to read to: a device such as /dev/zero, or a
// link to one, would be read until memory ran out.
int no_legible(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (!S_ISREG(st.st_mode)) return EINVAL;
  if (static_cast<std::uint64_t>(st.st_size) > limites::kBytesDeArchivo) return EFBIG;
  return 0;
}

// Reads to the end, straight into the buffer; a file that grows past the cap
// while it is read fails.
std::expected<std::vector<std::uint8_t>, int> leer_todo(int fd, std::size_t previsto) {
  constexpr std::size_t kTramo = 65536;
  std::vector<std::uint8_t> datos;
  // One byte more than announced, so that the end shows without growing.
  memoria::reservar_grande(datos, std::min(previsto, limites::kBytesDeArchivo) + 1);
  std::size_t leidos = 0;
  while (true) {
    if (leidos == datos.size()) {
      if (leidos > limites::kBytesDeArchivo) return std::unexpected(EFBIG);
      datos.resize(std::min(std::max(datos.capacity(), leidos + kTramo), limites::kBytesDeArchivo + 1));
    }
    const ssize_t n = read(fd, datos.data() + leidos, datos.size() - leidos);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    leidos += static_cast<std::size_t>(n);
  }
  datos.resize(leidos);
  return datos;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, int> leer(const std::string& ruta) {
  if (con_nulo(ruta)) return std::unexpected(EINVAL);
  const int fd = open(ruta.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(errno);
  struct stat st {};
  int numero = fstat(fd, &st) != 0 ? errno : no_legible(st);
  std::expected<std::vector<std::uint8_t>, int> leidos = std::unexpected(numero);
  if (numero == 0) leidos = leer_todo(fd, static_cast<std::size_t>(st.st_size));
  close(fd);
  return leidos;
}

namespace {

constexpr std::string_view kMarca = ".qel-pdf-";
constexpr std::string_view kFin = ".tmp";
// The longest file name the system takes, and the digits of the largest
// process id, so that every temporary name fits whatever the process.
constexpr std::size_t kNombreMaximo = 255;
constexpr std::size_t kDigitosDeProceso = 10;
constexpr std::size_t kRaizMaxima = kNombreMaximo - 1 - kMarca.size() - kDigitosDeProceso - kFin.size();

std::uint32_t fnv1a(std::string_view s) {
  std::uint32_t h = 2166136261u;
  for (unsigned char c : s) h = (h ^ c) * 16777619u;
  return h;
}

// The part of the temporary name that stands for `nombre`. A long name is cut
// where no UTF-8 sequence is split.
std::string raiz(std::string_view nombre) {
  if (nombre.size() <= kRaizMaxima) return std::string(nombre);
  const std::string hash = fmt::format("~{:08x}", fnv1a(nombre));
  std::size_t corte = kRaizMaxima - hash.size();
  while (corte > 0 && (static_cast<unsigned char>(nombre[corte]) & 0xC0) == 0x80) --corte;
  return std::string(nombre.substr(0, corte)) + hash;
}

// The process that left `entrada`, when it is a temporary of `prefijo`.
std::optional<pid_t> proceso_de(std::string_view entrada, std::string_view prefijo) {
  if (!entrada.starts_with(prefijo) || !entrada.ends_with(kFin)) return std::nullopt;
  const std::string_view digitos =
      entrada.substr(prefijo.size(), entrada.size() - prefijo.size() - kFin.size());
  if (digitos.empty() || digitos.size() > kDigitosDeProceso) return std::nullopt;
  if (!std::ranges::all_of(digitos, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  const std::uint64_t pid = std::stoull(std::string(digitos));
  if (pid == 0 || pid > static_cast<std::uint64_t>(INT32_MAX)) return std::nullopt;
  return static_cast<pid_t>(pid);
}

}  // namespace

bool proceso_vivo(int pid) { return pid == getpid() || kill(pid, 0) == 0 || errno != ESRCH; }

std::string nombre_temporal(std::string_view nombre) {
  return fmt::format(".{}{}{}{}", raiz(nombre), kMarca, getpid(), kFin);
}

namespace {

// Removes the temporaries in `carpeta` for which `proceso` names a process
// that no longer runs.
template <class F>
void quitar_restos_con(const std::string& carpeta, F&& proceso) {
  DIR* dir = opendir(carpeta.c_str());
  if (dir == nullptr) return;
  while (const dirent* e = readdir(dir)) {
    const std::optional<pid_t> pid = proceso(std::string_view(e->d_name));
    if (!pid || proceso_vivo(*pid)) continue;
    struct stat st {};
    if (fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      unlinkat(dirfd(dir), e->d_name, 0);
  }
  closedir(dir);
}

}  // namespace

void quitar_restos(const std::string& carpeta, std::string_view nombre) {
  const std::string prefijo = fmt::format(".{}{}", raiz(nombre), kMarca);
  quitar_restos_con(carpeta, [&](std::string_view entrada) { return proceso_de(entrada, prefijo); });
}

void quitar_restos(const std::string& carpeta) {
  quitar_restos_con(carpeta, [](std::string_view entrada) -> std::optional<pid_t> {
    const auto marca = entrada.rfind(kMarca);
    if (!entrada.starts_with('.') || marca == std::string_view::npos) return std::nullopt;
    return proceso_de(entrada, entrada.substr(0, marca + kMarca.size()));
  });
}

std::expected<int, int> crear_exclusivo(const std::string& ruta, int modo) {
  constexpr int kModo = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  if (con_nulo(ruta)) return std::unexpected(EINVAL);
  int fd = open(ruta.c_str(), kModo, modo);
  if (fd < 0 && errno == EEXIST && unlink(ruta.c_str()) == 0) fd = open(ruta.c_str(), kModo, modo);
  if (fd < 0) return std::unexpected(errno);
  return fd;
}

std::expected<void, int> carpeta_privada(const std::string& carpeta) {
  if (con_nulo(carpeta) || carpeta.empty()) return std::unexpected(EINVAL);
  for (std::size_t fin = carpeta.find('/', 1);; fin = carpeta.find('/', fin + 1)) {
    const std::string parte = carpeta.substr(0, fin);
    if (mkdir(parte.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errno);
    if (fin == std::string::npos) break;
  }
  struct stat st {};
  if (stat(carpeta.c_str(), &st) != 0) return std::unexpected(errno);
  if (!S_ISDIR(st.st_mode)) return std::unexpected(ENOTDIR);
  if (st.st_uid == geteuid() && (st.st_mode & 077) != 0 && chmod(carpeta.c_str(), st.st_mode & 07700) != 0)
    return std::unexpected(errno);
  return {};
}

std::expected<void, int> escribir_todo(int fd, std::span<const std::uint8_t> datos) {
  while (!datos.empty()) {
    const ssize_t n = write(fd, datos.data(), datos.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    datos = datos.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace qel_pdf_core::archivo
