// The documents under measurement, named by the environment so that the
// script that runs the benchmarks and the tools it compares with use the same
// files.
#pragma once

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace bench {

inline std::string variable(const char* nombre) {
  const char* valor = std::getenv(nombre);
  if (valor == nullptr || *valor == '\0')
    throw std::runtime_error(std::string("falta la variable ") + nombre);
  return valor;
}

// The real document whose pages are rendered.
inline std::string documento() { return variable("QEL_BENCH_PDF"); }
// The 100-page document that is searched.
inline std::string documento_busqueda() { return variable("QEL_BENCH_PDF_BUSQUEDA"); }
inline std::string palabra() { return variable("QEL_BENCH_PALABRA"); }
// How many pages of the document are rendered, from the first.
inline int paginas() {
  const char* valor = std::getenv("QEL_BENCH_PAGINAS");
  return valor != nullptr ? std::atoi(valor) : 0;
}

}  // namespace bench
