/*
 * Records the origin of each glyph the page's content draws, marked painted or not, by running
 * that content through a MuPDF device whose fill, stroke and ignore text callbacks push
 * display-space points into two lists. `en` then counts, among the glyphs whose origin lies in a
 * rectangle, which kind is more common.
 */
#include "editar/invisibles.hpp"

#include "retrollamada.hpp"

namespace qel_pdf_core::editar::aplicar {

namespace {

// `base` must be the first member: each callback gets the `fz_device*` and casts it back to
// `Dispositivo`.
struct Dispositivo {
  fz_device base;
  std::vector<fz_point>* pintados;
  std::vector<fz_point>* invisibles;
};

void anotar(fz_context* c, const fz_text* texto, fz_matrix ctm, std::vector<fz_point>& origenes) {
  mupdf::sin_excepciones(c, [&] {
    for (const fz_text_span* s = texto->head; s != nullptr; s = s->next)
      for (int i = 0; i < s->len; ++i)
        origenes.push_back(fz_transform_point(fz_make_point(s->items[i].x, s->items[i].y), ctm));
  });
}

void relleno(fz_context* c, fz_device* d, const fz_text* t, fz_matrix m, fz_colorspace*, const float*, float,
             fz_color_params) {
  anotar(c, t, m, *reinterpret_cast<Dispositivo*>(d)->pintados);
}

void trazo(fz_context* c, fz_device* d, const fz_text* t, const fz_stroke_state*, fz_matrix m, fz_colorspace*,
           const float*, float, fz_color_params) {
  anotar(c, t, m, *reinterpret_cast<Dispositivo*>(d)->pintados);
}

void invisible(fz_context* c, fz_device* d, const fz_text* t, fz_matrix m) {
  anotar(c, t, m, *reinterpret_cast<Dispositivo*>(d)->invisibles);
}

}  // namespace

Invisibles Invisibles::de_pagina(fz_page* pagina) {
  std::vector<fz_point> pintados, invisibles;
  // MuPDF's macro names its context `ctx`.
  mupdf::Ptr<fz_device, fz_drop_device> dispositivo(mupdf::llamar([&](fz_context* ctx) {
    auto* d = fz_new_derived_device(ctx, Dispositivo);
    d->base.fill_text = relleno;
    d->base.stroke_text = trazo;
    d->base.ignore_text = invisible;
    // These point at locals of `de_pagina`, so the device is only run inside that call.
    d->pintados = &pintados;
    d->invisibles = &invisibles;
    return &d->base;
  }));
  mupdf::correr_contenido(pagina, dispositivo.get());
  Invisibles salida;
  for (const fz_point& p : pintados) salida.glifos_.push_back({p, false});
  for (const fz_point& p : invisibles) salida.glifos_.push_back({p, true});
  return salida;
}

bool Invisibles::en(const types::RectPt& rect) const {
  int sin_pintar = 0, pintados = 0;
  for (const Glifo& g : glifos_) {
    if (g.origen.x < rect.x0 || g.origen.x > rect.x1 || g.origen.y < rect.y0 || g.origen.y > rect.y1)
      continue;
    ++(g.invisible ? sin_pintar : pintados);
  }
  // A tie counts as painted, e.g. 2 against 2, or a rectangle with no glyphs at all (0 > 0 is
  // false).
  return sin_pintar > pintados;
}

}  // namespace qel_pdf_core::editar::aplicar
