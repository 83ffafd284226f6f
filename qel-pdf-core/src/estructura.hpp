// Walks of a document's trees that MuPDF itself walks recursively, one call
// per level: the page tree, the name tree of destinations, the outline, and
// the objects a document to be written reaches. A
// crafted file can nest them as deep as it is long, and MuPDF's walk then runs
// the engine thread out of stack. These walks go first, iteratively and within
// the limits of `limites.hpp`, and MuPDF is handed only what they passed.
#pragma once

#include "mupdf.hpp"
#include "qel_pdf_core/error.hpp"

namespace qel_pdf_core::estructura {

// The page tree nests at most `limites::kProfundidadDeArboles` levels.
// Corrupt otherwise: such a file cannot be read safely at all.
Res<void> comprobar_paginas(pdf_document* documento);

// The outline nests at most `limites::kProfundidadDeIndice` levels and holds
// at most `limites::kEntradasDeIndice` entries, and the name tree its named
// destinations are looked up in nests at most `limites::kProfundidadDeArboles`.
// Corrupt otherwise, naming what is too deep or too long.
Res<void> comprobar_indice(pdf_document* documento);

// Makes a document safe for MuPDF's writer to drop its unreachable objects,
// which it does by marking the rest recursively. The objects reachable from
// the trailer, followed as the writer marks them (dictionary entries and array
// elements in order, each object the first time it is met), must nest at most
// as many levels as the calling thread's free stack holds for MuPDF's marker
// (`limites::kPilaPorNivel`): Corrupt otherwise, as for a
// damaged document. And the writer puts the value of a stream's
// indirect /Length into the stream's own dictionary before it marks it: a
// /Length that names the stream itself, or another stream that names this one,
// would make the dictionary hold itself and the marking recurse until the
// stack ran out. Such a /Length, one that is not a number, becomes 0 here,
// which is how MuPDF reads it anyway: it finds the data's end by its
// "endstream" and writes the true length. A /DecodeParms array shorter than
// the stream's /Filter array (`[/ASCIIHexDecode /DCTDecode]` over `[]`),
// which readers take as no parameters for the filters it does not reach, is
// completed with nulls, which say the same: the writer takes the first
// filter's parameters out with the first filter and failed on an empty
// array ("index out of bounds").
Res<void> preparar_escritura(pdf_document* documento);

}  // namespace qel_pdf_core::estructura
