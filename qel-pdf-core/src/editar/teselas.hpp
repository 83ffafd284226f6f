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

// The same, but the text inside a tiling pattern's cell is passed where the
// fill paints copies of it that meet one of `tapas` (display space; `tapas`
// must outlive the device): once for each such cell, moved there from the
// cell the interpreter runs. MuPDF runs a cell's content once, at the
// pattern's origin, where nothing may be painted; poppler reads the text of
// every cell the fill paints.
mupdf::Ptr<fz_device, fz_drop_device> teselas_bajo_tapas(fz_device* destino, std::span<const fz_rect> tapas);

// Whether a glyph the page's content draws (annotations left out) touches
// one of `areas` (display space) while text or images drawn through it, as
// a pattern's cell is, show: the page's content run once. MuPDF failures throw.
bool patron_bajo_tapa(fz_page* pagina, std::span<const fz_rect> areas);

}  // namespace qel_pdf_core::editar::aplicar
