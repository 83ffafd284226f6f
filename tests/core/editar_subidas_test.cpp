// Removing covers over text that MuPDF's content processors write back in
// their own way: runs with a text rise (Ts) and runs whose font a graphics
// state sets (gs with /Font). Hand-written pages, judged from outside as the
// producers' pages are: poppler's words and render outside the cover, MuPDF's
// characters inside it, and MuPDF's own redaction on the same rectangle as
// the reference.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "armado_pdf.hpp"
#include "comun.hpp"
#include "desde_fuera.hpp"
#include "edicion_base.hpp"
#include "qel_pdf_core/types.hpp"

namespace {

using namespace qel_pdf_core;
using namespace pruebas::desde_fuera;
using pruebas::citar;
using pruebas::fs::path;

// A page of 612 x 792 whose content is `contenido`, with Helvetica as /F1,
// Times-Roman as /F2, and /GS1, a graphics state that sets Times-Roman at
// 14 points (and a fill opacity, so that it is more than a font).
std::vector<std::uint8_t> pagina(const std::string& contenido) {
  pruebas::ArmadoPdf pdf;
  const int catalogo = pdf.reservar();
  const int paginas = pdf.reservar();
  const int times = pdf.agregar("<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>");
  const int flujo = pdf.flujo("", contenido);
  const int hoja = pdf.agregar(fmt::format(
      "<< /Type /Page /Parent {} 0 R /MediaBox [0 0 612 792] /Contents {} 0 R /Resources << /Font << /F1 << "
      "/Type /Font /Subtype /Type1 /BaseFont /Helvetica >> /F2 {} 0 R >> /ExtGState << /GS1 << /Font [{} 0 R "
      "14] /ca 1 >> >> >> >>",
      paginas, flujo, times, times));
  pdf.poner(paginas, fmt::format("<< /Type /Pages /Kids [{} 0 R] /Count 1 >>", hoja));
  pdf.poner(catalogo, fmt::format("<< /Type /Catalog /Pages {} 0 R >>", paginas));
  return pdf.bytes(catalogo);
}

bool cubierta(const RectPt& caja, const RectPt& tapa) { return se_cruzan(caja, tapa); }

bool sigue(const Palabra& w, const std::vector<Palabra>& despues) {
  return std::ranges::any_of(despues, [&](const Palabra& d) {
    return d.texto == w.texto && std::fabs(d.caja.x0 - w.caja.x0) < 0.15f &&
           std::fabs(d.caja.y0 - w.caja.y0) < 0.15f && std::fabs(d.caja.x1 - w.caja.x1) < 0.15f;
  });
}

class Subidas : public pruebas::ConEdicion {};

// Each page has the word "Tapada" where the cover goes, in the middle of a
// line, and words before and after it on that line and on others: the
// cover succeeds, every word outside it reads where it was (as MuPDF's
// redaction keeps it), nothing of "Tapada" is read there, and the render
// outside the cover is the same.
TEST_F(Subidas, TextoConSubidaOLetraDeEstadoQuedaEnSuSitio) {
  const struct {
    const char* caso;
    std::string contenido;
  } casos[] = {
      {"subida en toda la linea",
       "BT /F1 12 Tf 4 Ts 72 700 Td (Antes Tapada despues y mas) Tj 0 -20 Td (Otra linea entera) Tj ET"},
      {"subida en medio de la linea",
       "BT /F1 12 Tf 72 700 Td (Antes ) Tj 5 Ts (Tapada) Tj 0 Ts ( despues) Tj -3 Ts ( bajada) Tj ET\n"
       "BT /F1 12 Tf 72 680 Td (Otra linea entera) Tj ET"},
      {"subida tras la tapa",
       "BT /F1 12 Tf 72 700 Td (Antes Tapada) Tj 6 Ts [( desp) -250 (ues)] TJ 0 Ts ( fin) Tj ET"},
      // A superscript: a smaller size and a rise right after the covered word.
      {"superindice tras la tapa",
       "BT /F1 12 Tf 72 700 Td (Antes Tapada) Tj /F1 7 Tf 5 Ts (2) Tj /F1 12 Tf 0 Ts ( despues) Tj ET"},
      {"letra de un estado grafico",
       "/GS1 gs BT 72 700 Td (Antes Tapada despues) Tj 0 -20 Td (Otra linea) Tj ET"},
      {"letra de un estado grafico dentro del texto",
       "BT /F1 10 Tf 72 700 Td (Antes ) Tj /GS1 gs (Tapada despues) Tj /F1 10 Tf ( y fin) Tj ET"},
      {"estado grafico y subida",
       "q /GS1 gs BT 3 Ts 72 700 Td (Antes Tapada despues) Tj ET Q BT /F1 12 Tf 72 660 Td (Otra) Tj ET"},
  };
  std::printf("%-46s %9s %9s %7s %7s\n", "caso", "fuera", "MuPDF", "dentro", "píxeles");
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caso);
    const path original = tmp / "original.pdf";
    pruebas::escribir(original, pagina(c.contenido));
    const auto antes = palabras(original);
    const auto tapada = std::ranges::find_if(antes, [](const Palabra& w) { return w.texto == "Tapada"; });
    ASSERT_NE(tapada, antes.end());
    const RectPt tapa = crecido(tapada->caja, 0.5f);
    types::Ediciones e;
    e.tapas.push_back({0, tapa, {0, 0, 0}, true});
    pruebas::fs::remove(destino);
    const auto r = editar(abrir_ruta(original), e);
    ASSERT_TRUE(r.has_value()) << r.error().mensaje();
    const path referencia = tmp / "mupdf.pdf";
    redaccion_de_mupdf(original, {tapa}, referencia);
    const auto nuestras = palabras(destino);
    const auto suyas = palabras(referencia);
    int fuera = 0, quedan = 0, quedan_mupdf = 0;
    for (const auto& w : antes) {
      if (cubierta(w.caja, tapa)) continue;
      ++fuera;
      quedan_mupdf += sigue(w, suyas) ? 1 : 0;
      quedan += sigue(w, nuestras) ? 1 : 0;
      EXPECT_TRUE(sigue(w, nuestras)) << "se movió «" << w.texto << "» de " << w.caja.x0 << " " << w.caja.y0;
    }
    int dentro = 0;
    for (const auto& l : letras(destino))
      if (l.c != " " && cubierta(l.caja, crecido(tapa, -1))) ++dentro;
    EXPECT_EQ(dentro, 0);
    const int pixeles =
        distintos_fuera(render(original, tmp / "a"), render(destino, tmp / "b"), {crecido(tapa, 1)}, 64, 1);
    EXPECT_EQ(pixeles, 0);
    std::printf("%-46s %4d/%-4d %4d/%-4d %7d %7d\n", c.caso, quedan, fuera, quedan_mupdf, fuera, dentro,
                pixeles);
  }
}

}  // namespace
