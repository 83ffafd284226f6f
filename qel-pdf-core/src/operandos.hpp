// Operators a page's content gives fewer operands than they take, mended as
// MuPDF reads them. MuPDF runs such an operator with the numbers it lacks
// read as zero ("200 l" draws to 200 0), or skips it when what it lacks is a
// name, a string or an array; poppler stops reading the page's content at
// it, and draws nothing after it, so a signature or a date added to such a
// page shows in one reader and not in another. The content given back
// draws in both as MuPDF draws the original: each such operator with its
// missing numbers written as zeros, or taken out with its operands; the
// rest of it is left byte for byte as it was.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qel_pdf_core::operandos {

// `contenido` (a page's content, its streams joined as readers join them)
// with its operators short of operands mended; none when none is.
std::optional<std::string> enmendar(std::string_view contenido);

}  // namespace qel_pdf_core::operandos
