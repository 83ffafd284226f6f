// Pages made here whose constructs readers draw alike only when the file
// written keeps them as they came: a resource named by the empty name,
// inline images whose Flate data is predicted (one naming /Colors, one
// leaving it to its default), one in a palette, fills in an
// ICCBased (CMYK) and a CalRGB colour space, annotations written directly in
// /Annots without an appearance. A removing cover beside them, in empty
// space, must change nothing outside it as poppler draws the written file
// and as MuPDF draws it. Then hand signing a page whose content poppler
// stops reading at an operator short of its operands: pdftotext reads the
// date.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "armado_pdf.hpp"
#include "comun.hpp"
#include "desde_fuera.hpp"
#include "edicion_base.hpp"
#include "editar/promesa.hpp"
#include "editar/releida.hpp"
#include "estampar.hpp"
#include "mupdf.hpp"
#include "qel_pdf_core/types.hpp"

namespace {

using namespace qel_pdf_core;
using namespace pruebas::desde_fuera;
using pruebas::citar;
using pruebas::fs::path;

constexpr const char* kHelvetica =
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
constexpr const char* kAfuera = " BT /F1 12 Tf 250 80 Td (Afuera) Tj ET";

// A 400 x 300 page of one content stream, its resources and annotations
// (written as they are), with `objetos` numbered from 4.
std::vector<std::uint8_t> pagina(const std::string& contenido, const std::string& recursos,
                                 const std::vector<std::string>& objetos,
                                 const std::string& anotaciones = "") {
  pruebas::ArmadoPdf a;
  const int raiz = a.reservar(), arbol = a.reservar(), hoja = a.reservar();
  for (const auto& o : objetos) a.agregar(o);
  const int c = a.flujo("", contenido);
  a.poner(hoja, fmt::format("<< /Type /Page /Parent {} 0 R /MediaBox [0 0 400 300] /Contents {} 0 R "
                            "/Resources {} {} >>",
                            arbol, c, recursos, anotaciones.empty() ? "" : "/Annots " + anotaciones));
  a.poner(arbol, fmt::format("<< /Type /Pages /Kids [{} 0 R] /Count 1 >>", hoja));
  a.poner(raiz, fmt::format("<< /Type /Catalog /Pages {} 0 R >>", arbol));
  return a.bytes(raiz);
}

std::string flujo(const std::string& diccionario, const std::string& datos) {
  return fmt::format("<< {} /Length {} >>\nstream\n{}\nendstream", diccionario, datos.size(), datos);
}

std::string desinflado(const std::string& datos) {
  std::size_t largo = 0;
  unsigned char* bytes = mupdf::llamar([&](fz_context* c) {
    return fz_new_deflated_data(c, &largo, reinterpret_cast<const unsigned char*>(datos.data()), datos.size(),
                                FZ_DEFLATE_DEFAULT);
  });
  std::string salida(reinterpret_cast<const char*>(bytes), largo);
  mupdf::llamar([&](fz_context* c) { fz_free(c, bytes); });
  return salida;
}

// An 8 x 8 ramp of `n` components, each row after the first written with
// the PNG "Up" predictor, deflated.
std::string predicha(int n) {
  const auto valor = [](int x, int y, int k) { return (x * 30 + k * 60 + y * 20) % 256; };
  std::string filas;
  for (int y = 0; y < 8; ++y) {
    filas += static_cast<char>(y == 0 ? 0 : 2);
    for (int x = 0; x < 8; ++x)
      for (int k = 0; k < n; ++k)
        filas += static_cast<char>((valor(x, y, k) - (y == 0 ? 0 : valor(x, y - 1, k))) & 0xff);
  }
  return desinflado(filas);
}

// The page drawn by MuPDF at 72 ppi.
pruebas::Pixeles por_mupdf(const path& pdf, const path& base) {
  const auto r = pruebas::ejecutar(fmt::format("mutool draw -q -r 72 -c rgb -o {} {} 1",
                                               citar(base.string() + ".png"), citar(pdf.string())));
  if (r.estado != 0) throw std::runtime_error("mutool draw: " + r.texto);
  return pruebas::pixeles(base.string() + ".png", "RGB");
}

class Lectores : public pruebas::ConEdicion {};

// Each row a page and a cover beside what it draws: the cover is applied,
// and outside it poppler's drawing, MuPDF's drawing and poppler's words are
// those of the original. The pixels that changed in each reader's drawing
// are printed.
TEST_F(Lectores, UnaTapaAlLadoNoCambiaNadaFueraEnNingunLector) {
  const std::string icc = [] {
    const auto b =
        pruebas::leer("/usr/share/texlive/texmf-dist/tex/generic/colorprofiles/FOGRA39L_coated.icc");
    return std::string(b.begin(), b.end());
  }();
  std::string indices;
  for (int i = 0; i < 256; ++i) indices += static_cast<char>(i % 3);
  // In empty space: above "Afuera", right of everything else.
  const RectPt beside{250, 20, 380, 100};
  const RectPt sobre_la_nota{295, 25, 325, 55};
  const struct {
    const char* fila;
    std::vector<std::uint8_t> bytes;
    RectPt tapa;
  } filas[] = {
      {"ExtGState de nombre vacío",
       pagina(std::string("q / gs 1 0 0 rg 40 40 120 120 re f Q") + kAfuera,
              "<< /Font << /F1 4 0 R >> /ExtGState << / 5 0 R >> >>",
              {kHelvetica, "<< /Type /ExtGState /ca 0.4 >>"}),
       beside},
      {"imagen en línea Flate con predictor",
       pagina("q 120 0 0 120 40 40 cm BI /W 8 /H 8 /BPC 8 /CS /RGB /F /Fl /DP << /Predictor 15 /Colors 3 "
              "/Columns 8 >> ID " +
                  predicha(3) + " EI Q" + kAfuera,
              "<< /Font << /F1 4 0 R >> >>", {kHelvetica}),
       beside},
      {"imagen en línea Flate con predictor, sin /Colors",
       pagina(
           "q 120 0 0 120 40 40 cm BI /W 8 /H 8 /BPC 8 /CS /G /F /Fl /DP << /Predictor 15 /Columns 8 >> ID " +
               predicha(1) + " EI Q" + kAfuera,
           "<< /Font << /F1 4 0 R >> >>", {kHelvetica}),
       beside},
      {"imagen en línea en una paleta",
       pagina("q 120 0 0 120 40 40 cm BI /W 16 /H 16 /BPC 8 /CS [/I /RGB 2 <ff0000 00a000 2020ff>] ID " +
                  indices + " EI Q" + kAfuera,
              "<< /Font << /F1 4 0 R >> >>", {kHelvetica}),
       beside},
      {"relleno ICCBased CMYK",
       pagina(std::string("/C1 cs 0.9 0.1 0.6 0.05 scn 40 40 120 120 re f") + kAfuera,
              "<< /Font << /F1 4 0 R >> /ColorSpace << /C1 [/ICCBased 5 0 R] >> >>",
              {kHelvetica, flujo("/N 4 /Alternate /DeviceCMYK", icc)}),
       beside},
      {"relleno CalRGB",
       pagina(std::string("/C2 cs 0.1 0.7 0.3 scn 40 40 120 120 re f /C2 CS 0.8 0.2 0.1 SCN 4 w 200 40 m 200 "
                          "160 l S") +
                  kAfuera,
              "<< /Font << /F1 4 0 R >> /ColorSpace << /C2 [/CalRGB << /WhitePoint [0.9505 1 1.089] /Gamma "
              "[1.8 1.8 1.8] /Matrix [0.7977 0.288 0 0.1352 0.7119 0 0.0313 0.0001 0.8249] >>] >> >>",
              {kHelvetica}),
       beside},
      {"anotaciones directas sin apariencia",
       pagina(
           std::string("0 0 1 rg 40 40 60 60 re f") + kAfuera, "<< /Font << /F1 4 0 R >> >>", {kHelvetica},
           "[<< /Type /Annot /Subtype /Text /Rect [300 250 320 270] /Contents (Nota) >> "
           "<< /Type /Annot /Subtype /Square /Rect [40 180 160 220] /C [1 0 0] /IC [1 1 0] /BS << /W 3 >> "
           ">> << /Type /Annot /Subtype /Highlight /Rect [200 180 300 200] /QuadPoints [200 200 300 200 200 "
           "180 300 180] /C [0 1 0] >>]"),
       sobre_la_nota},
  };
  std::printf("%-52s %12s %12s\n", "fila", "poppler px", "MuPDF px");
  for (const auto& f : filas) {
    SCOPED_TRACE(f.fila);
    const path original = tmp / "original.pdf";
    pruebas::escribir(original, f.bytes);
    pruebas::fs::remove(destino);
    const auto r = editar(abrir_ruta(original), {.tapas = {{0, f.tapa, {0, 0, 0}, true}}});
    ASSERT_TRUE(r.has_value()) << r.error().mensaje();
    const std::vector<RectPt> zona{crecido(f.tapa, 1)};
    const int poppler =
        distintos_fuera(render(original, tmp / "p_antes"), render(destino, tmp / "p_despues"), zona, 24, 1);
    const int mupdf = distintos_fuera(por_mupdf(original, tmp / "m_antes"),
                                      por_mupdf(destino, tmp / "m_despues"), zona, 24, 1);
    std::printf("%-52s %12d %12d\n", f.fila, poppler, mupdf);
    std::fflush(stdout);
    EXPECT_EQ(poppler, 0);
    EXPECT_EQ(mupdf, 0);
    const auto palabras_despues = palabras(destino);
    EXPECT_TRUE(std::ranges::any_of(palabras_despues, [](const Palabra& w) { return w.texto == "Afuera"; }));
    const auto q = pruebas::ejecutar("qpdf --check " + citar(destino.string()));
    EXPECT_EQ(q.estado, 0) << q.texto;
  }
}

// A page whose content gives "l" and "re" one operand too few before the
// rest of its text: poppler stops reading it there, MuPDF reads the missing
// numbers as zeros. Signed by hand, the written page draws the date, and
// what came after the faulty operators, in both readers.
TEST_F(Lectores, LaFechaFirmadaSeLeeTrasUnOperadorMalFormado) {
  const path original = tmp / "mal_formado.pdf";
  pruebas::escribir(
      original,
      pagina("BT /F1 12 Tf 20 250 Td (Antes) Tj ET 0 0 1 RG 2 w 20 200 m 200 l S 1 0 0 rg 20 100 50 "
             "re f BT /F1 12 Tf 20 150 Td (Despues) Tj ET",
             "<< /Font << /F1 4 0 R >> >>", {kHelvetica}));
  ASSERT_EQ(pruebas::ejecutar("pdftotext " + citar(original.string()) + " -").texto.find("Despues"),
            std::string::npos)
      << "poppler debía dejar de leer la página en el operador";
  const auto id = abrir_ruta(original);
  const auto r = estampar::estampar(estado, id, {}, {}, {{0, 60, 280, 12, "16/12/2026"}}, destino.string());
  ASSERT_TRUE(r.has_value()) << r.error().mensaje();
  const std::string texto = pruebas::ejecutar("pdftotext " + citar(destino.string()) + " -").texto;
  EXPECT_NE(texto.find("16/12/2026"), std::string::npos) << texto;
  EXPECT_NE(texto.find("Despues"), std::string::npos) << texto;
  // MuPDF draws the page as before, but for the date.
  const RectPt fecha{55, 262, 160, 286};
  EXPECT_EQ(distintos_fuera(por_mupdf(original, tmp / "antes"), por_mupdf(destino, tmp / "despues"), {fecha},
                            24, 1),
            0);
}

// The judgement of a page on the file written, fed files that differ from
// the copy that was checked in ways no writer of ours is known to: the page
// drawn otherwise outside the cover, or text left readable under it, is a
// failure of the write naming the page; the same page passes.
TEST(Releida, LoEscritoQueNoEsLaCopiaComprobadaEsUnFalloDeLaEscritura) {
  const std::string propio = "BT /F1 12 Tf 50 200 Td (Secret) Tj ET 0 0 1 rg 200 195 40 15 re f";
  const std::string quitado = "0 0 1 rg 200 195 40 15 re f";
  const types::Quad tapa{48, 82, 112, 82, 48, 108, 112, 108};
  // The written page as an edit leaves it: a stream before its own content
  // and one after, which the judgement takes off.
  const auto escrito = [](const std::string& contenido) {
    return pruebas::pdf_de_objetos(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 300] /Contents [5 0 R 6 0 R 7 0 R] /Resources << "
         "/Font << /F1 4 0 R >> >> >>",
         kHelvetica, flujo("", "q"), flujo("", contenido), flujo("", "Q 0 g 48 192 64 26 re f")});
  };
  const struct {
    const char* caso;
    std::string escrito;
    const char* falta;  // what the refusal says; none when it passes
  } casos[] = {
      {"the page as checked", quitado, nullptr},
      {"a square lost", "", "se dibuja de otro modo"},
      {"the covered word written back", propio, "bajo la tapa quedaría el texto «Secret»"},
  };
  const auto original = pagina(propio, "<< /Font << /F1 4 0 R >> >>", {kHelvetica});
  const auto copia = mupdf::abrir_pdf(original);
  auto promesa = editar::aplicar::Promesa::antes(copia.get(), 0, {&tapa, 1});
  ASSERT_TRUE(promesa.has_value());
  // The copy once the cover took the word.
  mupdf::llamar([&](fz_context* ctx) {
    pdf_obj* contenido = pdf_dict_get(ctx, pdf_lookup_page_obj(ctx, copia.get(), 0), PDF_NAME(Contents));
    fz_buffer* b = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(quitado.data()),
                                                  quitado.size());
    fz_try(ctx) { pdf_update_stream(ctx, copia.get(), contenido, b, 0); }
    fz_always(ctx) { fz_drop_buffer(ctx, b); }
    fz_catch(ctx) { fz_rethrow(ctx); }
  });
  auto releida = editar::aplicar::Releida::de(
      copia.get(), 0, std::make_shared<const editar::aplicar::Promesa>(std::move(*promesa)));
  ASSERT_TRUE(releida.has_value());
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caso);
    // The document reads the bytes where they are.
    const auto bytes = escrito(c.escrito);
    const auto leido = mupdf::abrir_pdf(bytes);
    const auto r = (*releida)->igual(leido.get(), 0);
    if (c.falta == nullptr) {
      EXPECT_TRUE(r.has_value()) << r.error().mensaje();
      continue;
    }
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().tipo(), EngineError::Tipo::Escritura);
    EXPECT_NE(r.error().texto().find("la página 1"), std::string::npos) << r.error().texto();
    EXPECT_NE(r.error().texto().find(c.falta), std::string::npos) << r.error().texto();
  }
}

}  // namespace
