// Covers over pages of real producers (groff and enscript through
// Ghostscript, xelatex, pdflatex and lualatex, reportlab, LibreOffice Writer
// and Calc, Chromium, cairo, a scan read by Tesseract) and over hand-written
// pages that hide content in patterns, Type 3 glyphs, soft masks and shadings, judged from outside:
// poppler's words and render outside each cover, MuPDF's characters and the
// decompressed file inside it, and MuPDF's own redaction on the same
// rectangles as the reference for which words must stay.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <map>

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

class Productores : public pruebas::ConEdicion {
 protected:
  types::Ediciones tapas(const std::vector<RectPt>& rects, std::uint32_t pagina = 0) {
    types::Ediciones e;
    for (const RectPt& r : rects) e.tapas.push_back({pagina, r, {0, 0, 0}, true});
    return e;
  }
};

bool cubierta(const RectPt& caja, const std::vector<RectPt>& rects) {
  return std::ranges::any_of(rects, [&](const RectPt& r) { return se_cruzan(caja, r); });
}

// The same word at the same place (within what rewriting a line's
// positioning moves: a tenth of a point).
bool sigue(const Palabra& w, const std::vector<Palabra>& despues) {
  return std::ranges::any_of(despues, [&](const Palabra& d) {
    return d.texto == w.texto && std::fabs(d.caja.x0 - w.caja.x0) < 0.15f &&
           std::fabs(d.caja.y0 - w.caja.y0) < 0.15f && std::fabs(d.caja.x1 - w.caja.x1) < 0.15f;
  });
}

// Half-word covers (the left half of a word's box, grown by 1 pt) on every
// other line of each page: the letters of the lines between them reach into
// the covers wherever the leading is tight. Every word poppler reads outside
// the covers stays, as MuPDF's own redaction keeps it; the covered halves
// leave nothing MuPDF's reading can find; the render outside the covers does
// not change.
TEST_F(Productores, MediaPalabraNoTomaLetrasDeLasLineasVecinas) {
  const struct {
    const char* archivo;
    const char* desde;  // the first word of the part covered
  } casos[] = {
      {"productor_groff.pdf", "The"},      {"productor_apaisada.pdf", "The"},
      {"productor_xelatex.pdf", "Issue"},  {"productor_reportlab.pdf", "Name"},
      {"productor_tabla.pdf", "Dear"},     {"productor_enscript.pdf", "The"},
      {"productor_pdflatex.pdf", "Issue"}, {"productor_lualatex.pdf", "Issue"},
      {"productor_calc.pdf", "Office"},    {"productor_chromium.pdf", "The"},
      {"productor_cairo.pdf", "The"},      {"productor_ocr.pdf", "The"},
  };
  std::printf("%-24s %5s %9s %9s %7s %14s %7s\n", "productor", "tapas", "fuera", "MuPDF", "dentro", "tamaño",
              "MuPDF");
  for (const auto& c : casos) {
    SCOPED_TRACE(c.archivo);
    const path original = fixture(c.archivo);
    const auto antes = palabras(original);
    // Lines by baseline, from the first word of the covered part.
    auto desde = std::ranges::find_if(antes, [&](const Palabra& w) { return w.texto == c.desde; });
    ASSERT_NE(desde, antes.end());
    std::map<int, std::vector<const Palabra*>> lineas;
    for (auto w = desde; w != antes.end(); ++w)
      lineas[static_cast<int>(std::lround(w->caja.y1))].push_back(&*w);
    std::vector<RectPt> rects;
    int n = 0;
    for (const auto& [y, ws] : lineas) {
      if (n++ % 2 != 0) continue;
      const Palabra* larga =
          *std::ranges::max_element(ws, {}, [](const Palabra* w) { return w->caja.x1 - w->caja.x0; });
      const RectPt& b = larga->caja;
      rects.push_back({b.x0 - 1, b.y0 - 1, (b.x0 + b.x1) / 2, b.y1 + 1});
    }
    ASSERT_GE(rects.size(), 3u);
    const auto letras_antes = letras(original);
    editar_bien(abrir_ruta(original), tapas(rects));
    const path referencia = tmp / "mupdf.pdf";
    redaccion_de_mupdf(original, rects, referencia);
    const auto nuestras = palabras(destino);
    const auto suyas = palabras(referencia);
    int fuera = 0, quedan = 0, quedan_mupdf = 0;
    for (const auto& w : antes) {
      if (cubierta(w.caja, rects)) continue;
      ++fuera;
      quedan_mupdf += sigue(w, suyas) ? 1 : 0;
      if (sigue(w, nuestras)) {
        ++quedan;
      } else {
        std::string cerca;
        for (const auto& d : nuestras)
          if (std::fabs(d.caja.y0 - w.caja.y0) < 3 && d.caja.x1 > w.caja.x0 - 20 &&
              d.caja.x0 < w.caja.x1 + 20)
            cerca += fmt::format(" [{} {} {} {}]", d.texto, d.caja.x0, d.caja.y0, d.caja.x1);
        ADD_FAILURE() << "se perdió «" << w.texto << "» en " << w.caja.x0 << " " << w.caja.y0 << " "
                      << w.caja.x1 << cerca;
      }
    }
    // Inside: no character whose box's centre lies in a cover (1 pt in from
    // its edges) is read again there. Outside: the render is the same but
    // where a glyph a cover cut through went whole (within a pixel's shift:
    // Chromium draws its table's rules as one-pixel rectangles on pixel edges).
    int dentro = 0;
    const auto letras_despues = letras(destino);
    std::vector<RectPt> zonas;
    for (const RectPt& r : rects) zonas.push_back(crecido(r, 1));
    for (const auto& l : letras_antes) {
      if (l.c == " ") continue;
      const bool queda = std::ranges::any_of(letras_despues, [&](const Letra& d) {
        return d.c == l.c && std::fabs(d.caja.x0 - l.caja.x0) < 0.15f &&
               std::fabs(d.caja.y0 - l.caja.y0) < 0.15f;
      });
      const RectPt centro{(l.caja.x0 + l.caja.x1) / 2, (l.caja.y0 + l.caja.y1) / 2, 0, 0};
      if (queda && cubierta({centro.x0, centro.y0, centro.x0 + 0.01f, centro.y0 + 0.01f}, [&] {
            std::vector<RectPt> adentro;
            for (const RectPt& r : rects) adentro.push_back(crecido(r, -1));
            return adentro;
          }()))
        ++dentro;
      if (!queda && cubierta(l.caja, rects)) zonas.push_back(crecido(l.caja, 1));
    }
    EXPECT_EQ(dentro, 0);
    EXPECT_EQ(distintos_fuera(render(original, tmp / "a"), render(destino, tmp / "b"), zonas, 64, 1), 0);
    EXPECT_LE(pruebas::fs::file_size(destino), 2 * pruebas::fs::file_size(original));
    std::printf("%-24s %5zu %4d/%-4d %4d/%-4d %7d %6ju→%-7ju %7ju\n", c.archivo, rects.size(), quedan, fuera,
                quedan_mupdf, fuera, dentro, pruebas::fs::file_size(original),
                pruebas::fs::file_size(destino), pruebas::fs::file_size(referencia));
  }
}

}  // namespace

namespace {

// How many times MuPDF paints a shading, as its trace lists them.
int sombreados(const path& pdf) {
  const auto t = pruebas::ejecutar("mutool draw -F trace -o - " + citar(pdf.string()) + " 1").texto;
  int n = 0;
  for (std::size_t i = t.find("<fill_shade"); i != std::string::npos; i = t.find("<fill_shade", i + 1)) ++n;
  return n;
}

// The file's streams decompressed, as qpdf writes them.
std::string descomprimido(const path& pdf) {
  return pruebas::ejecutar("qpdf --qdf --object-streams=disable " + citar(pdf.string()) + " -").texto;
}

// A shading painted by sh inside a cover goes, and so does a rectangle filled
// with a shading pattern inside one; a shading that crosses a cover stays as
// it was outside it.
TEST_F(Productores, UnSombreadoSeVaSoloSiLaTapaLoCubreEntero) {
  const path original = fixture("productor_sombreado.pdf");
  ASSERT_EQ(sombreados(original), 3);
  const std::vector<RectPt> rects{{30, 30, 110, 110}, {250, 30, 300, 110}, {30, 150, 110, 230}};
  editar_bien(abrir_ruta(original), tapas(rects));
  EXPECT_EQ(sombreados(destino), 1);
  std::vector<RectPt> zonas;
  for (const RectPt& r : rects) zonas.push_back(crecido(r, 1));
  EXPECT_EQ(distintos_fuera(render(original, tmp / "a"), render(destino, tmp / "b"), zonas, 8), 0);
  EXPECT_NE(pruebas::ejecutar("pdftotext " + citar(destino.string()) + " -").texto.find("Afuera"),
            std::string::npos);
}

// Text and images hidden where the page's content does not hold them: in a
// tiling pattern's cell (filling a path or text), a Type 3 glyph's
// procedure, a soft mask's group, a form's resources.
// Under a cover that holds all of what draws them they leave the file; a
// cover that holds part of a pattern's tiles cannot take the covered copies
// of its text alone, and the edit is refused without writing anything. What
// lies outside the covers reads and draws as it did.
TEST_F(Productores, LoEscondidoEnPatronesGlifosYMascarasNoQuedaBajoLaTapa) {
  const struct {
    const char* archivo;
    RectPt tapa;
    std::vector<std::string> escondido;  // what must leave the file
    const char* rechazo;                 // a word of the refusal, when the edit is refused
  } casos[] = {
      {"productor_patron.pdf", {30, 30, 170, 110}, {"Oculto", "PIXELESOCULTOS"}, nullptr},
      {"productor_patron.pdf", {30, 30, 100, 110}, {}, "patrón"},
      // Text filled with the pattern: every glyph under the cover goes with
      // the copies of the cell it paints; a cover that reaches into a kept
      // glyph would leave the copies there.
      {"productor_patron_texto.pdf", {30, 30, 250, 100}, {"Oculto", "PIXELESOCULTOS"}, nullptr},
      {"productor_patron_texto.pdf", {30, 30, 110, 100}, {}, "patrón"},
      {"productor_tipo3.pdf", {40, 4, 130, 106}, {"Secreto"}, nullptr},
      {"productor_mascara.pdf", {40, 60, 200, 100}, {"Enmascarado"}, nullptr},
      // A soft mask's image cannot be blanked where covered alone.
      {"productor_mascara_imagen.pdf", {40, 60, 200, 100}, {}, "máscara"},
      // The copy of a form made for the cover keeps neither the image nor
      // the font of the words the cover took.
      {"productor_forma.pdf", {30, 30, 110, 170}, {"PIXELESOCULTOS", "Tapado", "Courier"}, nullptr},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(fmt::format("{} {} {}", c.archivo, c.tapa.x0, c.tapa.x1));
    const path original = fixture(c.archivo);
    pruebas::fs::remove(destino);
    for (const auto& e : c.escondido) ASSERT_NE(descomprimido(original).find(e), std::string::npos) << e;
    const auto r = editar(abrir_ruta(original), tapas({c.tapa}));
    if (c.rechazo != nullptr) {
      ASSERT_FALSE(r.has_value());
      // What the program cannot do, not a damaged file.
      EXPECT_EQ(r.error().tipo(), EngineError::Tipo::FormatoNoAdmitido);
      EXPECT_NE(r.error().mensaje().find(c.rechazo), std::string::npos) << r.error().mensaje();
      EXPECT_FALSE(pruebas::fs::exists(destino));
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error().mensaje();
    const auto qdf = descomprimido(destino);
    for (const auto& e : c.escondido) {
      EXPECT_EQ(qdf.find(e), std::string::npos) << e;
      EXPECT_EQ(pruebas::ejecutar("pdftotext " + citar(destino.string()) + " -").texto.find(e),
                std::string::npos);
    }
    EXPECT_NE(pruebas::ejecutar("pdftotext " + citar(destino.string()) + " -").texto.find("Afuera"),
              std::string::npos);
    EXPECT_EQ(
        distintos_fuera(render(original, tmp / "a"), render(destino, tmp / "b"), {crecido(c.tapa, 1)}, 8), 0);
  }
}

}  // namespace
