// Page rendering: the scale a render request may ask for, the cap that keeps a
// page image within `limites::kPixelesDeRender`, and the two steps of a render
// (drawing, PNG encoding), apart so that each can be measured on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "mupdf.hpp"
#include "qel_pdf_core/error.hpp"
#include "qel_pdf_core/limites.hpp"

namespace qel_pdf_core::render {

// The scale a render is made at: a non-finite request gives 1, anything else
// is clamped to limites::kEscalaMinima..kEscalaMaxima.
float normalizar_escala(float escala);

// The scale in hundredths, as the render cache keys it: the product in 32-bit
// arithmetic, rounded half away from zero.
std::uint32_t centesimas(float escala);

// The largest scale at which a page of `area` square points stays under the
// pixel cap, with a small margin. An empty or unmeasurable page counts as one
// square point.
float limite_de_escala(float area);

// A page drawn in device RGB without alpha, its rows laid out as a PNG's
// image data is before compression: each row after one byte for its filter
// type. Encoding then compresses the drawing as it lies, with no second copy
// of the image.
struct Lienzo {
  std::unique_ptr<std::uint8_t[]> filas;
  std::size_t largo = 0;  // bytes of `filas`
  mupdf::Pixmap pixmap;   // over `filas`, one byte in
};

// Draws a page at `escala` (no further cap applied) in device RGB without
// alpha, annotations and form widgets included. Throws mupdf::Fallo.
mupdf::Pixmap dibujar(fz_page* pagina, float escala);

// Draws a page as `dibujar` does, into rows ready for `png_de_pagina`.
Lienzo dibujar_en_filas(fz_page* pagina, float escala);

// The PNG file of a pixmap through MuPDF's own writer, its buffer exactly as
// long as the file. Throws mupdf::Fallo.
std::vector<std::uint8_t> png(fz_pixmap* pixmap);

// The PNG file of a drawn page, its buffer exactly as long as the file: rows
// unfiltered (filter type 0, as MuPDF's own writer leaves them), deflated at
// a fast level. Throws mupdf::Fallo.
std::vector<std::uint8_t> png_de_pagina(const Lienzo& lienzo);

}  // namespace qel_pdf_core::render
