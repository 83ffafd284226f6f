// A page drawn small as the signed revision shows it and as the file shows
// it now, compared pixel by pixel: a second check, independent of the list
// of allowed changes, for every page a later change reaches. The
// rectangles of the widgets and annotations whose change the list
// explained (a new signature, a filled field, an added note) are left out
// of the comparison; anything else that draws otherwise is a change.
//
// Drawing goes through the engine's own page loading (carga.hpp): a page
// whose content is too large to draw within its budget is not drawn, and
// the comparison is then not made.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "mupdf.hpp"

namespace qel_pdf_core::firma_digital::dibujo {

struct Dibujo {
  mupdf::Pixmap pixmap;
  float escala = 1;
};

// Page `indice` of `d` drawn with its annotations, at most
// `limites::kLadoDeDibujoComparado` pixels on its longer side. Throws
// `mupdf::Fallo` when it cannot be drawn within the engine's budget. The
// document may gain appearances MuPDF makes for widgets that have none:
// draw only documents that nothing else reads.
Dibujo dibujar(pdf_document* d, std::uint32_t indice);

// The rectangles, in the pixels of a drawing at `escala`, of the
// annotations of page `indice` of `d` whose object numbers `numeros` holds,
// a pixel wider on each side.
std::vector<fz_irect> rectangulos(pdf_document* d, std::uint32_t indice, float escala,
                                  const std::set<int>& numeros);

// The two drawings differ outside every rectangle of `fuera`.
bool distintos(const Dibujo& a, const Dibujo& b, const std::vector<fz_irect>& fuera);

}  // namespace qel_pdf_core::firma_digital::dibujo
