// The alternate texts of a tagged page: the content lexer as a table of
// bytes, a whole page whose structure tree loops, checked with qpdf, and a
// cover that takes the texts of what it covers and of nothing else.
#include "editar/etiquetas.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdio>
#include <set>

#include "armado_pdf.hpp"
#include "comun.hpp"
#include "desde_fuera.hpp"
#include "edicion_base.hpp"
#include "guardado.hpp"

namespace {

using namespace qel_pdf_core;
using editar::etiquetas::Lectura;
using editar::etiquetas::limpiar_contenido;

TEST(Etiquetas, ElLexicoLeeCadaContenido) {
  const std::string hondo = std::string(300, '[') + std::string(300, ']');
  const struct {
    const char* nombre;
    std::string entrada;
    Lectura lectura;
    std::string salida;
  } casos[] = {
      {"ActualText con su blanco y su valor", "/Span <</ActualText (abc) /Lang (es)>> BDC", Lectura::Limpio,
       "/Span <<  /Lang (es)>> BDC"},
      {"nombre escrito con #", "/Span <</Act#75alText (abc)>> BDC", Lectura::Limpio, "/Span << >> BDC"},
      {"Alt y E, con valores de toda clase", "<</Alt <414243> /E [(a) /b 1] /MCID 3>> BDC", Lectura::Limpio,
       "<<    /MCID 3>> BDC"},
      {"parecidos que no son", "<</ActualTextX (a) /alt (b) /e (c)>> BDC", Lectura::SinCambios, ""},
      {"un diccionario anidado se copia entero", "<</P <</Alt (x)>> >> BDC", Lectura::SinCambios, ""},
      {"los datos de una imagen en linea no se leen",
       "BI /W 1 /H 1 /BPC 8 /CS /G ID <</Alt (x)>> ActualText EI Q /S <</Alt (y)>> BDC", Lectura::Limpio,
       "BI /W 1 /H 1 /BPC 8 /CS /G ID <</Alt (x)>> ActualText EI Q /S << >> BDC"},
      {"un comentario no es un diccionario", "% <</Alt (x)>>\n/S <</Alt (y)>> BDC", Lectura::Limpio,
       "% <</Alt (x)>>\n/S << >> BDC"},
      {"cadena con parentesis escapados", "<</Alt (a\\)b(c)) /K 1>>", Lectura::Limpio, "<<  /K 1>>"},
      {"sin las claves", "BT /F1 12 Tf (hola) Tj ET", Lectura::SinCambios, ""},
      {"contenido vacio", "", Lectura::SinCambios, ""},
      {"un ( sin cerrar, sin claves en ningun sitio", "BT (hola Tj ET", Lectura::SinCambios, ""},
      {"un ( sin cerrar con un Alt", "BT (hola Tj ET <</Alt (x)>> BDC", Lectura::Ilegible, ""},
      {"un < sin cerrar", "<</E (x)>> BDC <abc", Lectura::Ilegible, ""},
      {"datos de imagen sin EI", "BI /W 1 ID abc /Alt", Lectura::Ilegible, ""},
      {"diccionario sin cerrar", "<</Alt (x) BDC", Lectura::Ilegible, ""},
      {"anidado mas alla del limite, sin claves", "<</A " + hondo + ">> BDC", Lectura::SinCambios, ""},
      {"anidado mas alla del limite, con una clave", "<</Alt " + hondo + ">> BDC", Lectura::Ilegible, ""},
  };
  for (const auto& c : casos) {
    const auto l = limpiar_contenido(c.entrada);
    EXPECT_EQ(l.lectura, c.lectura) << c.nombre;
    if (c.lectura == Lectura::Limpio) {
      EXPECT_EQ(l.bytes, c.salida) << c.nombre;
    }
  }
}

// Only the BDCs asked for lose their dictionaries' texts, counted over every
// BDC (one naming a property list too); a DP's dictionary, which marks no
// content, is left as it is.
TEST(Etiquetas, ElLexicoQuitaSoloLasMarcasTocadas) {
  const std::string contenido =
      "/A <</ActualText (a)>> BDC EMC /B /P1 BDC EMC /C <</Alt (c) /MCID 2>> BDC <</E (d)>> DP EMC";
  const struct {
    std::vector<char> tocados;
    Lectura lectura;
    std::string salida;
  } casos[] = {
      {{0, 0, 1},
       Lectura::Limpio,
       "/A <</ActualText (a)>> BDC EMC /B /P1 BDC EMC /C <<  /MCID 2>> BDC <</E (d)>> DP EMC"},
      {{1, 1, 0},
       Lectura::Limpio,
       "/A << >> BDC EMC /B /P1 BDC EMC /C <</Alt (c) /MCID 2>> BDC <</E (d)>> DP EMC"},
      {{0, 1, 0}, Lectura::SinCambios, ""},
  };
  for (const auto& c : casos) {
    const auto l = limpiar_contenido(contenido, &c.tocados);
    EXPECT_EQ(l.lectura, c.lectura);
    EXPECT_EQ(l.marcas, 3u);
    if (c.lectura == Lectura::Limpio) {
      EXPECT_EQ(l.bytes, c.salida);
    }
  }
}

// The page's marked content, its property list and its structure element
// lose their alternate texts; the StructTreeRoot keeps its own, and the
// ParentTree whose Kids loop back to itself is walked to the end.
TEST(Etiquetas, LaEstructuraDeLaPaginaPierdeSusTextos) {
  pruebas::Carpeta tmp;
  const auto bytes = pruebas::leer(pruebas::fixture("editar_etiquetas.pdf"));
  auto documento = mupdf::abrir_pdf(bytes);
  ASSERT_TRUE(editar::etiquetas::limpiar_pagina(documento.get(), 0));
  pdf_write_options opciones = pdf_default_write_options;
  pruebas::escribir(tmp / "limpio.pdf", guardado::escribir(documento.get(), opciones));
  const auto qdf = pruebas::ejecutar("qpdf --qdf --object-streams=disable " +
                                     pruebas::citar((tmp / "limpio.pdf").string()) + " -");
  ASSERT_EQ(qdf.estado, 0) << qdf.texto;
  EXPECT_EQ(qdf.texto.find("/ActualText"), std::string::npos);
  EXPECT_EQ(qdf.texto.find("/Alt (Secreto)"), std::string::npos);
  EXPECT_EQ(qdf.texto.find("/E (Secreto)"), std::string::npos);
  EXPECT_NE(qdf.texto.find("/Alt (Raiz)"), std::string::npos);
  EXPECT_NE(qdf.texto.find("/Lang (es)"), std::string::npos);
  EXPECT_NE(qdf.texto.find("/MCID 0"), std::string::npos);
  const auto texto = pruebas::ejecutar("pdftotext " + pruebas::citar((tmp / "limpio.pdf").string()) + " -");
  EXPECT_NE(texto.texto.find("Secreto"), std::string::npos);
}

}  // namespace

namespace {

using pruebas::citar;
using types::RectPt;

// A tagged page of four spans, two far from where the cover goes and two
// under it: inline ActualTexts (a flag, which the glyphs "XX" stand for, and
// a word), property lists named among the resources, and structure elements
// with Alt and E under a Figure whose Alt covers the two under the cover.
// One span reaches from far away to under the cover.
std::vector<std::uint8_t> pagina_etiquetada() {
  pruebas::ArmadoPdf pdf;
  const int catalogo = pdf.reservar();
  const int paginas = pdf.reservar();
  const int pagina = pdf.reservar();
  const int raiz = pdf.reservar();
  const int figura = pdf.reservar();
  const int documento = pdf.reservar();
  // Display y = 842 - y: the far spans at 142 and the covered ones at 442.
  const std::string contenido =
      "BT /F1 14 Tf 72 700 Td /Span <</ActualText <FEFFD83CDDEAD83CDDF8> /MCID 0>> BDC (XX) Tj EMC ET\n"
      "BT /F1 14 Tf 300 700 Td /Span /Lejos BDC (Farland) Tj EMC ET\n"
      "BT /F1 14 Tf 72 400 Td /Span <</ActualText (Hidden) /MCID 1>> BDC (Coverme) Tj EMC ET\n"
      "BT /F1 14 Tf 300 400 Td /Span /Cerca BDC (Nearby) Tj EMC ET\n"
      "/P <</ActualText (Bridge) /MCID 2>> BDC BT /F1 14 Tf 72 600 Td (Upper) Tj ET "
      "BT /F1 14 Tf 160 400 Td (Lower) Tj ET EMC\n";
  const int flujo = pdf.flujo("", contenido);
  const int e0 = pdf.agregar(
      fmt::format("<< /Type /StructElem /S /Span /P {} 0 R /Pg {} 0 R /K 0 /Alt (AltLejos) /E (ELejos) >>",
                  documento, pagina));
  const int e1 = pdf.agregar(fmt::format(
      "<< /Type /StructElem /S /Span /P {} 0 R /Pg {} 0 R /K 1 /Alt (AltCerca) >>", figura, pagina));
  const int e2 = pdf.agregar(
      fmt::format("<< /Type /StructElem /S /P /P {} 0 R /Pg {} 0 R /K 2 /E (EPuente) >>", documento, pagina));
  pdf.poner(figura, fmt::format("<< /Type /StructElem /S /Figure /P {} 0 R /K [{} 0 R] /Alt (AltFigura) >>",
                                documento, e1));
  pdf.poner(documento, fmt::format("<< /Type /StructElem /S /Document /P {} 0 R /K [{} 0 R {} 0 R {} 0 R] >>",
                                   raiz, e0, figura, e2));
  pdf.poner(raiz, fmt::format("<< /Type /StructTreeRoot /K {} 0 R /ParentTree << /Nums [0 [{} 0 R {} 0 R "
                              "{} 0 R]] >> >>",
                              documento, e0, e1, e2));
  pdf.poner(
      pagina,
      fmt::format("<< /Type /Page /Parent {} 0 R /MediaBox [0 0 612 842] /Contents {} 0 R /StructParents 0 "
                  "/Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> "
                  "/Properties << /Lejos << /ActualText (PropLejos) >> /Cerca << /ActualText (PropCerca) "
                  ">> >> >> >>",
                  paginas, flujo));
  pdf.poner(paginas, fmt::format("<< /Type /Pages /Kids [{} 0 R] /Count 1 >>", pagina));
  pdf.poner(catalogo,
            fmt::format("<< /Type /Catalog /Pages {} 0 R /StructTreeRoot {} 0 R /MarkInfo << /Marked "
                        "true >> >>",
                        paginas, raiz));
  return pdf.bytes(catalogo);
}

class EtiquetasBajoTapa : public pruebas::ConEdicion {};

// A removing cover over the lower line takes the alternate texts of what it
// covers (the spans drawn there, the one that reaches there from above, the
// property list named there, their structure elements and the Figure over
// them) and of nothing else: the flag far away still reads as a flag, in
// poppler as in MuPDF's redaction, and every word outside reads where it did.
TEST_F(EtiquetasBajoTapa, SoloPierdenSuTextoLasMarcasQueTapa) {
  const auto original = tmp / "etiquetada.pdf";
  pruebas::escribir(original, pagina_etiquetada());
  const RectPt tapa{60, 425, 420, 450};
  types::Ediciones e;
  e.tapas.push_back({0, tapa, {0, 0, 0}, true});
  editar_bien(abrir_ruta(original), e);
  const auto texto = pruebas::ejecutar("pdftotext -enc UTF-8 " + citar(destino.string()) + " -").texto;
  const struct {
    const char* que;
    bool queda;
  } leidos[] = {{"\xF0\x9F\x87\xAA\xF0\x9F\x87\xB8", true},
                {"Farland", true},
                {"Hidden", false},
                {"Coverme", false},
                {"PropCerca", false},
                {"Nearby", false},
                {"Bridge", false},
                {"Lower", false}};
  const auto referencia = tmp / "mupdf.pdf";
  pruebas::desde_fuera::redaccion_de_mupdf(original, {tapa}, referencia);
  const auto suyo = pruebas::ejecutar("pdftotext -enc UTF-8 " + citar(referencia.string()) + " -").texto;
  std::printf("%-12s %8s %8s %8s\n", "texto", "debe", "nuestro", "MuPDF");
  for (const auto& l : leidos) {
    const bool queda = texto.find(l.que) != std::string::npos;
    EXPECT_EQ(queda, l.queda) << l.que << "\n" << texto;
    std::printf("%-12s %8s %8s %8s\n", l.que, l.queda ? "queda" : "se va", queda ? "queda" : "se va",
                suyo.find(l.que) != std::string::npos ? "queda" : "se va");
  }
  const auto qdf = pruebas::ejecutar("qpdf --qdf --object-streams=disable " + citar(destino.string()) + " -");
  ASSERT_EQ(qdf.estado, 0) << qdf.texto;
  for (const char* queda : {"/Alt (AltLejos)", "/E (ELejos)", "/ActualText (PropLejos)"})
    EXPECT_NE(qdf.texto.find(queda), std::string::npos) << queda;
  for (const char* va : {"AltCerca", "AltFigura", "EPuente", "PropCerca", "(Hidden)", "(Bridge)"})
    EXPECT_EQ(qdf.texto.find(va), std::string::npos) << va;
  // Words outside the cover, as poppler reads them, are where they were.
  const auto fuera = [&](const pruebas::fs::path& pdf) {
    std::set<std::string> salida;
    for (const auto& p : pruebas::desde_fuera::palabras(pdf))
      if (!pruebas::desde_fuera::se_cruzan(p.caja, tapa))
        salida.insert(fmt::format("{} {:.1f} {:.1f}", p.texto, p.caja.x0, p.caja.y0));
    return salida;
  };
  EXPECT_EQ(fuera(destino), fuera(original));
}

}  // namespace
