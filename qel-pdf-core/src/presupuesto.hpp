// The work that reading one page may make MuPDF do, counted as it is done.
//
// A content stream is small, but what it draws is not bounded by its size: a
// form that draws another form twice, thirty deep, is a billion draws from a
// file of 7 KB, and each draw reads the drawn form's content again. Measuring
// each stream once (carga.hpp) cannot see that, so every run of content is
// counted where MuPDF runs it: the program is linked with the three entries
// through which MuPDF 1.21 runs any content (`pdf_process_contents`, for a
// page, a form, a pattern or a soft mask; `pdf_open_contents_stream`, which
// every run reads its bytes through, also an annotation's appearance; and
// `pdf_process_glyph`, for a Type 3 glyph) wrapped by the linker
// (`--wrap`, qel-pdf-core/CMakeLists.txt). Each run costs
// `limites::kCostoDeFlujo`, each byte it reads one, each glyph procedure its
// length and that cost; past `limites::kTrabajoDeContenido` MuPDF's run stops
// with an error at the next run or read, which reaches our boundary as a
// `mupdf::Fallo` with the code `mupdf::kSinPresupuesto` (answered Corrupt).
//
// Every page loaded through carga.hpp starts a new budget on its thread:
// whatever the thread runs from then on, until the next page is loaded,
// counts against it. The same entries look at the deadline of the thread's
// unit of work (trabajo.hpp), which no page starts again, and stop the run
// once its memory or time ran out.
#pragma once

#include <cstdint>

struct fz_context;

namespace qel_pdf_core::presupuesto {

// A new budget for the calling thread, nothing spent; the deadline of its
// unit of work stays. `flujos_maximos` stops the runs sooner, for
// work that costs more per run than drawing does.
void empezar(std::uint64_t flujos_maximos = UINT64_MAX);

// Whether the calling thread's budget ran out since it was started.
bool agotado();

// Throws `mupdf::Fallo` with `mupdf::kSinPresupuesto` when the budget ran
// out, or with `mupdf::kDemasiadoGrande` when the unit of work did: for the
// runs whose errors MuPDF swallows on the way (a display list drawn, which
// goes on past a failed glyph).
void comprobar();

// Ends the calling thread's budget for a reason of its own, from MuPDF's C
// frames (an image that may not be decoded): the run stops as at the end of
// the budget, and `comprobar`, or the failure on the way out, answers
// `mensaje` (kept up to 255 bytes).
[[noreturn]] void rechazar(fz_context* c, const char* mensaje);

// The reason given to `rechazar` since the budget started, or null.
const char* razon();

}  // namespace qel_pdf_core::presupuesto
