// The system's own knowledge of fonts: a look-alike standard family for a PDF
// font name, the fonts new and edited text is written with (MuPDF's base-14
// fonts and eight embedded Noto fonts), their measure, and the one mapping
// from Unicode to WinAnsi bytes used wherever a simple font is written or
// read with WinAnsiEncoding. Runs on the engine thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "mupdf.hpp"
#include "qel_pdf_core/error.hpp"
#include "qel_pdf_core/types.hpp"

namespace qel_pdf_core::fuentes {

using Letra = mupdf::Ptr<fz_font, fz_drop_font>;

struct Parecida {
  types::Familia familia = types::Familia::Helvetica;
  bool negrita = false;
  bool cursiva = false;
  bool operator==(const Parecida&) const = default;
};

// Guesses helvetica, times or courier, bold and italic, from words in the name.
Parecida parecida(std::string_view nombre);

// The font of a family and style: a base-14 font by name, or an embedded Noto
// font loaded from memory as "NotoSans" or "NotoSerif". `original` is a
// caller's fault: the document's own font is not built in.
Res<Letra> letra(types::Familia familia, bool negrita, bool cursiva);

// The advance width of a UTF-8 text at `tamano`, in points. A character
// WinAnsi cannot encode is measured as "?", as it would be written.
float ancho(fz_font* letra, std::string_view texto, float tamano);

// The WinAnsi byte of a character, or none.
std::optional<std::uint8_t> winansi(char32_t c);

// The style index within a family: bold + 2 × italic.
constexpr int estilo(bool negrita, bool cursiva) { return (negrita ? 1 : 0) + (cursiva ? 2 : 0); }

// The embedded font files: Noto Sans at 0–3, Noto Serif at 4–7, each by style.
extern const std::span<const std::uint8_t> kNoto[8];

}  // namespace qel_pdf_core::fuentes
