// What a tiling pattern's cell draws, seen from a device: copies of it lie
// wherever the pattern paints, so its text is no text of the page, and
// wherever a kept glyph painted with it reaches under a cover, the copies
// under the cover stay with the glyph.
#pragma once

#include <span>

#include "mupdf.hpp"

namespace qel_pdf_core::editar::aplicar {

// A device that passes to `destino` the text a page draws, but not the text
// inside a tiling pattern's cell. `destino` must outlive it.
mupdf::Ptr<fz_device, fz_drop_device> sin_teselas(fz_device* destino);

// Whether a glyph the page's content draws (annotations left out) touches
// one of `areas` (display space) while text or images drawn through it, as
// a pattern's cell is, show: the page's content run once. MuPDF failures throw.
bool patron_bajo_tapa(fz_page* pagina, std::span<const fz_rect> areas);

}  // namespace qel_pdf_core::editar::aplicar
