#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "comun.hpp"
#include "fuente_original.hpp"
#include "fuentes.hpp"
#include "pdf_objetos.hpp"
#include "qel_pdf_core/limites.hpp"
#include "unicode.hpp"

namespace {

using namespace qel_pdf_core;
using fuente_original::Codificador;
using fuente_original::Entrada;
using fuente_original::Ficha;
using pruebas::DocumentoPdf;
using Tipo = Ficha::Tipo;

std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::vector<Entrada> entradas_de(std::string_view cmap) {
  return fuente_original::entradas(fuente_original::fichas(bytes(cmap)));
}

TEST(CMap, FichasDeCadaClase) {
  using namespace std::string_literals;
  const struct {
    std::string datos;
    std::vector<Ficha> fichas;
  } casos[] = {
      {"<0041> <00 4 2>", {{Tipo::Hex, "\x00\x41"s}, {Tipo::Hex, "\x00\x42"s}}},
      // An odd digit count is completed with 0; other bytes inside are ignored.
      {"<004> <4g1>", {{Tipo::Hex, "\x00\x40"s}, {Tipo::Hex, "A"}}},
      {"<< /Registry (Adobe) >> def", {{Tipo::Palabra, "/Registry"}, {Tipo::Palabra, "def"}}},
      {"[<01>]", {{Tipo::AbreArreglo, ""}, {Tipo::Hex, "\x01"}, {Tipo::CierraArreglo, ""}}},
      {"abc/def{x}y",
       {{Tipo::Palabra, "abc"}, {Tipo::Palabra, "/def"}, {Tipo::Palabra, "{x"}, {Tipo::Palabra, "}y"}}},
      {"> ) x", {{Tipo::Palabra, ">"}, {Tipo::Palabra, ")"}, {Tipo::Palabra, "x"}}},
      {"a\0b"s, {{Tipo::Palabra, "a\0b"s}}},
      {"% comentario <01>\rfin", {{Tipo::Palabra, "fin"}}},
      {"(a (b) \\) c) d", {{Tipo::Palabra, "d"}}},
      {"(sin cerrar <01>", {}},
      {"<01", {{Tipo::Hex, "\x01"}}},
      {"<>", {{Tipo::Hex, ""}}},
      {"\t\n\f\r ", {}},
      {"", {}},
  };
  for (const auto& c : casos) EXPECT_EQ(fuente_original::fichas(bytes(c.datos)), c.fichas) << c.datos;
}

TEST(CMap, SeccionesBfcharYBfrange) {
  const struct {
    const char* cmap;
    std::vector<Entrada> entradas;
  } casos[] = {
      {"1 beginbfchar <0041> <0042> endbfchar", {{2, 0x41, U'B'}}},
      {"beginbfchar <01> <0041> <02> <00E9> endbfchar", {{1, 1, U'A'}, {1, 2, U'é'}}},
      // A ligature maps two characters: nothing.
      {"beginbfchar <01> <00660069> <02> <0041> endbfchar", {{1, 2, U'A'}}},
      {"beginbfchar <01> <D83DDE00> <02> <D83D> <03> <DE00> <04> <> endbfchar", {{1, 1, U'\U0001F600'}}},
      {"beginbfchar <01> <004> endbfchar", {{1, 1, U'@'}}},
      {"beginbfchar <0102030405> <0041> <> <0042> endbfchar", {{5, 0x01020304, U'A'}, {0, 0, U'B'}}},
      {"beginbfrange <0003> <0005> <0041> endbfrange", {{2, 3, U'A'}, {2, 4, U'B'}, {2, 5, U'C'}}},
      {"beginbfrange <0003> <0005> [<0041> <0042>] endbfrange", {{2, 3, U'A'}, {2, 4, U'B'}}},
      {"beginbfrange <03> <04> [<0041> <0042> <0043>] endbfrange", {{1, 3, U'A'}, {1, 4, U'B'}}},
      {"beginbfrange <03> <05> [<0041> <00660069> <0043>] endbfrange", {{1, 3, U'A'}, {1, 5, U'C'}}},
      // A range running backwards is skipped, and the section goes on.
      {"beginbfrange <05> <03> [<0041>] <05> <03> <0041> <06> <06> <0044> endbfrange", {{1, 6, U'D'}}},
      // Only the last two bytes of a destination count up, wrapping.
      {"beginbfrange <00> <01> <FFFF> endbfrange", {{1, 0, U'\uFFFF'}, {1, 1, U'\0'}}},
      {"beginbfrange <00> <01> <0041FFFF> endbfrange", {}},
      {"beginbfrange <01> <02> palabra <03> <03> <0041> endbfrange", {}},
      {"beginbfrange <01> <01> <0041> <02> endbfrange", {{1, 1, U'A'}}},
      // Strings, comments and names that spell the operators start nothing.
      {"(beginbfchar <01> <0041>) % beginbfchar <02> <0042>\n /beginbfchar <03> <0043>", {}},
      {"beginbfchar % nota\n<01> <0041> endbfchar", {{1, 1, U'A'}}},
      {"beginbfchar [<01> <0041>]", {}},
      {"beginbfchar <01> endbfchar ((((", {}},
  };
  for (const auto& c : casos) EXPECT_EQ(entradas_de(c.cmap), c.entradas) << c.cmap;
}

TEST(CMap, UnRangoEnormeSeCortaEnSesentaYCincoMilCodigos) {
  const auto e = entradas_de("beginbfrange <00000000> <FFFFFFFF> <0041> endbfrange");
  // 65,536 codes, less the 2,048 whose destination lands on a surrogate.
  ASSERT_EQ(e.size(), 65536u - 2048u);
  EXPECT_EQ(e.back().codigo, 65535u);
  // A crafted list of such ranges stops at the bound instead of taking memory.
  std::string muchos = "beginbfrange";
  for (int i = 0; i < 40; ++i) muchos += " <00000000> <FFFFFFFF> <0041>";
  EXPECT_EQ(entradas_de(muchos).size(), limites::kEntradasDeCMap);
}

TEST(SinPrefijo, SoloSeisMayusculasYMas) {
  const struct {
    const char* nombre;
    const char* esperado;
  } casos[] = {{"ABCDEF+Garamond", "Garamond"},
               {"abcdef+Garamond", "abcdef+Garamond"},
               {"ABCDE+Garamond", "ABCDE+Garamond"},
               {"ABCDEF+", "ABCDEF+"},
               {"ABCDEF+X", "X"},
               {"ABCDEFGaramond", "ABCDEFGaramond"},
               {"", ""},
               {"ABCD1F+Garamond", "ABCD1F+Garamond"}};
  for (const auto& c : casos) EXPECT_EQ(fuente_original::sin_prefijo(c.nombre), c.esperado) << c.nombre;
}

TEST(LeerW, RangosArreglosYLimites) {
  const struct {
    const char* w;
    std::map<std::uint32_t, float> anchos;
  } casos[] = {
      {"[1 [500 600] 10 12 300]", {{1, 500}, {2, 600}, {10, 300}, {11, 300}, {12, 300}}},
      {"[-5 [100]]", {{0, 100}}},
      {"[1.7 [100]]", {{1, 100}}},
      {"[1 2]", {}},
      {"[1]", {}},
      {"[1 (x) 3]", {}},
      {"[10 5 300]", {}},
      {"[3 [1 (x) 2]]", {{3, 1}, {5, 2}}},
      {"[1 [100] 1 [200]]", {{1, 200}}},
      {"[1 [100] /Nombre 2 [200]]", {{1, 100}}},
      // MuPDF reads numbers in 32 bits; codes past them still count on.
      {"[2147483647 [1 2]]", {{2147483647u, 1}, {2147483648u, 2}}},
      {"[2147483647 2147483648.0 7]", {}},
      {"[1e30 [1]]", {}},
      {"[]", {}},
  };
  for (const auto& c : casos) {
    const auto w = pruebas::objeto(c.w);
    const auto leidos = fuente_original::leer_w(w.get());
    const std::map<std::uint32_t, float> ordenados(leidos.begin(), leidos.end());
    EXPECT_EQ(ordenados, c.anchos) << c.w;
  }
  // A range covers at most 65,537 codes; an array at most 65,536 widths.
  EXPECT_EQ(fuente_original::leer_w(pruebas::objeto("[0 100000 7]").get()).size(), 65537u);
  std::string largo = "[0 [";
  for (int i = 0; i < 70000; ++i) largo += "1 ";
  EXPECT_EQ(fuente_original::leer_w(pruebas::objeto(largo + "]]").get()).size(), 65536u);
}

TEST(Codificador, DisponiblesAnchoCodigosYEspacio) {
  const auto simple = Codificador::simple({{97, 500}}, {{U'a', 97}, {U'b', 98}}, 250);
  EXPECT_EQ(simple.disponibles(), " ab");
  EXPECT_FLOAT_EQ(simple.ancho("ab", 10), 7.5f);
  EXPECT_FLOAT_EQ(simple.ancho("aXb", 10), 7.5f);
  EXPECT_EQ(simple.codigos("aXb"), std::nullopt);
  EXPECT_EQ(simple.codigos(""), std::vector<std::uint8_t>{});
  EXPECT_EQ(simple.codigos("ba"), (std::vector<std::uint8_t>{98, 97}));
  EXPECT_EQ(simple.espacio(), std::nullopt);

  const auto compuesta = Codificador::compuesta({}, {{U' ', 0x0103}, {U'ñ', 0x1234}}, 1000);
  EXPECT_EQ(compuesta.disponibles(), " ñ");
  EXPECT_EQ(compuesta.codigos("ñ ñ"), (std::vector<std::uint8_t>{0x12, 0x34, 0x01, 0x03, 0x12, 0x34}));
  EXPECT_EQ(compuesta.espacio(), 1000.0f);
  EXPECT_FLOAT_EQ(compuesta.ancho("ññ", 12), 24);
}

// Type0 Identity-H, written by MuPDF itself: the codes must be the ones the
// page's own content uses for the same text, and the widths its W array's.
TEST(Codificador, Type0IdentityHComoLoEscribeMuPDF) {
  DocumentoPdf doc("fuentes_cid.pdf");
  const auto cod = Codificador::desde_objeto(doc.fuente(0, "F1"));
  ASSERT_TRUE(cod.has_value());
  EXPECT_EQ(cod->clase(), Codificador::Clase::Compuesta);
  const auto codigos = cod->codigos("AB Hola");
  ASSERT_TRUE(codigos.has_value());
  std::string hex;
  for (std::uint8_t b : *codigos) hex += fmt::format("{:02x}", b);
  const auto contenido =
      pruebas::ejecutar("mutool show -b " + pruebas::citar(pruebas::fixture("fuentes_cid.pdf")) +
                        " trailer/Root/Pages/Kids/1/Contents");
  EXPECT_NE(contenido.texto.find("<" + hex + ">"), std::string::npos) << contenido.texto;
  EXPECT_EQ(cod->codigos("AB")->size(), 4u);
  // Helvetica's A and B are 667 and 667 thousandths wide, its space 278.
  EXPECT_FLOAT_EQ(cod->ancho("AB", 10), 13.34f);
  EXPECT_EQ(cod->espacio(), 278.0f);
}

// A subset TrueType with a prefix and ToUnicode, as cairo writes one: only the
// characters the subset holds can be written, plus the space.
TEST(Codificador, SubconjuntoTrueTypeDeCairo) {
  const std::string archivo = pruebas::citar(pruebas::fixture("fuentes_cairo.pdf"));
  // What the subset can draw, as poppler reads the page: its characters and a space.
  const auto texto = pruebas::ejecutar("pdftotext " + archivo + " -");
  ASSERT_NE(texto.texto.find("Hola mundo, qué tal"), std::string::npos) << texto.texto;
  std::set<char32_t> usados{U' '};
  for (char32_t c : unicode::caracteres(texto.texto))
    if (!unicode::es_blanco(c)) usados.insert(c);
  std::string esperado;
  for (char32_t c : usados) unicode::agregar(esperado, c);
  const auto pdffonts = pruebas::ejecutar("pdffonts " + archivo);
  const auto pos = pdffonts.texto.find("+NotoSans-Regular");
  ASSERT_NE(pos, std::string::npos) << pdffonts.texto;
  const std::string base = pdffonts.texto.substr(pos - 6, 6 + 17);

  DocumentoPdf doc("fuentes_cairo.pdf");
  auto hallada = fuente_original::buscar(doc.pagina(0), base);
  ASSERT_TRUE(hallada.has_value());
  EXPECT_EQ(hallada->nombre, base);
  EXPECT_EQ(fuente_original::sin_prefijo(hallada->nombre), "NotoSans-Regular");
  const auto cod = Codificador::desde_objeto(hallada->fuente.get());
  ASSERT_TRUE(cod.has_value());
  EXPECT_EQ(cod->clase(), Codificador::Clase::Simple);
  EXPECT_EQ(cod->disponibles(), esperado);
  EXPECT_EQ(cod->codigos("té"), (std::vector<std::uint8_t>{'t', 0xE9}));
  EXPECT_EQ(cod->codigos("x"), std::nullopt);
}

// What the dictionaries say, before the font's program is looked at.
TEST(Codificador, DiccionariosQueSeAceptanYQueNo) {
  DocumentoPdf doc("fuentes_raras.pdf");
  std::string ascii;
  for (char c = 0x20; c < 0x7F; ++c)
    if (c != 'Q') ascii += c;
  const struct {
    const char* recurso;
    std::optional<std::string> disponibles;
  } casos[] = {
      {"Dif", std::nullopt},  {"DifTU", " AB"},      {"Sym", std::nullopt},
      {"CeroQ", ascii},       {"IdV", std::nullopt}, {"IdHSinTU", std::nullopt},
      {"Rota", std::nullopt}, {"T3", std::nullopt},  {"SinSubtipo", std::nullopt},
  };
  for (const auto& c : casos) {
    const auto cod = Codificador::del_diccionario(doc.fuente(0, c.recurso));
    EXPECT_EQ(cod ? std::optional(cod->disponibles()) : std::nullopt, c.disponibles) << c.recurso;
  }
  // FirstChar at the top of the signed range: no code wraps to a WinAnsi
  // byte, so every character falls back to the missing width.
  const auto enorme = Codificador::del_diccionario(doc.fuente(0, "Enorme"));
  ASSERT_TRUE(enorme.has_value());
  EXPECT_EQ(enorme->anchos().size(), 10u);
  EXPECT_FLOAT_EQ(enorme->ancho("AB", 1000), 642);
}

// What the font can write needs its program: a font that carries none is
// drawn by whatever a reader has at hand, and a program MuPDF cannot load
// draws nothing; a standard font needs none, and without Widths its own
// metrics give the widths.
TEST(Codificador, SinProgramaSoloLasEstandar) {
  DocumentoPdf doc("fuentes_raras.pdf");
  for (const char* sin_programa : {"DifTU", "CeroQ", "Enorme"})
    EXPECT_FALSE(Codificador::desde_objeto(doc.fuente(0, sin_programa)).has_value()) << sin_programa;
  const auto helv = Codificador::desde_objeto(doc.fuente(0, "Helv"));
  ASSERT_TRUE(helv.has_value());
  EXPECT_EQ(helv->mapa().size(), 218u);
  EXPECT_FLOAT_EQ(helv->ancho("Hello", 12), 27.336f);
}

TEST(Buscar, PorNombreEnRecursosYFormasAnidadas) {
  DocumentoPdf doc("fuentes_raras.pdf");
  const struct {
    const char* buscado;
    const char* hallado;  // nullptr: none
  } casos[] = {
      {"Helvetica", "Helvetica"},
      {"HondaTres", "HondaTres"},
      {"HondaCuatro", nullptr},
      {"UnaFuenteDeNombreMuyLargoQueMuP", "UnaFuenteDeNombreMuyLargoQueMuPDFCortaEn"},
      // Thirty bytes are not enough to stand for a longer name.
      {"UnaFuenteDeNombreMuyLargoQueMu", nullptr},
      {"FuenteConUnNombreQueSeCortaEnL\xC3", "FuenteConUnNombreQueSeCortaEnLñaEne"},
      {"Recortada", nullptr},
      {"ABCDEF+Recortada", "ABCDEF+Recortada"},
      {"Vertical", "Vertical"},
      {"", nullptr},
  };
  for (const auto& c : casos) {
    const auto h = fuente_original::buscar(doc.pagina(0), c.buscado);
    EXPECT_EQ(h ? std::optional(h->nombre) : std::nullopt,
              c.hallado ? std::optional<std::string>(c.hallado) : std::nullopt)
        << c.buscado;
  }
  // 256³ paths through shared Forms lead nowhere, and the walk ends.
  EXPECT_FALSE(fuente_original::buscar(doc.pagina(1), "Nadie").has_value());
}

TEST(Buscar, NombreYNumeroDeUnDiccionario) {
  const auto dic = pruebas::objeto("<< /A /Nombre /B () /C 12.5 /D /N#C3 /E 3 /F / >>");
  EXPECT_EQ(fuente_original::nombre(dic.get(), PDF_NAME(A)), "Nombre");
  EXPECT_EQ(fuente_original::nombre(dic.get(), PDF_NAME(B)), std::nullopt);
  EXPECT_EQ(fuente_original::nombre(dic.get(), PDF_NAME(D)), "N\uFFFD");
  EXPECT_EQ(fuente_original::nombre(dic.get(), PDF_NAME(F)), std::nullopt);
  EXPECT_EQ(fuente_original::nombre(dic.get(), PDF_NAME(Root)), std::nullopt);
  EXPECT_EQ(fuente_original::numero(dic.get(), PDF_NAME(C)), 12.5f);
  EXPECT_EQ(fuente_original::numero(dic.get(), PDF_NAME(E)), 3.0f);
  EXPECT_EQ(fuente_original::numero(dic.get(), PDF_NAME(A)), std::nullopt);
  EXPECT_EQ(fuente_original::numero(nullptr, PDF_NAME(A)), std::nullopt);
}

}  // namespace
