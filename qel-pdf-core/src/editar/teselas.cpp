#include "editar/teselas.hpp"

#include <array>

#include "editar/tinta.hpp"

namespace qel_pdf_core::editar::aplicar {

namespace {

// ---------------------------------------------------------------------------
// Text outside the cells.

struct Filtro {
  fz_device base;
  fz_device* destino;
  int teselas;  // cells open
};

Filtro& filtro(fz_device* d) { return *reinterpret_cast<Filtro*>(d); }

void f_relleno(fz_context* c, fz_device* d, const fz_text* t, fz_matrix m, fz_colorspace* e, const float* v,
               float a, fz_color_params p) {
  fz_device* s = filtro(d).destino;
  if (filtro(d).teselas == 0 && s->fill_text != nullptr) s->fill_text(c, s, t, m, e, v, a, p);
}

void f_trazo(fz_context* c, fz_device* d, const fz_text* t, const fz_stroke_state* st, fz_matrix m,
             fz_colorspace* e, const float* v, float a, fz_color_params p) {
  fz_device* s = filtro(d).destino;
  if (filtro(d).teselas == 0 && s->stroke_text != nullptr) s->stroke_text(c, s, t, st, m, e, v, a, p);
}

void f_recorte(fz_context* c, fz_device* d, const fz_text* t, fz_matrix m, fz_rect r) {
  fz_device* s = filtro(d).destino;
  if (filtro(d).teselas == 0 && s->clip_text != nullptr) s->clip_text(c, s, t, m, r);
}

void f_recorte_trazo(fz_context* c, fz_device* d, const fz_text* t, const fz_stroke_state* st, fz_matrix m,
                     fz_rect r) {
  fz_device* s = filtro(d).destino;
  if (filtro(d).teselas == 0 && s->clip_stroke_text != nullptr) s->clip_stroke_text(c, s, t, st, m, r);
}

void f_invisible(fz_context* c, fz_device* d, const fz_text* t, fz_matrix m) {
  fz_device* s = filtro(d).destino;
  if (filtro(d).teselas == 0 && s->ignore_text != nullptr) s->ignore_text(c, s, t, m);
}

// Each cell is drawn, none taken from a cache.
int f_tesela(fz_context*, fz_device* d, fz_rect, fz_rect, float, float, fz_matrix, int) {
  ++filtro(d).teselas;
  return 0;
}

void f_fin_tesela(fz_context*, fz_device* d) { --filtro(d).teselas; }

// ---------------------------------------------------------------------------
// Glyphs under a cover that let text or images through.

struct Vigia {
  fz_device base;
  const fz_rect* areas;
  std::size_t n_areas;
  // Per clip open, whether it or one around it is a glyph that touches an
  // area; clips nested beyond the array count as such.
  std::array<bool, 256> recortes;
  int n_recortes;
  bool hallado;
};

Vigia& vigia(fz_device* d) { return *reinterpret_cast<Vigia*>(d); }

bool bajo_glifo(const Vigia& v) {
  if (v.n_recortes <= 0) return false;
  if (v.n_recortes > static_cast<int>(v.recortes.size())) return true;
  return v.recortes[static_cast<std::size_t>(v.n_recortes - 1)];
}

void abrir(Vigia& v, bool toca) {
  const bool afuera = bajo_glifo(v);
  if (v.n_recortes >= 0 && v.n_recortes < static_cast<int>(v.recortes.size()))
    v.recortes[static_cast<std::size_t>(v.n_recortes)] = toca || afuera;
  ++v.n_recortes;
}

bool glifo_tocado(fz_context* c, const Vigia& v, const fz_text* texto, fz_matrix ctm) {
  for (const fz_text_span* s = texto->head; s != nullptr; s = s->next)
    for (int i = 0; i < s->len; ++i) {
      const fz_text_item& it = s->items[i];
      if (it.gid < 0) continue;
      const fz_rect caja = caja_de_glifo(c, *s, it, ctm);
      for (std::size_t k = 0; k < v.n_areas; ++k)
        if (!fz_is_empty_rect(fz_intersect_rect(caja, v.areas[k]))) return true;
    }
  return false;
}

void visto(fz_device* d) {
  if (bajo_glifo(vigia(d))) vigia(d).hallado = true;
}

void v_relleno(fz_context*, fz_device* d, const fz_text*, fz_matrix, fz_colorspace*, const float*, float,
               fz_color_params) {
  visto(d);
}
void v_trazo(fz_context*, fz_device* d, const fz_text*, const fz_stroke_state*, fz_matrix, fz_colorspace*,
             const float*, float, fz_color_params) {
  visto(d);
}
void v_imagen(fz_context*, fz_device* d, fz_image*, fz_matrix, float, fz_color_params) { visto(d); }
void v_mascara(fz_context*, fz_device* d, fz_image*, fz_matrix, fz_colorspace*, const float*, float,
               fz_color_params) {
  visto(d);
}

void v_recorte_texto(fz_context* c, fz_device* d, const fz_text* t, fz_matrix m, fz_rect) {
  visto(d);
  abrir(vigia(d), glifo_tocado(c, vigia(d), t, m));
}
void v_recorte_trazo_texto(fz_context* c, fz_device* d, const fz_text* t, const fz_stroke_state*, fz_matrix m,
                           fz_rect) {
  visto(d);
  abrir(vigia(d), glifo_tocado(c, vigia(d), t, m));
}
void v_recorte(fz_context*, fz_device* d, const fz_path*, int, fz_matrix, fz_rect) { abrir(vigia(d), false); }
void v_recorte_trazo(fz_context*, fz_device* d, const fz_path*, const fz_stroke_state*, fz_matrix, fz_rect) {
  abrir(vigia(d), false);
}
void v_recorte_mascara(fz_context*, fz_device* d, fz_image*, fz_matrix, fz_rect) {
  visto(d);
  abrir(vigia(d), false);
}
// A soft mask, once drawn, clips until its pop.
void v_fin_mascara(fz_context*, fz_device* d) { abrir(vigia(d), false); }
void v_fin_recorte(fz_context*, fz_device* d) {
  if (vigia(d).n_recortes > 0) --vigia(d).n_recortes;
}
int v_tesela(fz_context*, fz_device*, fz_rect, fz_rect, float, float, fz_matrix, int) { return 0; }

}  // namespace

mupdf::Ptr<fz_device, fz_drop_device> sin_teselas(fz_device* destino) {
  // MuPDF's macro names its context `ctx`.
  return mupdf::Ptr<fz_device, fz_drop_device>(mupdf::llamar([&](fz_context* ctx) {
    auto* d = fz_new_derived_device(ctx, Filtro);
    d->base.fill_text = f_relleno;
    d->base.stroke_text = f_trazo;
    d->base.clip_text = f_recorte;
    d->base.clip_stroke_text = f_recorte_trazo;
    d->base.ignore_text = f_invisible;
    d->base.begin_tile = f_tesela;
    d->base.end_tile = f_fin_tesela;
    d->destino = destino;
    return &d->base;
  }));
}

bool patron_bajo_tapa(fz_page* pagina, std::span<const fz_rect> areas) {
  mupdf::Ptr<fz_device, fz_drop_device> dispositivo(mupdf::llamar([&](fz_context* ctx) {
    auto* d = fz_new_derived_device(ctx, Vigia);
    d->base.fill_text = v_relleno;
    d->base.stroke_text = v_trazo;
    d->base.fill_image = v_imagen;
    d->base.fill_image_mask = v_mascara;
    d->base.clip_text = v_recorte_texto;
    d->base.clip_stroke_text = v_recorte_trazo_texto;
    d->base.clip_path = v_recorte;
    d->base.clip_stroke_path = v_recorte_trazo;
    d->base.clip_image_mask = v_recorte_mascara;
    d->base.end_mask = v_fin_mascara;
    d->base.pop_clip = v_fin_recorte;
    d->base.begin_tile = v_tesela;
    d->areas = areas.data();
    d->n_areas = areas.size();
    return &d->base;
  }));
  mupdf::correr_contenido(pagina, dispositivo.get());
  return reinterpret_cast<Vigia*>(dispositivo.get())->hallado;
}

}  // namespace qel_pdf_core::editar::aplicar
