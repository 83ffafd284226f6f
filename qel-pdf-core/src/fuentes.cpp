/*
 * Guesses a look-alike standard family and style for a PDF font name by matching lowercase words,
 * loads the chosen base-14 or embedded Noto font through MuPDF, measures text with it and maps
 * Unicode characters to WinAnsi bytes. Measuring goes through winansi, so each character is
 * measured as it would be written. A failure to load a font comes back as an error result instead
 * of an exception.
 */
#include "fuentes.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "unicode.hpp"

namespace qel_pdf_core::fuentes {

namespace {

using types::Familia;

// This is a substring test, so "demi" also matches "semibold". It is case sensitive, so callers
// lowercase the name first.
bool contiene_alguna(std::string_view nombre, std::initializer_list<std::string_view> palabras) {
  return std::ranges::any_of(palabras,
                             [&](std::string_view p) { return nombre.find(p) != std::string_view::npos; });
}

// Only A to Z: a name in other capitals is left as it is and matches nothing.
std::string minusculas_ascii(std::string_view nombre) {
  std::string s(nombre);
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// This expects a name already lowercased by minusculas_ascii.
Familia familia_parecida(std::string_view n) {
  // Monospaced words first: "DejaVuSansMono" is a typewriter face.
  if (contiene_alguna(n, {"courier", "mono", "consol", "menlo", "typewriter", "code"}))
    return Familia::Courier;
  if (contiene_alguna(n, {"times", "serif", "roman", "georgia", "garamond", "cambria", "book", "minion",
                          "palatino", "caslon", "baskerville", "bodoni", "century", "cmr", "lmroman", "tinos",
                          "charis", "liberationserif"}))
    return n.find("sans") != std::string_view::npos ? Familia::Helvetica : Familia::Times;
  // Any name that matches no word falls back to Helvetica.
  return Familia::Helvetica;
}

// The base-14 names by family (helvetica, times, courier) and style.
constexpr std::array<std::array<const char*, 4>, 3> kBase14{{
    {"Helvetica", "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique"},
    {"Times-Roman", "Times-Bold", "Times-Italic", "Times-BoldItalic"},
    {"Courier", "Courier-Bold", "Courier-Oblique", "Courier-BoldOblique"},
}};

// A MuPDF failure raised by the loading call is turned into an error result here, so it never
// leaves as a mupdf::Fallo.
Res<Letra> cargar(auto&& carga) {
  try {
    return Letra(mupdf::llamar(carga));
  } catch (const mupdf::Fallo& f) {
    return fallo(mupdf::error_de(f));
  }
}

// WinAnsi's bytes 0x80 to 0x9F; 0 where the byte has no character.
constexpr std::array<char16_t, 32> kEspeciales{
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

}  // namespace

Parecida parecida(std::string_view nombre) {
  // Lowercasing first lets every word list stay lowercase: "Arial-BoldMT" becomes "arial-boldmt"
  // and matches "bold".
  const std::string n = minusculas_ascii(nombre);
  return Parecida{
      familia_parecida(n),
      contiene_alguna(n, {"bold", "black", "heavy", "semibold", "demi", "-bd", "cmbx"}),
      contiene_alguna(n, {"italic", "oblique", "-it", "cmti", "cursiva"}),
  };
}

Res<Letra> letra(Familia familia, bool negrita, bool cursiva) {
  const int e = estilo(negrita, cursiva);
  switch (familia) {
    case Familia::Original:
      return fallo(EngineError::internal("letra original pedida como incluida"));
    case Familia::Helvetica:
    case Familia::Times:
    case Familia::Courier: {
      // The row is the family's value minus one, and the column is the style from estilo; bold and
      // italic together give 1 + 2 = 3, the last column.
      const char* nombre = kBase14[static_cast<std::size_t>(familia) - 1][static_cast<std::size_t>(e)];
      return cargar([&](fz_context* c) { return fz_new_base14_font(c, nombre); });
    }
    case Familia::NotoSans:
    case Familia::NotoSerif: {
      const bool sans = familia == Familia::NotoSans;
      // Sans fonts sit at 0–3 and serif fonts at 4–7, so Noto Serif italic is 4 + 2 = 6.
      const std::span<const std::uint8_t> datos = kNoto[(sans ? 0 : 4) + e];
      return cargar([&](fz_context* c) {
        return fz_new_font_from_memory(c, sans ? "NotoSans" : "NotoSerif", datos.data(),
                                       static_cast<int>(datos.size()), 0, 0);
      });
    }
  }
  return fallo(EngineError::internal("familia de letra desconocida"));
}

float ancho(fz_font* letra, std::string_view texto, float tamano) {
  float suma = 0;
  for (char32_t c : unicode::caracteres(texto)) {
    // A character WinAnsi cannot encode is measured as '?', the way it would be written.
    const int unicode = winansi(c) ? static_cast<int>(c) : '?';
    suma += mupdf::o_bien(
        [&](fz_context* ctx) {
          return fz_advance_glyph(ctx, letra, fz_encode_character(ctx, letra, unicode), 0);
        },
        0.5f);
  }
  // The glyph advances are in em units, so the sum is scaled by the size: a sum of 0.5 at 12 gives
  // 6 points.
  return tamano * suma;
}

std::optional<std::uint8_t> winansi(char32_t c) {
  // Printable ASCII and Latin-1 keep their code points as WinAnsi bytes.
  if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return static_cast<std::uint8_t>(c);
  // Zero is rejected before the search, because kEspeciales uses 0 for bytes with no character and
  // U+0000 would otherwise find one of them.
  if (c == 0) return std::nullopt;
  const auto it = std::ranges::find(kEspeciales, c);
  if (it == kEspeciales.end()) return std::nullopt;
  // The table index becomes the byte: the entry at index 2 gives 0x82.
  return static_cast<std::uint8_t>(0x80 + (it - kEspeciales.begin()));
}

}  // namespace qel_pdf_core::fuentes
