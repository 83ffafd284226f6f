// A command-line driver of the engine, so that each benchmark runs our side as
// a whole process, exactly as the tools it is compared with run:
//
//   qel-bench-medir paginas PDF ESCALA PRIMERA ULTIMA CARPETA
//       opens PDF and renders pages PRIMERA..ULTIMA (from 1) at ESCALA through
//       the engine, writing each page image to CARPETA/pN.png, as
//       `mutool draw -o CARPETA/m%d.png` does;
//   qel-bench-medir abrir PDF...
//       opens and describes each PDF, as the page does on opening, then closes it;
//   qel-bench-medir primera PDF ESCALA
//       opens and describes PDF, then renders its first page;
//   qel-bench-medir buscar PDF PALABRA
//       opens PDF and searches it whole, printing the boxes found;
//   qel-bench-medir documentos PDF...
//       keeps every PDF open and described, and prints the resident memory;
//   qel-bench-medir cache PDF
//       renders new pages and scales until the render cache holds as much as
//       it ever will, and prints the resident memory then;
//   qel-bench-medir pico PDF
//       renders one page at the pixel cap and prints the peak resident memory.
#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "doc.hpp"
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

int fallar(const std::string& que, const EngineError& e) {
  std::fprintf(stderr, "%s: %s\n", que.c_str(), e.mensaje().c_str());
  return 1;
}

Res<types::DocId> abrir_y_describir(const engine::Engine& motor, const std::string& ruta) {
  auto abierto = motor.open(ruta);
  if (!abierto) return fallo(abierto.error());
  auto info = motor.info(abierto->id);
  if (!info) return fallo(info.error());
  return abierto->id;
}

bool escribir(const std::string& ruta, const std::vector<std::uint8_t>& datos) {
  std::FILE* f = std::fopen(ruta.c_str(), "wb");
  if (f == nullptr) return false;
  const bool escrito = std::fwrite(datos.data(), 1, datos.size(), f) == datos.size();
  return std::fclose(f) == 0 && escrito;
}

int paginas(const std::string& pdf, float escala, std::uint32_t primera, std::uint32_t ultima,
            const std::string& carpeta) {
  const auto motor = engine::Engine::start();
  const auto id = abrir_y_describir(motor, pdf);
  if (!id) return fallar(pdf, id.error());
  for (std::uint32_t p = primera; p <= ultima; ++p) {
    auto hecha = motor.render(*id, p - 1, escala);
    if (!hecha) return fallar(pdf, hecha.error());
    if (!escribir(carpeta + "/p" + std::to_string(p) + ".png", hecha->png)) return 1;
  }
  return 0;
}

int abrir(const std::vector<std::string>& pdfs) {
  const auto motor = engine::Engine::start();
  for (const auto& pdf : pdfs) {
    const auto id = abrir_y_describir(motor, pdf);
    if (!id) return fallar(pdf, id.error());
    (void)motor.close(*id);
  }
  return 0;
}

int primera(const std::string& pdf, float escala) {
  const auto motor = engine::Engine::start();
  const auto id = abrir_y_describir(motor, pdf);
  if (!id) return fallar(pdf, id.error());
  const auto hecha = motor.render(*id, 0, escala);
  return hecha ? 0 : fallar(pdf, hecha.error());
}

int buscar(const std::string& pdf, const std::string& palabra) {
  const auto motor = engine::Engine::start();
  const auto id = abrir_y_describir(motor, pdf);
  if (!id) return fallar(pdf, id.error());
  const auto hits = motor.search(*id, palabra);
  if (!hits) return fallar(pdf, hits.error());
  std::size_t cajas = 0;
  for (const auto& h : *hits) cajas += h.rects.size();
  std::printf("%zu\n", cajas);
  return 0;
}

int documentos(const std::vector<std::string>& pdfs) {
  const auto motor = engine::Engine::start();
  for (const auto& pdf : pdfs) {
    const auto id = abrir_y_describir(motor, pdf);
    if (!id) return fallar(pdf, id.error());
  }
  std::printf("{\"documentos\":%zu,\"rss_mib\":%.1f}\n", pdfs.size(), estado_mib("VmRSS"));
  return 0;
}

int cache_llena(const std::string& pdf) {
  const auto motor = engine::Engine::start();
  const auto id = abrir_y_describir(motor, pdf);
  if (!id) return fallar(pdf, id.error());
  const auto n = motor.info(*id).value().page_count;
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
      if (auto r = motor.render(*id, p, static_cast<float>(centesimas) / 100.0f); !r)
        return fallar(pdf, r.error());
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

int pico(const std::string& pdf) {
  auto doc = doc::Doc::abrir(pdf);
  if (!doc) return fallar(pdf, doc.error());
  const double antes = estado_mib("VmHWM");
  // Far above the requests' own limit of 8, so that the pixel cap decides.
  auto hecha = doc->dibujar(30, 1000.0f);
  if (!hecha) return fallar(pdf, hecha.error());
  std::printf("{\"pixeles\":%llu,\"png_mib\":%.1f,\"rss_pico_antes_mib\":%.1f,\"rss_pico_mib\":%.1f}\n",
              static_cast<unsigned long long>(hecha->width) * hecha->height, hecha->png.size() / 1048576.0,
              antes, estado_mib("VmHWM"));
  return 0;
}

int uso() {
  std::fputs(
      "uso: qel-bench-medir paginas PDF ESCALA PRIMERA ULTIMA CARPETA | abrir PDF... | primera PDF ESCALA |\n"
      "     buscar PDF PALABRA | documentos PDF... | cache PDF | pico PDF\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  pthread_setname_np(pthread_self(), "qel-bench-medir");
  const std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() < 2) return uso();
  const std::string& modo = a[0];
  const std::vector<std::string> resto(a.begin() + 1, a.end());
  if (modo == "paginas" && a.size() == 6)
    return paginas(a[1], std::stof(a[2]), std::stoul(a[3]), std::stoul(a[4]), a[5]);
  if (modo == "abrir") return abrir(resto);
  if (modo == "primera" && a.size() == 3) return primera(a[1], std::stof(a[2]));
  if (modo == "buscar" && a.size() == 3) return buscar(a[1], a[2]);
  if (modo == "documentos") return documentos(resto);
  if (modo == "cache" && a.size() == 2) return cache_llena(a[1]);
  if (modo == "pico" && a.size() == 2) return pico(a[1]);
  return uso();
}
