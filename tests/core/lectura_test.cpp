/*
 * Checks that the lectura reader turns parsed JSON into the page, edit, style, mark and export
 * types, or else fails with one exact error text. Each table row pairs a JSON text with a checker.
 * `lee` builds a checker that expects success and an equal value, and `falla` builds one that
 * expects failure and an identical message. `comparar` and `comparar_fallo` reduce either outcome
 * to an empty string when it matches, or to a description of the difference. The single test
 * parses every row, runs its checker and expects an empty result, so a failing row reports what
 * differed.
 */
#include "qel_pdf_core/lectura.hpp"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <limits>
#include <string>

#include "qel_pdf_core/types_json.hpp"

namespace {

namespace l = qel_pdf_core::lectura;
using namespace qel_pdf_core::types;
using Json = l::Json;

// Expected value for numbers past the float range. In the first float row, 1e39 and
// 3.4028235677973366e38 must both read as kInf, and -1e39 as -kInf. Raw float arrays therefore
// overflow to infinity instead of being clamped or rejected. Coordinates in a RectPt are refused
// earlier, by their ±1000000 range check.
constexpr float kInf = std::numeric_limits<float>::infinity();
// Expected value for 3.4028235e38 and 3.40282356e38. Both sit just above the largest float but
// round down to it, so they read as this finite maximum and not as kInf.
constexpr float kMax = std::numeric_limits<float>::max();

// One row: a JSON text and what reading it must give. `comprobar` returns an
// empty text when the outcome is the expected one, else what went wrong.
struct Caso {
  // Must be well-formed JSON text, because it goes straight to `Json::parse` before any checker
  // runs.
  std::string json;
  // Receives the already parsed value and holds its own expectation in its captures. The loop can
  // therefore run every row the same way, whatever its T.
  std::function<std::string(const Json&)> comprobar;
};

// Success-side check: the read must succeed and give a value equal to `esperado`. T needs an
// `operator==`, so every type listed in the table must support equality for its row to compile.
template <class T>
std::string comparar(const l::Leido<T>& leido, const T& esperado) {
  // A failed read is reported with its error text, so an unexpected failure shows why reading
  // stopped.
  if (!leido) return "failed: " + leido.error();
  // Only equality is reported, not which member differs. The SCOPED_TRACE in the loop supplies the
  // JSON text to find the row.
  return *leido == esperado ? "" : "read a different value";
}

// Failure-side check: the read must fail, and its message must match `esperado` character for
// character.
template <class T>
std::string comparar_fallo(const l::Leido<T>& leido, const std::string& esperado) {
  // A read that unexpectedly succeeds is reported together with the message that was expected.
  if (leido) return "read without failing, expected: " + esperado;
  // The comparison is exact. Any change of wording, quoting, number spelling (`1e-7` versus `2.0`)
  // or the 200-character cut with its trailing "…" makes a row fail. On a mismatch both texts are
  // printed on aligned lines.
  return leido.error() == esperado ? "" : "failed with: " + leido.error() + "\n     expected: " + esperado;
}

// Builds a case that expects `json` to read as `esperado`. T is written at each call because rows
// like `{kInf, -kInf, kInf, kMax}` are braced lists that cannot be deduced.
template <class T>
Caso lee(std::string json, T esperado) {
  // `esperado` is captured by value, so the case keeps its own copy after this function returns.
  // `l::leer<T>` runs only later, inside the test loop, on the parsed value.
  return {std::move(json), [esperado](const Json& v) { return comparar(l::leer<T>(v), esperado); }};
}

// Builds a case that expects reading `json` as T to fail with exactly `texto`. T must be given
// explicitly, because nothing in the arguments names it.
template <class T>
Caso falla(std::string json, std::string texto) {
  // `texto` is captured by value for the same reason as `esperado` in `lee`.
  return {std::move(json), [texto](const Json& v) { return comparar_fallo(l::leer<T>(v), texto); }};
}

// Style that `kEstiloJson` must read as. Helvetica, both flags false, size 12, black, left-aligned
// and no line spacing. Since `kEstiloJson` omits `negrita`, `cursiva` and `interlineado`, the
// matching row shows that these fields default to false, false and std::nullopt.
const EstiloTexto kEstilo{Familia::Helvetica,    false,       false, 12, {0, 0, 0},
                          Alineacion::Izquierda, std::nullopt};
// Spliced into larger texts by `con_estilo`, and read on its own as the first style row.
constexpr const char* kEstiloJson =
    R"({"familia":"helvetica","tamano":12,"color":[0,0,0],"alineacion":"izquierda"})";

// The JSON text `antes`, a valid style, then `despues`.
std::string con_estilo(const char* antes, const char* despues) {
  // Example: `con_estilo(R"({"textos":[{"pagina":1,...,"estilo":)", "}]}")` puts the style object
  // as the value of `estilo`. That row must read as a `TextoNuevo` holding `kEstilo`.
  return std::string(antes) + kEstiloJson + despues;
}

// Shared tail of the unknown-tag message for Marca. It is appended after "unknown variant `X`, "
// and lists the seven accepted tags in the order the reader reports them.
const char* const kSiete =
    "expected one of `resaltado`, `subrayado`, `tachado`, `rectangulo`, `linea`, `trazo`, `nota`";

// All rows run in one test. A failure is told apart only by the JSON text added through
// SCOPED_TRACE.
TEST(LecturaDeLaPagina, CadaTipoSeLeeOFallaConSuTexto) {
  // Rows only build strings and lambdas here; no reading happens until the loop. Several rows pin
  // down less obvious rules. A repeated key keeps its last value (`"x0":1,"x0":7` gives 7).
  // Unknown keys such as `otro` are ignored. Array forms are positional, and a missing trailing
  // optional member is accepted, as with `EstampaUi` rotation defaulting to 0. An object member of
  // the wrong type fails before a later missing field is reported.
  const Caso casos[] = {
      // Rectangles: both forms, length failures, order of member failures.
      lee<RectPt>(R"({"x0":1,"y0":2,"x1":3.5,"y1":4})", RectPt{1, 2, 3.5, 4}),
      lee<RectPt>("[10,20,110,70]", RectPt{10, 20, 110, 70}),
      falla<RectPt>("[10,20,110]", "invalid length 3, expected struct RectPt with 4 elements"),
      falla<RectPt>("[10,20,110,70,5]", "invalid length 5, expected fewer elements in array"),
      falla<RectPt>("[]", "invalid length 0, expected struct RectPt with 4 elements"),
      falla<RectPt>(R"({"x0":0,"y0":"a","x1":"b","y1":0})", R"(invalid type: string "b", expected f32)"),
      falla<RectPt>(R"({"x1":1,"y1":1})", "missing field `x0`"),
      falla<RectPt>(R"({"x0":1,"x1":1})", "missing field `y0`"),
      falla<RectPt>(R"({"y0":"a"})", R"(invalid type: string "a", expected f32)"),
      falla<RectPt>(R"({"x0":null,"y0":0,"x1":0,"y1":0})", "invalid type: null, expected f32"),
      lee<RectPt>(R"({"x0":1,"x0":7,"y0":2,"x1":3,"y1":4})", RectPt{7, 2, 3, 4}),
      lee<RectPt>(R"({"y1":4,"otro":"x","x1":3,"y0":2,"x0":1})", RectPt{1, 2, 3, 4}),
      falla<RectPt>(R"("abc")", R"(invalid type: string "abc", expected struct RectPt)"),
      falla<RectPt>("null", "invalid type: null, expected struct RectPt"),
      falla<RectPt>("true", "invalid type: boolean `true`, expected struct RectPt"),
      // Floats: the nearest 32-bit value; beyond the range an infinity.
      lee<std::array<float, 4>>("[1e39,-1e39,3.4028235677973366e38,3.4028235e38]", {kInf, -kInf, kInf, kMax}),
      lee<std::array<float, 4>>("[3.40282356e38,-3.40282356e38,16777217,0.1]",
                                {kMax, -kMax, 16777216.0f, 0.1f}),
      lee<std::array<float, 4>>("[18446744073709551615,-9223372036854775808,1e-50,-0.0]",
                                {18446744073709551616.0f, -9223372036854775808.0f, 0, -0.0f}),
      // What ends up written into a document stays within a coordinate's and
      // a size's range.
      lee<RectPt>("[-1000000,0,1000000,0.5]", RectPt{-1e6f, 0, 1e6f, 0.5f}),
      falla<RectPt>(
          "[0,0,1000000.1,0]",
          "invalid value: floating point `1000000.1`, expected a coordinate within ±1000000 points"),
      falla<RectPt>("[0,1e39,0,0]",
                    "invalid value: floating point `1e39`, expected a coordinate within ±1000000 points"),
      falla<RectPt>("[0,0,-1e308,0]",
                    "invalid value: floating point `-1e308`, expected a coordinate within ±1000000 points"),
      falla<EstampaUi>(R"({"pagina":0,"rect":[0,0,1,1],"firma":"a","rotacion":-1e300})",
                       "invalid value: floating point `-1e300`, expected an angle within ±1000000 degrees"),
      falla<TextoFecha>(R"({"pagina":0,"x":1,"y":2,"tamano":1e30,"texto":"1/2/2025"})",
                        "invalid value: floating point `1e30`, expected a size within 10000 points"),
      lee<TextoFecha>(R"({"pagina":0,"x":1,"y":2,"tamano":10000,"texto":"a"})",
                      TextoFecha{0, 1, 2, 1e4f, "a"}),
      falla<Ediciones>(R"({"marcas":[["trazo",0,[[[0,0],[5,1e7]]],[0,0,0],1,1]]})",
                       "invalid value: sequence, expected a coordinate within ±1000000 points"),
      falla<Ediciones>(R"({"marcas":[["linea",0,[0,0],[1,1],false,[0,0,0],10001,1]]})",
                       "invalid value: integer `10001`, expected a size within 10000 points"),
      falla<EstiloTexto>(
          R"({"familia":"helvetica","tamano":12,"color":[0,0,0],"alineacion":"izquierda","interlineado":-2e4})",
          "invalid value: floating point `-20000.0`, expected a size within 10000 points"),
      // A bad value is quoted up to its first 200 characters.
      falla<RectPt>("\"" + std::string(300, 'a') + "\"",
                    "invalid type: string \"" + std::string(200, 'a') + "…\", expected struct RectPt"),
      falla<Familia>(
          "\"" + std::string(150, 'n') + std::string(100, 'x') + "\"",
          "unknown variant `" + std::string(150, 'n') + std::string(50, 'x') +
              "…`, expected one of `original`, `helvetica`, `times`, `courier`, `notosans`, `notoserif`"),

      // Page references: integer kinds and their ranges.
      lee<PaginaRef>(R"({"doc":1,"page":2,"rotacion":-90})", PaginaRef{1, 2, -90}),
      lee<PaginaRef>("[18446744073709551615,4294967295,-2147483648]",
                     PaginaRef{18446744073709551615u, 4294967295u, -2147483648}),
      falla<PaginaRef>("[1,2]", "invalid length 2, expected struct PaginaRef with 3 elements"),
      falla<PaginaRef>(R"({"doc":-1,"page":0,"rotacion":0})", "invalid value: integer `-1`, expected u64"),
      falla<PaginaRef>(R"({"doc":"1","page":0,"rotacion":0})", R"(invalid type: string "1", expected u64)"),
      falla<PaginaRef>(R"({"doc":18446744073709551616,"page":0,"rotacion":0})",
                       "invalid type: floating point `18446744073709551616.0`, expected u64"),
      falla<PaginaRef>("[1,4294967296,0]", "invalid value: integer `4294967296`, expected u32"),
      falla<PaginaRef>("[1,0,2147483648]", "invalid value: integer `2147483648`, expected i32"),
      falla<PaginaRef>("[1,0,-2147483649]", "invalid value: integer `-2147483649`, expected i32"),
      falla<PaginaRef>("[1,0,90.5]", "invalid type: floating point `90.5`, expected i32"),

      // Batches of edits.
      lee<Ediciones>("{}", Ediciones{}),
      lee<Ediciones>("[]", Ediciones{}),
      falla<Ediciones>("[[],[],[],[],[]]", "invalid length 5, expected fewer elements in array"),
      falla<Ediciones>(R"({"textos":null})", "invalid type: null, expected a sequence"),
      falla<Ediciones>("7", "invalid type: integer `7`, expected struct Ediciones"),
      lee<Ediciones>(
          con_estilo(R"({"textos":[{"pagina":1,"rect":[0,0,10,10],"texto":"hola","estilo":)", "}]}"),
          Ediciones{{TextoNuevo{1, {0, 0, 10, 10}, "hola", kEstilo}}, {}, {}, {}}),
      falla<Ediciones>(R"({"textos":[{"pagina":0,"rect":[0,0,1,1],"texto":"a"}]})", "missing field `estilo`"),
      lee<Ediciones>(con_estilo(R"({"bloques":[[0,3,[0,0,1,1],"nuevo",)", "]],") +
                         R"("tapas":[[2,[0,0,5,5],[255,255,255],true]],)" +
                         R"("marcas":[["nota",0,1,2,"hola",[0,0,0]]]})",
                     Ediciones{{},
                               {BloqueEditado{0, 3, {0, 0, 1, 1}, "nuevo", kEstilo}},
                               {Tapa{2, {0, 0, 5, 5}, {255, 255, 255}, true}},
                               {MarcaNota{0, 1, 2, "hola", {0, 0, 0}}}}),
      falla<Tapa>(R"({"pagina":0,"rect":[0,0,1,1],"color":[0,0,0],"borrar":"true"})",
                  R"(invalid type: string "true", expected a boolean)"),
      falla<Tapa>("[0,[0,0,1,1],[0,0,0]]", "invalid length 3, expected struct Tapa with 4 elements"),
      falla<TextoNuevo>("[0,[0,0,1,1],5]", "invalid type: integer `5`, expected a string"),
      falla<BloqueEditado>("[0,1,[0,0,1,1],\"x\"]",
                           "invalid length 4, expected struct BloqueEditado with 5 elements"),

      // Text styles: defaults, null line spacing, enumerations.
      lee<EstiloTexto>(kEstiloJson, kEstilo),
      lee<EstiloTexto>(
          R"({"familia":"helvetica","tamano":12,"color":[0,0,0],"alineacion":"izquierda","interlineado":null})",
          kEstilo),
      lee<EstiloTexto>(
          R"({"familia":{"times":null},"negrita":true,"cursiva":true,"tamano":10.5,"color":[255,0,0],)"
          R"("alineacion":"justificada","interlineado":14})",
          EstiloTexto{Familia::Times, true, true, 10.5, {255, 0, 0}, Alineacion::Justificada, 14.0f}),
      lee<EstiloTexto>(
          R"(["notoserif",false,true,9,[1,2,3],"centro"])",
          EstiloTexto{Familia::NotoSerif, false, true, 9, {1, 2, 3}, Alineacion::Centro, std::nullopt}),
      lee<EstiloTexto>(
          R"(["courier",true,false,9,[1,2,3],"derecha",null])",
          EstiloTexto{Familia::Courier, true, false, 9, {1, 2, 3}, Alineacion::Derecha, std::nullopt}),
      falla<EstiloTexto>(R"(["helvetica"])", "invalid length 3, expected struct EstiloTexto with 7 elements"),
      falla<EstiloTexto>(R"(["helvetica",true,false,9,[1,2,3],"centro",null,1])",
                         "invalid length 8, expected fewer elements in array"),
      falla<EstiloTexto>(R"({"familia":"Helvetica","tamano":12,"color":[0,0,0],"alineacion":"izquierda"})",
                         "unknown variant `Helvetica`, expected one of `original`, `helvetica`, `times`, "
                         "`courier`, `notosans`, "
                         "`notoserif`"),
      falla<EstiloTexto>(R"({"familia":3})", "invalid type: integer `3`, expected enum Familia"),
      falla<EstiloTexto>(R"({"familia":{"times":1}})", "invalid type: integer `1`, expected null"),
      falla<EstiloTexto>(R"({"familia":{"times":null,"courier":null}})",
                         "invalid value: map, expected map with a single key"),
      falla<EstiloTexto>(R"({"familia":{}})", "invalid value: map, expected map with a single key"),
      falla<EstiloTexto>(
          R"({"alineacion":"arriba"})",
          "unknown variant `arriba`, expected one of `izquierda`, `centro`, `derecha`, `justificada`"),
      falla<EstiloTexto>(R"({"negrita":null})", "invalid type: null, expected a boolean"),
      falla<EstiloTexto>(R"({"interlineado":"x"})", R"(invalid type: string "x", expected f32)"),
      falla<EstiloTexto>(
          R"({"negrita":1,"alineacion":"x"})",
          "unknown variant `x`, expected one of `izquierda`, `centro`, `derecha`, `justificada`"),

      // Colours.
      falla<Tapa>(R"({"pagina":0,"rect":[0,0,1,1],"color":[256,0,0],"borrar":false})",
                  "invalid value: integer `256`, expected u8"),
      falla<Tapa>(R"({"pagina":0,"rect":[0,0,1,1],"color":[255,0],"borrar":false})",
                  "invalid length 2, expected an array of length 3"),
      falla<Tapa>(R"({"pagina":0,"rect":[0,0,1,1],"color":[255,0,0,0],"borrar":false})",
                  "invalid length 4, expected fewer elements in array"),
      falla<Tapa>(R"({"pagina":0,"rect":[0,0,1,1],"color":"red","borrar":false})",
                  R"(invalid type: string "red", expected an array of length 3)"),
      falla<Tapa>(R"({"color":[-1,0,0]})", "invalid value: integer `-1`, expected u8"),

      // Date texts: integers refuse fractions and exponents.
      lee<TextoFecha>(R"({"pagina":3,"x":10,"y":20.5,"tamano":9,"texto":"1 de mayo"})",
                      TextoFecha{3, 10, 20.5, 9, "1 de mayo"}),
      lee<TextoFecha>(R"([3,10,20.5,9,"é \"x\""])", TextoFecha{3, 10, 20.5, 9, "é \"x\""}),
      falla<TextoFecha>(R"({"pagina":2.0})", "invalid type: floating point `2.0`, expected u32"),
      falla<TextoFecha>(R"({"pagina":3e0})", "invalid type: floating point `3.0`, expected u32"),
      falla<TextoFecha>(R"({"pagina":1e-7})", "invalid type: floating point `1e-7`, expected u32"),
      falla<TextoFecha>(R"({"pagina":-1})", "invalid value: integer `-1`, expected u32"),
      falla<TextoFecha>(R"({"pagina":0,"x":0,"y":0,"tamano":9,"texto":null})",
                        "invalid type: null, expected a string"),
      falla<TextoFecha>(R"({"pagina":"a\"b\\c\nd\u0001"})",
                        R"(invalid type: string "a\"b\\c\nd\u{1}", expected u32)"),

      // Image export options.
      lee<OpcionesImagenes>(
          R"({"formato":{"jpg":null},"ppp":150,"paginas":[0,2],"carpeta":"/tmp","base":"doc"})",
          OpcionesImagenes{FormatoImagen::Jpg, 150, {0, 2}, "/tmp", "doc"}),
      lee<OpcionesImagenes>(R"(["png",72,[],"c","b"])",
                            OpcionesImagenes{FormatoImagen::Png, 72, {}, "c", "b"}),
      falla<OpcionesImagenes>(R"({"formato":"JPG"})", "unknown variant `JPG`, expected `png` or `jpg`"),
      falla<OpcionesImagenes>(R"({"formato":{"gif":null}})",
                              "unknown variant `gif`, expected `png` or `jpg`"),
      falla<OpcionesImagenes>(R"({"paginas":[0,-1]})", "invalid value: integer `-1`, expected u32"),
      falla<OpcionesImagenes>(R"({"paginas":"1"})", R"(invalid type: string "1", expected a sequence)"),
      falla<OpcionesImagenes>(R"(["png",72,[]])",
                              "invalid length 3, expected struct OpcionesImagenes with 5 elements"),

      // Marks: the tag, each kind, the lengths inside a mark.
      lee<Marca>(R"({"tipo":"resaltado","pagina":0,"quads":[],"color":[255,255,0],"opacidad":0.4})",
                 MarcaTexto{MarcaTexto::Clase::Resaltado, 0, {}, {255, 255, 0}, 0.4f}),
      lee<Marca>(
          R"({"tipo":"subrayado","pagina":1,"quads":[[0,0,1,0,0,1,1,1]],"color":[0,0,0],"opacidad":1})",
          MarcaTexto{MarcaTexto::Clase::Subrayado, 1, {{0, 0, 1, 0, 0, 1, 1, 1}}, {0, 0, 0}, 1}),
      lee<Marca>(R"(["tachado",2,[],[1,2,3],0.5])",
                 MarcaTexto{MarcaTexto::Clase::Tachado, 2, {}, {1, 2, 3}, 0.5}),
      lee<Marca>(R"({"tipo":"rectangulo","pagina":0,"rect":{"x0":1,"y0":2,"x1":3,"y1":4},"color":[0,0,255],)"
                 R"("grosor":2,"opacidad":1})",
                 MarcaRectangulo{0, {1, 2, 3, 4}, {0, 0, 255}, 2, 1}),
      lee<Marca>(R"(["linea",4,[1,2],[3,4],true,[9,9,9],1.5,0.75])",
                 MarcaLinea{4, {1, 2}, {3, 4}, true, {9, 9, 9}, 1.5, 0.75}),
      lee<Marca>(
          R"({"tipo":"trazo","pagina":0,"trazos":[[[0,0],[1,1]],[]],"color":[0,0,0],"grosor":1,"opacidad":1})",
          MarcaTrazo{0, {{{0, 0}, {1, 1}}, {}}, {0, 0, 0}, 1, 1}),
      lee<Marca>(
          R"({"tipo":"nota","pagina":0,"x":5,"y":6,"texto":"ojo","color":[1,1,1],"grosor":"ignorado"})",
          MarcaNota{0, 5, 6, "ojo", {1, 1, 1}}),
      falla<Marca>(R"({"tipo":"circulo","pagina":"mal"})",
                   std::string("unknown variant `circulo`, ") + kSiete),
      falla<Marca>(R"(["Nota"])", std::string("unknown variant `Nota`, ") + kSiete),
      falla<Marca>(R"({"pagina":0})", "missing field `tipo`"),
      falla<Marca>("[]", "missing field `tipo`"),
      falla<Marca>(R"({"tipo":0})", "invalid type: integer `0`, expected variant identifier"),
      falla<Marca>(R"("resaltado")",
                   R"(invalid type: string "resaltado", expected internally tagged enum Marca)"),
      falla<Marca>(R"({"tipo":"nota","pagina":0,"x":5,"y":6,"color":[1,1,1]})", "missing field `texto`"),
      falla<Marca>(
          R"({"tipo":"resaltado","pagina":0,"quads":[[0,0,1,0,0,1,1,1,9]],"color":[0,0,0],"opacidad":1})",
          "invalid length 9, expected 8 elements in sequence"),
      falla<Marca>(
          R"({"tipo":"resaltado","pagina":0,"quads":[[0,0,1,0,0,1,1]],"color":[0,0,0],"opacidad":1})",
          "invalid length 7, expected an array of length 8"),
      falla<Marca>(R"({"tipo":"linea","a":[1,2,3]})", "invalid length 3, expected 2 elements in sequence"),
      falla<Marca>(R"({"tipo":"nota","color":[0,0,0,0]})",
                   "invalid length 4, expected 3 elements in sequence"),
      falla<Marca>(R"({"tipo":"rectangulo","rect":[1,2,3,4,5]})",
                   "invalid length 5, expected 4 elements in sequence"),
      falla<Marca>(R"({"tipo":"rectangulo","rect":[1,2,3]})",
                   "invalid length 3, expected struct RectPt with 4 elements"),
      falla<Marca>(R"(["nota",0,1,2,"hola",[0,0,0],9])", "invalid length 6, expected 5 elements in sequence"),
      falla<Marca>(R"(["linea",0,[0,0],[1,1]])",
                   "invalid length 3, expected struct variant Marca::Linea with 7 elements"),
      falla<Marca>(R"(["resaltado"])",
                   "invalid length 0, expected struct variant Marca::Resaltado with 4 elements"),
      falla<Marca>(R"(["trazo",0,[[[0,0]]],[0,0,0],1])",
                   "invalid length 4, expected struct variant Marca::Trazo with 5 elements"),
      falla<Marca>(R"({"tipo":"trazo","trazos":[[[0,0]],[[0]]]})",
                   "invalid length 1, expected an array of length 2"),

      // Stamp placements.
      lee<EstampaUi>(R"({"pagina":0,"rect":{"x0":10,"y0":10,"x1":110,"y1":60},"firma":"a1","nombre":"x"})",
                     EstampaUi{0, {10, 10, 110, 60}, "a1", 0}),
      lee<EstampaUi>(R"([0,[10,10,110,60],"a1"])", EstampaUi{0, {10, 10, 110, 60}, "a1", 0}),
      lee<EstampaUi>(R"([0,[10,10,110,60],"a1",90.0])", EstampaUi{0, {10, 10, 110, 60}, "a1", 90}),
      falla<EstampaUi>(R"([0,[10,10,110,60],"a1",90,0])",
                       "invalid length 5, expected fewer elements in array"),
      falla<EstampaUi>(R"([0,[10,10,110,60]])",
                       "invalid length 2, expected struct EstampaUi with 4 elements"),
      falla<EstampaUi>(R"({"pagina":1.5})", "invalid type: floating point `1.5`, expected u32"),
      falla<EstampaUi>(R"({"pagina":0,"rect":[0,0,1,1],"firma":"a","rotacion":null})",
                       "invalid type: null, expected f32"),
      falla<EstampaUi>("7", "invalid type: integer `7`, expected struct EstampaUi"),

      // Lists of records and byte lists.
      lee<std::vector<EstampaUi>>(
          R"([[0,[0,0,1,1],"a"],{"pagina":1,"rect":[0,0,2,2],"firma":"b","rotacion":-45}])",
          {EstampaUi{0, {0, 0, 1, 1}, "a", 0}, EstampaUi{1, {0, 0, 2, 2}, "b", -45}}),
      falla<std::vector<EstampaUi>>(R"([[0,[0,0,1,1],"a"],{"pagina":1}])", "missing field `rect`"),
      lee<std::vector<std::vector<PaginaRef>>>("[[[1,0,0],[1,1,90]],[]]",
                                               {{PaginaRef{1, 0, 0}, PaginaRef{1, 1, 90}}, {}}),
      falla<std::vector<std::vector<PaginaRef>>>("[[[1,0,0]],[{}]]", "missing field `doc`"),
      lee<std::vector<std::uint8_t>>("[0,137,255]", {0, 137, 255}),
      falla<std::vector<std::uint8_t>>("[0,256]", "invalid value: integer `256`, expected u8"),
      falla<std::vector<std::uint8_t>>(R"("iVBOR")", R"(invalid type: string "iVBOR", expected a sequence)"),
      falla<std::vector<std::uint8_t>>("{}", "invalid type: map, expected a sequence"),
      lee<std::vector<std::string>>(R"(["a","ñ"])", {"a", "ñ"}),
      falla<std::vector<std::string>>(R"(["a",["b"]])", "invalid type: sequence, expected a string"),
      lee<Punto>("[1.5,-2]", Punto{1.5, -2}),
      falla<Punto>("{}", "invalid type: map, expected an array of length 2"),
      falla<Punto>("[1,2,3]", "invalid length 3, expected fewer elements in array"),
      falla<bool>("0", "invalid type: integer `0`, expected a boolean"),
  };
  // Rows run in table order. A failing row does not stop the rest, because the check below uses
  // EXPECT and not ASSERT.
  for (const Caso& caso : casos) {
    // Attaches the row's JSON text to any failure reported in this iteration, which is the only
    // way to tell which row broke.
    SCOPED_TRACE(caso.json);
    // Parsing happens outside the checker, so the rows exercise reading an already parsed value.
    // Syntax errors in the JSON text are not among what is checked.
    Json valor = Json::parse(caso.json);
    // An empty string means the outcome matched. Otherwise gtest prints the description from
    // `comparar` or `comparar_fallo` as the differing value.
    EXPECT_EQ(caso.comprobar(valor), "");
  }
}

}  // namespace
