// The text of the index file "biblioteca.json", both ways.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qel_pdf/biblioteca.hpp"

namespace qel_pdf::firmas::indice {

struct Contenido {
  std::vector<FirmaGuardada> entradas;
  // false when the text is not a JSON array at all, so that nothing in it
  // could be read; such a file still holds the user's data and is kept aside.
  bool legible = true;
  // true when some element was dropped (malformed, or with an identifier that
  // is not valid): a rewrite from the entries kept would lose it.
  bool descartadas = false;
};

// Each element of the array is taken on its own: a malformed one, or one whose
// identifier is not valid, is dropped and the others are kept. Text holding
// nothing but white space is an empty library.
Contenido interpretar(std::string_view texto);

// The pretty-printed form: two spaces per level, one member or element per
// line, "[]" when empty, no newline at the end.
std::string texto(std::span<const FirmaGuardada> entradas);

}  // namespace qel_pdf::firmas::indice
