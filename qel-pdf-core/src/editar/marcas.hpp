// The marks the user drew on a page (highlights, underlines, strike-outs,
// rectangles, lines and arrows, ink strokes, notes) added to the private copy
// being edited as standard PDF annotations, each with the appearance MuPDF
// draws for it. Runs on the engine thread, after the pages were rewritten and
// before the save; whether marks are allowed at all was decided before.
#pragma once

#include <span>
#include <string>

#include "mupdf.hpp"
#include "qel_pdf_core/error.hpp"
#include "qel_pdf_core/types.hpp"
#include "verificar_dibujado.hpp"

namespace qel_pdf_core::editar::marcas {

// Page by page in ascending order, each page's marks in batch order. A mark
// that cannot be made is Internal "marca inválida: " and the reason.
Res<void> agregar(pdf_document* documento, std::span<const types::Marca> marcas);

// The opacity as written: clamped to 0..1, 1 when not a number.
float opacidad(float valor);
// The border width as written: up to 100, 1 when not positive or not a number.
float grosor(float valor);

// Why a mark's geometry cannot make an annotation, or none when it can.
std::optional<std::string> invalida(const types::Marca& marca);

// What a viewer must show of a mark once written: an annotation of its kind
// drawn over its place (display space).
verificar::AnotacionDibujada dibujada(const types::Marca& marca);

}  // namespace qel_pdf_core::editar::marcas
