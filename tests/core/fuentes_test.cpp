/*
 * Checks the font helpers: matching a font name to a standard family and style, mapping code
 * points to WinAnsi bytes, loading the base-14 and embedded Noto faces through MuPDF, and
 * measuring text widths. caracteres_winansi scans code points and keeps the ones winansi accepts,
 * so the WinAnsi, loading and width tests all share one character set. utf8 turns such a code
 * point back into the bytes that ancho takes. The last width test writes each embedded Noto face
 * to a temporary folder and compares ancho against widths that a python3 fontTools script prints,
 * so it needs /usr/bin/python3 with fontTools.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

#include "comun.hpp"
#include "fuentes.hpp"

namespace {

using namespace qel_pdf_core;
using types::Familia;

// Every character WinAnsi encodes, in byte order: the two identity ranges and
// the 27 of 0x80–0x9F.
std::vector<char32_t> caracteres_winansi() {
  std::vector<char32_t> salida;
  // The scan stops at 0x2122, the highest code point among the expected cases below; a WinAnsi
  // character above it would be missed, and the count of 218 would then fail.
  for (char32_t c = 0; c <= 0x2122; ++c)
    if (fuentes::winansi(c)) salida.push_back(c);
  return salida;
}

// Encodes one code point as UTF-8 in one, two or three bytes; with no four-byte branch it serves
// only code points below 0x10000, which covers every WinAnsi character. For example, U+20AC takes
// the third branch: 0xE0|2, 0x80|0x02, 0x80|0x2C give E2 82 AC.
std::string utf8(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

// Each whole name goes to parecida and must give a family plus bold and italic flags. The cases
// show that a subset prefix such as ABCDEF+ still matches, that Bd, Demi, Black and Heavy count as
// bold, and that an empty name falls back to plain Helvetica.
TEST(Parecida, FamiliaYEstiloPorPalabrasDelNombre) {
  const struct {
    const char* nombre;
    fuentes::Parecida esperada;
  } casos[] = {
      {"DejaVuSansMono-Bold", {Familia::Courier, true, false}},
      {"MSSansSerif", {Familia::Helvetica, false, false}},
      {"TimesNewRomanPS-BoldItalicMT", {Familia::Times, true, true}},
      {"Arial-BoldMT", {Familia::Helvetica, true, false}},
      {"CMBX10", {Familia::Helvetica, true, false}},
      {"CMR10", {Familia::Times, false, false}},
      {"CMTI10", {Familia::Helvetica, false, true}},
      {"MinionPro-It", {Familia::Times, false, true}},
      {"Bookman-Demi", {Familia::Times, true, false}},
      {"ABCDEF+Consolas", {Familia::Courier, false, false}},
      {"Georgia-Black", {Familia::Times, true, false}},
      {"LiberationSerif-Cursiva", {Familia::Times, false, true}},
      {"SourceCodePro-Heavy", {Familia::Courier, true, false}},
      {"Helvetica-Oblique", {Familia::Helvetica, false, true}},
      {"Frutiger-BdCn", {Familia::Helvetica, true, false}},
      {"Univers-Bd", {Familia::Helvetica, true, false}},
      {"", {Familia::Helvetica, false, false}},
      // Capitals outside A–Z are not lowered, so nothing matches.
      {"\xEF\xBC\xB4IMES", {Familia::Helvetica, false, false}},
      {"ＢＯＬＤ", {Familia::Helvetica, false, false}},
  };
  // The case's name is streamed on failure, so a mismatch shows which name broke.
  for (const auto& c : casos) EXPECT_EQ(fuentes::parecida(c.nombre), c.esperada) << c.nombre;
}

// The cases cover both edges of each identity range, control characters and 0x7F outside them,
// each character given a byte in 0x80–0x9F, and code points past 0xFF with no byte, including a
// surrogate and one beyond the BMP.
TEST(WinAnsi, IdentidadesYLosVeintisieteEspeciales) {
  const struct {
    char32_t caracter;
    int byte;  // -1: none
  } casos[] = {
      {U' ', 0x20},   {U'~', 0x7E},   {0x7F, -1},     {0x80, -1},     {0x81, -1},     {0x9F, -1},
      {0xA0, 0xA0},   {0xFF, 0xFF},   {0x100, -1},    {0x131, -1},    {0x1F, -1},     {0, -1},
      {U'\t', -1},    {0x20AC, 0x80}, {0x201A, 0x82}, {0x0192, 0x83}, {0x201E, 0x84}, {0x2026, 0x85},
      {0x2020, 0x86}, {0x2021, 0x87}, {0x02C6, 0x88}, {0x2030, 0x89}, {0x0160, 0x8A}, {0x2039, 0x8B},
      {0x0152, 0x8C}, {0x017D, 0x8E}, {0x2018, 0x91}, {0x2019, 0x92}, {0x201C, 0x93}, {0x201D, 0x94},
      {0x2022, 0x95}, {0x2013, 0x96}, {0x2014, 0x97}, {0x02DC, 0x98}, {0x2122, 0x99}, {0x0161, 0x9A},
      {0x203A, 0x9B}, {0x0153, 0x9C}, {0x017E, 0x9E}, {0x0178, 0x9F}, {0x10FFFF, -1}, {0xD800, -1},
      {0x1F600, -1},  {0x017F, -1},
  };
  for (const auto& c : casos) {
    const auto b = fuentes::winansi(c.caracter);
    // A missing byte is folded to -1 so it can be compared with the table; the code point is
    // printed in hex on failure.
    EXPECT_EQ(b ? int{*b} : -1, c.byte) << std::hex << static_cast<std::uint32_t>(c.caracter);
  }
  // 95 + 96 + 27, and no byte is produced twice.
  const auto todos = caracteres_winansi();
  EXPECT_EQ(todos.size(), 218u);
  std::set<int> bytes;
  // If two characters shared a byte, the set would hold fewer than 218 entries.
  for (char32_t c : todos) bytes.insert(*fuentes::winansi(c));
  EXPECT_EQ(bytes.size(), 218u);
  // These bytes have no character, so no character in the scan may produce them.
  for (int nunca : {0x7F, 0x81, 0x8D, 0x8F, 0x90, 0x9D}) EXPECT_FALSE(bytes.contains(nunca)) << nunca;
}

// Base-14 families load under their PostScript names with Bold and Oblique or Italic suffixes. As
// the cases show, a Noto family reports the same name whatever the style flags. Familia::Original
// is refused with an internal error instead of being loaded.
TEST(Letra, CadaFamiliaYEstiloCargaConSuNombre) {
  const struct {
    Familia familia;
    bool negrita, cursiva;
    const char* nombre;
  } casos[] = {
      {Familia::Helvetica, false, false, "Helvetica"},
      {Familia::Helvetica, true, true, "Helvetica-BoldOblique"},
      {Familia::Times, false, false, "Times-Roman"},
      {Familia::Times, false, true, "Times-Italic"},
      {Familia::Courier, true, false, "Courier-Bold"},
      {Familia::NotoSans, false, false, "NotoSans"},
      {Familia::NotoSans, true, true, "NotoSans"},
      {Familia::NotoSerif, false, false, "NotoSerif"},
      {Familia::NotoSerif, true, false, "NotoSerif"},
  };
  for (const auto& c : casos) {
    auto letra = fuentes::letra(c.familia, c.negrita, c.cursiva);
    ASSERT_TRUE(letra.has_value()) << c.nombre;
    // fz_font_name reads back the name MuPDF holds for the loaded face.
    EXPECT_STREQ(fz_font_name(mupdf::ctx(), letra->get()), c.nombre);
  }
  auto original = fuentes::letra(Familia::Original, false, false);
  ASSERT_FALSE(original.has_value());
  EXPECT_EQ(original.error(), EngineError::internal("letra original pedida como incluida"));
}

TEST(Letra, LosOchoNotoDibujanTodoWinAnsiYPesanMenosDeDoscientosKB) {
  std::size_t total = 0;
  for (int i = 0; i < 8; ++i) {
    total += fuentes::kNoto[i].size();
    // Index i picks Sans for 0–3 and Serif for 4–7, bold when i is odd and italic when i % 4 is 2
    // or 3. For example, i = 6 gives Serif, not bold, italic.
    auto letra = fuentes::letra(i < 4 ? Familia::NotoSans : Familia::NotoSerif, i % 2 == 1, i % 4 >= 2);
    ASSERT_TRUE(letra.has_value());
    // A glyph index of 0 from fz_encode_character means the face has no glyph for that character.
    for (char32_t c : caracteres_winansi())
      EXPECT_NE(fz_encode_character(mupdf::ctx(), letra->get(), static_cast<int>(c)), 0)
          << "fuente " << i << " U+" << std::hex << static_cast<std::uint32_t>(c);
  }
  EXPECT_LT(total, 200u * 1024u);
}

TEST(Ancho, HelveticaMideConLosAnchosDeSuMetrica) {
  // The five AFM widths sum to 2278 thousandths of an em; at size 12 that is 2278 × 12 / 1000 =
  // 27.336 points.
  auto helvetica = fuentes::letra(Familia::Helvetica, false, false);
  ASSERT_TRUE(helvetica.has_value());
  // AFM widths 722 + 556 + 222 + 222 + 556.
  EXPECT_FLOAT_EQ(fuentes::ancho(helvetica->get(), "Hello", 12), 27.336f);
  EXPECT_EQ(fuentes::ancho(helvetica->get(), "", 12), 0);
  // Outside WinAnsi a character is written, and so measured, as "?".
  EXPECT_FLOAT_EQ(fuentes::ancho(helvetica->get(), "\u017F\u4E00", 10),
                  fuentes::ancho(helvetica->get(), "??", 10));
  // U+20AC is inside WinAnsi, so it is measured with its own glyph: 556 thousandths at size 1.
  EXPECT_FLOAT_EQ(fuentes::ancho(helvetica->get(), "\u20AC", 1), 0.556f);
}

// The advance of every WinAnsi character in the embedded font, from its hmtx
// and cmap as fontTools reads them, in thousandths of an em.
std::map<char32_t, double> anchos_de_fonttools(const pruebas::fs::path& ttf) {
  // For each code point in the best cmap, in sorted order, the script prints the code point and
  // its glyph's hmtx advance scaled to 1000 units per em, one pair per line.
  const auto r = pruebas::ejecutar(
      "/usr/bin/python3 -c 'import sys\n"
      "from fontTools.ttLib import TTFont\n"
      "f = TTFont(sys.argv[1])\n"
      "em = f[\"head\"].unitsPerEm\n"
      "for c, g in sorted(f.getBestCmap().items()):\n"
      "    print(c, f[\"hmtx\"][g][0] * 1000 / em)' " +
      pruebas::citar(ttf.string()));
  // A failed run is reported with its output, but parsing still goes on and yields an empty or
  // partial map.
  EXPECT_EQ(r.estado, 0) << r.texto;
  std::map<char32_t, double> salida;
  std::istringstream lineas(r.texto);
  std::uint32_t c;
  double ancho;
  while (lineas >> c >> ancho) salida[c] = ancho;
  return salida;
}

// Each face must map exactly 218 code points. Each one is measured at size 1000, so ancho's result
// is directly in thousandths of an em and must match within 0.01.
TEST(Ancho, LosNotoMidenLoQueDiceSuHmtx) {
  pruebas::Carpeta carpeta;
  for (int i = 0; i < 8; ++i) {
    const auto ruta = carpeta / ("noto" + std::to_string(i) + ".ttf");
    pruebas::escribir(ruta, std::vector<std::uint8_t>(fuentes::kNoto[i].begin(), fuentes::kNoto[i].end()));
    const auto esperados = anchos_de_fonttools(ruta);
    ASSERT_EQ(esperados.size(), 218u) << i;
    auto letra = fuentes::letra(i < 4 ? Familia::NotoSans : Familia::NotoSerif, i % 2 == 1, i % 4 >= 2);
    ASSERT_TRUE(letra.has_value());
    for (const auto& [c, ancho] : esperados)
      EXPECT_NEAR(fuentes::ancho(letra->get(), utf8(c), 1000), ancho, 0.01)
          << i << " U+" << std::hex << static_cast<std::uint32_t>(c);
  }
}

}  // namespace
