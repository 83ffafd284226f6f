// Composing and splitting as the page calls them: the written files are read
// back with pdftotext, and the parts' names follow the folder's contents.
#include <gtest/gtest.h>

#include "ayuda.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using pruebas::BackEnd;

// Runs pdftotext writing to standard output ("-") and splits on the form feed it emits after each
// page. All whitespace is dropped, so text reading "Pagina 3" compares as "Pagina3". A page is
// only pushed when its form feed is seen; text after the last one is discarded.
std::vector<std::string> textos(const fs::path& pdf) {
  const auto salida = pruebas::ejecutar("pdftotext -q " + pruebas::citar(pdf.string()) + " -");
  std::vector<std::string> paginas;
  std::string actual;
  for (char ch : salida.texto) {
    if (ch == '\f') {
      paginas.push_back(actual);
      actual.clear();
    } else if (!std::isspace(static_cast<unsigned char>(ch))) {
      actual += ch;
    }
  }
  return paginas;
}

// Page numbers are zero-based: page 2 of plano.pdf reads "Pagina3". Rotation defaults to 0.
json pagina(int doc, int page, int rotacion = 0) {
  return {{"doc", doc}, {"page", page}, {"rotacion", rotacion}};
}

TEST(Componer, EscribeLasPaginasEnSuOrdenOContestaElError) {
  BackEnd b;
  pruebas::Carpeta tmp;
  const auto id = b.ok("abrir_documento", {{"ruta", pruebas::fixture("plano.pdf").string()}})["id"];
  const auto destino = (tmp / "nuevo.pdf").string();
  // componer answers null on success and writes pages in list order, not source order: pages 2
  // then 0 give Pagina3, Pagina1. The 90-degree rotation does not change the extracted text.
  EXPECT_EQ(b.ok("componer", {{"paginas", {pagina(id, 2, 90), pagina(id, 0)}}, {"destino", destino}}),
            nullptr);
  EXPECT_EQ(textos(destino), (std::vector<std::string>{"Pagina3", "Pagina1"}));

  // All four calls run before the loop: an empty list, page 3 of a three-page document (valid
  // pages are 0 to 2), an id that was never opened, and a string instead of an array, refused
  // while the arguments are decoded.
  const std::pair<std::optional<pruebas::Respuesta>, std::string> casos[] = {
      {b.llamar("componer", {{"paginas", json::array()}, {"destino", destino}}),
       R"j({"tipo":"SinPaginas"})j"},
      {b.llamar("componer", {{"paginas", {pagina(id, 3)}}, {"destino", destino}}),
       R"j({"detalle":{"count":3,"page":3},"tipo":"PageOutOfRange"})j"},
      {b.llamar("componer", {{"paginas", {pagina(9, 0)}}, {"destino", destino}}),
       R"j({"tipo":"NoSuchDoc"})j"},
      {b.llamar("componer", {{"paginas", "todas"}, {"destino", destino}}),
       R"j("invalid args `paginas` for command `componer`: invalid type: string \"todas\", expected a sequence")j"},
  };
  for (const auto& [respuesta, esperado] : casos) {
    ASSERT_TRUE(respuesta);
    EXPECT_FALSE(respuesta->ok);
    EXPECT_EQ(respuesta->texto, esperado);
  }
  // None of the four failed calls touched the file written first.
  EXPECT_EQ(textos(destino), (std::vector<std::string>{"Pagina3", "Pagina1"})) << "a failure leaves the file";
}

TEST(Separar, CadaGrupoEnSuParteNumerada) {
  BackEnd b;
  pruebas::Carpeta tmp;
  const auto id = b.ok("abrir_documento", {{"ruta", pruebas::fixture("plano.pdf").string()}})["id"];
  // The trailing slash lets returned paths be compared as carpeta plus file name.
  const std::string carpeta = tmp.ruta().string() + "/";
  auto separar = [&](json grupos, const std::string& base) {
    return b.ok("separar", {{"grupos", std::move(grupos)}, {"carpeta", carpeta}, {"base", base}});
  };
  // No groups means no paths, no error and no files.
  EXPECT_EQ(separar(json::array(), "nada"), json({{"rutas", json::array()}, {"error", nullptr}}));
  EXPECT_EQ(separar({{pagina(id, 1)}}, "uno"),
            json({{"rutas", {carpeta + "uno-parte-1.pdf"}}, {"error", nullptr}}));
  EXPECT_EQ(textos(carpeta + "uno-parte-1.pdf"), (std::vector<std::string>{"Pagina2"}));

  json diez = json::array();
  // Ten one-page groups cycling through pages 0, 1, 2; the tenth, i = 9, is page 0, so Pagina1.
  for (int i = 0; i < 10; ++i) diez.push_back({pagina(id, i % 3)});
  const json primera = separar(diez, "diez");
  ASSERT_EQ(primera["rutas"].size(), 10u);
  // Part numbers are zero-padded to the width of the group count: ten groups give 01 to 10, while
  // one or two groups get no padding.
  EXPECT_EQ(primera["rutas"][0], carpeta + "diez-parte-01.pdf");
  EXPECT_EQ(primera["rutas"][9], carpeta + "diez-parte-10.pdf");
  EXPECT_EQ(textos(carpeta + "diez-parte-10.pdf"), (std::vector<std::string>{"Pagina1"}));

  // A second split with the same base never writes over the first; a folder
  // named like a part counts as taken.
  fs::create_directory(tmp / "dos-parte-1.pdf");
  pruebas::escribir(tmp / "dos-parte-2.pdf", std::string("ya estaba"));
  pruebas::escribir(tmp / "dos-parte-2 (2).pdf", std::string("también"));
  // dos-parte-1.pdf is a folder, so part 1 takes "(2)"; part 2 and its "(2)" both exist, so it
  // takes "(3)".
  const json segunda = separar({{pagina(id, 0), pagina(id, 1)}, {pagina(id, 2)}}, "dos");
  EXPECT_EQ(segunda, json({{"rutas", {carpeta + "dos-parte-1 (2).pdf", carpeta + "dos-parte-2 (3).pdf"}},
                           {"error", nullptr}}));
  EXPECT_EQ(pruebas::leer_texto(tmp / "dos-parte-2.pdf"), "ya estaba");
  EXPECT_EQ(textos(carpeta + "dos-parte-1 (2).pdf"), (std::vector<std::string>{"Pagina1", "Pagina2"}));
}

TEST(Separar, UnGrupoQueFallaDetieneLaSeparacionYLoEscritoQueda) {
  BackEnd b;
  pruebas::Carpeta tmp;
  const auto id = b.ok("abrir_documento", {{"ruta", pruebas::fixture("plano.pdf").string()}})["id"];
  // The third group is empty: parts 1 and 2 are written, the third fails with SinPaginas, and the
  // fourth is never attempted.
  const json grupos = {{pagina(id, 0)}, {pagina(id, 1)}, json::array(), {pagina(id, 2)}};
  const auto r =
      b.llamar("separar", {{"grupos", grupos}, {"carpeta", tmp.ruta().string()}, {"base", "informe"}});
  // The call itself succeeds; the failure is reported inside the answer together with the paths
  // written so far.
  ASSERT_TRUE(r && r->ok);
  const std::string carpeta = tmp.ruta().string();
  // This carpeta has no trailing slash, yet the returned paths still join folder and name with
  // "/".
  EXPECT_EQ(r->texto, "{\"rutas\":[\"" + carpeta + "/informe-parte-1.pdf\",\"" + carpeta +
                          "/informe-parte-2.pdf\"],\"error\":{\"tipo\":\"SinPaginas\"}}");
  EXPECT_EQ(tmp.nombres(), (std::vector<std::string>{"informe-parte-1.pdf", "informe-parte-2.pdf"}));

  // A folder that does not exist gives no paths and an Escritura error, still inside a successful
  // answer.
  const auto sin_carpeta =
      b.ok("separar", {{"grupos", {{pagina(id, 0)}}}, {"carpeta", carpeta + "/no"}, {"base", "x"}});
  EXPECT_EQ(sin_carpeta["rutas"], json::array());
  EXPECT_EQ(sin_carpeta["error"]["tipo"], "Escritura");
}

}  // namespace
