// Laying text out into PDF text operators, through a font of fixed widths so
// that every line break and offset can be written down exactly.
#include "editar/operadores.hpp"

#include <gtest/gtest.h>

#include "editar/disposicion.hpp"
#include "editar/pagina.hpp"
#include "fuentes.hpp"

namespace {

using namespace qel_pdf_core;
using editar::aplicar::Escrito;
using editar::aplicar::Espacio;
using types::Alineacion;

// Every character half the size wide; the space a quarter, written as 0x20
// when `con_codigo`.
class Fija : public editar::aplicar::Letra {
 public:
  // `con_codigo` decides whether the space goes inside the hex string as byte 0x20 or becomes a TJ
  // adjustment; every other member ignores it.
  explicit Fija(bool con_codigo) : con_codigo_(con_codigo) {}
  Espacio espacio(float tamano) const override {
    // At size 10 a space is 2.5 pt. Without a code the layout writes it as -250, which is 2.5 / 10
    // × 1000 thousandths of the font size.
    return {0.25f * tamano, con_codigo_ ? std::optional<std::string>(" ") : std::nullopt};
  }
  float ancho(std::string_view texto, float tamano) const override {
    // Counts UTF-8 bytes, not characters, so each Hebrew letter (two bytes) is 10 pt wide at size
    // 10.
    return 0.5f * tamano * static_cast<float>(texto.size());
  }
  // Hands back the UTF-8 bytes as they are and never sets the flag, so `sin_letra` stays false in
  // every case.
  std::string codigos(std::string_view palabra, bool&) const override { return std::string(palabra); }

 private:
  bool con_codigo_;
};

// Worked widths at size 10: "a" is 5 wide, so centred in 100 it starts at (100 − 5) / 2 = 47.5,
// and right-aligned at 95. "abcdef" in 12 breaks every two letters, since 10 ≤ 12 < 15. In "אב
// גד", 20 + 2.5 + 20 = 42.5 leaves 57.5.
TEST(Operadores, LineasAlineadasYPartidas) {
  const Fija con(true), sin(false);
  // Font F at size 10 with a black fill, written once before all lines.
  const std::string cabeza = "BT /F 10 Tf 0 0 0 rg\n";
  // Justified "aa bb cc" in 25: "aa bb" is 22.5 wide, and the 2.5 left over goes to its one gap as
  // an extra -250, so the gap becomes -500 without a space code.
  const struct {
    const char* nombre;
    const editar::aplicar::Letra* letra;
    const char* texto;
    float ajuste;
    Alineacion alineacion;
    const char* lineas;
  } casos[] = {
      {"dos palabras en una cadena", &con, "a b", 100, Alineacion::Izquierda,
       "1 0 0 -1 0 20 Tm [<612062>] TJ\n"},
      {"sin espacio en la letra, un hueco de -250", &sin, "a b", 100, Alineacion::Izquierda,
       "1 0 0 -1 0 20 Tm [<61> -250 <62>] TJ\n"},
      {"justificada: el hueco crece, la ultima linea no", &con, "aa bb cc", 25, Alineacion::Justificada,
       "1 0 0 -1 0 20 Tm [<616120> -250 <6262>] TJ\n1 0 0 -1 0 32 Tm [<6363>] TJ\n"},
      {"justificada sin espacio en la letra", &sin, "aa bb cc", 25, Alineacion::Justificada,
       "1 0 0 -1 0 20 Tm [<6161> -500 <6262>] TJ\n1 0 0 -1 0 32 Tm [<6363>] TJ\n"},
      {"una palabra mas ancha que la caja se parte", &con, "abcdef", 12, Alineacion::Izquierda,
       "1 0 0 -1 0 20 Tm [<6162>] TJ\n1 0 0 -1 0 32 Tm [<6364>] TJ\n1 0 0 -1 0 44 Tm [<6566>] TJ\n"},
      {"un parrafo vacio ocupa su linea", &con, "a\n\nb", 100, Alineacion::Izquierda,
       "1 0 0 -1 0 20 Tm [<61>] TJ\n1 0 0 -1 0 44 Tm [<62>] TJ\n"},
      {"centrada", &con, "a", 100, Alineacion::Centro, "1 0 0 -1 47.5 20 Tm [<61>] TJ\n"},
      {"a la derecha", &con, "a", 100, Alineacion::Derecha, "1 0 0 -1 95 20 Tm [<61>] TJ\n"},
      {"los espacios al principio quedan", &con, "  a", 100, Alineacion::Izquierda,
       "1 0 0 -1 0 20 Tm [<202061>] TJ\n"},
      {"los espacios del corte y del final no", &con, "aa  bb ", 12, Alineacion::Izquierda,
       "1 0 0 -1 0 20 Tm [<6161>] TJ\n1 0 0 -1 0 32 Tm [<6262>] TJ\n"},
      {"un caracter mas ancho que la caja se escribe", &con, "ab", 0.5f, Alineacion::Izquierda,
       "1 0 0 -1 0 20 Tm [<61>] TJ\n1 0 0 -1 0 32 Tm [<62>] TJ\n"},
      {"texto vacio", &con, "", 100, Alineacion::Izquierda, ""},
      {"hebreo: las palabras y sus letras de derecha a izquierda", &con, "אב גד", 100, Alineacion::Derecha,
       "1 0 0 -1 57.5 20 Tm [<D793D79220D791D790>] TJ\n"},
      {"un numero dentro del hebreo se lee de izquierda a derecha", &con, "אב 12", 100, Alineacion::Izquierda,
       "1 0 0 -1 0 20 Tm [<313220D791D790>] TJ\n"},
  };
  for (const auto& c : casos) {
    Escrito e;
    e.letra = c.letra;
    e.texto = c.texto;
    e.tamano = 10;
    e.interlineado = 12;
    // Alignment and wrapping share one width here, so each case's layout depends on a single
    // number.
    e.ancho_alineacion = c.ajuste;
    e.ancho_ajuste = c.ajuste;
    e.base = 20;
    e.alineacion = c.alineacion;
    bool sin_letra = false;
    EXPECT_EQ(editar::aplicar::operadores_texto(e, "F", sin_letra), cabeza + c.lineas + "ET\n") << c.nombre;
    EXPECT_FALSE(sin_letra);
  }
}

// A built-in font writes WinAnsi bytes with the space inside the string; a
// character WinAnsi lacks becomes "?" and is reported.
TEST(Operadores, LetraIncluidaEnWinAnsi) {
  // `value()` throws if the font cannot be loaded, which ends the test there.
  const auto helvetica = fuentes::letra(types::Familia::Helvetica, false, false).value();
  const editar::aplicar::LetraIncluida letra(helvetica.get());
  Escrito e;
  e.letra = &letra;
  e.tamano = 12;
  e.ancho_alineacion = e.ancho_ajuste = 500;
  // 0–255 components become fill operands divided by 255: 255, 0, 0 gives "1 0 0 rg".
  e.color = {255, 0, 0};
  bool sin_letra = false;
  e.texto = "a b";
  // With no base set, the only line sits at y 0.
  EXPECT_EQ(editar::aplicar::operadores_texto(e, "QelTexto", sin_letra),
            "BT /QelTexto 12 Tf 1 0 0 rg\n1 0 0 -1 0 0 Tm [<612062>] TJ\nET\n");
  EXPECT_FALSE(sin_letra);
  // The euro sign has a WinAnsi byte (0x80); ŋ has none and is written as 0x3F, which also sets
  // `sin_letra`.
  e.texto = "\u20ac\u014b";
  EXPECT_EQ(editar::aplicar::operadores_texto(e, "QelTexto", sin_letra),
            "BT /QelTexto 12 Tf 1 0 0 rg\n1 0 0 -1 0 0 Tm [<803F>] TJ\nET\n");
  EXPECT_TRUE(sin_letra);
}

TEST(Operadores, LimpiarYFranjas) {
  // CRLF and lone CR both become one LF, and a tab becomes a single space.
  EXPECT_EQ(editar::aplicar::limpiar("a\r\nb\rc\td"), "a\nb\nc d");
  types::BloqueTexto b;
  b.tamano = 10;
  // Each line is {box, baseline, text}. The second box is 0.1 pt wide, and the 0.1 pt inset on
  // both sides of the first band's x (10.1 to 49.9) leaves it nothing.
  b.lineas = {{{10, 0, 50, 12}, 10, "x"}, {{30, 0, 30.1f, 12}, 22, "y"}};
  // The second line is too narrow for a band and gives none.
  const auto f = editar::aplicar::franjas(b);
  ASSERT_EQ(f.size(), 1u);
  const types::Quad esperado{10.1f, 4.5f, 49.9f, 4.5f, 10.1f, 8, 49.9f, 8};
  for (std::size_t i = 0; i < 8; ++i) EXPECT_NEAR(f[0][i], esperado[i], 1e-4) << i;
}

}  // namespace

namespace {

// The room a rewritten block takes, over synthetic pages of 12-pt lines: a
// body column from x 72 to 300, a second column from 320 to 540.
TEST(Disposicion, HastaDondeCreceUnBloque) {
  using editar::aplicar::ancho_de_ajuste;
  using types::RectPt;
  const auto bloque = [](RectPt rect, int lineas) {
    types::BloqueTexto b;
    b.rect = rect;
    b.tamano = 12;
    for (int i = 0; i < lineas; ++i)
      b.lineas.push_back(
          {{rect.x0, rect.y0 + 14 * i, rect.x1, rect.y0 + 14 * i + 12}, rect.y0 + 14 * i + 10, "x"});
    return b;
  };
  const RectPt titulo{72, 100, 150, 112};
  // Two lines of a column from 72 to 300 below the title, and one line of the second column at
  // 320–540 higher up.
  const std::vector<RectPt> cuerpo{{72, 120, 300, 132}, {72, 134, 300, 146}, {320, 60, 540, 72}};
  const struct {
    const char* caso;
    types::BloqueTexto bloque;
    std::vector<RectPt> renglones;
    float ancho;
  } casos[] = {
      {"una línea crece hasta el borde de su columna", bloque(titulo, 1), cuerpo, 228},
      {"sin columna alrededor, hasta el borde del texto", bloque(titulo, 1), {{320, 300, 540, 312}}, 468},
      {"sin otro texto, su propio ancho", bloque(titulo, 1), {}, 79},
      {"antes del texto que sigue en su línea",
       bloque(titulo, 1),
       {{72, 120, 300, 132}, {200, 100, 260, 112}},
       122},
      {"el título de arriba no es su columna",
       bloque(titulo, 1),
       {{72, 40, 540, 52}, {72, 120, 300, 132}, {72, 134, 300, 146}},
       228},
      {"sin un borde común, el más lejano", bloque(titulo, 1), {{72, 120, 250, 132}, {72, 80, 280, 92}}, 208},
      {"varias líneas: su propio ancho y un punto", bloque({72, 100, 290, 126}, 2), cuerpo, 219},
  };
  // Worked results from x 72: the column edge gives 300 − 72 = 228, and the page's text edge gives
  // 540 − 72 = 468. Alone, the block keeps its own width plus a point (78 + 1, or 218 + 1 for two
  // lines). Text at x 200 on its line gives 122, short of the 128 gap. Lines ending at 250 and 280
  // give the farther edge, 208.
  for (const auto& c : casos) EXPECT_FLOAT_EQ(ancho_de_ajuste(c.bloque, c.renglones), c.ancho) << c.caso;
}

}  // namespace
