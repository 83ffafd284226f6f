// Signing by hand through the command layer: placements read from the page,
// their images from the library, the stamped copy checked by qpdf, and the
// places to sign as the page receives them.
#include "comandos/firma_manual.hpp"

#include <gtest/gtest.h>

#include "ayuda.hpp"

namespace {

using json = nlohmann::json;
using pruebas::BackEnd;
using pruebas::fixture;
using qel_pdf_core::types::EstampaUi;

// Fixture bytes, used both to store images and to state what preparar_estampas must return.
std::vector<std::uint8_t> png(const char* nombre) { return pruebas::leer(fixture(nombre)); }

// The result holds the distinct images in the order their ids first appear, plus each placement
// with the index of its image in that list.
TEST(PrepararEstampas, CadaImagenSeLeeUnaVezEnElOrdenEnQueAparece) {
  pruebas::Carpeta tmp;
  qel_pdf::firmas::Biblioteca biblioteca(tmp / "firmas");
  const auto roja = biblioteca.guardar("roja", "imagen", png("firma_roja.png"), 40, 20).value().id;
  const auto azul = biblioteca.guardar("azul", "imagen", png("firma_azul.png"), 40, 20).value().id;

  // azul is placed first, so azul gets index 0 and roja index 1, even though roja was saved first.
  const auto r =
      qel_pdf::comandos::preparar_estampas(biblioteca, std::vector<EstampaUi>{{2, {10, 10, 60, 40}, azul, 90},
                                                                              {0, {1, 2, 3, 4}, roja, 0},
                                                                              {1, {5, 6, 7, 8}, azul, -45}});
  ASSERT_TRUE(r.has_value()) << r.error().mensaje();
  const auto& [imagenes, estampas] = *r;
  EXPECT_EQ(imagenes, (std::vector<std::vector<std::uint8_t>>{png("firma_azul.png"), png("firma_roja.png")}));
  ASSERT_EQ(estampas.size(), 3u);
  // Per placement: the image index (azul, roja, azul), then page and rotation passed through
  // unchanged, the negative angle included.
  const std::uint32_t indices[] = {0, 1, 0}, paginas[] = {2, 0, 1};
  const float giros[] = {90, 0, -45};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(estampas[i].imagen, indices[i]);
    EXPECT_EQ(estampas[i].pagina, paginas[i]);
    EXPECT_EQ(estampas[i].rotacion, giros[i]);
  }
  // The rectangle is copied exactly as given.
  EXPECT_EQ(estampas[1].rect, (qel_pdf_core::types::RectPt{1, 2, 3, 4}));

  // Nothing to read, nothing read: a library whose folder does not exist.
  qel_pdf::firmas::Biblioteca vacia(tmp / "no" / "existe");
  // An empty placement list succeeds even though the library's folder is missing, since no image
  // has to be read.
  const auto nada = qel_pdf::comandos::preparar_estampas(vacia, {});
  ASSERT_TRUE(nada.has_value());
  EXPECT_TRUE(nada->first.empty() && nada->second.empty());

  // Identifiers are compared byte for byte; one the library cannot read ends it.
  std::string mayusculas = roja;
  for (char& c : mayusculas) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Each bad id follows a valid placement: the real id in upper case, a well-formed but unknown
  // id, and a relative path. The whole call fails with NotFound instead of returning a partial
  // result.
  for (const std::string& id : {mayusculas, std::string("0123456789abcdef0123"), std::string("../x")}) {
    const auto falla = qel_pdf::comandos::preparar_estampas(
        biblioteca, std::vector<EstampaUi>{{0, {}, roja, 0}, {0, {}, id, 0}});
    ASSERT_FALSE(falla.has_value()) << id;
    EXPECT_EQ(falla.error().tipo(), qel_pdf_core::EngineError::Tipo::NotFound);
  }
}

// Runs through the command dispatcher: it imports an image, opens each fixture and signs it into a
// new file. The reply names the write mode: contenido for the base PDF and incremental for the one
// already signed. Placements come both as objects without rotation and as positional arrays [page,
// rect, id, rotation].
TEST(FirmaManual, FirmarEscribeUnaCopiaEstampada) {
  BackEnd b;
  pruebas::Carpeta tmp;
  const auto firma =
      b.ok("firmas_importar",
           {{"ruta", fixture("firma_roja.png").string()}, {"nombre", "R"}, {"quitarFondo", false}});
  const json estampas = json::array(
      {{{"pagina", 0}, {"rect", {{"x0", 60}, {"y0", 70}, {"x1", 160}, {"y1", 120}}}, {"firma", firma["id"]}},
       json::array({0, {200, 150, 260, 180}, firma["id"], 90})});
  const json textos =
      json::array({{{"pagina", 0}, {"x", 30}, {"y", 250}, {"tamano", 10}, {"texto", "1 de mayo"}}});
  const struct {
    const char* archivo;
    const char* modo;
  } casos[] = {{"estampar_base.pdf", "contenido"}, {"estampar_firmado.pdf", "incremental"}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.archivo);
    const auto id = b.ok("abrir_documento", {{"ruta", fixture(c.archivo).string()}})["id"];
    const auto destino = (tmp / (std::string("firmado-") + c.archivo)).string();
    const auto r =
        b.llamar("firmar", {{"id", id}, {"estampas", estampas}, {"textos", textos}, {"destino", destino}});
    ASSERT_TRUE(r && r->ok) << (r ? r->texto : "");
    EXPECT_EQ(r->texto, std::string("\"") + c.modo + "\"");
    // qpdf --check must exit with 0, so the stamped copy is a structurally sound PDF.
    const auto revision = pruebas::ejecutar("qpdf --check " + pruebas::citar(destino));
    EXPECT_EQ(revision.estado, 0) << revision.texto;
  }
}

// Every rejected call must leave the temporary folder empty, so nothing is written before all
// inputs check out.
TEST(FirmaManual, FirmarFallaSinEscribirNada) {
  BackEnd b;
  pruebas::Carpeta tmp;
  const auto firma =
      b.ok("firmas_importar",
           {{"ruta", fixture("firma_roja.png").string()}, {"nombre", "R"}, {"quitarFondo", false}});
  const auto id = b.ok("abrir_documento", {{"ruta", fixture("estampar_base.pdf").string()}})["id"];
  const auto destino = (tmp / "salida.pdf").string();
  // One placement for the given id and page, with the rect written as an array.
  const auto una = [&](const json& firma_id, std::uint32_t pagina) {
    return json::array({{{"pagina", pagina}, {"rect", {10, 10, 60, 40}}, {"firma", firma_id}}});
  };
  // The page case gets count 1 because the fixture has one page. Rows with an empty respuesta
  // expect an argument error and are checked by prefix only.
  const struct {
    const char* caso;
    json args;
    std::string respuesta;
  } casos[] = {
      {"una firma que la biblioteca no tiene",
       {{"id", id},
        {"estampas", una("0123456789abcdef0123", 0)},
        {"textos", json::array()},
        {"destino", destino}},
       R"j({"tipo":"NotFound"})j"},
      {"un documento que no está abierto",
       {{"id", 77}, {"estampas", una(firma["id"], 0)}, {"textos", json::array()}, {"destino", destino}},
       R"j({"tipo":"NoSuchDoc"})j"},
      {"una página que no existe",
       {{"id", id}, {"estampas", una(firma["id"], 1)}, {"textos", json::array()}, {"destino", destino}},
       R"j({"detalle":{"count":1,"page":1},"tipo":"PageOutOfRange"})j"},
      {"nada que estampar",
       {{"id", id}, {"estampas", json::array()}, {"textos", json::array()}, {"destino", destino}},
       R"j({"tipo":"SinPaginas"})j"},
      {"una estampa de cinco elementos",
       {{"id", id},
        {"estampas", json::array({json::array({0, {10, 10, 60, 40}, firma["id"], 0, 1})})},
        {"textos", json::array()},
        {"destino", destino}},
       ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caso);
    const auto r = b.llamar("firmar", c.args);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->ok);
    if (!c.respuesta.empty()) {
      EXPECT_EQ(r->texto, c.respuesta);
    } else {
      // rfind from position 0 only tests whether the text starts with the prefix.
      EXPECT_EQ(r->valor.get<std::string>().rfind("invalid args `estampas` for command `firmar`: ", 0), 0u)
          << r->texto;
    }
    // Checked after every row, so a file left by one case cannot hide behind a later one.
    EXPECT_TRUE(tmp.nombres().empty());
  }

  // estampas is absent here too, yet the error names the missing Biblioteca state. The state check
  // therefore comes before argument reading.
  BackEnd sin_biblioteca({}, false);
  const auto r = sin_biblioteca.llamar("firmar", {{"id", 1}});
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->ok);
  EXPECT_EQ(r->valor, "state not managed for command firmar: Biblioteca");
}

// lugares_firma lists places to sign on pages desde to hasta. The fixture holds two, the first a
// form field with its label, full field name and an object rect in points.
TEST(FirmaManual, LugaresDeFirmaComoLosRecibeLaPagina) {
  BackEnd b;
  const auto id = b.ok("abrir_documento", {{"ruta", fixture("lugares_campos.pdf").string()}})["id"];
  const auto lugares = b.ok("lugares_firma", {{"id", id}, {"desde", 0}, {"hasta", 10}});
  ASSERT_EQ(lugares.size(), 2u);
  EXPECT_EQ(lugares[0]["tipo"], "campo");
  EXPECT_EQ(lugares[0]["etiqueta"], "Cliente");
  EXPECT_EQ(lugares[0]["campo"], "Firmas.Cliente");
  EXPECT_EQ(lugares[0]["rect"], json({{"x0", 100.0}, {"y0", 192.0}, {"x1", 300.0}, {"y1", 242.0}}));
  // A range that starts past the last page gives an empty list, not an error.
  EXPECT_EQ(b.ok("lugares_firma", {{"id", id}, {"desde", 3}, {"hasta", 10}}), json::array());
  // A negative bound fails when read as an unsigned 32-bit value.
  EXPECT_EQ(b.llamar("lugares_firma", {{"id", id}, {"desde", -1}, {"hasta", 1}})->valor,
            "invalid args `desde` for command `lugares_firma`: invalid value: integer `-1`, expected u32");
}

}  // namespace
