// The fully qualified name of a form field, as signature code and the places
// to sign show it.
#pragma once

#include <string>

#include "mupdf.hpp"

namespace qel_pdf_core::firma_digital {

// The /T of the field and of its ancestors, outermost first, joined with ".";
// a level without a string /T is skipped. At most 32 levels are read, so a
// /Parent chain that loops ends. Never fails: a level that cannot be read ends
// the name with what was gathered.
std::string nombre_completo(pdf_obj* campo);

}  // namespace qel_pdf_core::firma_digital
