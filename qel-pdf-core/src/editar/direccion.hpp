// The direction of text, both ways. A page draws its glyphs left to right
// whatever the script; reading turns a line drawn that way into the order it
// is read in (a Hebrew or Arabic line from its right end, numbers and Latin
// words inside it from their left), and writing turns a laid-out line back
// into the order its glyphs are drawn in. Both follow Unicode's bidirectional
// algorithm through ICU.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "editar/leer.hpp"

namespace qel_pdf_core::editar::direccion {

// A character of a right-to-left script (bidi classes R and AL).
bool de_derecha(char32_t c);

// A paragraph read from the right: it holds more right-to-left characters
// than left-to-right ones. Numbers and punctuation count for neither.
bool de_derecha(std::u32string_view texto);

// The characters of a line (drawing order, each glyph's later letters and
// marks marked `sigue`) in the order a reader takes them, when the line
// holds right-to-left text; `derecha` says the line is read from its right
// end. A line without such text is left as it is. A glyph keeps its letters
// together and in their order: a ligature maps to its letters in reading
// order already. A bracket keeps the character the producer gave its glyph,
// which is the one the text holds.
void a_orden_de_lectura(std::vector<Car>& cars, bool derecha);

// The characters of a line sorted by where they are drawn, left to right,
// each glyph with the letters and marks that follow it: the drawing order
// of a page need not be the visual one (a producer may draw a line's runs
// of each direction apart).
void por_posicion(std::vector<Car>& cars);

// The words of a laid-out line (in reading order; an empty word stands for
// an extra space) in the order their glyphs are drawn, left to right, each
// mark after its letter. `derecha`: the line's paragraph is read from the
// right. Brackets keep their character: a producer names the glyph it drew
// for a bracket in right-to-left text by the bracket the text holds (its
// mirrored shape), so the code of that character draws the right shape.
std::vector<std::string> en_orden_visual(const std::vector<std::string>& palabras, bool derecha);

// A text whose letters change shape with their neighbours (Arabic, Syriac,
// N'Ko, Mongolian joining) or that Indic and South-East Asian scripts build
// into clusters: one glyph per character cannot draw it.
bool necesita_formas(std::u32string_view texto);

}  // namespace qel_pdf_core::editar::direccion
