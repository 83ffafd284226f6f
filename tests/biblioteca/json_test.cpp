/*
 * a_json writes a record as compact JSON with fields in the order id, nombre, tipo, ancho, alto,
 * escaping quotes, backslashes and newlines and leaving UTF-8 letters as they are. A list becomes
 * an array of these records joined by commas, and an empty list becomes "[]".
 */
#include <gtest/gtest.h>

#include <vector>

#include "qel_pdf/biblioteca.hpp"

namespace {

using qel_pdf::firmas::a_json;
using qel_pdf::firmas::FirmaGuardada;

TEST(FirmaGuardadaJson, CompactoEnElOrdenDeLosCampos) {
  const FirmaGuardada f{"00ff", "Ana \"A\"\\\n", "dibujada", 1, 4294967295u};
  EXPECT_EQ(a_json(f),
            R"({"id":"00ff","nombre":"Ana \"A\"\\\n","tipo":"dibujada","ancho":1,"alto":4294967295})");

  const std::vector<FirmaGuardada> lista{f, {"1", "Ñu", "imagen", 0, 0}};
  EXPECT_EQ(a_json(lista),
            "[" + a_json(f) + R"(,{"id":"1","nombre":"Ñu","tipo":"imagen","ancho":0,"alto":0}])");
  EXPECT_EQ(a_json(std::vector<FirmaGuardada>{}), "[]");
}

}  // namespace
