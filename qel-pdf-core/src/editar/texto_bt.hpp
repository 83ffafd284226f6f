// The page's text made safe for MuPDF 1.21's content filter before it takes
// glyphs out, in the page's content and in the copies a removal makes of the
// forms it reaches:
// - every BT is followed by a text matrix of its own: when a whole text
//   object is removed, the filter rewrites the next one placed with Td
//   relative to the wrong origin;
// - horizontal scaling (Tz) is folded into the text matrices: the filter
//   closes the gap of a removed glyph with a TJ number worked out without the
//   scaling, so every kept glyph after it on the line moved by the gap times
//   (1 - scaling). OCR layers (Tesseract's, among others) fit each word to
//   the scan with its own Tz. With the scaling folded into the matrices (Td
//   moves divided by it), the content draws exactly the same and the filter
//   sees a scaling of 100. A content stream that changes Tz in the middle of
//   a line (after text was shown since the line's start) cannot be folded
//   without the glyphs' widths, and keeps its Tz: the removal's guard then
//   refuses a removal that moved text;
// - a font changed after text was shown on a line (a superscript's smaller
//   size, a font set by a graphics state inside the text object) is followed
//   by a Tm where the pen stands, worked out from the fonts' widths: the
//   filter carries the room of the glyphs it takes before the change over
//   to the first glyph it keeps after it, at the new size. Moves relative to
//   the line after such a Tm are written as Tm too. Type 3 and vertical
//   fonts, whose advance is not followed here, keep the content as it is;
// - a graphics state that sets the font (gs with /Font) is drawn from a copy
//   without it, followed by a Tf of that font under a name of its own: the
//   buffer processor writes the gs alone, and the filter adds a Tf of a font
//   named "ExtGState", which no resource holds, so the text after it was
//   written without its font.
#pragma once

#include <cstdint>
#include <string>

#include "mupdf.hpp"

namespace qel_pdf_core::editar::aplicar {

// Rewrites the content of page `pagina` (not the forms it draws, which other
// pages may share); MuPDF failures throw.
void normalizar_bt(pdf_document* documento, std::uint32_t pagina);

// `contenido` (a page's or a form's content) drawn with `recursos`, rewritten
// so; the copies of graphics states it draws are named in `recursos`, which
// must be the rewritten content's own. MuPDF failures throw.
std::string normalizado(pdf_document* documento, pdf_obj* contenido, pdf_obj* recursos);

}  // namespace qel_pdf_core::editar::aplicar
