// An edit batch (new text boxes, edited text blocks, covers and marks)
// applied to a private copy of an open document and written to a file. The
// open document never changes. A document with a signed signature field or a
// certification takes marks only, saved as an incremental update after its
// bytes; any other one is rewritten whole without its /Perms.
#pragma once

#include <string>

#include "estado.hpp"
#include "mupdf.hpp"
#include "qel_pdf_core/error.hpp"
#include "qel_pdf_core/types.hpp"

namespace qel_pdf_core::editar::aplicar {

// Runs on the engine thread. On any failure nothing is written.
Res<types::ResultadoEdicion> editar(engine::Estado& estado, types::DocId id,
                                    const types::Ediciones& ediciones, const std::string& destino);

// An edited block's new text laid out on `documento` as `editar` would lay
// it out. Runs on the engine thread; the document does not change.
Res<types::Disposicion> disponer(pdf_document* documento, const types::BloqueEditado& bloque);

}  // namespace qel_pdf_core::editar::aplicar
