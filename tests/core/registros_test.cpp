// The JSON text of the records sent to the page.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "qel_pdf_core/json.hpp"
#include "qel_pdf_core/types_json.hpp"

namespace {

using namespace qel_pdf_core::types;

// Each pair is a float and its exact expected text. Whole numbers keep a ".0" (612 gives "612.0").
// Negative zero keeps its sign. 0.1f prints as "0.1", not its longer binary expansion. NaN and
// infinity become JSON null.
TEST(Registros, FlotantesEnSuFormaMasCorta) {
  const std::pair<float, const char*> casos[] = {
      {0.1f, "0.1"},           {612.f, "612.0"},
      {10.5f, "10.5"},         {12.f, "12.0"},
      {-0.f, "-0.0"},          {595.276f, "595.276"},
      {std::nanf(""), "null"}, {std::numeric_limits<float>::infinity(), "null"},
  };
  for (const auto& [x, texto] : casos) {
    std::string s;
    qel_pdf_core::json::f32(s, x);
    EXPECT_EQ(s, texto);
  }
  // Very large and very small magnitudes may use an exponent; they must read back.
  for (float x : {1e20f, 3.5e-7f, std::numeric_limits<float>::max()}) {
    std::string s;
    qel_pdf_core::json::f32(s, x);
    EXPECT_EQ(std::stof(s), x) << s;
  }
}

TEST(Registros, CadaRegistroConSusMiembrosEnOrden) {
  DocInfo info;
  info.page_count = 1;
  info.pages = {{595.f, 842.f, 90}};
  info.path = "/tmp/a \"b\".pdf";
  info.cifrado = true;
  info.permite_anotar = false;
  // The expected text fixes member order as well as values. An unset title or docmdp prints null,
  // and the quotes inside the path come out escaped. The flags not set above show their defaults:
  // firmado, anotaciones and firmas_digitales are false, while permite_editar and permite_imprimir
  // are true.
  EXPECT_EQ(
      a_json(info).value(),
      R"j({"page_count":1,"pages":[{"width":595.0,"height":842.0,"rotacion":90}],"title":null,)j"
      R"j("path":"/tmp/a \"b\".pdf","firmado":false,"anotaciones":false,"cifrado":true,)j"
      R"j("firmas_digitales":false,"permite_editar":true,"permite_anotar":false,"permite_imprimir":true,)j"
      R"j("docmdp":null})j");
  info.title = "Título";
  info.docmdp = 2;
  EXPECT_NE(a_json(info).value().find(R"j("title":"Título")j"), std::string::npos);
  EXPECT_TRUE(a_json(info).value().ends_with(R"j("docmdp":2})j"));

  // A 0xFF byte cannot appear in valid UTF-8, so a_json returns this error instead of text.
  info.path = "/tmp/\xff.pdf";
  EXPECT_EQ(a_json(info).error(), "path contains invalid UTF-8 characters");

  EXPECT_EQ(a_json(OpenOutcome{7, true}), R"j({"id":7,"locked":true})j");
  EXPECT_EQ(a_json(std::vector<SearchHit>{{2, {{1.5f, 2, 3, 4}}}}),
            R"j([{"page":2,"rects":[{"x0":1.5,"y0":2.0,"x1":3.0,"y1":4.0}]}])j");
  // A missing page prints null and an empty child list prints [], at every depth of the nesting.
  EXPECT_EQ(a_json(OutlineItem{"Uno", std::nullopt, {{"Dos", 3, {}}}}),
            R"j({"title":"Uno","page":null,"children":[{"title":"Dos","page":3,"children":[]}]})j");
  // Enumerators print as lowercase names, e.g. TipoLugar::Linea as "linea".
  EXPECT_EQ(
      a_json(LugarFirma{0, {0, 0, 1, 1}, TipoLugar::Linea, "Firma:", std::nullopt}),
      R"j({"pagina":0,"rect":{"x0":0.0,"y0":0.0,"x1":1.0,"y1":1.0},"tipo":"linea","etiqueta":"Firma:","campo":null})j");
  EXPECT_EQ(a_json(ModoFirma::Incremental), R"j("incremental")j");
  EXPECT_EQ(
      a_json(ResultadoEdicion{ModoFirma::Contenido, 2, true, {{1, 3}}}),
      R"j({"modo":"contenido","sustituidas":2,"sin_letra":true,"fuera_de_caja":[{"pagina":1,"indice":3}]})j");
  EXPECT_EQ(a_json(Disposicion{{{"a b", 72, 100.5f, 0}}, true}),
            R"j({"lineas":[{"texto":"a b","x":72.0,"base":100.5,"justificada":0.0}],"fuera":true})j");
  EXPECT_EQ(a_json(std::vector<OutlineItem>{}), "[]");
}

TEST(Registros, BloqueDeTexto) {
  BloqueTexto b;
  b.pagina = 1;
  b.indice = 4;
  b.rect = {10, 20, 30, 40};
  b.lineas = {{{10, 20, 30, 30}, 28.5f, "Hola"}};
  b.texto = "Hola\tmundo";
  b.fuente = "Arial";
  b.familia = Familia::Helvetica;
  b.tamano = 12;
  b.color = {255, 0, 0};
  b.interlineado = 14.4f;
  b.alineacion = Alineacion::Justificada;
  b.disponibles = std::nullopt;
  EXPECT_EQ(
      a_json(b),
      R"j({"pagina":1,"indice":4,"rect":{"x0":10.0,"y0":20.0,"x1":30.0,"y1":40.0},)j"
      R"j("lineas":[{"rect":{"x0":10.0,"y0":20.0,"x1":30.0,"y1":30.0},"base":28.5,"texto":"Hola"}],)j"
      R"j("texto":"Hola\tmundo","fuente":"Arial","familia":"helvetica","negrita":false,"cursiva":false,)j"
      R"j("tamano":12.0,"color":[255,0,0],"interlineado":14.4,"alineacion":"justificada",)j"
      R"j("disponibles":null,"fondo":[255,255,255]})j");
}

// What is written reads back as the same record: one table drives both ways.
template <class T>
void ida_y_vuelta(const T& valor) {
  std::string texto;
  escribir(texto, valor);
  // The text is parsed by nlohmann::json, an independent parser, before lectura::leer turns it
  // back into T. ASSERT_TRUE stops the check before an empty result is dereferenced.
  const auto leido = qel_pdf_core::lectura::leer<T>(nlohmann::json::parse(texto));
  ASSERT_TRUE(leido.has_value()) << texto << "\n" << leido.error();
  EXPECT_EQ(*leido, valor) << texto;
}

TEST(Registros, LoEscritoSeLeeIgual) {
  DocInfo info;
  info.page_count = 2;
  // These values are hard to round-trip: 595.276f and 841.89f have no exact binary form, 1e20f may
  // be written with an exponent, and docmdp is negative.
  info.pages = {{595.276f, 841.89f, 270}, {0.1f, 1e20f, 0}};
  info.title = "Título \"citado\"";
  info.path = "/tmp/a.pdf";
  info.docmdp = -3;
  ida_y_vuelta(info);
  // 4'294'967'295 is the largest 32-bit unsigned value. The nested page must come back unchanged
  // through three levels of children.
  ida_y_vuelta(OutlineItem{"Uno", std::nullopt, {{"Dos", 3, {{"Tres", 4'294'967'295u, {}}}}}});
  ida_y_vuelta(LugarFirma{2, {0.5f, 1, 2, 3}, TipoLugar::Campo, "Firma:", "Firma1"});
  ida_y_vuelta(ResultadoEdicion{ModoFirma::Incremental, 7, false, {{0, 2}, {4, 1}}});
  BloqueTexto b;
  b.lineas = {{{1, 2, 3, 4}, 3.25f, "a\tb"}};
  b.familia = Familia::NotoSerif;
  b.alineacion = Alineacion::Centro;
  // BloqueDeTexto covered disponibles as null, so here it holds a string. The color reaches 255,
  // the top of the byte range.
  b.disponibles = "abc";
  b.color = {1, 2, 255};
  ida_y_vuelta(b);
}

}  // namespace

namespace {

TEST(Registros, LosTramosDeUnaFirmaPreparadaSonLosDelByteRange) {
  // "<0000>" is the /Contents slot: the ranges cover what lies before and after it.
  const std::string archivo = "%PDF-1.7 /Contents <0000> fin";
  qel_pdf_core::types::FirmaPreparada p;
  p.datos.assign(archivo.begin(), archivo.end());
  // In this 29-byte text, '<' is at index 19 and '>' at 24, so a = 19 and b = 25. The range
  // becomes {0, 19, 25, 4}, and the hex digits lie between 20 and 24.
  const std::uint64_t a = archivo.find('<'), b = archivo.find('>') + 1;
  p.rango = {0, a, b, archivo.size() - b};
  p.hex_inicio = a + 1;
  p.hex_fin = b - 1;
  const auto [antes, despues] = p.tramos();
  EXPECT_EQ(std::string(antes.begin(), antes.end()), "%PDF-1.7 /Contents ");
  EXPECT_EQ(std::string(despues.begin(), despues.end()), " fin");
  // The data pointer being equal shows that tramos returns views into p.datos.
  EXPECT_EQ(antes.data(), p.datos.data()) << "slices of the file, not copies";
}

}  // namespace
