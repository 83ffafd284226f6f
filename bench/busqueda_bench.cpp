// Search of a 100-page document, with the document open and including its
// opening, as a user who searches a file with a command-line tool would.
#include <benchmark/benchmark.h>

#include "entorno.hpp"
#include "qel_pdf_core/engine.hpp"

namespace {

using namespace qel_pdf_core;

std::size_t cajas(const std::vector<types::SearchHit>& hits) {
  std::size_t n = 0;
  for (const auto& h : hits) n += h.rects.size();
  return n;
}

void BM_BuscarDocumentoAbierto(benchmark::State& estado) {
  const auto motor = engine::Engine::start();
  const auto id = motor.open(bench::documento_busqueda()).value().id;
  std::size_t n = 0;
  for (auto _ : estado) n = cajas(motor.search(id, bench::palabra()).value());
  estado.counters["cajas"] = static_cast<double>(n);
}
BENCHMARK(BM_BuscarDocumentoAbierto)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AbrirYBuscar(benchmark::State& estado) {
  const auto motor = engine::Engine::start();
  std::size_t n = 0;
  for (auto _ : estado) {
    const auto id = motor.open(bench::documento_busqueda()).value().id;
    n = cajas(motor.search(id, bench::palabra()).value());
    motor.close(id).value();
  }
  estado.counters["cajas"] = static_cast<double>(n);
}
BENCHMARK(BM_AbrirYBuscar)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
