// Image XObjects written from decoded samples, deflated as they are added so
// that a document of many large pages never holds their raw samples.
#pragma once

#include <cstdint>
#include <span>

#include "mupdf.hpp"
#include "reduccion.hpp"

namespace qel_pdf_core::convertir::xobjeto {

// A new stream object of `datos` deflated, whose dictionary is `diccionario`
// with /Filter /FlateDecode added. Throws mupdf::Fallo.
mupdf::Obj flujo(pdf_document* doc, std::span<const std::uint8_t> datos, pdf_obj* diccionario);

// An image of `muestras` (taken over) in the device space of its colours
// (grey, RGB or CMYK), its alpha as a soft mask, deflated; its rows go
// through PNG's Up predictor where that makes them smaller (photos; not
// scanned text). One read from a black-and-white image stays black and white,
// in CCITT Group 4; where it was reduced, its grey is made black below half
// only when that keeps the tones of every part of it (text), and is kept as
// grey otherwise (a halftoned or dithered picture). Throws mupdf::Fallo.
mupdf::Obj imagen(pdf_document* doc, imagen::Muestras muestras);

}  // namespace qel_pdf_core::convertir::xobjeto
