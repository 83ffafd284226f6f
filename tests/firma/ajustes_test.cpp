/*
 * Tests the signing-settings store. `firma_guardar_ajustes` validates and normalises an
 * `AjustesFirma`, then writes it as indented JSON to `Ajustes::archivo()` by way of a temporary
 * file. `Ajustes::leer` falls back to the defaults on any file it will not accept. `leer_json`
 * parses the page's argument, given as an object or a positional array, and returns nothing
 * instead of defaults. Each test works in a fresh `Carpeta`.
 */
#include "qel_pdf_firma/ajustes.hpp"

#include <gtest/gtest.h>

#include "comun.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qel_pdf_firma::ajustes;
using pruebas::Carpeta;
using qel_pdf_firma::ErrorFirma;
using T = ErrorFirma::Tipo;

TEST(AjustesFirma, ElArchivoByteAByte) {
  Carpeta c;
  const Ajustes ajustes(c / "datos" / "QEL PDF");
  const auto guardados =
      firma_guardar_ajustes(ajustes, {" \t https://tsa.example/sello \u00a0", true, " /usr/lib/x.so"});
  ASSERT_TRUE(guardados) << guardados.error().mensaje();
  EXPECT_EQ(*guardados, (AjustesFirma{"https://tsa.example/sello", true, " /usr/lib/x.so"}));
  EXPECT_EQ(
      pruebas::leer_texto(ajustes.archivo()),
      "{\n  \"tsa\": \"https://tsa.example/sello\",\n  \"ltv\": true,\n  \"pkcs11\": \" /usr/lib/x.so\"\n}");
  // The file holds exactly what `serializar` makes of the returned value, so the saved file and
  // the serialiser cannot drift apart.
  EXPECT_EQ(pruebas::leer_texto(ajustes.archivo()), serializar(*guardados));
  // Nothing beside it: the temporary file took its place.
  EXPECT_EQ(std::distance(fs::directory_iterator(ajustes.archivo().parent_path()), fs::directory_iterator()),
            1);
  EXPECT_EQ(guardados->a_json().dump(),
            R"({"tsa":"https://tsa.example/sello","ltv":true,"pkcs11":" /usr/lib/x.so"})");
}

TEST(AjustesFirma, EscapesDeJson) {
  EXPECT_EQ(serializar({"", false, "a\"b\\c\nd\x01\x7f/ñ"}),
            "{\n  \"tsa\": \"\",\n  \"ltv\": false,\n  \"pkcs11\": \"a\\\"b\\\\c\\nd\\u0001\x7f/ñ\"\n}");
}

TEST(AjustesFirma, LecturaDelArchivo) {
  const AjustesFirma defecto;
  struct Caso {
    const char* que;
    std::string texto;
    AjustesFirma esperado;
  };
  // Unknown members are skipped even when repeated, but a repeated known member rejects the file.
  // An array is positional (tsa, ltv, pkcs11) and may be short but never longer than three. A
  // wrong type, trailing text, a byte-order mark or broken UTF-8 all give the defaults.
  const Caso casos[] = {
      {"solo ltv", R"({"ltv": true})", {"", true, ""}},
      {"los tres", R"({"tsa": "http://a", "ltv": false, "pkcs11": "/m.so"})", {"http://a", false, "/m.so"}},
      {"blancos alrededor", " \n\t{\"tsa\": \"x\"}\r\n ", {"x", false, ""}},
      {"un miembro desconocido se ignora", R"({"nuevo": [1, {"tsa": 2}], "tsa": "x"})", {"x", false, ""}},
      {"desconocido repetido", R"({"otro": 1, "otro": 2, "ltv": true})", {"", true, ""}},
      {"repetido dentro de otro", R"({"otro": {"tsa": 1, "tsa": 2}, "ltv": true})", {"", true, ""}},
      {"lista", R"(["x", true])", {"x", true, ""}},
      {"lista entera", R"(["x", true, "/m.so"])", {"x", true, "/m.so"}},
      {"lista vacía", "[]", defecto},
      {"ltv como texto", R"({"ltv": "true"})", defecto},
      {"tsa nula", R"({"tsa": null, "ltv": true})", defecto},
      {"miembro repetido", R"({"tsa": "a", "ltv": true, "tsa": "b"})", defecto},
      {"un carácter de más", R"({"ltv": true}x)", defecto},
      {"dos valores", R"({"ltv": true} {})", defecto},
      {"lista larga", R"(["x", true, "/m.so", 1])", defecto},
      {"lista con tipo erróneo", R"([true])", defecto},
      {"texto", R"("x")", defecto},
      {"vacío", "", defecto},
      {"marca de orden de bytes", "\xEF\xBB\xBF{\"ltv\": true}", defecto},
      {"UTF-8 roto", "{\"tsa\": \"\xFF\"}", defecto},
  };
  // A folder per case, so no case reads a file another one wrote.
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.que);
    Carpeta c;
    const Ajustes ajustes(c.ruta());
    pruebas::escribir(ajustes.archivo(), caso.texto);
    EXPECT_EQ(ajustes.leer(), caso.esperado);
  }
  Carpeta vacia;
  // With no file at all, the defaults come back.
  EXPECT_EQ(Ajustes(vacia.ruta()).leer(), defecto);
}

TEST(AjustesFirma, ElArgumentoDeLaPagina) {
  EXPECT_EQ(leer_json(nlohmann::json::array({""})), AjustesFirma{});
  EXPECT_EQ(leer_json(nlohmann::json::parse(R"({"ltv": true, "x": null})")), (AjustesFirma{"", true, ""}));
  // Unlike `leer`, a wrong type yields `nullopt` rather than the defaults, so the caller can tell
  // rejected input apart.
  EXPECT_EQ(leer_json(nlohmann::json::parse(R"({"pkcs11": 3})")), std::nullopt);
  EXPECT_EQ(leer_json(nullptr), std::nullopt);
}

TEST(AjustesFirma, GuardadosQueFallanNoTocanElArchivo) {
  Carpeta c;
  const Ajustes ajustes(c.ruta());
  ASSERT_TRUE(firma_guardar_ajustes(ajustes, {"http://", false, ""}));
  const std::string antes = pruebas::leer_texto(ajustes.archivo());
  struct Caso {
    std::string tsa;
    std::string detalle;
  };
  for (const Caso& caso :
       {Caso{" ftp://a ", "dirección no válida: ftp://a"}, Caso{"HTTP://a", "dirección no válida: HTTP://a"},
        Caso{"tsa.example", "dirección no válida: tsa.example"}}) {
    const auto r = firma_guardar_ajustes(ajustes, {caso.tsa, true, "x"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), ErrorFirma::red(caso.detalle));
  }
  // Rejected saves leave the earlier file byte for byte.
  EXPECT_EQ(pruebas::leer_texto(ajustes.archivo()), antes);

  // The data folder cannot be made under a file.
  pruebas::escribir(c / "archivo", std::string("x"));
  // The data folder would have to be created under a regular file, so the failure is reported as
  // `Interno`, with the OS error code at the end of its text.
  const auto sin_carpeta = firma_guardar_ajustes(Ajustes(c / "archivo" / "QEL PDF"), {});
  ASSERT_FALSE(sin_carpeta);
  EXPECT_EQ(sin_carpeta.error().tipo(), T::Interno);
  EXPECT_TRUE(sin_carpeta.error().texto().ends_with("(os error 20)")) << sin_carpeta.error().texto();

  // The file's place is taken by a folder: the write fails.
  Carpeta d;
  fs::create_directory(d / "ajustes-firma.json");
  const auto sin_escribir = firma_guardar_ajustes(Ajustes(d.ruta()), {});
  ASSERT_FALSE(sin_escribir);
  // A failed write is reported as `Motor`. The folder in the file's place survives and no
  // temporary file is left behind.
  EXPECT_EQ(sin_escribir.error().tipo(), T::Motor);
  EXPECT_TRUE(fs::is_directory(d / "ajustes-firma.json"));
  EXPECT_EQ(std::distance(fs::directory_iterator(d.ruta()), fs::directory_iterator()), 1);
}

}  // namespace
