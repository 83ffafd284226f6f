#include "qel_pdf_core/archivo.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

// Reads to the end; a file that grows past the cap while it is read fails.
std::expected<std::vector<std::uint8_t>, int> leer_todo(int fd, std::size_t previsto) {
  std::vector<std::uint8_t> datos;
  datos.reserve(previsto);
  std::uint8_t buf[65536];
  while (true) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n == 0) return datos;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (datos.size() + static_cast<std::size_t>(n) > limites::kBytesDeArchivo) return std::unexpected(EFBIG);
    datos.insert(datos.end(), buf, buf + n);
  }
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

std::expected<int, int> crear_exclusivo(const std::string& ruta) {
  constexpr int kModo = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  if (con_nulo(ruta)) return std::unexpected(EINVAL);
  int fd = open(ruta.c_str(), kModo, 0666);
  if (fd < 0 && errno == EEXIST && unlink(ruta.c_str()) == 0) fd = open(ruta.c_str(), kModo, 0666);
  if (fd < 0) return std::unexpected(errno);
  return fd;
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
