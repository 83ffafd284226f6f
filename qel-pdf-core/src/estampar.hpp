// Hand signing: library images and short texts (dates) stamped onto pages of
// a private copy of an open document, written to a file the user chose.
//
// A document that carries a digital signature, or a certification, gets one
// Stamp annotation per image and per text in an incremental update, so the
// signed bytes stay exactly as they were ("incremental"). Any other document
// gets the images and texts drawn into its page content and is rewritten
// whole, without its permissions dictionary ("contenido").
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "contenido.hpp"
#include "estado.hpp"
#include "qel_pdf_core/error.hpp"
#include "qel_pdf_core/types.hpp"

namespace qel_pdf_core::estampar {

// Runs on the engine thread. `imagenes` are PNG files; each placement names
// one by its position. The open document is never changed, and on any failure
// nothing is written.
Res<types::ModoFirma> estampar(engine::Estado& estado, types::DocId id,
                               const std::vector<std::vector<std::uint8_t>>& imagenes,
                               const std::vector<types::Estampa>& estampas,
                               const std::vector<types::TextoFecha>& textos, const std::string& destino);

// The page-level steps below run MuPDF calls through `mupdf::llamar` and let
// its `mupdf::Fallo` through. `m` maps the page's display space to its PDF
// space; `estampas` and `textos` are those of one page, in input order;
// `imagenes` holds the image object of every index a placement uses.

// The drawing operators of the placements, then of the texts. `nombres` gives
// each image index its resource name; `fuente` is the font's resource name.
std::string operadores(const Mat& m, std::span<const types::Estampa> estampas,
                       std::span<const types::TextoFecha> textos,
                       const std::map<std::uint32_t, std::string>& nombres, std::string_view fuente);

// One Stamp annotation per placement and per text, appended to /Annots; the
// operators of each one's appearance.
std::vector<std::string> como_sellos(pdf_document* documento, pdf_obj* pagina, const Mat& m,
                                     std::span<const types::Estampa> estampas,
                                     std::span<const types::TextoFecha> textos,
                                     std::span<const mupdf::Obj> imagenes, pdf_obj* fuente);

// The placements and texts drawn into the content of page `pagina` (the page
// at `indice`), after it is closed off (`agregar_contenido`, whose Corrupt
// refuses a page that cannot be).
Res<void> en_contenido(pdf_document* documento, pdf_obj* pagina, std::uint32_t indice, const Mat& m,
                       std::span<const types::Estampa> estampas, std::span<const types::TextoFecha> textos,
                       std::span<const mupdf::Obj> imagenes, pdf_obj* fuente);

// A Stamp annotation whose appearance, a form in the page's own space, draws
// `operadores` with `recursos` inside `rect` (PDF space). Not yet on the page.
mupdf::Obj sello(pdf_document* documento, const types::RectPt& rect, pdf_obj* recursos,
                 std::string_view operadores, pdf_obj* pagina, std::string_view contenido);

}  // namespace qel_pdf_core::estampar
