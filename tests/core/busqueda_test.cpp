#include <gtest/gtest.h>

#include <sstream>

#include "comun.hpp"
#include "motor.hpp"
#include "qel_pdf_core/engine.hpp"
#include "qel_pdf_core/limites.hpp"
#include "qel_pdf_core/types_json.hpp"

namespace {

using namespace qel_pdf_core;
using pruebas::fixture;
using types::OutlineItem;
using T = EngineError::Tipo;

class Lectura : public pruebas::ConMotor {};

bool dentro_de_la_pagina(const types::RectPt& r) {
  return r.x0 >= 0 && r.y0 >= 0 && r.x1 <= 595 && r.y1 <= 842 && r.x0 < r.x1 && r.y0 < r.y1;
}

// 600 hits on page 0 and 600 on page 1: the budget of 1,000 boxes takes all
// of page 0, 400 of page 1, and leaves page 2 unsearched though it has hits.
TEST_F(Lectura, ElPresupuestoDeBusquedaAlcanzaParaMilCajas) {
  const auto id = abrir("busqueda.pdf");
  for (const char* texto : {"zeta", "  zeta\t", "\u3000zeta\u00a0\n"}) {
    auto hits = motor.search(id, texto);
    ASSERT_TRUE(hits.has_value()) << hits.error().mensaje();
    ASSERT_EQ(hits->size(), 2u) << texto;
    EXPECT_EQ((*hits)[0].page, 0u);
    EXPECT_EQ((*hits)[0].rects.size(), 600u);
    EXPECT_EQ((*hits)[1].page, 1u);
    EXPECT_EQ((*hits)[1].rects.size(), 400u);
    for (const auto& h : *hits)
      for (const auto& r : h.rects) ASSERT_TRUE(dentro_de_la_pagina(r));
  }
}

TEST_F(Lectura, UnaCoincidenciaEntreDosLineasDaDosCajas) {
  const auto id = abrir("busqueda.pdf");
  auto hits = motor.search(id, "al final de la linea");
  ASSERT_TRUE(hits.has_value());
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ((*hits)[0].page, 3u);
  ASSERT_EQ((*hits)[0].rects.size(), 2u);
  const auto& [arriba, abajo] = std::pair((*hits)[0].rects[0], (*hits)[0].rects[1]);
  // The first line is set at y = 700 (842 − 700 = 142 from the top), the next 14 points lower.
  EXPECT_LT(arriba.y0, 142);
  EXPECT_GT(arriba.y1, 142);
  EXPECT_LT(abajo.y0, 156);
  EXPECT_GT(abajo.y1, 156);
  EXPECT_NEAR(abajo.x0, 72, 0.5);
}

// A word broken across lines with a hyphen is found whole, and a search
// frees everything it made: a TeX manual with Type 3 figures, searched in the
// sanitizer build, leaves nothing for LeakSanitizer to report.
TEST_F(Lectura, LasPalabrasPartidasSeEncuentranYNadaQuedaSinLiberar) {
  const auto id = abrir("busqueda_guiones.pdf");
  const std::pair<const char*, std::size_t> casos[] = {
      {"partida", 1}, {"parti-", 0}, {"-suelto", 1}, {"una palabra", 1}};
  for (const auto& [texto, paginas] : casos) {
    auto hits = motor.search(id, texto);
    ASSERT_TRUE(hits.has_value()) << hits.error().mensaje();
    EXPECT_EQ(hits->size(), paginas) << texto;
  }
  pruebas::Carpeta tmp;
  const auto manual = tmp / "manual.pdf";
  ASSERT_EQ(pruebas::ejecutar("qpdf --empty --pages /usr/share/doc/gnuplot/gnuplot.pdf 20-30 -- " +
                              pruebas::citar(manual.string()))
                .estado,
            0);
  auto abierto = motor.open(manual.string());
  ASSERT_TRUE(abierto.has_value());
  const auto real = abierto->id;
  for (const char* texto : {"the", "plot", "-"}) {
    auto hits = motor.search(real, texto);
    ASSERT_TRUE(hits.has_value()) << hits.error().mensaje();
    EXPECT_FALSE(hits->empty()) << texto;
  }
}

TEST_F(Lectura, BusquedasSinResultadoYErrores) {
  const auto id = abrir("busqueda.pdf");
  const auto cerrado = abrir("render_cerrado.pdf");
  for (const char* texto : {"", "   ", "\t\n\u2003", "no aparece"}) {
    auto hits = motor.search(id, texto);
    ASSERT_TRUE(hits.has_value());
    EXPECT_TRUE(hits->empty()) << texto;
  }
  const struct {
    types::DocId doc;
    const char* texto;
    T error;
  } casos[] = {{cerrado, "Texto", T::Locked}, {cerrado, "   ", T::Locked}, {999, "zeta", T::NoSuchDoc}};
  for (const auto& c : casos) {
    auto r = motor.search(c.doc, c.texto);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().tipo(), c.error);
  }
}

// The outline as mutool prints it: one line per entry, its depth in tabs, the
// title quoted, then the link; a page only for "#page=N" links.
std::vector<OutlineItem> indice_de_mutool(const std::string& archivo) {
  const auto r = pruebas::ejecutar("mutool show " + pruebas::citar(archivo) + " outline 2>/dev/null");
  std::vector<OutlineItem> raiz;
  std::vector<std::vector<OutlineItem>*> pila{&raiz};
  std::istringstream lineas(r.texto);
  for (std::string linea; std::getline(lineas, linea);) {
    const std::size_t comilla = linea.find('"');
    const std::size_t cierre = linea.rfind('"');
    if (comilla == std::string::npos || cierre == comilla) continue;
    const std::size_t nivel = comilla - 2;  // the marker, then one tab per level
    OutlineItem item;
    item.title = linea.substr(comilla + 1, cierre - comilla - 1);
    const std::string enlace = linea.substr(cierre + 2);
    if (enlace.rfind("#page=", 0) == 0) item.page = std::stoul(enlace.substr(6)) - 1;
    pila.resize(nivel + 1);
    pila[nivel]->push_back(std::move(item));
    pila.push_back(&pila[nivel]->back().children);
  }
  return raiz;
}

TEST_F(Lectura, ElIndiceEsElQueMuestraMutool) {
  const auto id = abrir("indice.pdf");
  auto indice = motor.outline(id);
  ASSERT_TRUE(indice.has_value()) << indice.error().mensaje();
  EXPECT_EQ(*indice, indice_de_mutool(fixture("indice.pdf").string()));
  const std::vector<OutlineItem> esperado = {
      {"Capítulo 1",
       1,
       {{"Sección 1.1 (nombrada)", 2, {{"Apartado hondo", 3, {}}}},
        {"Sección 1.2 sin destino", std::nullopt, {}}}},
      {"Sitio web", std::nullopt, {}},
      {"Sin destino", std::nullopt, {}},
      {"Capítulo 2 (página 1)", 0, {}},
  };
  EXPECT_EQ(*indice, esperado);
}

// An outline nested 1,000 levels deep, still read: the tree comes back cut at
// the deepest level any reader needs, and writing it as JSON recurses no
// deeper than that.
TEST_F(Lectura, UnIndiceDemasiadoHondoSeCortaSinAgotarLaPila) {
  auto indice = motor.outline(abrir("indice_hondo.pdf"));
  ASSERT_TRUE(indice.has_value()) << indice.error().mensaje();
  std::size_t niveles = 0;
  for (const std::vector<OutlineItem>* nivel = &*indice; !nivel->empty(); nivel = &nivel->front().children) {
    ASSERT_EQ(nivel->size(), 1u);
    EXPECT_EQ(nivel->front().title, "n" + std::to_string(niveles));
    EXPECT_EQ(nivel->front().page, 0u);
    ++niveles;
  }
  EXPECT_EQ(niveles, limites::kNivelesDeIndice);
  EXPECT_TRUE(types::a_json(*indice).starts_with(R"j([{"title":"n0","page":0,"children":[{"title":"n1")j"));
}

TEST_F(Lectura, IndiceVacioYErrores) {
  auto vacio = motor.outline(abrir("busqueda.pdf"));
  ASSERT_TRUE(vacio.has_value());
  EXPECT_TRUE(vacio->empty());
  const struct {
    types::DocId doc;
    T error;
  } casos[] = {{abrir("render_cerrado.pdf"), T::Locked}, {999, T::NoSuchDoc}};
  for (const auto& c : casos) {
    auto r = motor.outline(c.doc);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().tipo(), c.error);
  }
}

}  // namespace
