#include "presupuesto.hpp"

#include <fmt/printf.h>
#include <cstdio>

#include "mupdf.hpp"
#include "qel_pdf_core/limites.hpp"
#include "trabajo.hpp"

namespace qel_pdf_core::presupuesto {

namespace {

// The calling thread's budget. Plain values only: it is read and written
// from MuPDF's C frames, which a failure leaves through longjmp.
struct Cuenta {
  std::uint64_t gastado = 0;
  std::uint64_t flujos = 0;
  std::uint64_t flujos_maximos = UINT64_MAX;
  bool agotado = false;
  // The reason given to `rechazar`, empty for the budget's own.
  char razon[256] = {};
};

thread_local Cuenta cuenta;

constexpr const char* kMensaje = "la página dibuja más de %d MiB de contenido contando cada repetición";
constexpr const char* kMensajeDeFlujos = "la página dibuja sus formas, patrones o glifos más de %d veces";

// Spends `n` and stops the run when the budget is gone. Called from MuPDF's
// frames: fz_throw leaves through longjmp, past no destructor. A unit of
// work out of memory or time stops the run with FZ_ERROR_ABORT, which
// MuPDF's interpreter does not take for an error of the content to go on
// past, as long as it was given a cookie.
void gastar(fz_context* c, std::uint64_t n) {
  if (!trabajo::a_tiempo()) fz_throw(c, FZ_ERROR_ABORT, "%s", trabajo::razon());
  cuenta.gastado += n;
  if (cuenta.gastado <= limites::kTrabajoDeContenido && cuenta.flujos <= cuenta.flujos_maximos &&
      !cuenta.agotado)
    return;
  cuenta.agotado = true;
  if (cuenta.flujos > cuenta.flujos_maximos)
    fz_throw(c, FZ_ERROR_GENERIC, kMensajeDeFlujos, static_cast<int>(cuenta.flujos_maximos));
  fz_throw(c, FZ_ERROR_GENERIC, kMensaje, static_cast<int>(limites::kTrabajoDeContenido >> 20));
}

// A run of content: its cost, then MuPDF's own.
void correr(fz_context* c, std::uint64_t costo) {
  ++cuenta.flujos;
  gastar(c, costo);
}

// A content stream read through the budget: each block the lexer asks for
// is taken from the stream MuPDF opened and paid for before it is handed on.
struct Contado {
  fz_stream* interno;
  unsigned char bloque[4096];
};

int siguiente(fz_context* c, fz_stream* s, std::size_t) {
  auto* contado = static_cast<Contado*>(s->state);
  const std::size_t n = fz_read(c, contado->interno, contado->bloque, sizeof contado->bloque);
  s->rp = contado->bloque;
  s->wp = contado->bloque + n;
  s->pos += static_cast<std::int64_t>(n);
  if (n == 0) return EOF;
  gastar(c, n);
  return *s->rp++;
}

void soltar(fz_context* c, void* estado) {
  auto* contado = static_cast<Contado*>(estado);
  fz_drop_stream(c, contado->interno);
  fz_free(c, contado);
}

}  // namespace

void empezar(std::uint64_t flujos_maximos) {
  cuenta = Cuenta{0, 0, flujos_maximos, false, {}};
  trabajo::otra_pagina();
}

bool agotado() { return cuenta.agotado; }

void comprobar() {
  trabajo::comprobar();
  if (!cuenta.agotado) return;
  if (cuenta.razon[0] != '\0') throw mupdf::Fallo(mupdf::kSinPresupuesto, cuenta.razon);
  if (cuenta.flujos > cuenta.flujos_maximos)
    throw mupdf::Fallo(mupdf::kSinPresupuesto, fmt::sprintf(kMensajeDeFlujos, cuenta.flujos_maximos));
  throw mupdf::Fallo(mupdf::kSinPresupuesto, fmt::sprintf(kMensaje, limites::kTrabajoDeContenido >> 20));
}

const char* razon() { return cuenta.razon[0] != '\0' ? cuenta.razon : nullptr; }

void rechazar(fz_context* c, const char* mensaje) {
  cuenta.agotado = true;
  std::snprintf(cuenta.razon, sizeof cuenta.razon, "%s", mensaje);
  fz_throw(c, FZ_ERROR_GENERIC, "%s", cuenta.razon);
}

}  // namespace qel_pdf_core::presupuesto

// The entries MuPDF runs content through, wrapped by the linker: `__real_*`
// is MuPDF's own. They run in MuPDF's C frames, between its fz_try and a
// longjmp, so nothing here has a destructor.
extern "C" {

void __real_pdf_process_contents(fz_context* ctx, pdf_processor* proc, pdf_document* doc, pdf_obj* rdb,
                                 pdf_obj* stmobj, fz_cookie* cookie);
fz_stream* __real_pdf_open_contents_stream(fz_context* ctx, pdf_document* doc, pdf_obj* obj);
void __real_pdf_process_glyph(fz_context* ctx, pdf_processor* proc, pdf_document* doc, pdf_obj* resources,
                              fz_buffer* contents);

// A run given no cookie gets the unit's, so that running out of memory or
// time ends it instead of being skipped like an operator MuPDF cannot draw.
void __wrap_pdf_process_contents(fz_context* ctx, pdf_processor* proc, pdf_document* doc, pdf_obj* rdb,
                                 pdf_obj* stmobj, fz_cookie* cookie) {
  using namespace qel_pdf_core;
  presupuesto::correr(ctx, limites::kCostoDeFlujo);
  __real_pdf_process_contents(ctx, proc, doc, rdb, stmobj, cookie != nullptr ? cookie : trabajo::galleta());
}

fz_stream* __wrap_pdf_open_contents_stream(fz_context* ctx, pdf_document* doc, pdf_obj* obj) {
  using namespace qel_pdf_core::presupuesto;
  fz_stream* interno = __real_pdf_open_contents_stream(ctx, doc, obj);
  Contado* contado = nullptr;
  fz_try(ctx) { contado = fz_malloc_struct(ctx, Contado); }
  fz_catch(ctx) {
    fz_drop_stream(ctx, interno);
    fz_rethrow(ctx);
  }
  contado->interno = interno;
  // On failure fz_new_stream gives `contado` to `soltar`.
  return fz_new_stream(ctx, contado, siguiente, soltar);
}

void __wrap_pdf_process_glyph(fz_context* ctx, pdf_processor* proc, pdf_document* doc, pdf_obj* resources,
                              fz_buffer* contents) {
  using namespace qel_pdf_core;
  presupuesto::correr(ctx, limites::kCostoDeFlujo + (contents != nullptr ? contents->len : 0));
  __real_pdf_process_glyph(ctx, proc, doc, resources, contents);
}

}  // extern "C"
