// What the writers in the core take from a document before writing it, for
// the check of what they wrote (qel_pdf_core/verificar.hpp).
#pragma once

#include <optional>
#include <string>

#include "mupdf.hpp"
#include "qel_pdf_core/verificar.hpp"

namespace qel_pdf_core::verificar {

// The decoded bytes of the last stream of the page's /Contents, where
// `estampar::agregar_contenido` puts what it adds; none when /Contents is no
// array or its last element no stream.
std::optional<std::string> ultimo_contenido(pdf_document* documento, std::uint32_t pagina);

// The pages of `documento` as MuPDF counts them.
std::uint32_t paginas(pdf_document* documento);

}  // namespace qel_pdf_core::verificar
