/*
 * Builds two MuPDF devices. Filtro sits before another device and forwards only text calls. Text
 * outside tiling-pattern cells goes on as given; text inside a cell is dropped or, when covers are
 * given, re-sent once per painted copy whose text meets a cover. begin_tile and end_tile keep a
 * stack of open cells so the innermost one decides. Vigia runs over a page alone and stacks clips,
 * marking those that are, or lie inside, a glyph clip touching an area. It sets hallado when text
 * or an image is drawn under such a clip.
 */
#include "editar/teselas.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <utility>

#include "editar/tinta.hpp"
#include "qel_pdf_core/limites.hpp"

namespace qel_pdf_core::editar::aplicar {

namespace {

// ---------------------------------------------------------------------------
// Text outside the cells.

// A tiling pattern's cell as the interpreter opens it: all in pattern space
// but `ctm`, which maps it to display space.
struct Tesela {
  fz_rect area;   // what the fill paints
  fz_rect vista;  // the cell at the origin
  float paso_x, paso_y;
  fz_matrix ctm;
};

struct Filtro {
  fz_device base;
  fz_device* destino;
  const fz_rect* tapas;
  std::size_t n_tapas;
  // Cells open, innermost last; beyond the array, not kept.
  std::array<Tesela, 16> teselas;
  // Counts past the array too, so each end_tile matches its begin_tile; text in a cell nested past
  // the array is dropped.
  int n_teselas;
};

Filtro& filtro(fz_device* d) { return *reinterpret_cast<Filtro*>(d); }

// The k with [a0 + k·paso, a1 + k·paso] meeting [b0, b1]: first and last.
std::pair<double, double> pasos(double a0, double a1, double b0, double b1, double paso) {
  // Solves a0 + k·paso ≤ b1 and a1 + k·paso ≥ b0 for k, and min and max keep this right for a
  // negative step. For example, text [0,10], cover [25,40] and step 20 give (25-10)/20 = 0.75 and
  // 40/20 = 2, so k is 1 and 2, with copies at [20,30] and [40,50]. No overlap yields first
  // greater than last.
  const double desde = (b0 - a1) / paso, hasta = (b1 - a0) / paso;
  return {std::ceil(std::min(desde, hasta)), std::floor(std::max(desde, hasta))};
}

// Calls `pasar` with the transform of each copy of text `t` (drawn through
// `m`) that goes on: the text itself outside a cell; inside one, each copy
// the fill paints that meets a cover, moved there, up to the cap.
template <class F>
void en_su_sitio(fz_context* c, const Filtro& f, const fz_text* t, fz_matrix m, F&& pasar) {
  if (f.n_teselas == 0) {
    pasar(m);
    return;
  }
  // With no covers (sin_teselas), or a cell nested past the array, text inside a cell goes
  // nowhere.
  if (f.n_tapas == 0 || f.n_teselas > static_cast<int>(f.teselas.size())) return;
  const Tesela& k = f.teselas[static_cast<std::size_t>(f.n_teselas - 1)];
  if (k.paso_x == 0 || k.paso_y == 0 || fz_is_empty_rect(k.area)) return;
  // Text bounds and covers are compared in the innermost cell's pattern space, where copies lie at
  // whole multiples of the steps.
  const fz_matrix inversa = fz_invert_matrix(k.ctm);
  const fz_rect g = fz_transform_rect(fz_bound_text(c, t, nullptr, m), inversa);
  std::set<std::pair<double, double>> celdas;
  // Each cell looked at counts, kept or not.
  std::size_t vistas = 0;
  const auto lleno = [&] { return vistas >= static_cast<std::size_t>(limites::kCopiasDeCeldaComprobadas); };
  for (std::size_t n = 0; n < f.n_tapas && !lleno(); ++n) {
    // A cover counts only where the fill paints.
    const fz_rect q = fz_intersect_rect(fz_transform_rect(f.tapas[n], inversa), k.area);
    if (fz_is_empty_rect(q)) continue;
    const auto [i0, i1] = pasos(g.x0, g.x1, q.x0, q.x1, k.paso_x);
    const auto [j0, j1] = pasos(g.y0, g.y1, q.y0, q.y1, k.paso_y);
    // Infinite bounds give non-finite counts, and such a cover adds no cells.
    if (!std::isfinite(i0) || !std::isfinite(i1) || !std::isfinite(j0) || !std::isfinite(j1)) continue;
    for (double i = i0; i <= i1 && !lleno(); ++i)
      for (double j = j0; j <= j1 && !lleno(); ++j) {
        // The cap counts every i,j tried across all covers, so a very large range stops early and
        // leaves some copies out.
        ++vistas;
        const auto dx = static_cast<float>(i * k.paso_x), dy = static_cast<float>(j * k.paso_y);
        const fz_rect celda{k.vista.x0 + dx, k.vista.y0 + dy, k.vista.x1 + dx, k.vista.y1 + dy};
        // Only copies whose shifted cell meets the painted area are kept. The set merges a cell
        // reached through two covers, so each copy is passed once, in order of i then j.
        if (!fz_is_empty_rect(fz_intersect_rect(celda, k.area))) celdas.insert({i, j});
      }
  }
  for (const auto& [i, j] : celdas) {
    // The step is taken to display space as a vector, without ctm's translation, and it shifts
    // only m's translation, so glyphs keep their shape. For example, i = 1, j = 0, paso_x 20 and a
    // ctm scaling by 2 move the text 40 along x.
    const fz_point d = fz_transform_vector(
        fz_make_point(static_cast<float>(i * k.paso_x), static_cast<float>(j * k.paso_y)), k.ctm);
    fz_matrix movida = m;
    movida.e += d.x;
    movida.f += d.y;
    pasar(movida);
  }
}

void f_relleno(fz_context* c, fz_device* d, const fz_text* t, fz_matrix m, fz_colorspace* e, const float* v,
               float a, fz_color_params p) {
  fz_device* s = filtro(d).destino;
  // Each forwarder skips a call the destination device does not take.
  if (s->fill_text != nullptr)
    en_su_sitio(c, filtro(d), t, m, [&](fz_matrix n) { s->fill_text(c, s, t, n, e, v, a, p); });
}

void f_trazo(fz_context* c, fz_device* d, const fz_text* t, const fz_stroke_state* st, fz_matrix m,
             fz_colorspace* e, const float* v, float a, fz_color_params p) {
  fz_device* s = filtro(d).destino;
  if (s->stroke_text != nullptr)
    en_su_sitio(c, filtro(d), t, m, [&](fz_matrix n) { s->stroke_text(c, s, t, st, n, e, v, a, p); });
}

void f_recorte(fz_context* c, fz_device* d, const fz_text* t, fz_matrix m, fz_rect r) {
  fz_device* s = filtro(d).destino;
  if (s->clip_text != nullptr)
    en_su_sitio(c, filtro(d), t, m, [&](fz_matrix n) { s->clip_text(c, s, t, n, r); });
}

void f_recorte_trazo(fz_context* c, fz_device* d, const fz_text* t, const fz_stroke_state* st, fz_matrix m,
                     fz_rect r) {
  fz_device* s = filtro(d).destino;
  if (s->clip_stroke_text != nullptr)
    en_su_sitio(c, filtro(d), t, m, [&](fz_matrix n) { s->clip_stroke_text(c, s, t, st, n, r); });
}

void f_invisible(fz_context* c, fz_device* d, const fz_text* t, fz_matrix m) {
  fz_device* s = filtro(d).destino;
  if (s->ignore_text != nullptr)
    en_su_sitio(c, filtro(d), t, m, [&](fz_matrix n) { s->ignore_text(c, s, t, n); });
}

// Each cell is drawn, none taken from a cache.
int f_tesela(fz_context*, fz_device* d, fz_rect area, fz_rect vista, float paso_x, float paso_y,
             fz_matrix ctm, int) {
  Filtro& f = filtro(d);
  // A cell past the array is counted but not stored.
  if (f.n_teselas < static_cast<int>(f.teselas.size()))
    f.teselas[static_cast<std::size_t>(f.n_teselas)] = {area, vista, paso_x, paso_y, ctm};
  ++f.n_teselas;
  return 0;
}

void f_fin_tesela(fz_context*, fz_device* d) {
  // An end_tile with no cell open leaves the count at zero.
  if (filtro(d).n_teselas > 0) --filtro(d).n_teselas;
}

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
  // Set once and never cleared during the run.
  bool hallado;
};

Vigia& vigia(fz_device* d) { return *reinterpret_cast<Vigia*>(d); }

bool bajo_glifo(const Vigia& v) {
  if (v.n_recortes <= 0) return false;
  // Any level past the array is taken as a touching glyph.
  if (v.n_recortes > static_cast<int>(v.recortes.size())) return true;
  return v.recortes[static_cast<std::size_t>(v.n_recortes - 1)];
}

void abrir(Vigia& v, bool toca) {
  // A clip inherits the mark of the clip around it, so a path clip inside a touching glyph clip
  // still counts.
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
      // Any glyph box meeting any area is enough; items with a negative gid have no glyph to
      // measure.
      const fz_rect caja = caja_de_glifo(c, *s, it, ctm);
      for (std::size_t k = 0; k < v.n_areas; ++k)
        if (!fz_is_empty_rect(fz_intersect_rect(caja, v.areas[k]))) return true;
    }
  return false;
}

// Something was drawn, and it counts only while the innermost clip is marked.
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
  // A text clip is itself text drawn under the clips around it, so it is checked before its own
  // level opens.
  visto(d);
  abrir(vigia(d), glifo_tocado(c, vigia(d), t, m));
}
void v_recorte_trazo_texto(fz_context* c, fz_device* d, const fz_text* t, const fz_stroke_state*, fz_matrix m,
                           fz_rect) {
  visto(d);
  abrir(vigia(d), glifo_tocado(c, vigia(d), t, m));
}
// Path clips mark nothing themselves, but they keep the mark of the clip around them.
void v_recorte(fz_context*, fz_device* d, const fz_path*, int, fz_matrix, fz_rect) { abrir(vigia(d), false); }
void v_recorte_trazo(fz_context*, fz_device* d, const fz_path*, const fz_stroke_state*, fz_matrix, fz_rect) {
  abrir(vigia(d), false);
}
void v_recorte_mascara(fz_context*, fz_device* d, fz_image*, fz_matrix, fz_rect) {
  // The mask image counts as an image drawn.
  visto(d);
  abrir(vigia(d), false);
}
// A soft mask, once drawn, clips until its pop.
void v_fin_mascara(fz_context*, fz_device* d) { abrir(vigia(d), false); }
void v_fin_recorte(fz_context*, fz_device* d) {
  // Pops the level opened by a clip or by end_mask, never going below zero.
  if (vigia(d).n_recortes > 0) --vigia(d).n_recortes;
}
// Returning 0 makes MuPDF run every cell's content instead of reusing a cached one, so glyph clips
// inside cells are seen.
int v_tesela(fz_context*, fz_device*, fz_rect, fz_rect, float, float, fz_matrix, int) { return 0; }

}  // namespace

mupdf::Ptr<fz_device, fz_drop_device> teselas_bajo_tapas(fz_device* destino, std::span<const fz_rect> tapas) {
  // MuPDF's macro names its context `ctx`.
  return mupdf::Ptr<fz_device, fz_drop_device>(mupdf::llamar([&](fz_context* ctx) {
    // The device is zero-filled, so n_teselas starts at 0. Callbacks left unset stay empty, so
    // paths, images and shadings never reach destino.
    auto* d = fz_new_derived_device(ctx, Filtro);
    d->base.fill_text = f_relleno;
    d->base.stroke_text = f_trazo;
    d->base.clip_text = f_recorte;
    d->base.clip_stroke_text = f_recorte_trazo;
    d->base.ignore_text = f_invisible;
    d->base.begin_tile = f_tesela;
    d->base.end_tile = f_fin_tesela;
    d->destino = destino;
    // Only the pointer is kept, so the covers' storage must outlive the device.
    d->tapas = tapas.data();
    d->n_tapas = tapas.size();
    return &d->base;
  }));
}

mupdf::Ptr<fz_device, fz_drop_device> sin_teselas(fz_device* destino) {
  // An empty span sets n_tapas to 0, so text in any cell is dropped.
  return teselas_bajo_tapas(destino, {});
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
  // base is the first member, so the device pointer is the Vigia. hallado is read before
  // dispositivo drops the device at the end of scope.
  return reinterpret_cast<Vigia*>(dispositivo.get())->hallado;
}

}  // namespace qel_pdf_core::editar::aplicar
