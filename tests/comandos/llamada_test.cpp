// The arguments of a command as the page sends them, and the rejection text of
// each way they can be wrong.
#include "comandos/llamada.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "qel_pdf_core/types_json.hpp"

namespace {

namespace comandos = qel_pdf::comandos;
namespace l = qel_pdf_core::lectura;
using namespace qel_pdf_core::types;
using Json = l::Json;

// One row: a JSON text and what reading it must give. `comprobar` returns an
// empty text when the outcome is the expected one, else what went wrong.
struct Caso {
  // Text of the whole argument object, parsed before comprobar runs.
  std::string json;
  // Returns an empty string on the expected outcome, otherwise a description that EXPECT_EQ
  // prints.
  std::function<std::string(const Json&)> comprobar;
};

// Success needs a value equal to esperado; a failed read reports its own error text.
template <class T>
std::string comparar(const l::Leido<T>& leido, const T& esperado) {
  if (!leido) return "failed: " + leido.error();
  return *leido == esperado ? "" : "read a different value";
}

// The error text must match exactly, not just by prefix.
template <class T>
std::string comparar_fallo(const l::Leido<T>& leido, const std::string& esperado) {
  if (leido) return "read without failing, expected: " + esperado;
  return leido.error() == esperado ? "" : "failed with: " + leido.error() + "\n     expected: " + esperado;
}

// A command argument: the command, the key, the arguments and whether the
// call carried bytes.
template <class T>
Caso argumento_lee(std::string comando, std::string clave, std::string args, T esperado) {
  // Captures by value so the check can run after the builder returns. bytes is false: the call
  // carried a JSON value.
  return {std::move(args), [=](const Json& v) {
            return comparar(comandos::argumento<T>(comando, clave, v, false), esperado);
          }};
}

template <class T>
Caso argumento_falla(std::string comando, std::string clave, std::string args, std::string texto,
                     bool bytes = false) {
  // bytes set to true stands for a call whose payload came as raw bytes, so no keyed value can be
  // read.
  return {std::move(args), [=](const Json& v) {
            return comparar_fallo(comandos::argumento<T>(comando, clave, v, bytes), texto);
          }};
}

// Every rejection starts "invalid args `key` for command `name`: ", followed by the cause.
TEST(ArgumentosDeLaLlamada, ArgumentosDeLosComandos) {
  // 3.0 is refused for a u64 id even though it is whole. A misspelled key (ids, quitar_fondo) or
  // an array instead of an object counts as a missing key. 4294967295 fits u32 and -1 does not,
  // and 300 fails as u8. A text edit without estilo fails on that field. An optional reads as
  // empty when absent or null, still refuses a number, and fails even when absent if the payload
  // was bytes.
  const Caso casos[] = {
      argumento_lee<DocId>("info_documento", "id", R"({"id":3})", DocId{3}),
      argumento_falla<DocId>(
          "info_documento", "id", R"({"id":3.0})",
          "invalid args `id` for command `info_documento`: invalid type: floating point `3.0`, "
          "expected u64"),
      argumento_falla<DocId>(
          "info_documento", "id", R"({"id":[3]})",
          "invalid args `id` for command `info_documento`: invalid type: sequence, expected u64"),
      argumento_falla<DocId>("info_documento", "id", R"({"ids":3})",
                             "invalid args `id` for command `info_documento`: command info_documento missing "
                             "required key id"),
      argumento_falla<DocId>("info_documento", "id", "[3]",
                             "invalid args `id` for command `info_documento`: command info_documento missing "
                             "required key id"),
      argumento_falla<std::vector<std::uint8_t>>("firmas_guardar_dibujo", "png", "{}",
                                                 "invalid args `png` for command `firmas_guardar_dibujo`: "
                                                 "command firmas_guardar_dibujo expected a value "
                                                 "for key png but the IPC call used a bytes payload",
                                                 true),
      argumento_falla<std::vector<std::uint8_t>>("firmas_guardar_dibujo", "png", R"({"png":[1,300]})",
                                                 "invalid args `png` for command `firmas_guardar_dibujo`: "
                                                 "invalid value: integer `300`, expected u8"),
      argumento_lee<bool>("firmas_importar", "quitarFondo", R"({"quitarFondo":true})", true),
      argumento_falla<bool>(
          "firmas_importar", "quitarFondo", R"({"quitar_fondo":true})",
          "invalid args `quitarFondo` for command `firmas_importar`: command firmas_importar "
          "missing required key quitarFondo"),
      argumento_lee<std::string>("existe", "ruta", R"({"ruta":""})", std::string{}),
      argumento_lee<std::vector<std::string>>("archivos_existentes", "nombres",
                                              R"({"carpeta":"/","nombres":["a"]})",
                                              std::vector<std::string>{"a"}),
      argumento_lee<std::uint32_t>("bloques_texto", "pagina", R"({"pagina":4294967295})", 4294967295u),
      argumento_falla<std::uint32_t>(
          "bloques_texto", "pagina", R"({"pagina":-1})",
          "invalid args `pagina` for command `bloques_texto`: invalid value: integer "
          "`-1`, expected u32"),
      argumento_lee<Punto>("seleccion_texto", "a", R"({"a":[1,2]})", Punto{1, 2}),
      argumento_lee<RectPt>("color_fondo", "rect", R"({"rect":{"x0":0,"y0":0,"x1":1,"y1":1}})",
                            RectPt{0, 0, 1, 1}),
      argumento_lee<Ediciones>("editar", "ediciones", R"({"ediciones":{}})", Ediciones{}),
      argumento_falla<Ediciones>("editar", "ediciones",
                                 R"({"ediciones":{"textos":[{"pagina":0,"rect":[0,0,1,1],"texto":"a"}]}})",
                                 "invalid args `ediciones` for command `editar`: missing field `estilo`"),
      argumento_falla<OpcionesImagenes>(
          "convertir_a_imagenes", "opciones", R"({"opciones":"png"})",
          "invalid args `opciones` for command `convertir_a_imagenes`: invalid type: "
          "string \"png\", expected struct OpcionesImagenes"),
      argumento_lee<std::optional<std::string>>("firmar_digital", "campo", "{}",
                                                std::optional<std::string>{}),
      argumento_lee<std::optional<std::string>>("firmar_digital", "campo", R"({"campo":null})",
                                                std::optional<std::string>{}),
      argumento_lee<std::optional<std::string>>("firmar_digital", "campo", R"({"campo":"Firma1"})",
                                                std::optional<std::string>{"Firma1"}),
      argumento_falla<std::optional<std::string>>(
          "firmar_digital", "campo", R"({"campo":5})",
          "invalid args `campo` for command `firmar_digital`: invalid type: integer `5`, expected a string"),
      argumento_falla<std::optional<std::string>>("firmar_digital", "campo", "{}",
                                                  "invalid args `campo` for command `firmar_digital`: "
                                                  "command firmar_digital expected a value for key campo "
                                                  "but the IPC call used a bytes payload",
                                                  true),
  };
  // SCOPED_TRACE tags each failure with the row's JSON, since all rows share one loop.
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.json);
    EXPECT_EQ(caso.comprobar(Json::parse(caso.json)), "");
  }
}

// Arguments built in code rather than parsed hold small integers as signed
// JSON integers; they read like parsed ones.
TEST(ArgumentosDeLaLlamada, EnterosConstruidosEnCodigo) {
  // Values built in code are signed JSON integers, unlike parsed non-negative ones. -2 must fail
  // with the same text a parsed negative gives.
  Json args = {{"id", 5}, {"pagina", -2}};
  EXPECT_EQ(comandos::argumento<DocId>("info_documento", "id", args, false), DocId{5});
  EXPECT_EQ(comparar_fallo(comandos::argumento<std::uint32_t>("bloques_texto", "pagina", args, false),
                           "invalid args `pagina` for command `bloques_texto`: invalid value: integer `-2`, "
                           "expected u32"),
            "");
}

}  // namespace
