// The images a page draws, and its content streams, judged by what their own
// headers declare before any of them is decoded.
//
// JBIG2, CCITT, JPEG and JPEG 2000 decoders make the whole bitmap their
// headers declare before the first byte reaches the content budget
// (presupuesto.hpp): a 123 KB file whose images and content were JBIG2 pages
// of 100,000 x 100,000 held the engine for 97 s and 2.5 GB on every request
// for its page, and every other open document waited. The walk over what a
// page draws (carga.hpp) asks here of each image and content stream it meets,
// and the page is refused as damaged before it is drawn or read.
#pragma once

#include <cstddef>
#include <string_view>

#include "mupdf.hpp"

namespace qel_pdf_core::imagen_declarada {

// Throws `mupdf::Fallo` (`mupdf::kSinPresupuesto`, naming the image) when the
// image stream `imagen`, called `nombre` in the page's resources, or its
// /SMask or /Mask, declares more pixels than its decoder may make
// (`limites::kPixelesJbig2`, `limites::kPixelesJpx` for JPEG 2000,
// `limites::kPixelesDeclarados` for CCITT and JPEG): a JBIG2 page or region (its
// /JBIG2Globals included), CCITT /Columns x /Rows (/Rows taken from /Height
// when absent), a JPEG frame, a JPEG 2000 image. The bytes read are the
// stream's own, after the filters before the image's (at most
// `limites::kBytesDeContenido` of them); an image whose header cannot be read
// is left to MuPDF.
void comprobar_imagen(std::string_view nombre, pdf_obj* imagen);

// Throws `mupdf::Fallo` (`mupdf::kSinPresupuesto`) when the content stream
// `flujo` is filtered as an image: no writer makes one, and decoding it as
// content would first make the bitmap.
void comprobar_contenido(pdf_obj* flujo);

// For the one entry images are decoded through (imagen_a_escala.cpp), which
// also meets the images the walk does not (inline ones, those of a soft
// mask's group): whether the codestream of `imagen` declares more pixels
// than the caps, with the refusal written into `mensaje`. Runs in MuPDF's C
// frames: it throws nothing and leaves nothing to destroy.
bool excede(fz_context* c, fz_image* imagen, char* mensaje, std::size_t largo);

// For the entry inline images are loaded through, which decodes them as the
// content is parsed: whether the inline image of dictionary `dict` is
// refused, with the refusal in `mensaje`. One under JBIG2Decode or JPXDecode
// is (neither has a place inline, and the JBIG2 page is made as it is
// parsed); any other declaring more than `limites::kPixelesDeclarados` in
// /Width x /Height or, under CCITT, /Columns x /Rows. In MuPDF's C frames,
// like `excede`.
bool en_linea_excede(fz_context* c, pdf_obj* dict, char* mensaje, std::size_t largo);

}  // namespace qel_pdf_core::imagen_declarada
