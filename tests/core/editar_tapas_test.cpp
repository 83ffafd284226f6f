// Removing covers over art that real producers draw in ways that once kept it
// under the cover (fx_tapas.py): cairo's images drawn as tiling patterns of
// one cell, a link's underline and a thin rule whose ends lie on the word's
// edges, a hand-drawn curve and a TikZ shape whose control points reach far
// past them. Each page is judged from outside: poppler's words and render
// outside the covers, and the render of what the page itself still draws
// inside them (the covers' paint left out), beside MuPDF's own redaction of
// the same rectangles.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "comun.hpp"
#include "desde_fuera.hpp"
#include "edicion_base.hpp"
#include "qel_pdf_core/types.hpp"

namespace {

using namespace qel_pdf_core;
using namespace pruebas::desde_fuera;
using pruebas::citar;
using pruebas::fixture;
using pruebas::fs::path;

// Pixels (72 ppi) that the page still draws inside the covers, a pixel in
// from their edges: any channel darker than near-white.
int dibujados_dentro(const pruebas::Pixeles& p, const std::vector<RectPt>& rects) {
  int n = 0;
  for (const RectPt& r : rects)
    for (int y = static_cast<int>(std::ceil(r.y0)) + 1; y + 1 < static_cast<int>(std::floor(r.y1)); ++y)
      for (int x = static_cast<int>(std::ceil(r.x0)) + 1; x + 1 < static_cast<int>(std::floor(r.x1)); ++x)
        if (std::ranges::any_of(std::array{0, 1, 2}, [&](int k) { return p.en(x, y)[k] < 230; })) ++n;
  return n;
}

bool sigue(const Palabra& w, const std::vector<Palabra>& despues) {
  return std::ranges::any_of(despues, [&](const Palabra& d) {
    return d.texto == w.texto && std::fabs(d.caja.x0 - w.caja.x0) < 0.15f &&
           std::fabs(d.caja.y0 - w.caja.y0) < 0.15f && std::fabs(d.caja.x1 - w.caja.x1) < 0.15f;
  });
}

class Tapas : public pruebas::ConEdicion {
 protected:
  // The covers' own rectangles, and the boxes of the words named.
  std::vector<RectPt> rectangulos(const path& pdf, std::vector<RectPt> rects,
                                  const std::vector<std::string>& palabras_tapadas) {
    const auto ws = palabras(pdf);
    for (const auto& p : palabras_tapadas) {
      const auto w = std::ranges::find_if(ws, [&](const Palabra& w) { return w.texto == p; });
      if (w == ws.end()) throw std::runtime_error("no está la palabra " + p);
      rects.push_back(w->caja);
    }
    return rects;
  }

  // What the page draws inside the covers once the edit (or MuPDF's
  // redaction, which paints no box) is done, and the pixels outside them
  // that changed.
  std::pair<int, int> juzgar(const path& original, const path& editado, const std::vector<RectPt>& rects,
                             const std::string& nombre, bool pintado) {
    path sin = editado;
    if (pintado) {
      sin = tmp / (nombre + "_sin.pdf");
      correr_js(tmp / "", kSinPintura, {editado.string(), sin.string()});
    }
    const auto antes = render(original, tmp / (nombre + "_antes"));
    const auto despues = render(sin, tmp / (nombre + "_despues"));
    std::vector<RectPt> zonas;
    for (const RectPt& r : rects) zonas.push_back(crecido(r, 1));
    return {dibujados_dentro(despues, rects), distintos_fuera(antes, despues, zonas, 8)};
  }
};

// Each cover takes what it wholly covers, the pixels of an image drawn
// through a pattern of one cell among them, and changes nothing outside:
// every word poppler reads outside the covers stays where it was, the page
// renders the same outside them, and inside them it draws nothing more.
// MuPDF's redaction of the same rectangles is printed beside ours (it leaves
// line art, and the pixels of images in patterns).
TEST_F(Tapas, LoQueLaTapaCubreEnteroSeVaYNadaMas) {
  const struct {
    const char* archivo;
    std::vector<RectPt> rects;
    std::vector<std::string> palabras;  // words whose boxes are covers too
  } casos[] = {
      // Part of an image filled through a pattern of its own size, part of
      // one stroked through a pattern far larger than the page, and the whole
      // of the filled one.
      {"tapa_cairo.pdf", {{60, 55, 90, 85}}, {}},
      {"tapa_cairo.pdf", {{190, 40, 240, 80}}, {}},
      {"tapa_cairo.pdf", {{45, 45, 115, 95}}, {}},
      // The link's 0.6 pt underline and a plain underline, under their words.
      {"tapa_writer.pdf", {}, {"enlace", "subrayado"}},
      // A smoothed ink stroke, and a 0.5 pt rule under its word.
      {"tapa_tinta.pdf", {{48, 56, 112, 84}}, {"Raya"}},
      {"tapa_tikz.pdf", {{146, 179, 236, 212}}, {}},
      // A pattern of one cell drawn once, holding a word and an image.
      {"tapa_patron_unico.pdf", {{42, 50, 90, 70}, {120, 55, 140, 95}}, {}},
      // A pattern that repeats, painted through a stencil mask: the mask's
      // pixels under the cover (on its pixel grid) are painted no more.
      {"tapa_mascara_patron.pdf", {{55, 55, 100, 85}}, {}},
  };
  std::printf("%-18s %-28s %14s %14s\n", "archivo", "tapas", "nuestra px", "MuPDF px");
  std::printf("%-18s %-28s %14s %14s\n", "", "", "dentro/fuera", "dentro/fuera");
  for (const auto& c : casos) {
    const path original = fixture(c.archivo);
    const auto rects = rectangulos(original, c.rects, c.palabras);
    SCOPED_TRACE(fmt::format("{} {} {}", c.archivo, rects[0].x0, rects[0].y0));
    pruebas::fs::remove(destino);
    types::Ediciones e;
    std::vector<std::string> args{original.string(), (tmp / "mupdf.pdf").string()};
    for (const RectPt& r : rects) {
      e.tapas.push_back({0, r, {0, 0, 0}, true});
      for (float v : {r.x0, r.y0, r.x1, r.y1}) args.push_back(fmt::format("{}", v));
    }
    editar_bien(abrir_ruta(original), e);
    correr_js(tmp / "", kRedaccion, args);

    // Words outside stay; words inside are read no more.
    const auto despues = palabras(destino);
    for (const auto& w : palabras(original)) {
      const float cx = (w.caja.x0 + w.caja.x1) / 2, cy = (w.caja.y0 + w.caja.y1) / 2;
      if (std::ranges::any_of(rects, [&](const RectPt& r) { return se_cruzan({cx, cy, cx, cy}, r); })) {
        EXPECT_FALSE(sigue(w, despues)) << "quedó «" << w.texto << "»";
      } else if (!std::ranges::any_of(rects, [&](const RectPt& r) { return se_cruzan(w.caja, r); })) {
        EXPECT_TRUE(sigue(w, despues)) << "se perdió «" << w.texto << "»";
      }
    }
    const auto [dentro, fuera] = juzgar(original, destino, rects, "nuestra", true);
    const auto [dentro_mupdf, fuera_mupdf] = juzgar(original, tmp / "mupdf.pdf", rects, "mupdf", false);
    std::string donde;
    for (const RectPt& r : rects)
      donde += fmt::format("{:.0f},{:.0f}-{:.0f},{:.0f} ", r.x0, r.y0, r.x1, r.y1);
    std::printf("%-18s %-28s %7d/%-6d %7d/%-6d\n", c.archivo, donde.c_str(), dentro, fuera, dentro_mupdf,
                fuera_mupdf);
    std::fflush(stdout);
    EXPECT_EQ(dentro, 0);
    EXPECT_EQ(fuera, 0);
  }
}

// A stroke whose points and half its width lie inside a cover, but whose
// mitre tip or square caps reach past it, is no art wholly covered: it stays
// whole, and the page outside the cover is unchanged.
TEST_F(Tapas, UnTrazoCuyaPuntaAsomaQueda) {
  for (const RectPt& tapa : {RectPt{95, 37, 145, 105}, RectPt{199, 55, 261, 65}}) {
    SCOPED_TRACE(fmt::format("{} {}", tapa.x0, tapa.y0));
    const path original = fixture("tapa_puntas.pdf");
    pruebas::fs::remove(destino);
    types::Ediciones e;
    e.tapas.push_back({0, tapa, {0, 0, 0}, true});
    editar_bien(abrir_ruta(original), e);
    EXPECT_EQ(juzgar(original, destino, {tapa}, "puntas", true).second, 0);
  }
}

// A pattern whose small cell repeats under the cover cannot lose only the
// covered copies of its image: the edit is refused as something this program does not do, not as a
// damaged file, and writes nothing.
TEST_F(Tapas, UnPatronQueSeRepiteBajoLaTapaSeRechazaSinLlamarloDaniado) {
  types::Ediciones e;
  e.tapas.push_back({0, {60, 50, 100, 90}, {0, 0, 0}, true});
  const auto r = editar(abrir_ruta(fixture("tapa_cairo_repetido.pdf")), e);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().tipo(), EngineError::Tipo::FormatoNoAdmitido);
  EXPECT_NE(r.error().mensaje().find("una tapa cubre parte de un relleno de patrón"), std::string::npos)
      << r.error().mensaje();
  EXPECT_FALSE(pruebas::fs::exists(destino));
}

}  // namespace
