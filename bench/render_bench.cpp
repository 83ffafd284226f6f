// Cold renders of every page of a real document, split into drawing and PNG
// encoding, and a render answered from the cache.
#include <benchmark/benchmark.h>
#include <pthread.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "entorno.hpp"
#include "mupdf.hpp"
#include "qel_pdf_core/engine.hpp"
#include "render.hpp"

namespace {

using bench::leer;

using namespace qel_pdf_core;
using Reloj = std::chrono::steady_clock;

struct Tiempos {
  double dibujo = 0, png = 0;  // seconds
  double bytes = 0;
  int paginas = 0;
};

// A fresh thread gets a fresh MuPDF context, so its font, glyph and image
// caches start empty, as they do for a tool run once per document.
Tiempos render_en_frio(const std::vector<std::uint8_t>& datos, float escala, int limite) {
  Tiempos t;
  std::thread hilo([&] {
    pthread_setname_np(pthread_self(), "qel-bench-frio");
    mupdf::Documento documento = mupdf::abrir_pdf(datos);
    fz_document* fz = &documento->super;
    int n = mupdf::llamar([&](fz_context* c) { return fz_count_pages(c, fz); });
    if (limite > 0 && limite < n) n = limite;
    for (int i = 0; i < n; ++i) {
      mupdf::Pagina pagina(mupdf::llamar([&](fz_context* c) { return fz_load_page(c, fz, i); }));
      const auto t0 = Reloj::now();
      const render::Lienzo lienzo = render::dibujar_en_filas(pagina.get(), escala);
      const auto t1 = Reloj::now();
      const auto png = render::png_de_pagina(lienzo);
      const auto t2 = Reloj::now();
      t.dibujo += std::chrono::duration<double>(t1 - t0).count();
      t.png += std::chrono::duration<double>(t2 - t1).count();
      t.bytes += static_cast<double>(png.size());
    }
    t.paginas = n;
  });
  hilo.join();
  return t;
}

// Opening, loading, drawing and encoding every page: the work of one
// `mutool draw -r 72·scale` over the same pages.
void BM_RenderEnFrio(benchmark::State& estado) {
  const float escala = static_cast<float>(estado.range(0)) / 100.0f;
  const auto datos = leer(bench::documento());
  Tiempos suma;
  for (auto _ : estado) {
    const Tiempos t = render_en_frio(datos, escala, bench::paginas());
    suma.dibujo += t.dibujo;
    suma.png += t.png;
    suma.bytes += t.bytes;
    suma.paginas = t.paginas;
  }
  const double vueltas = static_cast<double>(estado.iterations());
  estado.counters["paginas"] = suma.paginas;
  estado.counters["dibujo_s"] = suma.dibujo / vueltas;
  estado.counters["png_s"] = suma.png / vueltas;
  estado.counters["png_kb_por_pagina"] = suma.bytes / vueltas / suma.paginas / 1024.0;
}
BENCHMARK(BM_RenderEnFrio)
    ->Arg(100)
    ->Arg(150)
    ->Arg(200)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A page already in the cache: the engine round trip and a copy of the PNG.
void BM_RenderDesdeLaCache(benchmark::State& estado) {
  const auto motor = engine::Engine::start();
  const auto id = motor.open(bench::documento()).value().id;
  const auto primera = motor.render(id, 10, 1.5f).value();
  for (auto _ : estado) benchmark::DoNotOptimize(motor.render(id, 10, 1.5f));
  estado.counters["png_kb"] = static_cast<double>(primera.png.size()) / 1024.0;
}
BENCHMARK(BM_RenderDesdeLaCache)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
