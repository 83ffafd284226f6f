// What a page's content leaves open at its end, and what closes it off before
// anything is drawn after it.
//
// Readers draw a page's content streams as one stream, each joined to the
// next by a space or a line break, so whatever a page leaves open reaches
// what is appended to it: an array, a dictionary or a string left open takes
// the new operators in as its own values, and MuPDF, poppler and this program
// then draw nothing of them; a "q" left open leaves its transformation, its
// opacity and its clip over them (a flipped page draws a signature upside
// down and faded); a text object left open takes them in as text-object
// content; a marked-content sequence left open may hide them (optional
// content that is off); a path built and never painted is painted by the
// first fill after it. The page's own content is read here as those readers
// lex it and the tokens that close what it left open are given, so that what
// is appended starts from the page's own graphics state.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "mupdf.hpp"
#include "qel_pdf_core/error.hpp"

namespace qel_pdf_core::contenido_abierto {

struct Cierre {
  // The "q" written before the old content: one more than the furthest its
  // own "Q" fall below where it starts, so that none of them reaches past
  // them and restores a state the page never saved.
  int antes = 1;
  // What goes after the old content and before anything added: the tokens
  // that close the strings, arrays, dictionaries, path, text object and
  // marked content it left open, then one "Q" for every "q" still open.
  std::string despues;
  // The page's content with the operators it gives too few operands mended
  // (operandos.hpp), which then stands for its content streams; none when
  // it has none.
  std::optional<std::string> enmendado;
};

// The closing of `contenido`, the decoded bytes of a page's content as
// readers join its streams; the words for what cannot be closed (content
// that ends inside an inline image, or one that falls deeper than
// `limites::kCaidaDeContenido` levels below its start).
std::expected<Cierre, std::string> cerrar(std::string_view contenido);

// The closing of page `pagina`'s /Contents (`indice` names it in errors).
// Closed as mended when it needs mending. Corrupt when its content cannot be
// closed, when a content stream is
// filtered as an image (imagen_declarada.hpp: decoding it as content would
// first make the bitmap) or when it decodes to more than
// `limites::kBytesDeContenido`, the cap every reader of a page keeps.
// MuPDF failures throw `mupdf::Fallo`.
Res<Cierre> de_pagina(pdf_obj* pagina, std::uint32_t indice);

}  // namespace qel_pdf_core::contenido_abierto
