// A page drawn small as the signed revision shows it and as the file shows
// it now, compared pixel by pixel: a second check, independent of the list
// of allowed changes, for every page a later change reaches. The widgets
// and annotations whose change the list explained (a new signature, a
// filled field, an added note) are left out of both drawings, hidden or
// not, and the whole page is compared: what they would stand over is seen.
// What those widgets draw is judged apart: a later signature whose
// appearance paints over what the signed page inked covers signed content.
// A page is drawn as it shows on screen and, where some annotation or
// optional content shows otherwise in print, as it prints.
//
// Drawing goes through the engine's own page loading (carga.hpp): a page
// whose content is too large to draw within its budget is not drawn, and
// the comparison is then not made.
#pragma once

#include <cstdint>
#include <set>

#include "mupdf.hpp"

namespace qel_pdf_core::firma_digital::dibujo {

struct Dibujo {
  mupdf::Pixmap pixmap;
  float escala = 1;
};

enum class Uso : std::uint8_t { Pantalla, Impresion };

// Page `indice` of `d` drawn as `uso` shows it, without the annotations
// whose object numbers `sin` holds, at most `limites::kLadoDeDibujoComparado`
// pixels on its longer side. Throws `mupdf::Fallo` when it cannot be drawn
// within the engine's budget. The document may gain appearances MuPDF makes
// for widgets that have none: draw only documents that nothing else reads.
Dibujo dibujar(pdf_document* d, std::uint32_t indice, Uso uso, const std::set<int>& sin);

// Page `indice` of `d` shows otherwise in print than on screen: one of its
// annotations is printed and not shown or the other way round, or the
// document has optional content, which may be set apart for print.
bool usos_distintos(pdf_document* d, std::uint32_t indice);

// The two drawings differ.
bool distintos(const Dibujo& a, const Dibujo& b);

// `con`, the page drawn with some widgets, differs from `sin`, the same
// page without them, where `base` is inked: those widgets paint over what
// `base` shows, beyond the odd pixel of a border that touches a glyph.
bool cubre(const Dibujo& con, const Dibujo& sin, const Dibujo& base);

}  // namespace qel_pdf_core::firma_digital::dibujo
