// Pieces for drawing onto an existing page, shared by stamping, page rewriting
// and the appearance of digital signatures.
//
// New drawing is never merged into a page's old streams: the page gets
// resources of its own, each new resource takes the first free name of its
// base ("QelFirma0", then "QelFirma0_2", ...), and its contents become
// ["q\n" (once more for each level its own "Q" fall below its start), the
// old contents, what closes what they left open, "Q" for each "q" still open
// and the new operators], so the old drawing keeps its graphics state to
// itself and the new one starts from the page's default coordinates
// (contenido_abierto.hpp).
//
// The functions that touch a document run MuPDF calls through `mupdf::llamar`
// and let its `mupdf::Fallo` through to the caller's edge.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "mupdf.hpp"
#include "qel_pdf_core/error.hpp"
#include "qel_pdf_core/geometria.hpp"
#include "qel_pdf_core/types.hpp"

namespace qel_pdf_core::estampar {

using geometria::Mat;

// The text matrix for a font of size 1 ("1 Tf") that draws `texto` upright at
// its size, its baseline starting at (x, y) in display space; `m` maps display
// space to the page's PDF space.
Mat matriz_texto(const types::TextoFecha& texto, const Mat& m);

// The matrix that maps an image's unit square onto `rect` (display space, the
// image's top at the rectangle's top), turned `rotacion` degrees clockwise on
// the displayed page about the rectangle's centre, then through `m`.
Mat matriz_imagen(const types::RectPt& rect, const Mat& m, float rotacion);

// A PDF literal string for a WinAnsi font: "(", ")" and "\" escaped, U+0020 to
// U+007E as they are, the other characters WinAnsi has (Latin-1's upper half,
// the euro sign, typographic quotes and dashes...) as three octal digits of
// their byte, anything else (controls, characters WinAnsi lacks) as "?".
std::string cadena_winansi(std::string_view texto);

// The bytes of that string before escaping: each character in WinAnsi, "?"
// for the ones it lacks.
std::string bytes_winansi(std::string_view texto);

// A resources dictionary for the page alone: a shallow copy of its own or
// inherited /Resources, or a new empty one. The page is not changed.
mupdf::Obj recursos_propios(pdf_document* documento, pdf_obj* pagina);

// Puts `objeto` into `recursos` under the kind `tipo` ("XObject", "Font") with
// the first free name of `base`, in a copy of the kind's dictionary so that a
// dictionary shared with other pages is never changed. Returns the name used.
std::string agregar_recurso(pdf_document* documento, pdf_obj* recursos, const char* tipo,
                            std::string_view base, pdf_obj* objeto);

// A new uncompressed stream object holding `datos`, with `diccionario` (or an
// empty one) as its dictionary.
mupdf::Obj agregar_flujo(pdf_document* documento, std::string_view datos, pdf_obj* diccionario = nullptr);

// Closes off the contents of page `pagina` (the page at `indice`) and draws
// `operadores` after them, as said above; `contenido_abierto::de_pagina`'s
// Corrupt, and nothing changed, for contents that cannot be closed off.
Res<void> agregar_contenido(pdf_document* documento, pdf_obj* pagina, std::uint32_t indice,
                            std::string_view operadores);

}  // namespace qel_pdf_core::estampar
