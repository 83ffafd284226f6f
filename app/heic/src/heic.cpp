/*
 * Converts a HEIC photo by running the helper with source and target as its arguments, then
 * checking what it left behind.
 */
#include "qel_pdf/heic.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>

#include "qel_pdf/proceso.hpp"
#include "qel_pdf_core/texto.hpp"

namespace qel_pdf::heic {

namespace {

bool convertido(const std::vector<std::string>& argumentos, const std::string& destino) {
  auto pid = proceso::lanzar(argumentos, false);
  if (!pid) return false;
  const auto estado = proceso::esperar(*pid);
  struct stat st {};
  // An exit status of success with no regular file at destino still counts as a failure.
  return estado && proceso::exito(*estado) && stat(destino.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string ayudante() {
  char propio[PATH_MAX];
  // readlink does not end its text with a NUL, so the length n builds the string. A failed read
  // gives the bare name instead.
  const ssize_t n = readlink("/proc/self/exe", propio, sizeof propio - 1);
  if (n <= 0) return "qel-pdf-heif";
  const std::string ruta(propio, static_cast<std::size_t>(n));
  return ruta.substr(0, ruta.rfind('/') + 1) + "qel-pdf-heif";
}

qel_pdf_core::Res<void> a_jpg(const std::string& fuente, const std::string& destino,
                              const std::string& programa) {
  if (convertido({programa, fuente, destino}, destino)) return {};
  std::remove(destino.c_str());
  return qel_pdf_core::fallo(
      qel_pdf_core::EngineError::formato_no_admitido(qel_pdf_core::texto::nombre_archivo(fuente)));
}

}  // namespace qel_pdf::heic
