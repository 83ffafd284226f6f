// Places to sign on a page: empty signature fields, signature lines (drawn,
// or typed as underscores, dots or ellipses) beside a signature label or
// above a label, a name or an identity number, and signature labels alone.
//
// `detectar_pagina` reads one page in nine steps: the empty fields (1), the
// paths and images the page draws (2), its text cut into runs (3), its width
// (4), the drawn horizontals merged into line candidates (5); then it keeps
// the lines that can be signature lines and attaches each to the label just
// left of it (6), turns runs into places (7), removes crossings and orders the
// places (8), and drops the places that a signature already covers (9). Each
// step that fails only contributes nothing: the detection never fails and
// never changes the document.
//
// Coordinates are 32-bit floats in the page's display space (origin at the
// top-left of the page as shown, y downward), so a rotated page is analysed
// as the user sees it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mupdf.hpp"
#include "qel_pdf_core/error.hpp"
#include "qel_pdf_core/types.hpp"

namespace qel_pdf_core::lugares {

using types::LugarFirma;
using types::RectPt;

// A run of characters of one text line. `rayas` holds its fill-in lines: the
// typed placeholders in it, or the one drawn line attached to it.
struct Tramo {
  std::string texto;
  std::vector<RectPt> rayas;
  RectPt caja;
  bool operator==(const Tramo&) const = default;
};

// A horizontal line candidate. A vertical segment is kept in the same record,
// read as (top y, bottom y, x, thickness).
struct Linea {
  float x0 = 0, x1 = 0, y = 0, grosor = 0;
  bool operator==(const Linea&) const = default;
};

// What the page draws, as the analysis device collects it.
struct Dibujo {
  std::vector<RectPt> imagenes;
  std::vector<Linea> horizontales;
  std::vector<Linea> verticales;
};

// One character of a text line: its box, its size (at least 1) and its baseline.
struct Caracter {
  char32_t c = 0;
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  float tamano = 1;
  float base = 0;
};

// A straight segment of a path.
struct Segmento {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool operator==(const Segmento&) const = default;
};

// ---------------------------------------------------------------------------
// Page analysis.

std::vector<LugarFirma> detectar_pagina(pdf_document* documento, std::uint32_t pagina);

// The empty signature widgets of the page, in /Annots order.
Res<std::vector<LugarFirma>> campos_vacios(pdf_document* documento, std::uint32_t pagina);

// A field attribute on the dictionary or inherited through /Parent, looking at
// no more than 32 dictionaries; nullptr when absent.
Res<pdf_obj*> heredado(pdf_obj* objeto, const char* clave);

// The object is a PDF name whose text is exactly `nombre`.
bool nombre_es(pdf_obj* objeto, std::string_view nombre);

// The straight segments of a path in display space; none for a path that
// holds a curve or cannot be walked.
std::optional<std::vector<Segmento>> segmentos(const fz_path* camino, fz_matrix m);

// Runs the page through the analysis device; MuPDF failures throw `mupdf::Fallo`.
Dibujo dibujar(fz_page* pagina);

// The runs of the structured text, block by block, line by line, left to right.
std::vector<Tramo> tramos(fz_stext_page* texto);

// A run from the characters of a stretch of one line, or none.
std::optional<Tramo> armar_tramo(std::span<const Caracter> caracteres);

// Collinear horizontals that touch or nearly touch become one candidate.
std::vector<Linea> fusionar(std::span<const Linea> horizontales);

// The rectangles of the images, Stamp and Ink annotations that mark a
// signature already on the page; empty when the page cannot be read.
std::vector<RectPt> firmas_puestas(pdf_document* documento, std::uint32_t pagina,
                                   std::span<const RectPt> imagenes);

// ---------------------------------------------------------------------------
// Classification: pure functions of what the analysis collected.

// The label text of a run: no "_" or "…", trimmed, without a trailing space,
// "." or ":".
std::string util(std::string_view texto);

// Lower case (the full Unicode mapping) with the accents of Spanish vowels folded.
std::string normalizar(std::string_view texto);

// A short text whose first word is a signature word, or that starts "P.P.".
bool es_etiqueta(std::string_view texto);

// An identity number with its check character, an identifying keyword, or a
// person's name.
bool identifica(std::string_view texto);

// The candidates that can be signature lines, in their order.
std::vector<Linea> lineas_de_firma(std::span<const Linea> fusionadas, float ancho_pagina,
                                   std::span<const Linea> verticales, std::span<const Tramo> tramos);

// Attaches each line to the run just left of it, or makes it a run of its own.
void adjuntar(std::vector<Tramo>& tramos, std::span<const Linea> lineas);

// The `linea` and `texto` places of the runs.
std::vector<LugarFirma> clasificar(std::span<const Tramo> tramos, std::uint32_t pagina);

// Fields first, then lines, then labels, each kept only if it crosses none
// kept before; the result sorted by top, then left.
std::vector<LugarFirma> sin_cruces(std::vector<LugarFirma> candidatos);

// The places that no signature already on the page covers enough.
std::vector<LugarFirma> sin_firmadas(std::vector<LugarFirma> lugares, std::span<const RectPt> puestas);

}  // namespace qel_pdf_core::lugares
