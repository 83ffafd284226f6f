// Opens PDF files through the engine and describes them, as a page would when
// a document is opened. With --memoria, keeps every document open and prints
// the process's resident memory at the end.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "qel_pdf_core/engine.hpp"

namespace {

long residente_kib() {
  std::ifstream status("/proc/self/status");
  std::string linea;
  while (std::getline(status, linea)) {
    if (linea.starts_with("VmRSS:")) return std::stol(linea.substr(6));
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  bool memoria = argc > 1 && std::strcmp(argv[1], "--memoria") == 0;
  auto motor = qel_pdf_core::engine::Engine::start();
  for (int i = memoria ? 2 : 1; i < argc; ++i) {
    auto abierto = motor.open(argv[i]);
    if (!abierto) {
      std::fprintf(stderr, "%s: %s\n", argv[i], abierto.error().mensaje().c_str());
      return 1;
    }
    auto info = motor.info(abierto->id);
    if (!info) {
      std::fprintf(stderr, "%s: %s\n", argv[i], info.error().mensaje().c_str());
      return 1;
    }
    if (!memoria) (void)motor.close(abierto->id);
  }
  if (memoria) std::printf("%ld KiB resident with %d documents open\n", residente_kib(), argc - 2);
  return 0;
}
