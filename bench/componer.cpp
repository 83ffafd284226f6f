// Composes files through the engine, as the page's organizer does: the
// documents are opened once, then the composition runs `veces` times and the
// fastest and median times are printed. With veces 1 the whole process is the
// figure to compare with the command-line tools.
//   qel-bench-componer elegir <salida> <veces> <archivo> <páginas, desde 1, separadas por comas>
//   qel-bench-componer juntar <salida> <veces> <archivo>...
//   qel-bench-componer separar <carpeta> <partes> <archivo>
//       splits the first <partes> pages into parts of one page each, as the
//       command `separar` does (one composition per part, each a new file
//       that replaces nothing) in a new folder inside <carpeta>, removed at
//       the end, and prints the median time of a part
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "qel_pdf_core/engine.hpp"

namespace {

using qel_pdf_core::types::PaginaRef;

std::vector<std::uint32_t> paginas_de(const std::string& lista) {
  std::vector<std::uint32_t> salida;
  for (std::size_t desde = 0; desde < lista.size();) {
    const std::size_t coma = std::min(lista.find(',', desde), lista.size());
    salida.push_back(static_cast<std::uint32_t>(std::stoul(lista.substr(desde, coma - desde))) - 1);
    desde = coma + 1;
  }
  return salida;
}

int fallar(const std::string& que, const qel_pdf_core::EngineError& e) {
  std::fprintf(stderr, "%s: %s\n", que.c_str(), e.mensaje().c_str());
  return 1;
}

double mediana(std::vector<double> tiempos) {
  std::sort(tiempos.begin(), tiempos.end());
  return tiempos[tiempos.size() / 2];
}

// The parts go to a new folder inside `dentro`, removed at the end, so that
// every run finds its names free.
int separar(qel_pdf_core::engine::Engine& motor, const std::string& dentro, int partes,
            const std::string& pdf) {
  auto abierto = motor.open(pdf);
  if (!abierto) return fallar(pdf, abierto.error());
  std::string plantilla = dentro + "/partes-XXXXXX";
  if (mkdtemp(plantilla.data()) == nullptr) {
    std::perror(dentro.c_str());
    return 1;
  }
  const std::string carpeta = plantilla;
  struct Borrar {
    const std::string& carpeta;
    ~Borrar() { std::filesystem::remove_all(carpeta); }
  } borrar{carpeta};
  std::vector<double> tiempos;
  for (int p = 0; p < partes; ++p) {
    const auto antes = std::chrono::steady_clock::now();
    const std::string raiz = carpeta + "/parte-" + std::to_string(p + 1);
    auto hecho = motor.componer_nuevo({{abierto->id, static_cast<std::uint32_t>(p), 0}}, [&](std::size_t k) {
      return k == 1 ? raiz + ".pdf" : raiz + " (" + std::to_string(k) + ").pdf";
    });
    tiempos.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - antes).count());
    if (!hecho) return fallar(pdf, hecho.error());
  }
  std::printf("%d parts: median %.2f ms a part\n", partes, mediana(tiempos));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fputs(
        "uso: qel-bench-componer elegir|juntar <salida> <veces> <archivo>... | separar <carpeta> <partes> "
        "<archivo>\n",
        stderr);
    return 2;
  }
  const std::string modo = argv[1], salida = argv[2];
  if (modo == "separar") {
    auto motor = qel_pdf_core::engine::Engine::start();
    return separar(motor, salida, std::atoi(argv[3]), argv[4]);
  }
  const int veces = std::atoi(argv[3]);
  auto motor = qel_pdf_core::engine::Engine::start();
  std::vector<PaginaRef> pedidas;
  const int archivos = modo == "elegir" ? 1 : argc - 4;
  for (int i = 0; i < archivos; ++i) {
    auto abierto = motor.open(argv[4 + i]);
    if (!abierto) return fallar(argv[4 + i], abierto.error());
    auto info = motor.info(abierto->id);
    if (!info) return fallar(argv[4 + i], info.error());
    if (modo == "elegir") {
      for (std::uint32_t p : paginas_de(argv[5])) pedidas.push_back({abierto->id, p, 0});
    } else {
      for (std::uint32_t p = 0; p < info->page_count; ++p) pedidas.push_back({abierto->id, p, 0});
    }
  }
  std::vector<double> tiempos;
  for (int v = 0; v < veces; ++v) {
    const auto antes = std::chrono::steady_clock::now();
    auto hecho = motor.componer(pedidas, salida);
    tiempos.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - antes).count());
    if (!hecho) return fallar(salida, hecho.error());
  }
  if (veces > 1)
    std::printf("%zu pages: fastest %.1f ms, median %.1f ms over %d runs\n", pedidas.size(),
                *std::min_element(tiempos.begin(), tiempos.end()), mediana(tiempos), veces);
  return 0;
}
