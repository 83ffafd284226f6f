/*
 * Converts a line's characters between drawing order and reading order with ICU's bidirectional
 * algorithm, and tests text for right-to-left or shaping scripts. A glyph is a run that begins at
 * a character without `sigue` and takes the characters marked `sigue` after it. The reordering
 * functions move whole glyphs and never split one. `a_orden_de_lectura` hands ICU one character
 * per glyph and rebuilds the line from ICU's visual map. `en_orden_visual` joins the words with
 * spaces, reorders them, then splits the result again. On every ICU failure or mismatch, the input
 * comes back unchanged.
 */
#include "editar/direccion.hpp"

#include <unicode/ubidi.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include <algorithm>
#include <memory>
#include <ranges>

#include "unicode.hpp"

namespace qel_pdf_core::editar::direccion {

namespace {

// Deleter so that `ubidi_close` runs on every return path of the functions that open a `UBiDi`.
struct Cerrar {
  void operator()(UBiDi* b) const { ubidi_close(b); }
};
using Bidi = std::unique_ptr<UBiDi, Cerrar>;

// UTF-16 for ICU, and back; every character given is a scalar value.
void agregar16(std::u16string& s, char32_t c) {
  // Above the BMP a character becomes a surrogate pair: 0x1F600 minus 0x10000 is 0xF600, giving
  // 0xD800+0x3D = 0xD83D and 0xDC00+0x200 = 0xDE00.
  if (c < 0x10000) {
    s += static_cast<char16_t>(c);
  } else {
    s += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
    s += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
  }
}

// A high surrogate followed by a low one joins into a single character. A lone surrogate passes
// through as its own value.
std::u32string de16(std::u16string_view s) {
  std::u32string salida;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char32_t a = s[i];
    if (a >= 0xD800 && a < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      salida += 0x10000 + ((a - 0xD800) << 10) + (s[++i] - 0xDC00);
    } else {
      salida += a;
    }
  }
  return salida;
}

// Only bidi class L counts as left-to-right here; European and Arabic numbers and neutrals count
// for neither side.
bool de_izquierda(char32_t c) { return u_charDirection(static_cast<UChar32>(c)) == U_LEFT_TO_RIGHT; }

// Where each glyph of a line starts: a character that follows another in
// the same glyph (a ligature's later letters, a mark) starts none.
std::vector<std::size_t> glifos(const std::vector<Car>& cars) {
  // Index 0 always starts a glyph, even when it is marked `sigue`. For example, "f", "i"(sigue),
  // "x" gives starts {0, 2}.
  std::vector<std::size_t> inicios;
  for (std::size_t i = 0; i < cars.size(); ++i)
    if (i == 0 || !cars[i].sigue) inicios.push_back(i);
  return inicios;
}

// `orden` lists glyph indices; each glyph runs from its start to the next start, or to the end of
// the line. Characters are moved out of `cars`, so the caller must replace `cars` with the result.
std::vector<Car> en_orden(std::vector<Car>& cars, const std::vector<std::size_t>& inicios,
                          const std::vector<std::size_t>& orden) {
  std::vector<Car> salida;
  salida.reserve(cars.size());
  for (const std::size_t g : orden) {
    const std::size_t fin = g + 1 < inicios.size() ? inicios[g + 1] : cars.size();
    for (std::size_t i = inicios[g]; i < fin; ++i) salida.push_back(std::move(cars[i]));
  }
  return salida;
}

}  // namespace

bool de_derecha(char32_t c) {
  const UCharDirection d = u_charDirection(static_cast<UChar32>(c));
  return d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC;
}

// Counts R/AL characters up and L characters down. A tie is read as left-to-right: "abc" followed
// by two Hebrew letters gives -1, so false.
bool de_derecha(std::u32string_view texto) {
  std::ptrdiff_t saldo = 0;
  for (const char32_t c : texto) {
    if (de_derecha(c)) ++saldo;
    if (de_izquierda(c)) --saldo;
  }
  return saldo > 0;
}

void por_posicion(std::vector<Car>& cars) {
  const std::vector<std::size_t> inicios = glifos(cars);
  std::vector<std::size_t> orden(inicios.size());
  for (std::size_t g = 0; g < orden.size(); ++g) orden[g] = g;
  // Keys each glyph on the x0 of its first character. The stable sort keeps drawing order among
  // glyphs that start at the same x.
  std::ranges::stable_sort(orden, {}, [&](std::size_t g) { return cars[inicios[g]].x0; });
  cars = en_orden(cars, inicios, orden);
}

void a_orden_de_lectura(std::vector<Car>& cars, bool derecha) {
  // A line with no R or AL character keeps its drawing order.
  if (std::ranges::none_of(cars, [](const Car& c) { return de_derecha(c.caracter); })) return;
  // Each glyph stands in for itself by its first character: a glyph is one
  // unit of the drawing, and its letters are in reading order already.
  const std::vector<std::size_t> inicios = glifos(cars);
  std::u16string visual;
  std::vector<std::size_t> glifo_de;  // the glyph of each UTF-16 unit
  for (std::size_t g = 0; g < inicios.size(); ++g) {
    agregar16(visual, cars[inicios[g]].caracter);
    // Both units of a surrogate pair map to glyph g, so either unit leads back to the same glyph.
    glifo_de.resize(visual.size(), g);
  }
  Bidi bidi(ubidi_open());
  if (!bidi) return;
  UErrorCode error = U_ZERO_ERROR;
  // Visual to logical, resolving numbers and neutrals as the forward
  // algorithm would have placed them.
  ubidi_setReorderingMode(bidi.get(), UBIDI_REORDER_INVERSE_LIKE_DIRECT);
  // A paragraph level of 1 reads the line from its right end, and 0 from its left.
  ubidi_setPara(bidi.get(), visual.data(), static_cast<int32_t>(visual.size()), derecha ? 1 : 0, nullptr,
                &error);
  const int32_t largo = ubidi_getResultLength(bidi.get());
  if (U_FAILURE(error) || largo < 0) return;
  std::vector<int32_t> mapa(static_cast<std::size_t>(largo));
  ubidi_getVisualMap(bidi.get(), mapa.data(), &error);
  if (U_FAILURE(error)) return;
  std::vector<std::size_t> orden;
  std::vector<bool> puesto(inicios.size(), false);
  // Each visual-map entry indexes `visual`. Entries out of range (negative for inserted marks) are
  // skipped. The first unit seen of each glyph fixes its place, and the later unit of a pair is
  // ignored.
  for (const int32_t i : mapa) {
    if (i < 0 || static_cast<std::size_t>(i) >= glifo_de.size()) continue;
    const std::size_t g = glifo_de[static_cast<std::size_t>(i)];
    if (puesto[g]) continue;
    puesto[g] = true;
    orden.push_back(g);
  }
  // A map that did not place every glyph leaves the line in drawing order.
  if (orden.size() != inicios.size()) return;
  cars = en_orden(cars, inicios, orden);
}

// Single spaces join the words, so an empty word becomes two adjacent spaces and survives the
// split back into words.
std::vector<std::string> en_orden_visual(const std::vector<std::string>& palabras, bool derecha) {
  std::u16string logico;
  bool alguna = false;
  for (std::size_t k = 0; k < palabras.size(); ++k) {
    if (k > 0) logico += u' ';
    for (const char32_t c : unicode::caracteres(palabras[k])) {
      alguna = alguna || de_derecha(c);
      agregar16(logico, c);
    }
  }
  // Text with no right-to-left character in a left-to-right paragraph is already in drawing order.
  if (!alguna && !derecha) return palabras;
  Bidi bidi(ubidi_open());
  if (!bidi) return palabras;
  UErrorCode error = U_ZERO_ERROR;
  ubidi_setPara(bidi.get(), logico.data(), static_cast<int32_t>(logico.size()), derecha ? 1 : 0, nullptr,
                &error);
  // The buffer is twice the text plus two units, room for what `ubidi_writeReordered` writes.
  // UBIDI_KEEP_BASE_COMBINING keeps each mark after its base letter.
  std::u16string visual(logico.size() * 2 + 2, u'\0');
  const int32_t largo = ubidi_writeReordered(bidi.get(), visual.data(), static_cast<int32_t>(visual.size()),
                                             UBIDI_KEEP_BASE_COMBINING, &error);
  if (U_FAILURE(error) || largo < 0) return palabras;
  visual.resize(static_cast<std::size_t>(largo));
  // Starts with one empty word; each space in the reordered text opens another.
  std::vector<std::string> salida(1);
  for (const char32_t c : de16(visual)) {
    if (c == U' ') {
      salida.emplace_back();
    } else {
      unicode::agregar(salida.back(), c);
    }
  }
  // If reordering leaves a different number of words than were given, the caller's words are
  // returned as they were.
  if (salida.size() != palabras.size()) return palabras;
  return salida;
}

bool necesita_formas(std::u32string_view texto) {
  return std::ranges::any_of(texto, [](char32_t c) {
    const auto u = static_cast<UChar32>(c);
    // Joining types D, R, L and C mark letters whose shape depends on their neighbours.
    switch (u_getIntPropertyValue(u, UCHAR_JOINING_TYPE)) {
      case U_JT_DUAL_JOINING:
      case U_JT_RIGHT_JOINING:
      case U_JT_LEFT_JOINING:
      case U_JT_JOIN_CAUSING:
        return true;
      default:
        break;
    }
    // Digits, dashes and the no-break space carry an Indic category too, as
    // placeholders: only the scripts' own characters need building.
    const auto escritura = u_getIntPropertyValue(u, UCHAR_SCRIPT);
    return u_getIntPropertyValue(u, UCHAR_INDIC_SYLLABIC_CATEGORY) != U_INSC_OTHER &&
           escritura != USCRIPT_COMMON && escritura != USCRIPT_INHERITED;
  });
}

}  // namespace qel_pdf_core::editar::direccion
