/*
 * Walks a page's content through a processor placed ahead of MuPDF's filter, whose rewritten
 * output goes to a buffer that is then dropped, so each operator is seen in content order and only
 * what the callbacks record is kept. The front processor keeps the transform, line width, current
 * path box and the stack of open marked-content sequences, and the filter reports every glyph to
 * `letra`. Whenever a drawn box meets an area, every BDC then open is marked as touched. Results
 * land in the caller's `Tramos`, reached through a pointer in the state.
 */
#include "editar/tramos.hpp"

#include <array>
#include <cmath>

#include "editar/reenvio.hpp"
#include "qel_pdf_core/limites.hpp"

namespace qel_pdf_core::editar::etiquetas {

namespace {

// The walk's state. Plain values only: the callbacks run between MuPDF's C
// frames and may be left by longjmp.
struct Seguimiento {
  struct Nivel {
    fz_matrix ctm;
    float ancho;
  };
  const fz_rect* areas = nullptr;
  std::size_t n_areas = 0;
  fz_matrix pagina = fz_identity;  // user space to display space
  // Set to `pagina` before the walk, so path, shade, image and form boxes come out in display
  // space without a further concatenation.
  fz_matrix ctm = fz_identity;
  float ancho = 1;
  fz_rect camino = fz_empty_rect;
  std::array<Nivel, limites::kPilaDeEstados> pila{};
  int nivel = 0;
  // Count of q's pushed past the stack; each Q undoes one of these first, so the saved levels stay
  // matched with their q's.
  int desbordes = 0;
  // The open sequences, innermost last: a BDC's index, or -1 for a BMC.
  std::array<int, limites::kPilaDeEstados> abiertos{};
  int n_abiertos = 0;
  int de_mas = 0;  // open beyond the stack
  Tramos* tramos = nullptr;
};

Seguimiento& seg(pdf_processor* p) { return reenvio::estado<Seguimiento>(p); }
pdf_processor* sig(pdf_processor* p) { return reenvio::siguiente(p); }

// Something drawn with box `r`, in display space: every open sequence drew it.
void dibujado(Seguimiento& s, const fz_rect& r) {
  if (s.n_abiertos == 0 || !alcanza(r, {s.areas, s.n_areas})) return;
  // Every open level is marked, not only the innermost, so a BDC counts what its nested sequences
  // draw; a BMC's -1 marks nothing.
  for (int i = 0; i < s.n_abiertos; ++i)
    if (const int k = s.abiertos[static_cast<std::size_t>(i)]; k >= 0)
      s.tramos->tocados[static_cast<std::size_t>(k)] = 1;
}

// MuPDF's filter asks for every glyph shown, as it shows it; nothing is taken.
int letra(fz_context*, void* opaco, int*, int, fz_matrix trm, fz_matrix ctm, fz_rect caja) {
  auto& s = *static_cast<Seguimiento*>(opaco);
  // The filter's ctm starts at identity, unlike `s.ctm`, so the page transform is applied here. A
  // glyph box 10 high grows by 2.5 on each side.
  fz_rect r = fz_transform_rect(caja, fz_concat(fz_concat(trm, ctm), s.pagina));
  if (!fz_is_valid_rect(r)) return 0;
  r = fz_expand_rect(r, (r.y1 - r.y0) / 4);
  dibujado(s, r);
  return 0;
}

void abrir(pdf_processor* p, int indice) {
  Seguimiento& s = seg(p);
  // Sequences past the stack are only counted. They are the innermost, so op_EMC closes them
  // first, and the stacked entries stay matched with their BDCs.
  if (s.de_mas > 0 || s.n_abiertos >= static_cast<int>(s.abiertos.size())) {
    ++s.de_mas;
    s.tramos->completo = false;
    return;
  }
  s.abiertos[static_cast<std::size_t>(s.n_abiertos++)] = indice;
}

void op_BDC(fz_context* c, pdf_processor* p, const char* tag, pdf_obj* crudo, pdf_obj* cocido) {
  Tramos& t = *seg(p).tramos;
  // The index is the BDC's position in content order; the three vectors grow together and stay
  // aligned by it.
  const int indice = static_cast<int>(t.tocados.size());
  t.tocados.push_back(0);
  pdf_obj* mcid = pdf_dict_get(c, cocido, PDF_NAME(MCID));
  t.mcids.push_back(pdf_is_int(c, mcid) ? pdf_to_int(c, mcid) : -1);
  // Only a property list reached by a resource name is kept; an inline dictionary gives nullptr.
  t.propiedades.push_back(pdf_is_name(c, crudo) && pdf_is_dict(c, cocido) ? cocido : nullptr);
  abrir(p, indice);
  sig(p)->op_BDC(c, sig(p), tag, crudo, cocido);
}

void op_BMC(fz_context* c, pdf_processor* p, const char* tag) {
  abrir(p, -1);
  sig(p)->op_BMC(c, sig(p), tag);
}

void op_EMC(fz_context* c, pdf_processor* p) {
  Seguimiento& s = seg(p);
  // An EMC with nothing open changes no state.
  if (s.de_mas > 0) {
    --s.de_mas;
  } else if (s.n_abiertos > 0) {
    --s.n_abiertos;
  }
  sig(p)->op_EMC(c, sig(p));
}

void op_q(fz_context* c, pdf_processor* p) {
  Seguimiento& s = seg(p);
  if (s.nivel < static_cast<int>(s.pila.size())) {
    s.pila[static_cast<std::size_t>(s.nivel++)] = {s.ctm, s.ancho};
  } else {
    ++s.desbordes;
    s.tramos->completo = false;
  }
  sig(p)->op_q(c, sig(p));
}

void op_Q(fz_context* c, pdf_processor* p) {
  Seguimiento& s = seg(p);
  if (s.desbordes > 0) {
    --s.desbordes;
  } else if (s.nivel > 0) {
    const auto& n = s.pila[static_cast<std::size_t>(--s.nivel)];
    s.ctm = n.ctm;
    s.ancho = n.ancho;
  }
  sig(p)->op_Q(c, sig(p));
}

void op_cm(fz_context* c, pdf_processor* p, float a, float b, float cc, float d, float e, float f) {
  Seguimiento& s = seg(p);
  // The new matrix goes before the current one, as PDF's cm composes.
  s.ctm = fz_concat(fz_make_matrix(a, b, cc, d, e, f), s.ctm);
  sig(p)->op_cm(c, sig(p), a, b, cc, d, e, f);
}

void op_w(fz_context* c, pdf_processor* p, float ancho) {
  seg(p).ancho = ancho;
  sig(p)->op_w(c, sig(p), ancho);
}

void punto(pdf_processor* p, float x, float y) {
  Seguimiento& s = seg(p);
  // Points are bounded after transforming, so the box is in display space whatever the rotation.
  s.camino = fz_include_point_in_rect(s.camino, fz_transform_point_xy(x, y, s.ctm));
}

void op_m(fz_context* c, pdf_processor* p, float x, float y) {
  punto(p, x, y);
  sig(p)->op_m(c, sig(p), x, y);
}

void op_l(fz_context* c, pdf_processor* p, float x, float y) {
  punto(p, x, y);
  sig(p)->op_l(c, sig(p), x, y);
}

// A curve lies inside its control points' hull.
void op_c(fz_context* c, pdf_processor* p, float x1, float y1, float x2, float y2, float x3, float y3) {
  punto(p, x1, y1);
  punto(p, x2, y2);
  punto(p, x3, y3);
  sig(p)->op_c(c, sig(p), x1, y1, x2, y2, x3, y3);
}

void op_v(fz_context* c, pdf_processor* p, float x2, float y2, float x3, float y3) {
  punto(p, x2, y2);
  punto(p, x3, y3);
  sig(p)->op_v(c, sig(p), x2, y2, x3, y3);
}

void op_y(fz_context* c, pdf_processor* p, float x1, float y1, float x3, float y3) {
  punto(p, x1, y1);
  punto(p, x3, y3);
  sig(p)->op_y(c, sig(p), x1, y1, x3, y3);
}

// All four corners are taken, since under a rotating ctm the two given ones need not bound the
// box.
void op_re(fz_context* c, pdf_processor* p, float x, float y, float w, float h) {
  punto(p, x, y);
  punto(p, x + w, y + h);
  punto(p, x + w, y);
  punto(p, x, y + h);
  sig(p)->op_re(c, sig(p), x, y, w, h);
}

// The path just painted; it is reset.
void pintado(pdf_processor* p, bool trazo) {
  Seguimiento& s = seg(p);
  fz_rect r = s.camino;
  // Reset before the validity test, so even a degenerate path does not spill into the next one.
  s.camino = fz_empty_rect;
  if (!fz_is_valid_rect(r)) return;
  if (trazo) {
    // The square root of |det| is the average scale: a ctm scaling x by 2 and y by 8 gives 4, so a
    // width of 1 grows the box by 2 on each side.
    const float escala = std::sqrt(std::fabs(s.ctm.a * s.ctm.d - s.ctm.b * s.ctm.c));
    r = fz_expand_rect(r, std::fabs(s.ancho) * escala / 2);
  }
  dibujado(s, r);
}

template <auto Op, bool Trazo>
void pintar(fz_context* c, pdf_processor* p) {
  // The box is taken before forwarding; B, b and s also stroke and so take the stroke margin.
  pintado(p, Trazo);
  (sig(p)->*Op)(c, sig(p));
}

void op_n(fz_context* c, pdf_processor* p) {
  // A path ended with n paints nothing, and its points are forgotten.
  seg(p).camino = fz_empty_rect;
  sig(p)->op_n(c, sig(p));
}

void op_sh(fz_context* c, pdf_processor* p, const char* nombre, fz_shade* sombra) {
  dibujado(seg(p), fz_bound_shade(c, sombra, seg(p).ctm));
  sig(p)->op_sh(c, sig(p), nombre, sombra);
}

void op_Do_image(fz_context* c, pdf_processor* p, const char* nombre, fz_image* imagen) {
  // An image fills the unit square of user space under the ctm.
  dibujado(seg(p), fz_transform_rect(fz_unit_rect, seg(p).ctm));
  sig(p)->op_Do_image(c, sig(p), nombre, imagen);
}

void op_BI(fz_context* c, pdf_processor* p, fz_image* imagen, const char* espacio) {
  dibujado(seg(p), fz_transform_rect(fz_unit_rect, seg(p).ctm));
  sig(p)->op_BI(c, sig(p), imagen, espacio);
}

void op_Do_form(fz_context* c, pdf_processor* p, const char* nombre, pdf_obj* forma, pdf_obj* recursos) {
  // A form is judged by its bbox under its own matrix, not by what its content draws.
  dibujado(seg(p), fz_transform_rect(pdf_xobject_bbox(c, forma),
                                     fz_concat(pdf_xobject_matrix(c, forma), seg(p).ctm)));
  sig(p)->op_Do_form(c, sig(p), nombre, forma, recursos);
}

void seguir(fz_context* c, pdf_document* documento, pdf_obj* contenido, pdf_obj* recursos, Seguimiento& s) {
  // `opaque` reaches `letra` as its state; the filter calls `text_filter` for each glyph it shows.
  pdf_filter_options opciones{};
  opciones.opaque = &s;
  opciones.text_filter = letra;
  opciones.sanitize = 1;
  fz_buffer* buffer = nullptr;
  pdf_obj* nuevos = nullptr;
  pdf_processor* salida = nullptr;
  pdf_processor* filtro = nullptr;
  pdf_processor* frente = nullptr;
  // fz_var keeps these values valid across the longjmp into fz_always and fz_catch.
  fz_var(buffer);
  fz_var(nuevos);
  fz_var(salida);
  fz_var(filtro);
  fz_var(frente);
  fz_try(c) {
    buffer = fz_new_buffer(c, 1024);
    nuevos = pdf_new_dict(c, documento, 4);
    salida = pdf_new_buffer_processor(c, buffer, 0);
    // `nuevos` collects the resources the filter writes; it and the buffer are dropped, so the
    // page is not rewritten by this walk.
    filtro = pdf_new_filter_processor(c, documento, salida, recursos, nuevos, -1, fz_identity, &opciones);
    // The callbacks run first and then forward each operator to the filter, so the state is
    // current when the filter shows glyphs.
    frente = reenvio::nuevo(c, filtro, &s);
    frente->op_BDC = op_BDC;
    frente->op_BMC = op_BMC;
    frente->op_EMC = op_EMC;
    frente->op_q = op_q;
    frente->op_Q = op_Q;
    frente->op_cm = op_cm;
    frente->op_w = op_w;
    frente->op_m = op_m;
    frente->op_l = op_l;
    frente->op_c = op_c;
    frente->op_v = op_v;
    frente->op_y = op_y;
    frente->op_re = op_re;
    frente->op_n = op_n;
    frente->op_S = pintar<&pdf_processor::op_S, true>;
    frente->op_s = pintar<&pdf_processor::op_s, true>;
    frente->op_F = pintar<&pdf_processor::op_F, false>;
    frente->op_f = pintar<&pdf_processor::op_f, false>;
    frente->op_fstar = pintar<&pdf_processor::op_fstar, false>;
    frente->op_B = pintar<&pdf_processor::op_B, true>;
    frente->op_Bstar = pintar<&pdf_processor::op_Bstar, true>;
    frente->op_b = pintar<&pdf_processor::op_b, true>;
    frente->op_bstar = pintar<&pdf_processor::op_bstar, true>;
    frente->op_sh = op_sh;
    frente->op_Do_image = op_Do_image;
    frente->op_BI = op_BI;
    frente->op_Do_form = op_Do_form;
    pdf_process_contents(c, frente, documento, recursos, contenido, nullptr);
    // Closing the front then the output passes any pending operators down the chain before the
    // drops.
    pdf_close_processor(c, frente);
    pdf_close_processor(c, salida);
  }
  fz_always(c) {
    pdf_drop_processor(c, frente);
    pdf_drop_processor(c, filtro);
    pdf_drop_processor(c, salida);
    pdf_drop_obj(c, nuevos);
    fz_drop_buffer(c, buffer);
  }
  fz_catch(c) { fz_rethrow(c); }
}

}  // namespace

bool alcanza(const fz_rect& r, std::span<const fz_rect> areas) {
  for (const fz_rect& a : areas)
    if (r.x0 <= a.x1 && r.x1 >= a.x0 && r.y0 <= a.y1 && r.y1 >= a.y0) return true;
  return false;
}

Tramos tramos(pdf_document* documento, pdf_obj* pagina, std::span<const fz_rect> areas) {
  Tramos t;
  Seguimiento s;
  s.areas = areas.data();
  s.n_areas = areas.size();
  s.tramos = &t;
  mupdf::llamar([&](fz_context* c) {
    fz_rect caja;
    // `caja` is not used; only the page transform is needed.
    pdf_page_obj_transform(c, pagina, &caja, &s.pagina);
    s.ctm = s.pagina;
    pdf_obj* contenido = pdf_dict_get(c, pagina, PDF_NAME(Contents));
    // Resources may come from an ancestor in the page tree.
    pdf_obj* recursos = pdf_dict_get_inheritable(c, pagina, PDF_NAME(Resources));
    seguir(c, documento, contenido, recursos, s);
  });
  return t;
}

}  // namespace qel_pdf_core::editar::etiquetas
