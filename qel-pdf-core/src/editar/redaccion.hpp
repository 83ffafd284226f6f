// Removal of what lies under areas of a page, through MuPDF's redaction, with
// what MuPDF 1.21 lacks or gets wrong closed around it:
// - kept text moved: when a whole text object is removed, MuPDF rewrites the
//   next one placed with Td relative to the wrong origin. Every BT of the page
//   and of the forms it draws is first followed by "1 0 0 1 0 0 Tm" (what BT
//   sets anyway), so no kept character depends on a removed one;
// - no line art option: paths whose painted box lies inside a removing area
//   are turned into "n" by a filter of our own (clips stay);
// - its blanking of image pixels keeps a reference to every image it leaves
//   alone, so the same filter blanks them: an image inside an area is dropped,
//   one that an area touches is drawn from a copy whose touched pixels are
//   white, and MuPDF is asked to leave images alone;
// - a guard: the page's characters outside the areas, read before and after,
//   must be the same characters at the same places (within 0.1 pt), or the
//   removal is refused as Internal rather than written moved.
// Runs on the engine thread, on the private copy being edited; no page of the
// document may be loaded by the caller meanwhile.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "mupdf.hpp"
#include "qel_pdf_core/error.hpp"
#include "qel_pdf_core/types.hpp"

namespace qel_pdf_core::editar::aplicar {

struct OpcionesRedaccion {
  bool cajas_negras = false;
  // Vector art inside an area goes too, and image pixels under one are blanked.
  bool graficos = false;
};

// One Redact annotation holding every quad, applied at once. An empty list
// does nothing.
Res<void> redactar(pdf_document* documento, std::uint32_t pagina, std::span<const types::Quad> quads,
                   const OpcionesRedaccion& opciones);

// A character of the page's own content as MuPDF reads it, in display space.
struct Letrero {
  int caracter = 0;
  float x = 0, y = 0;  // the origin
  fz_rect caja{};
};

// The characters of the page's content (annotations left out).
std::vector<Letrero> letreros(pdf_document* documento, std::uint32_t pagina);

// The difference between two readings, ignoring characters that touch one of
// the quads: none when every kept character is still there and in place.
std::optional<std::string> movidos(const std::vector<Letrero>& antes, const std::vector<Letrero>& despues,
                                   std::span<const types::Quad> quads);

// The content with "1 0 0 1 0 0 Tm" after every BT, in the page and, once
// each, in the forms it draws; MuPDF failures throw.
void normalizar_bt(pdf_document* documento, std::uint32_t pagina);

// Paths of the page's content whose painted box lies inside one of the quads
// become "n", and images under them are dropped or blanked, in the page and
// in copies of the forms it draws; true when something was. Content nested
// deeper than the filter follows is Corrupt rather than left under a cover.
// MuPDF failures throw.
Res<bool> quitar_graficos(pdf_document* documento, std::uint32_t pagina, std::span<const types::Quad> quads);

}  // namespace qel_pdf_core::editar::aplicar
