// How PDF lays out text objects: text is shown only between BT and ET, and
// no graphics state, path or XObject lies inside one. MuPDF draws content
// that breaks this, but its filter writes it back laid out its own way, so
// a removal over such content may move or drop text it should keep: that
// is damage in the file, not a fault of the removal.
#pragma once

#include <optional>
#include <string_view>

#include "mupdf.hpp"

namespace qel_pdf_core::editar::aplicar {

// The first rule `contenido` (a stream or array of streams, or a form) or a
// form it draws breaks, in words; none for content laid out as PDF says.
// MuPDF failures throw.
std::optional<std::string_view> regla_rota(pdf_document* documento, pdf_obj* contenido, pdf_obj* recursos);

}  // namespace qel_pdf_core::editar::aplicar
