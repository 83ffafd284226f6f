#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "qel_pdf/biblioteca.hpp"
#include "qel_pdf_core/archivo.hpp"
#include "qel_pdf_core/pendientes.hpp"
#include "qel_pdf_core/texto.hpp"

namespace qel_pdf::firmas {

namespace fs = std::filesystem;
using qel_pdf_core::fallo;

EngineError escritura(int numero) { return EngineError::escritura(qel_pdf_core::texto::error_so(numero)); }

namespace {

fs::path carpeta_de(const fs::path& destino) {
  return destino.has_parent_path() ? destino.parent_path() : fs::path(".");
}

std::string nombre_de(const fs::path& destino) {
  return qel_pdf_core::texto::reparar_utf8(destino.filename().string());
}

// A person's signatures are theirs alone: each file is readable by its owner
// only, and so is the folder that holds them.
constexpr int kPrivado = 0600;

// The temporary name is this process's own and lies in a folder of the
// user's; writes of one destination never overlap within the process (the
// library's lock), so a file already under the name is a leftover of an
// interrupted write.
Res<int> crear(const fs::path& temporal) {
  auto fd = qel_pdf_core::archivo::crear_exclusivo(temporal.string(), kPrivado);
  if (!fd) return fallo(escritura(fd.error()));
  return *fd;
}

Res<void> escribir_todo(int fd, std::span<const std::uint8_t> datos) {
  auto escrito = qel_pdf_core::archivo::escribir_todo(fd, datos);
  if (!escrito) return fallo(escritura(escrito.error()));
  return {};
}

Res<void> sincronizar(int fd) {
  while (fdatasync(fd) != 0) {
    if (errno != EINTR) return fallo(escritura(errno));
  }
  return {};
}

// Everything after the create; `fd` is -1 once the file is closed.
Res<void> completar(int& fd, std::span<const std::uint8_t> datos, const fs::path& temporal,
                    const fs::path& destino) {
  if (auto r = escribir_todo(fd, datos); !r) return r;
  if (auto r = sincronizar(fd); !r) return r;
  if (close(std::exchange(fd, -1)) != 0) return fallo(escritura(errno));
  if (rename(temporal.c_str(), destino.c_str()) != 0) return fallo(escritura(errno));
  return {};
}

}  // namespace

Res<void> escribir_atomico(const fs::path& destino, std::span<const std::uint8_t> datos) {
  const fs::path carpeta = carpeta_de(destino);
  if (auto privada = qel_pdf_core::archivo::carpeta_privada(carpeta.string()); !privada)
    return fallo(escritura(privada.error()));
  const fs::path temporal = carpeta / qel_pdf_core::archivo::nombre_temporal(nombre_de(destino));
  qel_pdf_core::archivo::quitar_restos(carpeta.string(), nombre_de(destino));
  auto fd = crear(temporal);
  if (!fd) return fallo(fd.error());
  const qel_pdf_core::pendientes::Nota nota(carpeta.string());
  int abierto = *fd;
  auto r = completar(abierto, datos, temporal, destino);
  if (!r) {
    if (abierto >= 0) close(abierto);
    unlink(temporal.c_str());
  }
  return r;
}

}  // namespace qel_pdf::firmas
