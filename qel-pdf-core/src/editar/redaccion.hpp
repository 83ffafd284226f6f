// Removal of what lies under areas of a page: the page's content goes through
// MuPDF's content filter, which drops the glyphs one rule of ours picks, with
// what MuPDF 1.21 lacks or gets wrong closed around it:
// - forms: each form the areas reach (through its /Matrix and the matrices
//   of what draws it, at any depth) is drawn from a copy of this edit's own
//   without what they take; one they do not reach, or from which they take
//   nothing, is drawn as it is, and no form is changed in place, since other
//   pages may draw it. A form without resources of its own is read with
//   those of what draws it;
// - kept text moved: the text is first rewritten so that the filter's
//   faults cannot move what it keeps (editar/texto_bt.hpp);
// - no line art option: paths whose painted box (the outline filled or
//   stroked with its pen, editar/contorno.hpp) lies inside a removing area
//   are turned into "n" by a filter of our own (clips stay);
// - patterns: a tiling pattern whose cells the areas meet in one only is
//   drawn through a copy whose cell is filtered as that cell lies (images
//   blanked, paths and glyphs taken); one whose cells repeat under an area,
//   or a copy that shows another cell, refuses the removal as
//   FormatoNoAdmitido, which says what cannot be done, not that the file is
//   damaged;
// - images: an image inside an area is dropped by a filter of our own, one
//   that an area touches is drawn from a copy whose touched pixels are blank
//   (white, or not painted for a stencil mask), of the same kind and near
//   its size, decoded a band of rows at a time;
// - a guard: the page's visible characters that the rule cannot have taken,
//   read before anything is rewritten and after, must be the same characters
//   at the same places (within 0.1 pt), and no other may appear, or the
//   removal is refused as FormatoNoAdmitido (`inexacta`) rather than written
//   moved: the file is sound, this part of it cannot be removed exactly. The
//   guard sets aside what the rule takes with the areas a hair larger, so a
//   glyph on an area's edge is never counted as lost.
// The rule is editar/regla.hpp's, the page walk editar/recorrido.hpp's.
// Runs on the engine thread, on the private copy being edited; no page of the
// document may be loaded by the caller meanwhile.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "editar/regla.hpp"
#include "editar/tinta.hpp"
#include "mupdf.hpp"
#include "qel_pdf_core/error.hpp"
#include "qel_pdf_core/types.hpp"

namespace qel_pdf_core::editar::aplicar {

struct OpcionesRedaccion {
  Regla regla = Regla::Caja;
  // Vector art inside an area goes too, and image pixels under one are blanked.
  bool graficos = false;
};

// The glyphs the rule takes under any of the quads leave the page's content,
// in the page and in copies of the forms it draws. An empty list does nothing.
Res<void> redactar(pdf_document* documento, std::uint32_t pagina, std::span<const types::Quad> quads,
                   const OpcionesRedaccion& opciones);

// In copies of the forms the page draws that the quads reach, the glyphs the
// rule takes; with `graficos`, also in the page itself, paths whose painted
// box lies inside one of the quads become "n" and images under them are
// dropped or blanked. True when something was. Content nested deeper than
// the walk follows is Corrupt rather than left under a cover. MuPDF failures
// throw.
Res<bool> quitar_dibujado(pdf_document* documento, std::uint32_t pagina, std::span<const types::Quad> quads,
                          const OpcionesRedaccion& opciones, const Tintas* tintas = nullptr);

// The first words of every refusal of a part of a page that cannot be
// removed exactly (the file is sound): the page names these refusals by them.
inline constexpr std::string_view kInexacta = "esta parte de la página no se puede quitar exactamente";

// FormatoNoAdmitido saying so, and why.
EngineError inexacta(std::string_view porque);

}  // namespace qel_pdf_core::editar::aplicar
