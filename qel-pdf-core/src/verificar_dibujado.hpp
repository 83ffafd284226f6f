// What a writer added to a page, checked as a reader draws it: the written
// page, or its annotations, run through MuPDF's interpreter into a device
// that notes every image, text and path it is given, with the opacity, the
// groups, the soft masks and the clips it is drawn under. Finding the added
// operators among the page's bytes is not enough: content the page left open
// (an array, a "q" with a flip and a soft opacity) takes them in, and then no
// reader draws them, or draws them upside down and faded.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <variant>

#include "mupdf.hpp"
#include "qel_pdf_core/error.hpp"
#include "qel_pdf_core/geometria.hpp"
#include "qel_pdf_core/types.hpp"

namespace qel_pdf_core::verificar {

// An image drawn whole and opaque with `matriz` mapping its unit square into
// the page's display space: a stamp drawn upside down, turned or moved maps
// its corners elsewhere.
struct ImagenDibujada {
  geometria::Mat matriz;
  // Drawn by an annotation's appearance rather than by the page's content.
  bool en_anotacion = false;
};

// A text drawn opaque in one run of glyphs: its characters as the font's
// encoding gives them back, its first baseline point at (x, y) in display
// space, upright at `tamano` points.
struct TextoDibujado {
  std::u32string texto;
  float x = 0, y = 0, tamano = 0;
  bool en_anotacion = false;
};

// An annotation of `subtipo` whose normal appearance draws something over
// `rect` (display space), as a viewer shows it.
struct AnotacionDibujada {
  std::string subtipo;
  types::RectPt rect;
};

using Dibujo = std::variant<ImagenDibujada, TextoDibujado, AnotacionDibujada>;

// Escritura naming the first of `dibujos` that page `pagina` of `documento`
// does not draw as described. The page is loaded as every reader loads it
// (carga.hpp): one refused there, or run past the reading budget, throws
// `mupdf::Fallo` with `mupdf::kSinPresupuesto`, as any MuPDF failure throws.
Res<void> dibuja(pdf_document* documento, std::uint32_t pagina, std::span<const Dibujo> dibujos);

}  // namespace qel_pdf_core::verificar
