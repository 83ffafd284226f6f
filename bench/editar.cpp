// An edit batch on a real document split into its phases, so that
// bench/editar.sh can set the split beside the end-to-end time through the
// JSON-lines bridge. The batch: the paragraph with the most lines of pages 2,
// 12, 22, 32 and 42 rewritten in its own font, and removing covers over the
// largest block of pages 7, 17 and 27.
//
//   qel-bench-editar <entrada.pdf> <salida.pdf> <veces>
//       prints the best time of each phase in milliseconds: reading (the copy
//       opened and the edited pages read again), pages (covers, redaction and
//       new text), writing (the save into memory and the file put in place)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>

#include "editar/leer.hpp"
#include "editar/pagina.hpp"
#include "guardado.hpp"
#include "qel_pdf_core/componer.hpp"

namespace {

using namespace qel_pdf_core;
using Reloj = std::chrono::steady_clock;

double ms(Reloj::time_point desde) {
  return std::chrono::duration<double, std::milli>(Reloj::now() - desde).count();
}

const types::BloqueTexto& mayor(const std::vector<std::pair<types::BloqueTexto, std::string>>& bloques) {
  return std::ranges::max_element(bloques, {}, [](const auto& b) { return b.first.lineas.size(); })->first;
}

struct Tiempos {
  double lectura = 0, paginas = 0, escritura = 0;
};

Tiempos una_vez(const std::vector<std::uint8_t>& bytes, const std::string& salida) {
  Tiempos t;
  auto inicio = Reloj::now();
  auto copia = mupdf::abrir_pdf(bytes);
  std::map<std::uint32_t, std::vector<editar::aplicar::Editado>> editados;
  std::vector<types::BloqueEditado> pedidos;
  pedidos.reserve(5);
  for (std::uint32_t p : {1u, 11u, 21u, 31u, 41u}) {
    const auto leidos = editar::leer(copia.get(), p).value();
    const auto& b = mayor(leidos);
    pedidos.push_back(
        {p,
         b.indice,
         b.rect,
         "Un p\u00e1rrafo reescrito para medir.",
         {types::Familia::Original, false, false, b.tamano, {0, 0, 0}, b.alineacion, std::nullopt}});
    const auto& par =
        *std::ranges::find_if(leidos, [&](const auto& l) { return l.first.indice == b.indice; });
    editados[p].push_back({par.first, par.second, &pedidos.back()});
  }
  t.lectura = ms(inicio);
  inicio = Reloj::now();
  editar::aplicar::CacheDeLetras cache;
  types::ResultadoEdicion resultado;
  for (auto& [p, lista] : editados)
    if (!editar::aplicar::escribir_pagina(copia.get(), p, {}, lista, {}, cache, resultado))
      throw std::runtime_error("pagina");
  for (std::uint32_t p : {6u, 16u, 26u}) {
    const auto leidos = editar::leer(copia.get(), p).value();
    const types::Tapa tapa{p, mayor(leidos).rect, {255, 255, 255}, true};
    if (!editar::aplicar::escribir_pagina(copia.get(), p, {&tapa, 1}, {}, {}, cache, resultado))
      throw std::runtime_error("tapa");
  }
  t.paginas = ms(inicio);
  inicio = Reloj::now();
  pdf_write_options o = pdf_default_write_options;
  o.do_garbage = 1;
  o.do_compress = o.do_compress_images = o.do_compress_fonts = 1;
  const auto escritos = guardado::escribir(copia.get(), o);
  if (!componer::escribir_atomico(salida, escritos)) throw std::runtime_error("escritura");
  t.escritura = ms(inicio);
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "uso: qel-bench-editar <entrada.pdf> <salida.pdf> <veces>\n");
    return 2;
  }
  std::FILE* f = std::fopen(argv[1], "rb");
  if (f == nullptr) return 1;
  std::vector<std::uint8_t> bytes;
  for (int c; (c = std::fgetc(f)) != EOF;) bytes.push_back(static_cast<std::uint8_t>(c));
  std::fclose(f);
  Tiempos mejor{1e9, 1e9, 1e9};
  for (int i = 0; i < std::stoi(argv[3]); ++i) {
    const Tiempos t = una_vez(bytes, argv[2]);
    mejor = {std::min(mejor.lectura, t.lectura), std::min(mejor.paginas, t.paginas),
             std::min(mejor.escritura, t.escritura)};
  }
  std::printf("reading %.1f ms, pages (covers, redaction, text) %.1f ms, writing %.1f ms\n", mejor.lectura,
              mejor.paginas, mejor.escritura);
  return 0;
}
