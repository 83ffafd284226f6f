// The fonts the form's default resources lend to fields that have no
// appearance of their own: a reader draws such a field's value with the
// font its default appearance text (/DA) names, taken from /AcroForm /DR.
// A later revision may add resources beside a signature (other signers add
// the standard fonts they draw with), but a font added under a name some
// /DA uses, where the signed revision had none, decides how signed values
// are drawn: only a standard font that draws each printable character as
// the reader's stand-in would is harmless.
#pragma once

#include "mupdf.hpp"

namespace qel_pdf_core::firma_digital::fuentes_formulario {

// Every font that `f` adds to the form's /DR /Font over `s` under a name a
// default appearance of `s` uses (the form's, a field's or a widget's) is a
// standard one: Type 1 of the fourteen standard names, no program of its
// own, and an encoding that leaves printable ASCII as WinAnsi has it.
bool agregadas_inocuas(pdf_document* f, pdf_document* s);

}  // namespace qel_pdf_core::firma_digital::fuentes_formulario
