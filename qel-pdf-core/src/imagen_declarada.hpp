// The images a page draws, and its content streams, judged by what their own
// headers declare before any of them is decoded.
//
// The unit of work's budget (trabajo.hpp) is what bounds every decoder,
// wherever MuPDF runs it. These readers only answer early, and in words,
// what the budget would answer after a decoder started: an image whose own
// header declares a bitmap that cannot fit what the unit has left is refused
// (ImagenGrande) before any of it is decoded. The walk over what a page
// draws (carga.hpp) asks here of each image and content stream it meets, and
// the entry images are decoded through (imagen_a_escala.cpp) of the others.
#pragma once

#include <cstddef>
#include <string_view>

#include "mupdf.hpp"

namespace qel_pdf_core::imagen_declarada {

// Throws `mupdf::Fallo` (`mupdf::kDemasiadoGrande`, naming the image) when
// the image stream `imagen`, called `nombre` in the page's resources, or its
// /SMask or /Mask, declares in its own header more than its decoder can make
// within what the calling thread's unit of work has left: a JBIG2 page or
// region (its /JBIG2Globals included), a bit a pixel; a progressive JPEG
// frame, two bytes a sample; a JPEG 2000 codestream decoded at its most
// reduced (jpx_a_escala.hpp). CCITT and baseline JPEG give rows as they go
// and are never refused here. The bytes read are the stream's own, after the
// filters before the image's (at most `limites::kBytesDeContenido` of them);
// an image whose header cannot be read is left to the decoder.
void comprobar_imagen(std::string_view nombre, pdf_obj* imagen);

// Throws `mupdf::Fallo` (`mupdf::kSinPresupuesto`) when the content stream
// `flujo` is filtered as an image: no writer makes one, and decoding it as
// content would first make the bitmap.
void comprobar_contenido(pdf_obj* flujo);

// For the one entry images are decoded through (imagen_a_escala.cpp), which
// also meets the images the walk does not (inline ones, those of a soft
// mask's group): whether the JBIG2 or JPEG codestream of `imagen` declares
// more than fits, as `comprobar_imagen` judges, with the refusal written into
// `mensaje`. Runs in MuPDF's C frames: it throws nothing and leaves nothing
// to destroy.
bool excede(fz_context* c, fz_image* imagen, char* mensaje, std::size_t largo);

// For the entry inline images are loaded through, which decodes them as the
// content is parsed: whether the inline image of dictionary `dict` is
// refused, with the refusal in `mensaje`: one under JBIG2Decode or JPXDecode
// is (neither has a place inline, and the JBIG2 page is made as it is
// parsed). In MuPDF's C frames, like `excede`.
bool en_linea_rechazada(fz_context* c, pdf_obj* dict, char* mensaje, std::size_t largo);

}  // namespace qel_pdf_core::imagen_declarada
