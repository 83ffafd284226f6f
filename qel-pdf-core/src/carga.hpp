// Loading a page whose content is to be read: drawn, or read for its text.
//
// MuPDF reads a content stream through its filters byte by byte as it draws,
// and a stream of a megabyte can inflate to a gigabyte of spaces that take the
// lexer most of a minute, while the engine thread serves nothing else. What a
// page draws is measured first: its content streams, the forms and tiling
// patterns of its resources (and of theirs), the glyphs of its Type 3 fonts
// and the appearances of its annotations, each stream once, by decoding them
// up to `limites::kBytesDeContenido` in all; a content stream filtered as an
// image refuses the page first, and an image of the resources whose own
// header declares more than its decoder can make within the unit of work
// answers ImagenGrande before it is decoded (imagen_declarada.hpp).
#pragma once

#include <cstdint>

#include "mupdf.hpp"

namespace qel_pdf_core::carga {

// Starts the thread's budget for the page (presupuesto.hpp), then throws
// `mupdf::Fallo` with `mupdf::kSinPresupuesto` when what the loaded page
// draws decodes to more than the cap. A stream that cannot be decoded counts
// for what it gave: MuPDF deals with it as it draws. Loading a page reads its
// dictionary and annotations, none of its content.
void comprobar(fz_page* pagina);

// The page `indice` loaded once `comprobar` passed.
mupdf::Pagina cargar(pdf_document* documento, std::uint32_t indice);

// Before anything under a removing cover is taken off the page `indice`: its
// content measured as `comprobar` does, then run once as drawing would run
// it, every form, pattern cell and soft mask counted each time it is drawn,
// at most `limites::kFlujosBajoTapa` runs. Removal copies each form each time
// it is drawn and reads the page several times over, so it may not start on
// a page beyond either cap. Throws `mupdf::Fallo` (`mupdf::kSinPresupuesto`).
void comprobar_bajo_tapa(pdf_document* documento, std::uint32_t indice);

}  // namespace qel_pdf_core::carga
