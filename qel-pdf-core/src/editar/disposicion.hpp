// The room an edited block's new text takes on its page. A block of one line
// grows to the right, up to the right edge of its column and short of any
// text further along its line, before it wraps; a block of several lines
// wraps at its own width. Lines the text needs beyond the block's may run on
// below it only where the page holds no other text; otherwise they run over
// that text, and the block is said to run outside its box. The page's text is
// given as the boxes of its lines, editable or not (`renglones`).
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "editar/operadores.hpp"
#include "qel_pdf_core/types.hpp"

namespace qel_pdf_core::editar::aplicar {

// The width a block's new text wraps at.
float ancho_de_ajuste(const types::BloqueTexto& bloque, std::span<const types::RectPt> renglones);

// Whether `lineas` lines written from the block's first baseline run below
// its box where other text of the page lies.
bool fuera_de_caja(const types::BloqueTexto& bloque, const Escrito& escrito, std::size_t lineas,
                   std::span<const types::RectPt> renglones);

// Whether the laid-out lines leave the block's box: a line half a line or
// more below its last one (into free room or not), or a line that reaches
// past its left or right edge (a one-line block grown along its line, a word
// wider than the box). What the result of an edit reports, so that no line
// outside its box goes unsaid.
bool sale_de_caja(const types::BloqueTexto& bloque, const Escrito& escrito,
                  const std::vector<LineaCompuesta>& lineas);

// The lines as they will be written, empty ones included.
std::vector<types::LineaDispuesta> dispuestas(const Escrito& escrito,
                                              const std::vector<LineaCompuesta>& lineas);

}  // namespace qel_pdf_core::editar::aplicar
