#include "editar/tinta.hpp"

#include <algorithm>
#include <cmath>

#include "editar/teselas.hpp"
#include "trabajo.hpp"

namespace qel_pdf_core::editar::aplicar {

namespace {

constexpr float kMismoOrigen = 0.01f;

std::int64_t celda(float v) { return static_cast<std::int64_t>(std::floor(std::clamp(v, -1e9f, 1e9f))); }

// A glyph's ink lies about its own place: within half an em of it, marks
// and overhangs included. A font the page names without its program is drawn
// from a substitute in which the code may reach no glyph at all, and MuPDF
// then bounds it by the whole font's box, an em or more to one side: such an
// ink says nothing of where the glyph is.
bool creible(fz_context* ctx, const fz_rect& tinta, const fz_text_span& span, const fz_text_item& item,
             fz_matrix ctm) {
  const fz_rect c = caja_de_avance(ctx, span, item, ctm);
  const fz_matrix m = fz_concat(span.trm, ctm);
  const float medio_em = std::sqrt(std::fabs(m.a * m.d - m.b * m.c)) / 2;
  return tinta.x0 >= c.x0 - medio_em && tinta.x1 <= c.x1 + medio_em && tinta.y0 >= c.y0 - medio_em &&
         tinta.y1 <= c.y1 + medio_em;
}

struct Dispositivo {
  fz_device base;
  Tintas* tintas;
};

void anotar(fz_context* ctx, fz_device* d, const fz_text* texto, fz_matrix ctm) {
  Tintas& t = *reinterpret_cast<Dispositivo*>(d)->tintas;
  for (const fz_text_span* s = texto->head; s != nullptr; s = s->next) {
    if (s->wmode != 0) continue;
    for (int i = 0; i < s->len; ++i) {
      const fz_text_item& it = s->items[i];
      if (it.gid < 0) continue;
      const fz_rect caja = caja_de_glifo(ctx, *s, it, ctm);
      if (fz_is_empty_rect(caja) || fz_is_infinite_rect(caja)) continue;
      const fz_point origen = fz_transform_point(fz_make_point(it.x, it.y), ctm);
      if (creible(ctx, caja, *s, it, ctm))
        t.agregar(it.ucs, origen, fz_make_point((caja.x0 + caja.x1) / 2, (caja.y0 + caja.y1) / 2));
      else
        t.agregar(it.ucs, origen, std::nullopt);
    }
  }
}

void relleno(fz_context* c, fz_device* d, const fz_text* t, fz_matrix m, fz_colorspace*, const float*, float,
             fz_color_params) {
  anotar(c, d, t, m);
}

void trazo(fz_context* c, fz_device* d, const fz_text* t, const fz_stroke_state*, fz_matrix m, fz_colorspace*,
           const float*, float, fz_color_params) {
  anotar(c, d, t, m);
}

void recorte(fz_context* c, fz_device* d, const fz_text* t, fz_matrix m, fz_rect) { anotar(c, d, t, m); }

void recorte_trazo(fz_context* c, fz_device* d, const fz_text* t, const fz_stroke_state*, fz_matrix m,
                   fz_rect) {
  anotar(c, d, t, m);
}

void invisible(fz_context* c, fz_device* d, const fz_text* t, fz_matrix m) { anotar(c, d, t, m); }

}  // namespace

// Every walk of a cover over a text's glyphs bounds each glyph here: the
// request's deadline is looked at once a glyph, since one operator may show
// millions of them.
fz_rect caja_de_glifo(fz_context* c, const fz_text_span& span, const fz_text_item& item, fz_matrix ctm) {
  trabajo::seguir_o_parar(c);
  fz_matrix trm = span.trm;
  trm.e = item.x;
  trm.f = item.y;
  return fz_transform_rect(fz_bound_glyph(c, span.font, item.gid, trm), ctm);
}

fz_rect caja_de_avance(fz_context* c, const fz_text_span& span, const fz_text_item& item, fz_matrix ctm) {
  fz_matrix trm = span.trm;
  trm.e = item.x;
  trm.f = item.y;
  const fz_rect propia{0, fz_font_descender(c, span.font), fz_advance_glyph(c, span.font, item.gid, 0),
                       fz_font_ascender(c, span.font)};
  return fz_transform_rect(propia, fz_concat(trm, ctm));
}

Tintas Tintas::de_pagina(fz_page* pagina, std::span<const fz_rect> tapas) {
  Tintas tintas;
  // MuPDF's macro names its context `ctx`.
  mupdf::Ptr<fz_device, fz_drop_device> dispositivo(mupdf::llamar([&](fz_context* ctx) {
    auto* d = fz_new_derived_device(ctx, Dispositivo);
    d->base.fill_text = relleno;
    d->base.stroke_text = trazo;
    d->base.clip_text = recorte;
    d->base.clip_stroke_text = recorte_trazo;
    d->base.ignore_text = invisible;
    d->tintas = &tintas;
    return &d->base;
  }));
  if (tapas.empty()) {
    mupdf::correr_contenido(pagina, dispositivo.get());
  } else {
    const auto filtro = teselas_bajo_tapas(dispositivo.get(), tapas);
    mupdf::correr_contenido(pagina, filtro.get());
  }
  return tintas;
}

void Tintas::agregar(int caracter, fz_point origen, std::optional<fz_point> centro) {
  celdas_[{celda(origen.x), celda(origen.y)}].push_back({caracter, origen, centro});
}

std::optional<fz_point> Tintas::centro(int caracter, fz_point origen) const {
  // The same character first; a glyph whose character the two readings give
  // differently (one without a ToUnicode entry) is found by place alone.
  const Entrada* solo_lugar = nullptr;
  for (std::int64_t dx = -1; dx <= 1; ++dx)
    for (std::int64_t dy = -1; dy <= 1; ++dy) {
      const auto it = celdas_.find({celda(origen.x) + dx, celda(origen.y) + dy});
      if (it == celdas_.end()) continue;
      for (const Entrada& e : it->second) {
        if (std::fabs(e.origen.x - origen.x) > kMismoOrigen ||
            std::fabs(e.origen.y - origen.y) > kMismoOrigen)
          continue;
        if (e.caracter == caracter) return e.centro;
        if (solo_lugar == nullptr) solo_lugar = &e;
      }
    }
  if (solo_lugar != nullptr) return solo_lugar->centro;
  return std::nullopt;
}

}  // namespace qel_pdf_core::editar::aplicar
