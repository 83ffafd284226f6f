#include "qel_pdf_core/archivo.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qel_pdf_core::archivo {

std::expected<std::vector<std::uint8_t>, int> leer(const std::string& ruta) {
  const int fd = open(ruta.c_str(), O_RDONLY | O_CLOEXEC);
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

}  // namespace qel_pdf_core::archivo
