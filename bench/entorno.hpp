// The documents under measurement, named by the environment so that the
// script that runs the benchmarks and the tools it compares with use the same
// files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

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

// A benchmark that cannot run says why and ends with 1.
inline int fallar(const std::string& texto) {
  std::fprintf(stderr, "%s\n", texto.c_str());
  return 1;
}

// A whole file's bytes; a missing file is an error.
inline std::vector<std::uint8_t> leer(const std::string& ruta) {
  std::ifstream f(ruta, std::ios::binary);
  if (!f) throw std::runtime_error("no se puede leer " + ruta);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

}  // namespace bench
