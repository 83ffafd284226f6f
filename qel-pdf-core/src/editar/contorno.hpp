// The box of what a path paints, in device space: its outline filled, or its
// outline stroked with the pen's width, caps and joins. A cover takes a path
// whose paint lies inside it, so the box must be the paint's own: the box of
// the control points grown by half the width on every side reaches past the
// ends of a butt-capped underline, and past a curve's own bulge, and a path
// wholly under a cover would stay.
#pragma once

#include <cstdint>

#include "mupdf.hpp"

namespace qel_pdf_core::editar::contorno {

// How a path is stroked, as the graphics state sets it (PDF's values: caps
// 0 butt, 1 round, 2 square; joins 0 mitre, 1 round, 2 bevel).
struct Pluma {
  float ancho = 1;
  std::uint8_t tope = 0;
  std::uint8_t union_ = 0;
  float inglete = 10;
  bool discontinua = false;  // a dash array: every dash has caps of its own
};

// The farthest the paint of a stroke with `pluma` through `ctm` reaches
// from its path, in device space: a mitre within its limit, a square cap's
// corner, or half the width.
float alcance(const Pluma& pluma, fz_matrix ctm);

// The box of the region `camino` (user space) fills, through `ctm`: curves
// by their extremes, not their control points. Empty for an empty path.
fz_rect relleno(fz_context* c, const fz_path* camino, fz_matrix ctm);

// The box of what `camino` paints stroked with `pluma` through `ctm`; a
// zero-width pen draws the thinnest line, counted as the path itself.
fz_rect trazo(fz_context* c, const fz_path* camino, const Pluma& pluma, fz_matrix ctm);

}  // namespace qel_pdf_core::editar::contorno
