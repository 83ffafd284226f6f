// Alternate texts of a tagged page. A tagged PDF may carry a page's text a
// second time, as the ActualText, Alt and E entries of marked content, of the
// page's property lists and of its structure elements. Once text is covered,
// removed or rewritten, that copy would still say (to a screen reader, to a
// text extractor) what the user erased, so the page rewriter strips the three
// entries from the marked content a removing cover or an edited line
// reaches, and from what belongs to it; the rest of the page keeps them, and
// reads as before. Content that cannot be followed sequence by sequence
// loses every one of the page's. Runs on the engine thread, on the private
// copy being edited.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "mupdf.hpp"
#include "qel_pdf_core/error.hpp"

namespace qel_pdf_core::editar::etiquetas {

// The three entries from the page's own content, its Properties resources and
// the structure elements (with their ancestors) that its StructParents and
// its annotations' StructParent reach through the ParentTree. Forms the page
// draws and annotation appearances are not touched. Content that cannot be
// read while it may hold one of the entries is Corrupt.
Res<void> limpiar_pagina(pdf_document* documento, std::uint32_t pagina);

// The same, only for what lies where `areas` (display space) are: the marked
// content that draws something meeting one of them (tramos.hpp), the
// property lists it names, the structure elements (with their ancestors) its
// MCIDs and the annotations meeting an area belong to. Run before anything
// is taken out, while what the sequences draw is still there. False, with
// nothing changed, when the content cannot be followed sequence by sequence
// (unreadable to the lexer, nested too deep, or read with another count of
// BDCs than MuPDF's): the caller then cleans the whole page.
Res<bool> limpiar_tocadas(pdf_document* documento, std::uint32_t pagina, std::span<const fz_rect> areas);

enum class Lectura : std::uint8_t { SinCambios, Limpio, Ilegible };

struct Limpieza {
  Lectura lectura = Lectura::SinCambios;
  std::string bytes;       // the cleaned content, when `Limpio`
  std::size_t marcas = 0;  // the BDC operators read, when readable
};

// The content with every inline dictionary's own ActualText, Alt and E entry
// (key, blank and value) replaced by one space; every other byte stays.
// With `tocados`, only the dictionaries of the BDCs whose entry (counted
// over the content's BDCs, in order) is non-zero.
Limpieza limpiar_contenido(std::string_view contenido, const std::vector<char>* tocados = nullptr);

// Deletes ActualText, Alt and E from the dictionary; MuPDF failures throw.
void quitar_claves(pdf_obj* diccionario);

// Object numbers already seen by a walk.
using Visitados = std::unordered_set<int>;

// The value of `clave` in a number tree, or none. Cycles, nodes deeper than
// 32 levels and malformed nodes give none; MuPDF failures throw.
std::optional<pdf_obj*> buscar_numero(pdf_obj* nodo, std::int32_t clave, int profundidad,
                                      Visitados& visitados);

// Strips the element and its /P ancestors, up to 64 of them, stopping at the
// StructTreeRoot and at an element already seen; MuPDF failures throw.
void limpiar_con_ancestros(pdf_obj* elemento, Visitados& visitados);

}  // namespace qel_pdf_core::editar::etiquetas
