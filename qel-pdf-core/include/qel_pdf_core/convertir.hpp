// Exporting a document to other formats: pages to PNG or JPEG files, the text
// to a plain-text file, the content to a Word document. Each export works on a
// private copy of the document opened from its `Fuente`, so neither the engine
// thread nor the user's open document is involved, and reports progress
// through a callback that also says whether to go on.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "qel_pdf_core/error.hpp"
#include "qel_pdf_core/types.hpp"

namespace qel_pdf_core::convertir {

// (units done, units in all) -> go on. Called in order, from the thread that
// runs the export; false ends the export with `Cancelado`.
using Progreso = std::function<bool(std::uint32_t hecho, std::uint32_t total)>;

// The file names of an image export: `base`, "-", the page number (from 1)
// zero-padded to the digits of max(total, 1), "." and "png" or "jpg". An
// empty list names every page.
std::vector<std::string> nombres_imagenes(const std::string& base, const std::vector<std::uint32_t>& paginas,
                                          std::uint32_t total, types::FormatoImagen formato);

// One image file per listed page in `opciones.carpeta`; the written paths in
// list order. A failure or cancellation removes every file this call wrote.
Res<std::vector<std::string>> a_imagenes(const types::Fuente& fuente, const types::OpcionesImagenes& opciones,
                                         const Progreso& progreso);

// The text of every page, pages parted by a form feed, written to `destino`
// as UTF-8; the count of its characters that are not white space. A document
// that forbids copying gives `Restringido`.
Res<std::uint64_t> a_texto(const types::Fuente& fuente, const std::string& destino, const Progreso& progreso);

// The document as a Word file at `destino`: running text with its styles and
// the pictures, one paragraph per text block, a page break between pages.
Res<void> a_word(const types::Fuente& fuente, const std::string& destino, const Progreso& progreso);

}  // namespace qel_pdf_core::convertir
