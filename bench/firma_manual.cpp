// Hand signing measured from the command line, so that bench/firma_manual.sh
// can time it beside qpdf copying the same file.
//
//   qel-bench-firma-manual firmado <entrada.pdf> <salida.pdf>
//       writes a copy with a signed signature field on its first page (setup)
//   qel-bench-firma-manual firmar <entrada.pdf> <firma.png> <salida.pdf>
//       opens the document and stamps the image 10 times, spread over its pages
//   qel-bench-firma-manual lugares <entrada.pdf> <veces>
//       detects the places to sign on every page, each time on a freshly
//       opened document, and prints the best time per page in milliseconds
//   qel-bench-firma-manual dos_veces <entrada.pdf> <firma.png> <salida.pdf>
//       opens the document and, twice each, stamps the image and a date on
//       its first page and adds one mark there, printing every write's time
//       in milliseconds: the first write of an open document against the
//       ones after it
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "doc.hpp"
#include "entorno.hpp"
#include "guardado.hpp"
#include "qel_pdf_core/componer.hpp"
#include "qel_pdf_core/engine.hpp"

namespace {

using bench::fallar;
using bench::leer;

using namespace qel_pdf_core;

doc::Doc abrir(const std::string& ruta) {
  auto d = doc::Doc::abrir(ruta);
  if (!d) throw std::runtime_error(ruta + ": " + d.error().mensaje());
  return std::move(*d);
}

// A signature widget whose /V is a signature dictionary, as a signed file has.
int firmado(const std::string& entrada, const std::string& salida) {
  auto d = abrir(entrada);
  mupdf::llamar([&](fz_context* c) {
    pdf_document* p = d.pdf();
    pdf_obj* pagina = pdf_lookup_page_obj(c, p, 0);
    pdf_obj* v = pdf_add_new_dict(c, p, 2);
    pdf_dict_put(c, v, PDF_NAME(Type), PDF_NAME(Sig));
    pdf_obj* campo = pdf_add_new_dict(c, p, 8);
    pdf_dict_put(c, campo, PDF_NAME(Type), PDF_NAME(Annot));
    pdf_dict_put(c, campo, PDF_NAME(Subtype), PDF_NAME(Widget));
    pdf_dict_put(c, campo, PDF_NAME(FT), PDF_NAME(Sig));
    pdf_dict_put_text_string(c, campo, PDF_NAME(T), "Firma1");
    pdf_dict_put(c, campo, PDF_NAME(V), v);
    pdf_dict_put_rect(c, campo, PDF_NAME(Rect), fz_make_rect(0, 0, 0, 0));
    pdf_dict_put(c, campo, PDF_NAME(P), pagina);
    pdf_array_push(c, pdf_dict_put_array(c, pagina, PDF_NAME(Annots), 1), campo);
    pdf_obj* formulario =
        pdf_dict_put_dict(c, pdf_dict_get(c, pdf_trailer(c, p), PDF_NAME(Root)), PDF_NAME(AcroForm), 2);
    pdf_array_push(c, pdf_dict_put_array(c, formulario, PDF_NAME(Fields), 1), campo);
    pdf_drop_obj(c, campo);
    pdf_drop_obj(c, v);
  });
  pdf_write_options opciones = pdf_default_write_options;
  const auto bytes = guardado::escribir(d.pdf(), opciones);
  const auto r = componer::escribir_atomico(salida, bytes);
  return r ? 0 : fallar(r.error().mensaje());
}

int firmar(const std::string& entrada, const std::string& png, const std::string& salida) {
  const auto motor = engine::Engine::start();
  const auto id = motor.open(entrada).value().id;
  const auto paginas = motor.info(id).value().page_count;
  std::vector<types::Estampa> estampas;
  for (std::uint32_t i = 0; i < 10; ++i)
    estampas.push_back({0, i * paginas / 10, {300, 600, 450, 660}, static_cast<float>(i % 2 ? 0 : 8)});
  const auto modo = motor.estampar(id, {leer(png)}, estampas, {}, salida);
  if (!modo) return fallar(modo.error().mensaje());
  std::printf("%s\n", *modo == types::ModoFirma::Incremental ? "incremental" : "contenido");
  return 0;
}

int lugares(const std::string& entrada, int veces) {
  const auto motor = engine::Engine::start();
  double mejor = 1e300;
  std::size_t encontrados = 0;
  std::uint32_t paginas = 0;
  for (int i = 0; i < veces; ++i) {
    const auto id = motor.open(entrada).value().id;
    paginas = motor.info(id).value().page_count;
    const auto inicio = std::chrono::steady_clock::now();
    encontrados = motor.lugares_firma_paginas(id, 0, paginas).value().size();
    const std::chrono::duration<double, std::milli> t = std::chrono::steady_clock::now() - inicio;
    mejor = std::min(mejor, t.count());
    motor.close(id).value();
  }
  std::printf("{\"paginas\": %u, \"lugares\": %zu, \"ms_por_pagina\": %.3f}\n", paginas, encontrados,
              mejor / paginas);
  return 0;
}

double milisegundos_desde(std::chrono::steady_clock::time_point inicio) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - inicio).count();
}

int dos_veces(const std::string& entrada, const std::string& png, const std::string& salida) {
  const auto motor = engine::Engine::start();
  const auto id = motor.open(entrada).value().id;
  motor.info(id).value();
  const auto imagen = leer(png);
  types::Ediciones marca;
  marca.marcas.push_back(types::MarcaRectangulo{0, {100, 100, 200, 150}, {200, 0, 0}, 2, 1});
  std::printf("{");
  for (int vez = 1; vez <= 2; ++vez) {
    auto inicio = std::chrono::steady_clock::now();
    const auto modo = motor.estampar(id, {imagen}, {{0, 0, {300, 600, 450, 660}, 0}},
                                     {{0, 300, 680, 12, "16/12/2026"}}, salida);
    if (!modo) return fallar(modo.error().mensaje());
    std::printf("\"firmar %d\": %.0f, ", vez, milisegundos_desde(inicio));
    inicio = std::chrono::steady_clock::now();
    const auto editado = motor.editar(id, marca, salida);
    if (!editado) return fallar(editado.error().mensaje());
    std::printf("\"marcar %d\": %.0f%s", vez, milisegundos_desde(inicio), vez == 1 ? ", " : "");
  }
  std::printf("}\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> a(argv + 1, argv + argc);
  try {
    if (a.size() == 3 && a[0] == "firmado") return firmado(a[1], a[2]);
    if (a.size() == 4 && a[0] == "firmar") return firmar(a[1], a[2], a[3]);
    if (a.size() == 3 && a[0] == "lugares") return lugares(a[1], std::stoi(a[2]));
    if (a.size() == 4 && a[0] == "dos_veces") return dos_veces(a[1], a[2], a[3]);
  } catch (const std::exception& e) {
    return fallar(e.what());
  }
  return fallar(
      "uso: firmado <entrada> <salida> | firmar <entrada> <png> <salida> | lugares <entrada> <veces> | "
      "dos_veces <entrada> <png> <salida>");
}
