#include "editar/recorrido.hpp"

#include <algorithm>
#include <cmath>

#include "contenido.hpp"
#include "editar/pagina_pdf.hpp"
#include "editar/redaccion.hpp"
#include "editar/texto_bt.hpp"
#include "pdf_objetos.hpp"
#include "retrollamada.hpp"

namespace qel_pdf_core::editar::aplicar {

namespace recorrido {

using glifos::Quitar;
using glifos::rect_de;
using glifos::sin_letras_tomadas;

Trazado dentro_de(const Trazado& t, fz_matrix ctm) {
  Trazado hijo;
  hijo.documento = t.documento;
  hijo.areas = t.areas;
  hijo.n_areas = t.n_areas;
  hijo.pendientes = t.pendientes;
  hijo.hondura = t.hondura + 1;
  hijo.ctm = ctm;
  hijo.pagina = t.pagina;
  hijo.tintas = t.tintas;
  hijo.regla = t.regla;
  hijo.graficos = t.graficos;
  return hijo;
}

pdf_obj* recursos_de_pagina(pdf_obj* pagina) {
  return mupdf::llamar(
      [&](fz_context* c) { return pdf_dict_get_inheritable(c, pagina, PDF_NAME(Resources)); });
}

bool valida(const fz_rect& r) { return r.x0 <= r.x1 && r.y0 <= r.y1; }

fz_rect union_de(const fz_rect& a, const fz_rect& b) {
  if (!valida(a)) return b;
  if (!valida(b)) return a;
  return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

fz_rect interseccion(const fz_rect& a, const fz_rect& b) {
  if (!valida(a) || !valida(b)) return fz_empty_rect;
  return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

bool dentro(const Trazado& t, const fz_rect& r) {
  if (!valida(r)) return false;
  for (std::size_t i = 0; i < t.n_areas; ++i) {
    const fz_rect& a = t.areas[i];
    if (r.x0 >= a.x0 && r.y0 >= a.y0 && r.x1 <= a.x1 && r.y1 <= a.y1) return true;
  }
  return false;
}

bool toca(const Trazado& t, const fz_rect& r) {
  for (std::size_t i = 0; i < t.n_areas; ++i)
    if (!fz_is_empty_rect(fz_intersect_rect(r, t.areas[i]))) return true;
  return false;
}

void nombrar(fz_context* c, pdf_obj* recursos, const char* base, pdf_obj* objeto, char (&nombre)[32],
             pdf_obj* categoria) {
  pdf_obj* viejo = pdf_dict_get(c, recursos, categoria);
  pdf_obj* nuevo = pdf_is_dict(c, viejo) ? pdf_copy_dict(c, viejo)
                                         : pdf_new_dict(c, pdf_get_bound_document(c, recursos), 4);
  fz_try(c) {
    std::snprintf(nombre, sizeof nombre, "%s", base);
    for (int i = 2; pdf_dict_gets(c, nuevo, nombre) != nullptr; ++i)
      std::snprintf(nombre, sizeof nombre, "%s_%d", base, i);
    pdf_dict_puts(c, nuevo, nombre, objeto);
    pdf_dict_put(c, recursos, categoria, nuevo);
  }
  fz_always(c) { pdf_drop_obj(c, nuevo); }
  fz_catch(c) { fz_rethrow(c); }
}

pdf_obj* flujo_como(fz_context* c, pdf_document* documento, pdf_obj* original, pdf_obj* recursos,
                    fz_buffer* datos) {
  pdf_obj* dic = pdf_copy_dict(c, original);
  pdf_obj* copia = nullptr;
  fz_try(c) {
    pdf_dict_del(c, dic, PDF_NAME(Filter));
    pdf_dict_del(c, dic, PDF_NAME(DecodeParms));
    pdf_dict_del(c, dic, PDF_NAME(Length));
    pdf_dict_put(c, dic, PDF_NAME(Resources), recursos);
    copia = pdf_add_stream(c, documento, datos, dic, 0);
  }
  fz_always(c) { pdf_drop_obj(c, dic); }
  fz_catch(c) { fz_rethrow(c); }
  return copia;
}

namespace {

constexpr std::string_view kExcedido =
    "la página anida demasiados estados gráficos o formularios para quitar lo que hay bajo una tapa";

std::string_view vista(fz_buffer* b) {
  unsigned char* datos = nullptr;
  const std::size_t n = mupdf::llamar([&](fz_context* c) { return fz_buffer_storage(c, b, &datos); });
  return {reinterpret_cast<const char*>(datos), n};
}

void punto(pdf_processor* p, float x, float y) {
  Trazado& t = trazado(p);
  t.caja = fz_include_point_in_rect(t.caja, fz_transform_point_xy(x, y, t.ctm));
}

fz_path* camino(fz_context* c, pdf_processor* p) {
  Trazado& t = trazado(p);
  if (t.camino == nullptr) t.camino = fz_new_path(c);
  return t.camino;
}

void op_q(fz_context* c, pdf_processor* p) {
  Trazado& t = trazado(p);
  if (t.nivel < static_cast<int>(t.pila.size())) {
    t.pila[static_cast<std::size_t>(t.nivel++)] = {
        t.ctm, t.pluma, t.recorte, t.relleno_oculto, t.trazo_oculto, t.relleno_celda, t.trazo_celda};
  } else {
    ++t.desbordes;
    t.excedido = true;
  }
  reenvio::siguiente(p)->op_q(c, reenvio::siguiente(p));
}

void op_Q(fz_context* c, pdf_processor* p) {
  Trazado& t = trazado(p);
  if (t.desbordes > 0) {
    --t.desbordes;
  } else if (t.nivel > 0) {
    const auto& n = t.pila[static_cast<std::size_t>(--t.nivel)];
    t.ctm = n.ctm;
    t.pluma = n.pluma;
    t.recorte = n.recorte;
    t.relleno_oculto = n.relleno_oculto;
    t.trazo_oculto = n.trazo_oculto;
    t.relleno_celda = n.relleno_celda;
    t.trazo_celda = n.trazo_celda;
  }
  reenvio::siguiente(p)->op_Q(c, reenvio::siguiente(p));
}

void op_cm(fz_context* c, pdf_processor* p, float a, float b, float cc, float d, float e, float f) {
  Trazado& t = trazado(p);
  t.ctm = fz_concat(fz_make_matrix(a, b, cc, d, e, f), t.ctm);
  reenvio::siguiente(p)->op_cm(c, reenvio::siguiente(p), a, b, cc, d, e, f);
}

void op_w(fz_context* c, pdf_processor* p, float ancho) {
  trazado(p).pluma.ancho = ancho;
  reenvio::siguiente(p)->op_w(c, reenvio::siguiente(p), ancho);
}

void op_J(fz_context* c, pdf_processor* p, int tope) {
  trazado(p).pluma.tope = static_cast<std::uint8_t>(std::clamp(tope, 0, 2));
  reenvio::siguiente(p)->op_J(c, reenvio::siguiente(p), tope);
}

void op_j(fz_context* c, pdf_processor* p, int union_) {
  trazado(p).pluma.union_ = static_cast<std::uint8_t>(std::clamp(union_, 0, 2));
  reenvio::siguiente(p)->op_j(c, reenvio::siguiente(p), union_);
}

void op_M(fz_context* c, pdf_processor* p, float inglete) {
  trazado(p).pluma.inglete = inglete;
  reenvio::siguiente(p)->op_M(c, reenvio::siguiente(p), inglete);
}

void op_d(fz_context* c, pdf_processor* p, pdf_obj* rayas, float fase) {
  trazado(p).pluma.discontinua = pdf_array_len(c, rayas) > 0;
  reenvio::siguiente(p)->op_d(c, reenvio::siguiente(p), rayas, fase);
}

void op_m(fz_context* c, pdf_processor* p, float x, float y) {
  punto(p, x, y);
  fz_moveto(c, camino(c, p), x, y);
  reenvio::siguiente(p)->op_m(c, reenvio::siguiente(p), x, y);
}

void op_l(fz_context* c, pdf_processor* p, float x, float y) {
  punto(p, x, y);
  fz_lineto(c, camino(c, p), x, y);
  reenvio::siguiente(p)->op_l(c, reenvio::siguiente(p), x, y);
}

// Curves are inside their control points' hull, so the hull's box will do.
void op_c(fz_context* c, pdf_processor* p, float x1, float y1, float x2, float y2, float x3, float y3) {
  punto(p, x1, y1);
  punto(p, x2, y2);
  punto(p, x3, y3);
  fz_curveto(c, camino(c, p), x1, y1, x2, y2, x3, y3);
  reenvio::siguiente(p)->op_c(c, reenvio::siguiente(p), x1, y1, x2, y2, x3, y3);
}

void op_v(fz_context* c, pdf_processor* p, float x2, float y2, float x3, float y3) {
  punto(p, x2, y2);
  punto(p, x3, y3);
  fz_curvetov(c, camino(c, p), x2, y2, x3, y3);
  reenvio::siguiente(p)->op_v(c, reenvio::siguiente(p), x2, y2, x3, y3);
}

void op_y(fz_context* c, pdf_processor* p, float x1, float y1, float x3, float y3) {
  punto(p, x1, y1);
  punto(p, x3, y3);
  fz_curvetoy(c, camino(c, p), x1, y1, x3, y3);
  reenvio::siguiente(p)->op_y(c, reenvio::siguiente(p), x1, y1, x3, y3);
}

void op_re(fz_context* c, pdf_processor* p, float x, float y, float w, float h) {
  punto(p, x, y);
  punto(p, x + w, y);
  punto(p, x, y + h);
  punto(p, x + w, y + h);
  fz_rectto(c, camino(c, p), x, y, x + w, y + h);
  reenvio::siguiente(p)->op_re(c, reenvio::siguiente(p), x, y, w, h);
}

void op_h(fz_context* c, pdf_processor* p) {
  if (trazado(p).camino != nullptr) fz_closepath(c, trazado(p).camino);
  reenvio::siguiente(p)->op_h(c, reenvio::siguiente(p));
}

// The path just ended, its box taken and reset; a clip it sets narrows the
// clip's box.
fz_rect terminar_camino(fz_context* c, Trazado& t) {
  const fz_rect r = t.caja;
  t.caja = fz_empty_rect;
  fz_drop_path(c, t.camino);
  t.camino = nullptr;
  if (t.recortar) t.recorte = fz_intersect_rect(t.recorte, r);
  t.recortar = false;
  return r;
}

// What the path just ended paints, in display space: its outline filled or
// stroked with the pen, within the clip's box.
fz_rect pintado(fz_context* c, const Trazado& t, bool relleno, bool trazo) {
  if (t.camino == nullptr) return fz_empty_rect;
  // Most paths lie far from every cover: the box of their points, grown by
  // the farthest the pen reaches, tells so without tracing the outline. A
  // copy of a pattern made for one cell needs the paint's own box wherever
  // it lies.
  const float d = trazo ? contorno::alcance(t.pluma, t.ctm) : 0;
  const fz_rect holgada =
      interseccion({t.caja.x0 - d, t.caja.y0 - d, t.caja.x1 + d, t.caja.y1 + d}, t.recorte);
  const bool cerca = std::any_of(t.areas, t.areas + t.n_areas,
                                 [&](const fz_rect& a) { return valida(interseccion(holgada, a)); });
  if (!cerca && !(relleno && t.relleno_celda.activa) && !(trazo && t.trazo_celda.activa)) return holgada;
  fz_rect r = fz_empty_rect;
  if (relleno) r = union_de(r, contorno::relleno(c, t.camino, t.ctm));
  if (trazo) r = union_de(r, contorno::trazo(c, t.camino, t.pluma, t.ctm));
  return interseccion(r, t.recorte);
}

// Whether the path just ended is painted inside an area; the path is reset.
// A path that a pattern hiding text or images paints across an area's edge
// is noted: its covered copies cannot be taken alone.
bool borrable(fz_context* c, pdf_processor* p, bool relleno, bool trazo) {
  Trazado& t = trazado(p);
  const fz_rect r = pintado(c, t, relleno, trazo);
  terminar_camino(c, t);
  if (!dentro(t, r)) {
    if (((relleno && t.relleno_oculto) || (trazo && t.trazo_oculto)) && toca(t, r)) t.patron_cortado = true;
    // A copy made for one cell is wrong in every other.
    if ((relleno && !sola_celda(t.relleno_celda, r)) || (trazo && !sola_celda(t.trazo_celda, r)))
      t.patron_cortado = true;
    return false;
  }
  t.quitado = true;
  return true;
}

template <auto Op, bool Relleno, bool Trazo>
void pintar(fz_context* c, pdf_processor* p) {
  pdf_processor* s = reenvio::siguiente(p);
  if (borrable(c, p, Relleno, Trazo)) {
    s->op_n(c, s);
  } else {
    (s->*Op)(c, s);
  }
}

void op_n(fz_context* c, pdf_processor* p) {
  terminar_camino(c, trazado(p));
  reenvio::siguiente(p)->op_n(c, reenvio::siguiente(p));
}

void op_W(fz_context* c, pdf_processor* p) {
  trazado(p).recortar = true;
  reenvio::siguiente(p)->op_W(c, reenvio::siguiente(p));
}

void op_Wstar(fz_context* c, pdf_processor* p) {
  trazado(p).recortar = true;
  reenvio::siguiente(p)->op_Wstar(c, reenvio::siguiente(p));
}

// A shading painted by sh fills the clip: it goes when the part of it the
// clip lets through lies inside an area.
void op_sh(fz_context* c, pdf_processor* p, const char* nombre, fz_shade* sombra) {
  Trazado& t = trazado(p);
  const fz_rect caja = fz_intersect_rect(fz_bound_shade(c, sombra, t.ctm), t.recorte);
  if (t.desbordes == 0 && dentro(t, caja)) {
    t.quitado = true;
    return;
  }
  reenvio::siguiente(p)->op_sh(c, reenvio::siguiente(p), nombre, sombra);
}

// Whether content draws text or images, or forms that may: a detector fed
// by MuPDF's interpreter.
struct Detector {
  pdf_processor base;
  bool texto;
  bool imagenes;  // or forms, which may draw them
};

void hallado(fz_context*, pdf_processor* p) { reinterpret_cast<Detector*>(p)->texto = true; }
void hallado_texto(fz_context* c, pdf_processor* p, char*, std::size_t) { hallado(c, p); }
void hallado_tj(fz_context* c, pdf_processor* p, pdf_obj*) { hallado(c, p); }
void hallado_comillas(fz_context* c, pdf_processor* p, float, float, char*, std::size_t) { hallado(c, p); }
void hallada(fz_context*, pdf_processor* p) { reinterpret_cast<Detector*>(p)->imagenes = true; }
void hallada_imagen(fz_context* c, pdf_processor* p, const char*, fz_image*) { hallada(c, p); }
void hallada_en_linea(fz_context* c, pdf_processor* p, fz_image*, const char*) { hallada(c, p); }
void hallada_forma(fz_context* c, pdf_processor* p, const char*, pdf_obj*, pdf_obj*) { hallada(c, p); }

}  // namespace

Dibuja lo_que_dibuja(fz_context* ctx, pdf_document* documento, pdf_obj* contenido, pdf_obj* recursos) {
  auto* d = static_cast<Detector*>(pdf_new_processor(ctx, sizeof(Detector)));
  Dibuja si;
  fz_try(ctx) {
    d->base.op_Tj = hallado_texto;
    d->base.op_squote = hallado_texto;
    d->base.op_TJ = hallado_tj;
    d->base.op_dquote = hallado_comillas;
    d->base.op_Do_image = hallada_imagen;
    d->base.op_BI = hallada_en_linea;
    d->base.op_Do_form = hallada_forma;
    pdf_process_contents(ctx, &d->base, documento, recursos, contenido, nullptr);
    pdf_close_processor(ctx, &d->base);
    si = {d->texto, d->imagenes};
  }
  fz_always(ctx) { pdf_drop_processor(ctx, &d->base); }
  fz_catch(ctx) { fz_rethrow(ctx); }
  return si;
}

namespace {

// What to give MuPDF's filter for a form drawn through `ctm` (user space):
// the filter asks about each glyph of `forma` with the transform it is given
// followed by the form's /Matrix, the wrong way round (the /Matrix maps the
// form's space into the space that draws it). Given M·T·M⁻¹ it asks with
// M·T, where the glyph is; with a /Matrix that is a translation only, or a
// transform without one, the order makes no difference.
fz_matrix para_el_filtro(fz_context* c, pdf_obj* forma, fz_matrix ctm) {
  const fz_matrix m = pdf_xobject_matrix(c, forma);
  return fz_concat(fz_concat(m, ctm), fz_invert_matrix(m));
}

// A soft mask whose group draws text under an area is drawn from a copy of
// its group without the glyphs the rule takes there, through a copy of the
// graphics state that names it; one whose group draws images there cannot be
// blanked where covered and refuses the removal.
void op_gs_begin(fz_context* c, pdf_processor* p, const char* nombre, pdf_obj* estado) {
  Trazado& t = trazado(p);
  pdf_processor* s = reenvio::siguiente(p);
  pdf_obj* mascara = pdf_dict_get(c, estado, PDF_NAME(SMask));
  pdf_obj* grupo = pdf_dict_get(c, mascara, PDF_NAME(G));
  if (t.desbordes > 0 || !pdf_is_stream(c, grupo) ||
      !toca(t, fz_intersect_rect(fz_transform_rect(pdf_xobject_bbox(c, grupo),
                                                   fz_concat(pdf_xobject_matrix(c, grupo), t.ctm)),
                                 t.recorte))) {
    s->op_gs_begin(c, s, nombre, estado);
    return;
  }
  const Dibuja d = lo_que_dibuja(c, t.documento, grupo, pdf_xobject_resources(c, grupo));
  if (d.imagenes) t.mascara_con_imagen = true;
  if (!d.texto) {
    s->op_gs_begin(c, s, nombre, estado);
    return;
  }
  Quitar q{t.areas, t.n_areas, Regla::Caja, t.pagina, t.tintas};
  pdf_filter_options opciones = sin_letras_tomadas(q, true);
  pdf_obj* nuevo_grupo = nullptr;
  pdf_obj* nueva_mascara = nullptr;
  pdf_obj* nuevo_estado = nullptr;
  fz_var(nuevo_grupo);
  fz_var(nueva_mascara);
  fz_var(nuevo_estado);
  fz_try(c) {
    // The group is drawn in the space the graphics state is set in.
    nuevo_grupo = pdf_filter_xobject_instance(
        c, grupo, t.originales, para_el_filtro(c, grupo, fz_concat(t.ctm, fz_invert_matrix(t.pagina))),
        &opciones, nullptr);
    nueva_mascara = pdf_copy_dict(c, mascara);
    pdf_dict_put(c, nueva_mascara, PDF_NAME(G), nuevo_grupo);
    nuevo_estado = pdf_copy_dict(c, estado);
    pdf_dict_put(c, nuevo_estado, PDF_NAME(SMask), nueva_mascara);
    char nuevo[32];
    nombrar(c, t.recursos, "QelEstado", nuevo_estado, nuevo, PDF_NAME(ExtGState));
    t.quitado = true;
    s->op_gs_begin(c, s, nuevo, nuevo_estado);
  }
  fz_always(c) {
    pdf_drop_obj(c, nuevo_estado);
    pdf_drop_obj(c, nueva_mascara);
    pdf_drop_obj(c, nuevo_grupo);
  }
  fz_catch(c) { fz_rethrow(c); }
}

// A form with its text made safe for the filter (texto_bt.hpp): a copy of
// this edit's own, whose resources are its own copy of `recursos`, those it
// is drawn with.
pdf_obj* normalizada(fz_context* c, pdf_document* documento, pdf_obj* forma, pdf_obj* recursos) {
  pdf_obj* propios = pdf_is_dict(c, recursos) ? pdf_copy_dict(c, recursos) : pdf_new_dict(c, documento, 4);
  pdf_obj* copia = nullptr;
  fz_buffer* buffer = nullptr;
  fz_var(copia);
  fz_var(buffer);
  fz_try(c) {
    // Rewriting the text is C++ of ours, kept from MuPDF's frames.
    mupdf::sin_excepciones(c, [&] {
      const std::string datos = normalizado(documento, forma, propios);
      buffer = mupdf::llamar([&](fz_context* cc) {
        return fz_new_buffer_from_copied_data(cc, reinterpret_cast<const unsigned char*>(datos.data()),
                                              datos.size());
      });
    });
    copia = flujo_como(c, documento, forma, propios, buffer);
  }
  fz_always(c) {
    fz_drop_buffer(c, buffer);
    pdf_drop_obj(c, propios);
  }
  fz_catch(c) { fz_rethrow(c); }
  return copia;
}

// `forma`, drawn with `recursos` through `ctm` (display space), without the
// glyphs the rule takes under the areas, the forms it draws filtered as
// copies of their own when `formas`, else left for the walk to reach; none
// when it takes none.
pdf_obj* forma_sin_letras(fz_context* c, const Trazado& t, pdf_obj* forma, pdf_obj* recursos, fz_matrix ctm,
                          bool formas) {
  Quitar q{t.areas, t.n_areas, t.regla, t.pagina, t.tintas};
  pdf_filter_options opciones = sin_letras_tomadas(q, formas);
  pdf_obj* copia = pdf_filter_xobject_instance(
      c, forma, recursos, para_el_filtro(c, forma, fz_concat(ctm, fz_invert_matrix(t.pagina))), &opciones,
      nullptr);
  if (q.tomadas == 0) {
    pdf_drop_obj(c, copia);
    return nullptr;
  }
  return copia;
}

// Whether the rule takes a glyph of `forma` or of the forms it draws, at any
// depth, drawn with `recursos` through `ctm`: text a form's box clips away
// is still read by some readers, wherever the box is.
bool toma_letras(fz_context* c, const Trazado& t, pdf_obj* forma, pdf_obj* recursos, fz_matrix ctm) {
  pdf_obj* copia = forma_sin_letras(c, t, forma, recursos, ctm, true);
  pdf_drop_obj(c, copia);
  return copia != nullptr;
}

// A form whose glyphs the rule takes, or (with `graficos`) whose box meets
// an area, is drawn from a copy of this edit's own without what the areas
// take: its glyphs, its paths and its images, and the same in the forms it
// draws. A form from which they take nothing is drawn as it is. A form
// without resources of its own takes those of what draws it, `recursos`.
void op_Do_form(fz_context* c, pdf_processor* p, const char* nombre, pdf_obj* forma, pdf_obj* recursos) {
  Trazado& t = trazado(p);
  pdf_processor* s = reenvio::siguiente(p);
  pdf_obj* suyos = pdf_xobject_resources(c, forma);
  pdf_obj* en_vigor = suyos != nullptr ? suyos : recursos;
  const bool alcanzada =
      toca(t, fz_transform_rect(pdf_xobject_bbox(c, forma), fz_concat(pdf_xobject_matrix(c, forma), t.ctm)));
  if (t.desbordes > 0 || (!(t.graficos && alcanzada) && !toma_letras(c, t, forma, en_vigor, t.ctm))) {
    s->op_Do_form(c, s, nombre, forma, recursos);
    return;
  }
  if (t.hondura >= limites::kFormasEnRedaccion) {
    t.excedido = true;
    s->op_Do_form(c, s, nombre, forma, recursos);
    return;
  }
  Trazado hijo = dentro_de(t, fz_concat(pdf_xobject_matrix(c, forma), t.ctm));
  hijo.recorte = fz_intersect_rect(t.recorte, fz_transform_rect(pdf_xobject_bbox(c, forma), hijo.ctm));
  // The form paints in the colours it is drawn with.
  hijo.relleno_celda = t.relleno_celda;
  hijo.trazo_celda = t.trazo_celda;
  fz_buffer* buffer = fz_new_buffer(c, 1024);
  pdf_obj* segura = nullptr;
  pdf_obj* sin_letras = nullptr;
  pdf_obj* propios = nullptr;
  pdf_obj* copia = nullptr;
  fz_var(segura);
  fz_var(sin_letras);
  fz_var(propios);
  fz_var(copia);
  fz_try(c) {
    // The glyphs first, from a copy made safe for the filter: the images the
    // line art filter blanks are named only once it is done.
    segura = normalizada(c, t.documento, forma, en_vigor);
    sin_letras = forma_sin_letras(c, t, segura, nullptr, t.ctm, false);
    pdf_obj* fuente = sin_letras != nullptr ? sin_letras : segura;
    pdf_obj* de_fuente = pdf_dict_get(c, fuente, PDF_NAME(Resources));
    propios = pdf_copy_dict(c, de_fuente);
    hijo.recursos = propios;
    filtrar(c, hijo, fuente, de_fuente, buffer);
    t.excedido = t.excedido || hijo.excedido;
    t.patron_cortado = t.patron_cortado || hijo.patron_cortado;
    t.mascara_con_imagen = t.mascara_con_imagen || hijo.mascara_con_imagen;
    if (!hijo.quitado && sin_letras == nullptr) {
      s->op_Do_form(c, s, nombre, forma, recursos);
    } else {
      copia = flujo_como(c, t.documento, fuente, propios, buffer);
      char nuevo[32];
      nombrar(c, t.recursos, "QelForma", copia, nuevo);
      t.quitado = true;
      s->op_Do_form(c, s, nuevo, copia, recursos);
    }
  }
  fz_always(c) {
    pdf_drop_obj(c, copia);
    pdf_drop_obj(c, propios);
    pdf_drop_obj(c, sin_letras);
    pdf_drop_obj(c, segura);
    fz_drop_buffer(c, buffer);
  }
  fz_catch(c) { fz_rethrow(c); }
}
// The walk's operators for paths, images, patterns and soft masks.
void con_graficos(pdf_processor* filtro) {
  filtro->op_w = op_w;
  filtro->op_J = op_J;
  filtro->op_j = op_j;
  filtro->op_M = op_M;
  filtro->op_d = op_d;
  filtro->op_h = op_h;
  filtro->op_m = op_m;
  filtro->op_l = op_l;
  filtro->op_c = op_c;
  filtro->op_v = op_v;
  filtro->op_y = op_y;
  filtro->op_re = op_re;
  filtro->op_n = op_n;
  filtro->op_W = op_W;
  filtro->op_Wstar = op_Wstar;
  filtro->op_sh = op_sh;
  filtro->op_gs_begin = op_gs_begin;
  con_patrones(filtro);
  filtro->op_S = pintar<&pdf_processor::op_S, false, true>;
  filtro->op_s = pintar<&pdf_processor::op_s, false, true>;
  filtro->op_F = pintar<&pdf_processor::op_F, true, false>;
  filtro->op_f = pintar<&pdf_processor::op_f, true, false>;
  filtro->op_fstar = pintar<&pdf_processor::op_fstar, true, false>;
  filtro->op_B = pintar<&pdf_processor::op_B, true, true>;
  filtro->op_Bstar = pintar<&pdf_processor::op_Bstar, true, true>;
  filtro->op_b = pintar<&pdf_processor::op_b, true, true>;
  filtro->op_bstar = pintar<&pdf_processor::op_bstar, true, true>;
  con_imagenes(filtro);
}

}  // namespace

void filtrar(fz_context* c, Trazado& t, pdf_obj* contenido, pdf_obj* recursos, fz_buffer* buffer) {
  t.originales = recursos;
  t.base = t.ctm;
  pdf_processor* salida = pdf_new_buffer_processor(c, buffer, 0);
  pdf_processor* filtro = nullptr;
  fz_try(c) {
    filtro = reenvio::nuevo(c, salida, &t);
    filtro->op_q = op_q;
    filtro->op_Q = op_Q;
    filtro->op_cm = op_cm;
    filtro->op_Do_form = op_Do_form;
    if (t.graficos) con_graficos(filtro);
    pdf_process_contents(c, filtro, t.documento, recursos, contenido, nullptr);
    pdf_close_processor(c, filtro);
  }
  fz_always(c) {
    fz_drop_path(c, t.camino);
    t.camino = nullptr;
    pdf_drop_processor(c, filtro);
    pdf_drop_processor(c, salida);
  }
  fz_catch(c) { fz_rethrow(c); }
}

}  // namespace recorrido

using namespace recorrido;
using types::Quad;

Res<bool> quitar_dibujado(pdf_document* documento, std::uint32_t indice, std::span<const Quad> quads,
                          const OpcionesRedaccion& opciones, const Tintas* tintas) {
  pdf_obj* pagina = objetos::pagina(documento, indice);
  std::vector<fz_rect> areas;
  for (const Quad& q : quads) areas.push_back(rect_de(q));
  const fz_matrix ctm = mupdf::llamar([&](fz_context* c) {
    fz_rect caja;
    fz_matrix m;
    pdf_page_obj_transform(c, pagina, &caja, &m);
    return m;
  });
  const auto recursos = estampar::recursos_propios(documento, pagina);
  std::vector<Pendiente> pendientes;
  Trazado t;
  t.documento = documento;
  t.areas = areas.data();
  t.n_areas = areas.size();
  t.recursos = recursos.get();
  t.pendientes = &pendientes;
  t.ctm = ctm;
  t.pagina = ctm;
  t.tintas = tintas;
  t.regla = opciones.regla;
  t.graficos = opciones.graficos;
  mupdf::Buffer buffer(mupdf::llamar([](fz_context* c) { return fz_new_buffer(c, 1024); }));
  pdf_obj* contenido =
      mupdf::llamar([&](fz_context* c) { return pdf_dict_get(c, pagina, PDF_NAME(Contents)); });
  pdf_obj* viejos = recursos_de_pagina(pagina);
  mupdf::llamar([&](fz_context* c) { filtrar(c, t, contenido, viejos, buffer.get()); });
  if (t.excedido) return fallo(EngineError::corrupt(kExcedido));
  if (t.patron_cortado) return fallo(EngineError::formato_no_admitido(kPatron));
  if (t.mascara_con_imagen) return fallo(EngineError::formato_no_admitido(kMascara));
  if (!t.quitado) return false;
  if (auto r = blanquear_pendientes(documento, pendientes, areas); !r) return fallo(r.error());
  const auto nuevo = estampar::agregar_flujo(documento, vista(buffer.get()));
  mupdf::llamar([&](fz_context* c) {
    pdf_dict_put(c, pagina, PDF_NAME(Contents), nuevo.get());
    pdf_dict_put(c, pagina, PDF_NAME(Resources), recursos.get());
  });
  return true;
}

}  // namespace qel_pdf_core::editar::aplicar
