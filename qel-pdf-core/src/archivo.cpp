#include "qel_pdf_core/archivo.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qel_pdf_core::archivo {

std::expected<std::vector<std::uint8_t>, int> leer(const std::string& ruta) {
  if (con_nulo(ruta)) return std::unexpected(EINVAL);
  const int fd = open(ruta.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(errno);
  std::vector<std::uint8_t> datos;
  struct stat st {};
  if (fstat(fd, &st) == 0 && st.st_size > 0) datos.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t buf[65536];
  while (true) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int numero = errno;
      close(fd);
      return std::unexpected(numero);
    }
    datos.insert(datos.end(), buf, buf + n);
  }
  close(fd);
  return datos;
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
