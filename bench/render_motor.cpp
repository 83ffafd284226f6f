// The engine's own time for first renders of the first N pages at one scale,
// to set against the same renders fetched through the URL scheme.
#include <chrono>
#include <cstdio>
#include <string>

#include "qel_pdf_core/engine.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s PDF PAGES SCALE\n", argv[0]);
    return 2;
  }
  const auto motor = qel_pdf_core::engine::Engine::start();
  const auto id = motor.open(argv[1]).value().id;
  const std::uint32_t paginas = std::stoul(argv[2]);
  const float escala = std::stof(argv[3]);
  const auto t0 = std::chrono::steady_clock::now();
  for (std::uint32_t p = 0; p < paginas; ++p) {
    if (!motor.render(id, p, escala)) return 1;
  }
  const std::chrono::duration<double, std::milli> t = std::chrono::steady_clock::now() - t0;
  std::printf("engine render at scale %s: %.1f ms per page (%u pages, first renders)\n", argv[3],
              t.count() / paginas, paginas);
  return 0;
}
