#include <gtest/gtest.h>

#include "ayuda.hpp"

namespace {

namespace fs = std::filesystem;
using ayuda::bytes;
using ayuda::ids;
using ayuda::Instalacion;
using ayuda::tipo_de;
using qel_pdf::firmas::FirmaGuardada;
using qel_pdf_core::EngineError;

const std::string kBuenaA = R"(["aa","A","imagen",1,1])";
const std::string kBuenaC = R"({"id":"cc","nombre":"C","tipo":"imagen","ancho":1,"alto":1})";

// An index with one bad element between two good ones.
std::string entre_buenas(const std::string& mala) { return "[" + kBuenaA + "," + mala + "," + kBuenaC + "]"; }

// The copies of unreadable index files kept beside the library, by content.
std::vector<std::string> apartados(const Instalacion& i) {
  std::vector<std::string> salida;
  for (const auto& n : i.nombres()) {
    if (n.starts_with("biblioteca.json.dañado-")) salida.push_back(pruebas::leer_texto(i.carpeta / n));
  }
  return salida;
}

struct Caso {
  const char* que;
  std::string texto;
  std::vector<std::string> quedan;
  bool se_aparta;
};

// Nothing the user had is lost when the index is damaged: good entries are
// kept through the next change, and a file that is not an index at all, or
// one with an entry that cannot be read, is kept aside before it is replaced.
TEST(Indice, UnIndiceDanadoNoPierdeNada) {
  const std::vector<std::string> ac{"aa", "cc"};
  const Caso casos[] = {
      {"empty file", "", {}, false},
      {"white space only", " \n\t", {}, false},
      {"not JSON", "no es json", {}, true},
      {"an object, not an array", kBuenaC, {}, true},
      {"text after the array", "[" + kBuenaA + "] x", {}, true},
      {"cut short", "[" + kBuenaA + ",", {}, true},
      {"ill-formed UTF-8", "[[\"aa\",\"A\xFF\",\"imagen\",1,1]]", {}, true},
      {"no alto", entre_buenas(R"({"id":"bb","nombre":"B","tipo":"imagen","ancho":1})"), ac, true},
      {"negative size", entre_buenas(R"(["bb","B","imagen",-1,1])"), ac, true},
      {"fractional size", entre_buenas(R"(["bb","B","imagen",1.5,1])"), ac, true},
      {"size above 32 bits", entre_buenas(R"(["bb","B","imagen",1,4294967296])"), ac, true},
      {"size as text", entre_buenas(R"(["bb","B","imagen","1",1])"), ac, true},
      {"name not text", entre_buenas(R"(["bb",null,"imagen",1,1])"), ac, true},
      {"four values", entre_buenas(R"(["bb","B","imagen",1])"), ac, true},
      {"six values", entre_buenas(R"(["bb","B","imagen",1,1,1])"), ac, true},
      {"a repeated key",
       entre_buenas(R"({"id":"bb","nombre":"B","tipo":"imagen","ancho":1,"alto":1,"alto":2})"), ac, true},
      {"a number", entre_buenas("5"), ac, true},
      {"not hexadecimal", entre_buenas(R"(["zz","Z","imagen",1,1])"), ac, true},
  };
  for (const auto& c : casos) {
    Instalacion i;
    i.preparar(c.texto, {"aa", "bb", "cc", "zz"});
    EXPECT_EQ(ids(i.biblioteca.listar()), c.quedan) << c.que;

    auto nueva = i.biblioteca.guardar("Nueva", "imagen", bytes("png"), 1, 1);
    ASSERT_TRUE(nueva) << c.que;
    auto esperadas = c.quedan;
    esperadas.push_back(nueva->id);
    EXPECT_EQ(ids(i.biblioteca.listar()), esperadas) << c.que;
    EXPECT_EQ(apartados(i), c.se_aparta ? std::vector{c.texto} : std::vector<std::string>{}) << c.que;
  }
}

TEST(Indice, FormasDeUnaEntrada) {
  Instalacion i;
  i.preparar(R"([["aa","Ana","dibujada",0,4294967295],)"
             R"({"alto":4,"otra":{"x":1,"x":2},"tipo":"imagen","ancho":3,"nombre":"Bea","id":"BB"}])",
             {"aa", "BB"});
  EXPECT_EQ(i.biblioteca.listar(), (std::vector<FirmaGuardada>{{"aa", "Ana", "dibujada", 0, 4294967295u},
                                                               {"BB", "Bea", "imagen", 3, 4}}));
}

// Each damaged file gets a copy of its own, and a change that writes nothing
// moves nothing.
TEST(Indice, CadaIndiceIlegibleSeApartaAparte) {
  Instalacion i;
  i.preparar("primero");
  EXPECT_EQ(tipo_de(i.biblioteca.renombrar("aa", "x")), EngineError::Tipo::NotFound);
  EXPECT_EQ(i.nombres(), std::vector<std::string>{"biblioteca.json"});

  ASSERT_TRUE(i.biblioteca.borrar("aa"));
  pruebas::escribir(i.indice(), "segundo");
  ASSERT_TRUE(i.biblioteca.borrar("aa"));
  auto copias = apartados(i);
  std::ranges::sort(copias);
  EXPECT_EQ(copias, (std::vector<std::string>{"primero", "segundo"}));
  EXPECT_EQ(pruebas::leer_texto(i.indice()), "[]");
}

// An index that exists but cannot be read may hold entries: no change may
// replace it, while a listing still shows what it can.
TEST(Indice, UnIndiceQueNoSePuedeLeerNoSeReemplaza) {
  Instalacion i;
  i.preparar("", {"aa"});
  fs::remove(i.indice());
  fs::create_directories(i.indice() / "dentro");
  const auto antes = i.nombres();

  EXPECT_TRUE(i.biblioteca.listar().empty());
  const EngineError::Tipo fallos[] = {
      tipo_de(i.biblioteca.guardar("x", "imagen", bytes("png"), 1, 1)),
      tipo_de(i.biblioteca.renombrar("aa", "x")),
      tipo_de(i.biblioteca.borrar("aa")),
  };
  for (auto t : fallos) EXPECT_EQ(t, EngineError::Tipo::Escritura);
  EXPECT_EQ(i.nombres(), antes);
  EXPECT_TRUE(fs::exists(i.indice() / "dentro"));
}

}  // namespace
