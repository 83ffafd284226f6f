// Memory of the two heaviest states of the engine, each measured in a process
// of its own: `pico` renders one page at the 40-megapixel cap and reports the
// peak resident size; `cache` fills the render cache to its budget and reports
// the resident size then. The document is the first argument.
#include <pthread.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "peticiones.hpp"
#include "qel_pdf_core/engine.hpp"

namespace {

using namespace qel_pdf_core;

// A line of /proc/self/status, in MiB.
double estado_mib(const std::string& clave) {
  std::ifstream f("/proc/self/status");
  for (std::string linea; std::getline(f, linea);) {
    if (linea.rfind(clave + ":", 0) == 0) return std::stod(linea.substr(clave.size() + 1)) / 1024.0;
  }
  return -1;
}

int pico(const std::string& ruta) {
  auto doc = doc::Doc::abrir(ruta);
  if (!doc) return 1;
  const double antes = estado_mib("VmHWM");
  // Far above the requests' own limit of 8, so that the pixel cap decides.
  auto hecha = doc->dibujar(30, 1000.0f);
  if (!hecha) return 1;
  std::printf("{\"pixeles\":%llu,\"png_mib\":%.1f,\"rss_pico_antes_mib\":%.1f,\"rss_pico_mib\":%.1f}\n",
              static_cast<unsigned long long>(hecha->width) * hecha->height, hecha->png.size() / 1048576.0,
              antes, estado_mib("VmHWM"));
  return 0;
}

int cache_llena(const std::string& ruta) {
  const auto motor = engine::Engine::start();
  const auto abierto = motor.open(ruta);
  if (!abierto) return 1;
  const auto n = motor.info(abierto->id).value().page_count;
  const auto medir = [&] {
    return motor
        .ejecutar<std::pair<std::uint64_t, std::size_t>>(
            [](engine::Estado& e) -> Res<std::pair<std::uint64_t, std::size_t>> {
              return std::pair(e.cache.total(), e.cache.size());
            })
        .value();
  };
  int renders = 0;
  std::uint64_t bytes = 0;
  // Every request is a new page or scale; once one of them evicts instead of
  // adding an entry, the cache holds as much as it ever will.
  bool lleno = false;
  for (int centesimas = 100; centesimas <= 800 && !lleno; centesimas += 25) {
    for (std::uint32_t p = 0; p < n && !lleno; ++p) {
      const std::size_t antes = medir().second;
      if (!motor.render(abierto->id, p, static_cast<float>(centesimas) / 100.0f)) return 1;
      ++renders;
      const auto [total, entradas] = medir();
      bytes = total;
      lleno = entradas <= antes;
    }
  }
  std::printf("{\"renders\":%d,\"cache_mib\":%.1f,\"rss_mib\":%.1f,\"rss_pico_mib\":%.1f}\n", renders,
              bytes / 1048576.0, estado_mib("VmRSS"), estado_mib("VmHWM"));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  pthread_setname_np(pthread_self(), "qel-bench-mem");
  if (argc != 3) {
    std::fprintf(stderr, "uso: qel-bench-memoria pico|cache documento.pdf\n");
    return 2;
  }
  const std::string modo = argv[1];
  return modo == "pico" ? pico(argv[2]) : cache_llena(argv[2]);
}
