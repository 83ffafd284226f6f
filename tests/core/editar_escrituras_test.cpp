// The order and the spacing of text as producers draw it: groff and enscript
// through Ghostscript, groff's own PDF, pdfTeX and XeTeX, LibreOffice
// paragraphs in Hebrew and Arabic (fixtures/fx_escrituras.py). What the reading gives is checked
// against the producer's source text and against poppler; what a rewrite of
// the unchanged text in its own font draws, against poppler's reading and a
// render of the saved file.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

#include "comun.hpp"
#include "edicion_base.hpp"
#include "editar/direccion.hpp"
#include "editar/espacios.hpp"
#include "editar/leer.hpp"
#include "pixeles.hpp"
#include "qel_pdf_core/types.hpp"
#include "unicode.hpp"

namespace {

using namespace qel_pdf_core;
using pruebas::citar;
using pruebas::fixture;
using pruebas::fs::path;
using types::RectPt;

struct Productor {
  const char* archivo;
  bool derecha;  // a right-to-left paragraph
  // Poppler reads the same letters in the same order. In Arabic it reverses
  // the letters of each ligature (لا read as ال), so only the source text
  // can judge there.
  bool como_poppler;
  // A rewrite of the first paragraph, unchanged, in its own font: drawn in
  // it, or reported as written with a substitute (groff's PDF writer gives
  // its font a ToUnicode that names only the hyphen, so the font cannot be
  // written to), and with letters the substitute lacks (Arabic needs joined
  // forms a subset cannot give).
  std::uint32_t sustituidas;
  bool sin_letra;
};

constexpr Productor kProductores[] = {
    {"esc_groff_ps.pdf", false, true, 0, false}, {"esc_groff_pdf.pdf", false, true, 1, false},
    {"esc_enscript.pdf", false, true, 0, false}, {"esc_pdflatex.pdf", false, true, 0, false},
    {"esc_xelatex.pdf", false, true, 0, false},  {"esc_hebreo.pdf", true, true, 0, false},
    {"esc_arabe.pdf", true, false, 1, true},
};

// The paragraphs the producer was given.
std::vector<std::string> fuente_de(const std::string& archivo) {
  std::ifstream f(fixture("esc_textos.json"));
  return nlohmann::json::parse(f).at(archivo).get<std::vector<std::string>>();
}

std::vector<std::string> palabras(const std::string& texto) {
  std::istringstream s(texto);
  std::vector<std::string> salida;
  for (std::string w; s >> w;) salida.push_back(w);
  return salida;
}

// The letters and digits of a text in order: no white space, punctuation or
// the embedding marks poppler puts around right-to-left runs.
std::u32string letras(const std::string& texto) {
  std::u32string salida;
  for (const char32_t c : unicode::caracteres(texto)) {
    const bool marca = (c >= 0x200E && c <= 0x200F) || (c >= 0x202A && c <= 0x202E);
    const bool puntuacion = c < 0x80 ? !std::isalnum(static_cast<int>(c)) : c == U'\u060C';
    if (!marca && !puntuacion && !unicode::es_blanco(c)) salida += c;
  }
  return salida;
}

std::string pdftotext(const path& pdf) {
  return pruebas::ejecutar("pdftotext -enc UTF-8 " + citar(pdf.string()) + " -").texto;
}

pruebas::Pixeles render(const path& pdf, const path& base) {
  const auto r = pruebas::ejecutar(fmt::format("pdftoppm -r 72 -png -f 1 -l 1 -singlefile {} {}",
                                               citar(pdf.string()), citar(base.string())));
  if (r.estado != 0) throw std::runtime_error("pdftoppm: " + r.texto);
  return pruebas::pixeles(base.string() + ".png", "RGB");
}

// Dark pixels inside and changed pixels outside a box (grown by 2 points
// and by the room below it that a rewrite may wrap into).
struct Cuenta {
  int tinta = 0;
  int cambios_fuera = 0;
};

Cuenta contar(const pruebas::Pixeles& antes, const pruebas::Pixeles& despues, const RectPt& caja) {
  Cuenta c;
  for (int y = 0; y < despues.alto; ++y)
    for (int x = 0; x < despues.ancho; ++x) {
      const bool dentro = x >= caja.x0 - 2 && x < caja.x1 + 2 && y >= caja.y0 - 2 && y < caja.y1 + 2;
      const std::uint8_t* p = despues.en(x, y);
      if (dentro && p[0] + p[1] + p[2] < 384) ++c.tinta;
      if (!dentro && std::memcmp(p, antes.en(x, y), 3) != 0) ++c.cambios_fuera;
    }
  return c;
}

class Escrituras : public pruebas::ConEdicion {
 protected:
  std::vector<types::BloqueTexto> bloques(const path& pdf) {
    auto d = doc::Doc::abrir(pdf.string());
    if (!d) throw std::runtime_error(d.error().mensaje());
    auto b = editar::bloques(d->pdf(), 0);
    if (!b) throw std::runtime_error(b.error().mensaje());
    return *b;
  }

  std::string leido(const path& pdf) {
    std::string todo;
    for (const auto& b : bloques(pdf)) todo += b.texto + "\n";
    return todo;
  }
};

// Every producer's words come whole (groff's "have" is not "hav e") and in
// reading order (a Hebrew or Arabic paragraph from its right end, its Latin
// word, number and brackets where the text has them), as poppler reads them.
TEST_F(Escrituras, LasPalabrasSeLeenEnterasYEnOrden) {
  for (const Productor& p : kProductores) {
    SCOPED_TRACE(p.archivo);
    const auto leidos = bloques(fixture(p.archivo));
    const auto fuente = fuente_de(p.archivo);
    ASSERT_EQ(leidos.size(), fuente.size()) << "un párrafo, un bloque";
    for (std::size_t i = 0; i < fuente.size(); ++i)
      EXPECT_EQ(palabras(leidos[i].texto), palabras(fuente[i])) << leidos[i].texto;
    if (p.como_poppler) {
      EXPECT_EQ(letras(leido(fixture(p.archivo))), letras(pdftotext(fixture(p.archivo))));
    }
  }
}

// The first paragraph's source text written again in its own font (as a
// person types it: in reading order): groff's and enscript's Latin and
// LibreOffice's Hebrew are drawn in it, in the order the producer drew them
// (poppler reads the same letters in the same order, and the reading gives
// back the same words); Arabic, whose subset lacks the forms its letters
// take in other company, is reported: written with a substitute that lacks
// its letters. Nothing outside the block and the room below it changes,
// and the block has as much ink as before.
TEST_F(Escrituras, UnaReescrituraSinCambiosSeDibujaBienOSeAvisa) {
  for (const Productor& p : kProductores) {
    SCOPED_TRACE(p.archivo);
    const path original = fixture(p.archivo);
    const auto id = abrir_ruta(original);
    const types::BloqueTexto b = bloques(original).at(0);
    types::EstiloTexto estilo{
        types::Familia::Original, b.negrita, b.cursiva, b.tamano, b.color, b.alineacion, b.interlineado};
    // A right-to-left paragraph starts at its right edge.
    if (p.derecha) estilo.alineacion = types::Alineacion::Derecha;
    types::Ediciones e;
    // The text the producer was given, as a person would type it.
    e.bloques.push_back({0, b.indice, b.rect, fuente_de(p.archivo).at(0), estilo});
    const auto r = editar_bien(id, e);
    EXPECT_EQ(r.sustituidas, p.sustituidas);
    EXPECT_EQ(r.sin_letra, p.sin_letra);
    const auto antes = render(original, tmp / "antes");
    const auto despues = render(destino, tmp / "despues");
    const RectPt zona{b.rect.x0, b.rect.y0, b.rect.x1, b.rect.y1 + 2 * b.interlineado};
    const Cuenta a = contar(antes, antes, zona);
    const Cuenta d = contar(antes, despues, zona);
    EXPECT_EQ(d.cambios_fuera, 0);
    if (p.sin_letra) continue;
    EXPECT_EQ(letras(pdftotext(destino)), letras(pdftotext(original)));
    // The rewritten paragraph is drawn after the page's content, so it may
    // come as another block.
    const auto escrito = palabras(fuente_de(p.archivo).at(0));
    const auto leidos = bloques(destino);
    EXPECT_TRUE(std::ranges::any_of(leidos, [&](const auto& l) { return palabras(l.texto) == escrito; }))
        << leido(destino);
    if (p.sustituidas == 0) {
      EXPECT_NEAR(d.tinta, a.tinta, a.tinta / 10) << "tinta del bloque";
    }
  }
}

// Justified paragraphs of subset fonts (pdfTeX's and XeTeX's, and
// LibreOffice's, whose lines are spread by word spacing) rewritten with
// their own text, with one word more and with a sentence more: the result
// names the block as leaving its box exactly when poppler reads a word of
// the saved page outside the block's box (by more than a point and a half)
// where the original had none; the longest text always does.
TEST_F(Escrituras, UnParrafoJustificadoQueSaleDeSuCajaSeNombra) {
  const struct {
    const char* archivo;
    const char* inicio;  // the first words of the paragraph
  } parrafos[] = {
      {"esc_pdflatex.pdf", "We have"},
      {"esc_xelatex.pdf", "We have"},
      {"reales_informe.pdf", "The office staff"},
  };
  const auto leidas = [](const path& pdf) {
    std::vector<std::pair<std::string, RectPt>> salida;
    const auto r = pruebas::ejecutar("pdftotext -enc UTF-8 -bbox " + citar(pdf.string()) + " -");
    const std::regex palabra(
        R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re");
    for (std::sregex_iterator i(r.texto.begin(), r.texto.end(), palabra), fin; i != fin; ++i)
      salida.push_back(
          {(*i)[5].str(), {std::stof((*i)[1]), std::stof((*i)[2]), std::stof((*i)[3]), std::stof((*i)[4])}});
    return salida;
  };
  for (const auto& p : parrafos) {
    const path original = fixture(p.archivo);
    const auto todos = bloques(original);
    const auto b = std::ranges::find_if(todos, [&](const auto& x) { return x.texto.starts_with(p.inicio); });
    ASSERT_NE(b, todos.end()) << p.archivo;
    const auto antes = leidas(original);
    const std::string propio = b->texto;
    for (const std::string& texto :
         {propio, propio + " again", propio + " And then a whole sentence more, to run well past the box."}) {
      SCOPED_TRACE(fmt::format("{}: {}", p.archivo, texto));
      const auto id = abrir_ruta(original);
      types::EstiloTexto estilo{
          types::Familia::Original, b->negrita, b->cursiva, b->tamano, b->color, b->alineacion,
          b->interlineado};
      types::Ediciones e;
      e.bloques.push_back({0, b->indice, b->rect, texto, estilo});
      const auto r = editar_bien(id, e);
      const RectPt caja{b->rect.x0 - 1.5f, b->rect.y0 - 1.5f, b->rect.x1 + 1.5f, b->rect.y1 + 1.5f};
      int fuera = 0;
      for (const auto& [w, q] : leidas(destino)) {
        const bool dentro = q.x0 >= caja.x0 && q.x1 <= caja.x1 && q.y0 >= caja.y0 && q.y1 <= caja.y1;
        const bool estaba = std::ranges::any_of(antes, [&](const auto& a) {
          return a.first == w && std::fabs(a.second.x0 - q.x0) < 0.2f && std::fabs(a.second.y0 - q.y0) < 0.2f;
        });
        if (!dentro && !estaba) ++fuera;
      }
      EXPECT_EQ(!r.fuera_de_caja.empty(), fuera > 0) << fuera << " palabras fuera";
      std::printf("%-20s %4zu letras: %2d palabras fuera de la caja, %s\n", p.archivo, texto.size(), fuera,
                  r.fuera_de_caja.empty() ? "sin aviso" : "avisado");
      if (texto.size() > propio.size() + 10) {
        EXPECT_GT(fuera, 0);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// The rules, on lines written down exactly.

// A line of 1-point-wide letters and `espacio`-wide spaces, each drawn
// where the pen stands and moving it on by its width; "|" moves the pen
// back by a point and "+" on by a point (neither is drawn).
std::vector<editar::Car> dibujada(std::u32string_view texto, float espacio) {
  std::vector<editar::Car> cars;
  float x = 0;
  for (const char32_t c : texto) {
    if (c == U'|' || c == U'+') {
      x += c == U'|' ? -1 : 1;
      continue;
    }
    editar::Car car;
    const float ancho = c == U' ' ? espacio : 1;
    car.caracter = c;
    car.x0 = x;
    car.x1 = x + ancho;
    car.tamano = 10;
    car.espacio = espacio;
    cars.push_back(car);
    x += ancho;
  }
  return cars;
}

std::string texto_de(const std::vector<editar::Car>& cars) {
  std::string s;
  for (const auto& c : cars) unicode::agregar(s, c.caracter);
  return s;
}

// A gap parts two words when it is half a space of the font or more: a
// space pulled back to nothing (groff's "hav e") or over the next letter
// (its kerned "AVA WAY") is no break; a gap with no space in it that is as
// wide as one is.
TEST(Espacios, UnHuecoSeparaSiLlegaAMedioEspacio) {
  const struct {
    const char32_t* dibujo;
    float espacio;
    const char* texto;
  } casos[] = {
      {U"hav|| e", 2.5f, "have"},   // a space pulled back to half a point
      {U"AVA||| W", 2.5f, "AVAW"},  // and over the letter: W starts before A ends
      {U"to h", 2.5f, "to h"},      // a space of its full width
      {U"to++h", 2.5f, "to h"},     // no space glyph: a 2-point gap
      {U"to+h", 2.5f, "toh"},       // a 1-point gap, under half of 2.5
      {U"to+h", 2, "to h"},         // exactly half of a 2-point space
      {U"a  b", 2.5f, "a  b"},      // two spaces stay two
      {U" a b ", 2.5f, " a b "},    // white space at the ends is left for trimming
      {U"x|| |||y", 0.6f, "xy"},    // many spaces, all pulled back
  };
  for (const auto& c : casos) {
    auto cars = dibujada(c.dibujo, c.espacio);
    editar::espaciar(cars);
    EXPECT_EQ(texto_de(cars), c.texto) << unicode::utf8(c.dibujo);
  }
}

// A line drawn left to right, read in reading order: a right-to-left line
// from its right end with its numbers and Latin words kept left to right; a
// ligature's letters (the later ones marked as following) stay in order.
TEST(Direccion, UnaLineaDibujadaSeLeeEnSuOrden) {
  const struct {
    const char32_t* visual;
    std::vector<bool> siguen;  // which characters follow the one before them in its glyph
    bool derecha;
    const char* logico;
  } casos[] = {
      {U"םלוע םולש", {}, true, "שלום עולם"},
      {U"2024 לע PDF רפס", {}, true, "ספר PDF על 2024"},
      {U"hello םולש world", {}, false, "hello שלום world"},
      // لا drawn as one glyph, its letters already in reading order: للا.
      {U"الل", {false, false, true}, true, "للا"},
      {U"abc", {}, false, "abc"},
  };
  for (const auto& c : casos) {
    auto cars = dibujada(c.visual, 2.5f);
    for (std::size_t i = 0; i < c.siguen.size(); ++i) cars[i].sigue = c.siguen[i];
    editar::direccion::a_orden_de_lectura(cars, c.derecha);
    EXPECT_EQ(texto_de(cars), c.logico) << unicode::utf8(c.visual);
  }
}

// Scripts whose letters join or build clusters cannot be drawn one glyph per
// character; Hebrew, Latin, digits and dashes can.
TEST(Direccion, LoQueNecesitaFormas) {
  const struct {
    const char32_t* texto;
    bool necesita;
  } casos[] = {
      {U"مرحبا", true},           {U"नमस्ते", true}, {U"שלום עולם", false},
      {U"Hello - 2024 ½", false}, {U"a b", false}, {U"ܫܠܡܐ", true},
  };
  for (const auto& c : casos)
    EXPECT_EQ(editar::direccion::necesita_formas(c.texto), c.necesita) << unicode::utf8(c.texto);
}

}  // namespace
