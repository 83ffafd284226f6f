// The page's text made safe for MuPDF 1.21's content filter before it takes
// glyphs out, in the page's content and, once each, in the forms it draws:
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
//   refuses a removal that moved text.
#pragma once

#include <cstdint>

#include "mupdf.hpp"

namespace qel_pdf_core::editar::aplicar {

// Rewrites the content of page `pagina` and of the forms it draws; MuPDF
// failures throw.
void normalizar_bt(pdf_document* documento, std::uint32_t pagina);

}  // namespace qel_pdf_core::editar::aplicar
