// The alternate texts of a tagged page: the content lexer as a table of
// bytes, and a whole page whose structure tree loops, checked with qpdf.
#include "editar/etiquetas.hpp"

#include <gtest/gtest.h>

#include "comun.hpp"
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
