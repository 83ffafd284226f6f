// Which glyphs a removing area takes, and the guard that compares the page's
// visible characters before a removal and after it. The page walk
// (editar/recorrido.hpp) and MuPDF's content filter both ask this rule.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "editar/tinta.hpp"
#include "mupdf.hpp"
#include "qel_pdf_core/types.hpp"

namespace qel_pdf_core::editar::aplicar {

// Which glyphs an area takes, by the glyph's box in display space (from its
// font's descender to its ascender, and its advance wide):
// - `Caja`: every glyph whose box lies in the area, and every one whose ink
//   centre does: what a reader calls inside. The whole box of a letter
//   reaches into the lines above and below it wherever the leading is tight,
//   so a cover over one line that took every box it grazes would take
//   letters of its neighbours. A glyph whose ink is not known (no outline,
//   or none that says where it is) is taken when its box, shrunk by a tenth
//   of its width and height on each side as MuPDF's own redaction shrinks
//   it, meets the area;
// - `Centro`: every glyph whose box's centre lies in the area grown up and
//   down by the area's own height (an edited line's band takes the line's
//   glyphs, raised and lowered ones included, and none of the lines beside
//   it, however tight the leading).
enum class Regla : std::uint8_t { Caja, Centro };

// Whether the rule takes a glyph of box `caja` and ink centre `tinta` (if
// known) under `area`, with the area grown by `margen` on every side. A box
// without width or height meets the area where it lies on or inside it.
bool toma(const fz_rect& caja, const fz_rect& area, Regla regla, float margen = 0,
          const std::optional<fz_point>& tinta = std::nullopt);

// A visible character of the page's own content as MuPDF reads it, in
// display space. A character without advance (a letter of an expanded
// ligature) has the box and ink of the glyph that draws it, the one before it.
struct Letrero {
  int caracter = 0;
  float x = 0, y = 0;  // the origin
  fz_rect caja{};
  std::optional<fz_point> tinta{};  // the centre of its ink
};

// The visible characters of the page's content (annotations and white space,
// which the reading makes up between words, left out), with the ink centre
// `tintas` knows for each.
std::vector<Letrero> letreros(pdf_document* documento, std::uint32_t pagina, const Tintas* tintas = nullptr);

// The difference between two readings, ignoring characters the rule may have
// taken under one of the quads: none when every other character is still
// there, the same, within 0.1 pt of where it was.
std::optional<std::string> movidos(const std::vector<Letrero>& antes, const std::vector<Letrero>& despues,
                                   std::span<const types::Quad> quads, Regla regla);

// The rule as the removal's own code applies it.
namespace glifos {

// Set aside by the guard: what the rule takes with the areas a hair larger.
constexpr float kMargenDeGuardia = 0.01f;

inline fz_rect rect_de(const types::Quad& q) { return {q[0], q[1], q[6], q[7]}; }

std::vector<fz_rect> rects_de(std::span<const types::Quad> quads);

// Whether the rule takes the glyph under any of the areas.
bool tomado(const fz_rect& caja, std::span<const fz_rect> areas, Regla regla, float margen,
            const std::optional<fz_point>& tinta);

// The glyphs the rule takes, as MuPDF's filter asks for each: its box comes
// in glyph space, with the text matrix and the matrix to user space; the
// areas are in display space. Runs between MuPDF's C frames: plain values only.
struct Quitar {
  const fz_rect* areas = nullptr;
  std::size_t n_areas = 0;
  Regla regla = Regla::Caja;
  fz_matrix pagina = fz_identity;  // user space to display space
  const Tintas* tintas = nullptr;
  int tomadas = 0;  // glyphs taken so far
};

// MuPDF's content filter taking the glyphs `q` takes; with `formas`, each
// form drawn filtered as a copy of its own (inside pattern cells and soft
// masks, which the walk does not enter), otherwise every form left as it is,
// for the walk to copy the ones the areas reach.
pdf_filter_options sin_letras_tomadas(Quitar& q, bool formas);

}  // namespace glifos

}  // namespace qel_pdf_core::editar::aplicar
