#include "editar/redaccion.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <tuple>

#include "carga.hpp"
#include "contenido.hpp"
#include "editar/contorno.hpp"
#include "editar/imagen_tapada.hpp"
#include "editar/pagina_pdf.hpp"
#include "editar/reenvio.hpp"
#include "editar/sintaxis.hpp"
#include "editar/teselas.hpp"
#include "editar/texto_bt.hpp"
#include "pdf_objetos.hpp"
#include "qel_pdf_core/limites.hpp"
#include "retrollamada.hpp"
#include "unicode.hpp"

namespace qel_pdf_core::editar::aplicar {

namespace {

using types::Quad;

constexpr std::string_view kExcedido =
    "la página anida demasiados estados gráficos o formularios para quitar lo que hay bajo una tapa";
// Covers that cannot remove exactly what lies under them: the file is sound,
// the removal is what this program does not do. The page tells these apart
// by their first words.
constexpr std::string_view kMascara =
    "una tapa cubre parte de una máscara suave que dibuja imágenes: este programa no puede blanquearlas "
    "solo bajo la tapa";
constexpr std::string_view kPatron =
    "una tapa cubre parte de un relleno de patrón que repite texto o imágenes: este programa no puede "
    "quitar solo las copias que quedan bajo la tapa sin cambiar las demás";

constexpr std::string_view kDaniado =
    "el contenido de la página está dañado ({}): quitar lo que cubre la tapa cambiaría texto que debía "
    "quedar";

// Within this distance a kept character counts as not moved.
constexpr float kTolerancia = 0.1f;

fz_rect rect_de(const Quad& q) { return {q[0], q[1], q[6], q[7]}; }

using Procesador = reenvio::Ptr;

// A buffer processor and the filter in front of it.
struct Cadena {
  mupdf::Buffer buffer;
  Procesador salida;
  Procesador filtro;

  explicit Cadena(void* estado) {
    buffer = mupdf::Buffer(mupdf::llamar([](fz_context* c) { return fz_new_buffer(c, 1024); }));
    salida = Procesador(
        mupdf::llamar([&](fz_context* c) { return pdf_new_buffer_processor(c, buffer.get(), 0); }));
    filtro =
        Procesador(mupdf::llamar([&](fz_context* c) { return reenvio::nuevo(c, salida.get(), estado); }));
  }

  // Runs a content stream (or array of streams) through the filter.
  void procesar(pdf_document* documento, pdf_obj* contenido, pdf_obj* recursos) {
    mupdf::llamar([&](fz_context* c) {
      pdf_process_contents(c, filtro.get(), documento, recursos, contenido, nullptr);
      pdf_close_processor(c, filtro.get());
    });
  }
};

pdf_obj* recursos_de_pagina(pdf_obj* pagina) {
  return mupdf::llamar(
      [&](fz_context* c) { return pdf_dict_get_inheritable(c, pagina, PDF_NAME(Resources)); });
}

std::string_view vista(fz_buffer* b) {
  unsigned char* datos = nullptr;
  const std::size_t n = mupdf::llamar([&](fz_context* c) { return fz_buffer_storage(c, b, &datos); });
  return {reinterpret_cast<const char*>(datos), n};
}

// Set aside by the guard: what the rule takes with the areas a hair larger.
constexpr float kMargenDeGuardia = 0.01f;

bool tomado(const fz_rect& caja, std::span<const fz_rect> areas, Regla regla, float margen,
            const std::optional<fz_point>& tinta) {
  return std::ranges::any_of(areas, [&](const fz_rect& a) { return toma(caja, a, regla, margen, tinta); });
}

std::vector<fz_rect> rects_de(std::span<const Quad> quads) {
  std::vector<fz_rect> salida;
  for (const Quad& q : quads) salida.push_back(rect_de(q));
  return salida;
}

std::vector<const Letrero*> fuera_de(const std::vector<Letrero>& letreros, std::span<const fz_rect> areas,
                                     Regla regla) {
  std::vector<const Letrero*> salida;
  for (const Letrero& l : letreros)
    if (!tomado(l.caja, areas, regla, kMargenDeGuardia, l.tinta)) salida.push_back(&l);
  return salida;
}

// The glyphs the rule takes, as MuPDF's filter asks for each: its box comes
// in glyph space, with the text matrix and the matrix to user space; the
// areas are in display space. Runs between MuPDF's C frames: plain values only.
struct Quitar {
  const fz_rect* areas = nullptr;
  std::size_t n_areas = 0;
  Regla regla = Regla::Caja;
  fz_matrix pagina = fz_identity;  // user space to display space
  const Tintas* tintas = nullptr;
  int tomadas = 0;  // glyphs taken so far
};

int quitar_letra(fz_context*, void* opaco, int* ucs, int n_ucs, fz_matrix trm, fz_matrix ctm, fz_rect caja) {
  auto& q = *static_cast<Quitar*>(opaco);
  const fz_matrix m = fz_concat(fz_concat(trm, ctm), q.pagina);
  const fz_rect r = fz_transform_rect(caja, m);
  std::optional<fz_point> tinta;
  if (q.tintas != nullptr && n_ucs > 0)
    tinta = q.tintas->centro(ucs[0], fz_transform_point(fz_make_point(0, 0), m));
  if (!tomado(r, {q.areas, q.n_areas}, q.regla, 0, tinta)) return 0;
  ++q.tomadas;
  return 1;
}

// MuPDF's content filter taking the glyphs `q` takes; with `formas`, each
// form drawn filtered as a copy of its own (inside pattern cells and soft
// masks, which the walk below does not enter), otherwise every form left as
// it is, for the walk to copy the ones the areas reach.
pdf_filter_options sin_letras_tomadas(Quitar& q, bool formas) {
  pdf_filter_options opciones{};
  opciones.opaque = &q;
  opciones.text_filter = quitar_letra;
  opciones.instance_forms = formas ? 1 : 0;
  opciones.sanitize = 1;
  return opciones;
}

// ---------------------------------------------------------------------------
// Line art inside the areas.

// An image an area touches, to be written again once the content is
// filtered (the work is too large for MuPDF's callbacks): its dictionary
// (none for an inline image), its matrix to display space, and the name
// kept for it among the resources that draw it.
struct Pendiente {
  mupdf::Imagen imagen;
  mupdf::Obj original;
  fz_matrix ctm = fz_identity;
  mupdf::Obj recursos;
  char nombre[32] = {};
};

// A tiling pattern whose cells the covers meet in one only, (i, j): it is
// drawn through a copy whose cell holds what that cell holds outside the
// covers, which is right wherever that cell alone is painted.
struct Celda {
  bool activa = false;
  double i = 0, j = 0;
  fz_matrix espacio = fz_identity;  // pattern space to display space
  fz_rect caja{};                   // the cell's box, in pattern space
  float paso_x = 0, paso_y = 0;     // the steps between cells, positive
};

// The graphics state a path needs, kept in fixed storage: the callbacks run
// between MuPDF's C frames and may be left by longjmp.
struct Trazado {
  struct Nivel {
    fz_matrix ctm;
    contorno::Pluma pluma;
    fz_rect recorte;
    bool relleno_oculto, trazo_oculto;
    Celda relleno_celda, trazo_celda;
  };
  pdf_document* documento = nullptr;
  const fz_rect* areas = nullptr;
  std::size_t n_areas = 0;
  pdf_obj* originales = nullptr;  // the resources the content names things in
  pdf_obj* recursos = nullptr;    // where the copies of changed forms and images are named
  std::vector<Pendiente>* pendientes = nullptr;
  int hondura = 0;
  std::array<Nivel, limites::kPilaDeEstados> pila{};
  int nivel = 0;
  int desbordes = 0;      // q beyond the stack, not yet closed
  bool excedido = false;  // too deep to know what lies under an area
  fz_matrix ctm = fz_identity;
  contorno::Pluma pluma;
  fz_rect caja = fz_empty_rect;        // the box of the path's points
  fz_path* camino = nullptr;           // the path being built, in user space
  fz_rect recorte = fz_infinite_rect;  // the clip's box, in display space
  bool recortar = false;               // W or W* waits for the path's end
  // The fill or stroke colour is a tiling pattern whose cell draws text or
  // images: copies of them lie wherever it paints.
  bool relleno_oculto = false, trazo_oculto = false;
  // The fill or stroke colour is a copy of a pattern drawn once under the covers.
  Celda relleno_celda, trazo_celda;
  fz_matrix base = fz_identity;     // the content's own space, where its patterns lie
  bool patron_cortado = false;      // such a pattern paints across an area's edge
  bool mascara_con_imagen = false;  // a soft mask an area touches draws images
  fz_matrix pagina = fz_identity;   // user space to display space
  const Tintas* tintas = nullptr;
  Regla regla = Regla::Caja;  // which glyphs the areas take
  // Paths and images inside the areas go too; otherwise only glyphs are
  // taken, and only in the forms (the page's own are MuPDF's filter's).
  bool graficos = true;
  bool quitado = false;
};

Trazado& trazado(pdf_processor* p) { return reenvio::estado<Trazado>(p); }

// The walk of a form or a pattern cell drawn from `t` through `ctm`: one
// level deeper, over the same areas, page and pending copies.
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

// A box of no width or height (a hairline, a rule) is a box all the same.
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

bool toca(const Trazado& t, const fz_rect& r);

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

// The cells of a pattern whose boxes meet `r` (display space): first and last
// index on each axis, as doubles (an infinite box meets numberless cells).
struct Rango {
  double i0, i1, j0, j1;
  bool vacio() const { return i0 > i1 || j0 > j1; }
  bool una() const { return i0 == i1 && j0 == j1; }
};

// The k with [b0 + k·paso, b1 + k·paso] overlapping (r0, r1) by more than a
// hair, a ten-thousandth of the step.
std::pair<double, double> indices(double b0, double b1, double r0, double r1, double paso) {
  const double pelo = 1e-4 * paso;
  return {std::floor((r0 + pelo - b1) / paso) + 1, std::ceil((r1 - pelo - b0) / paso) - 1};
}

Rango celdas(const Celda& celda, const fz_rect& r) {
  if (!valida(r)) return {1, 0, 1, 0};
  const fz_rect q = fz_transform_rect(r, fz_invert_matrix(celda.espacio));
  const fz_rect& b = celda.caja;
  const auto [i0, i1] = indices(b.x0, b.x1, q.x0, q.x1, celda.paso_x);
  const auto [j0, j1] = indices(b.y0, b.y1, q.y0, q.y1, celda.paso_y);
  return {i0, i1, j0, j1};
}

// Whether what paints `r` with the pattern of `celda` shows its cell alone
// (or none); true when the colour is no such copy.
bool sola_celda(const Celda& celda, const fz_rect& r) {
  if (!celda.activa) return true;
  const Rango k = celdas(celda, r);
  return k.vacio() || (k.una() && k.i0 == celda.i && k.j0 == celda.j);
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

struct Dibuja {
  bool texto = false, imagenes = false;
};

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

bool oculta(fz_context* c, const Trazado& t, const pdf_pattern* patron) {
  if (patron == nullptr) return false;
  const Dibuja d = lo_que_dibuja(c, t.documento, patron->contents, patron->resources);
  return d.texto || d.imagenes;
}

void filtrar(fz_context* c, Trazado& t, pdf_obj* contenido, pdf_obj* recursos, fz_buffer* buffer);

void nombrar(fz_context* c, pdf_obj* recursos, const char* base, pdf_obj* objeto, char (&nombre)[32],
             pdf_obj* categoria = PDF_NAME(XObject));

// How many cells of a pattern the covers meet where the clip lets its paint
// through: none, one (`celda`, active), or more (or not known).
enum class Bajo : std::uint8_t { Ninguna, Una, Varias };

Bajo celda_bajo_tapas(const Trazado& t, const pdf_pattern* patron, Celda& celda) {
  celda = Celda{};
  if (patron == nullptr || patron->ismask || patron->xstep == 0 || patron->ystep == 0) return Bajo::Varias;
  celda.espacio = fz_concat(patron->matrix, t.base);
  celda.caja = {std::min(patron->bbox.x0, patron->bbox.x1), std::min(patron->bbox.y0, patron->bbox.y1),
                std::max(patron->bbox.x0, patron->bbox.x1), std::max(patron->bbox.y0, patron->bbox.y1)};
  celda.paso_x = std::fabs(patron->xstep);
  celda.paso_y = std::fabs(patron->ystep);
  bool hallada = false;
  for (std::size_t k = 0; k < t.n_areas; ++k) {
    const Rango r = celdas(celda, interseccion(t.areas[k], t.recorte));
    if (r.vacio()) continue;
    if (!r.una() || (hallada && (r.i0 != celda.i || r.j0 != celda.j))) {
      celda.activa = false;
      return Bajo::Varias;
    }
    hallada = true;
    celda.i = r.i0;
    celda.j = r.j0;
  }
  celda.activa = hallada;
  return hallada ? Bajo::Una : Bajo::Ninguna;
}

// A copy of the pattern `patron` (its cell drawn through `ctm`, display
// space) without the glyphs the rule takes under the areas; none when it
// takes none.
pdf_obj* patron_sin_letras(fz_context* c, const Trazado& t, pdf_obj* patron, fz_matrix ctm) {
  if (!lo_que_dibuja(c, t.documento, patron, pdf_dict_get(c, patron, PDF_NAME(Resources))).texto)
    return nullptr;
  Quitar q{t.areas, t.n_areas, Regla::Caja, t.pagina, t.tintas};
  pdf_filter_options opciones = sin_letras_tomadas(q, true);
  // The filter draws the cell through the pattern's own matrix, in the space
  // of the page before its transform to display space.
  const fz_matrix espacio = fz_concat(fz_invert_matrix(pdf_dict_get_matrix(c, patron, PDF_NAME(Matrix))),
                                      fz_concat(ctm, fz_invert_matrix(t.pagina)));
  pdf_obj* copia = pdf_filter_xobject_instance(c, patron, t.originales, espacio, &opciones, nullptr);
  if (q.tomadas == 0) {
    pdf_drop_obj(c, copia);
    return nullptr;
  }
  return copia;
}

// A stream of this edit's own with the dictionary of `original` (without
// its encoding), `recursos` as its resources and `datos` as its content.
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

// A copy of `patron` whose cell, drawn as cell `celda` lies, holds what it
// holds outside the covers: images blanked, paths and glyphs taken as on the
// page; none when the covers take nothing from it.
pdf_obj* patron_tapado(fz_context* c, Trazado& t, const pdf_pattern* patron, const Celda& celda) {
  if (t.hondura >= limites::kFormasEnRedaccion) {
    t.excedido = true;
    return nullptr;
  }
  Trazado hijo = dentro_de(t, fz_pre_translate(celda.espacio, static_cast<float>(celda.i * celda.paso_x),
                                               static_cast<float>(celda.j * celda.paso_y)));
  hijo.recorte = interseccion(t.recorte, fz_transform_rect(celda.caja, hijo.ctm));
  fz_buffer* buffer = fz_new_buffer(c, 1024);
  pdf_obj* sin_letras = nullptr;
  pdf_obj* propios = nullptr;
  pdf_obj* copia = nullptr;
  fz_var(sin_letras);
  fz_var(propios);
  fz_var(copia);
  fz_try(c) {
    // The glyphs first: the images the line art filter blanks are named only
    // once it is done.
    sin_letras = patron_sin_letras(c, t, patron->contents, hijo.ctm);
    pdf_obj* fuente = sin_letras != nullptr ? sin_letras : patron->contents;
    pdf_obj* suyos = pdf_dict_get(c, fuente, PDF_NAME(Resources));
    propios = pdf_is_dict(c, suyos) ? pdf_copy_dict(c, suyos) : pdf_new_dict(c, t.documento, 4);
    hijo.recursos = propios;
    filtrar(c, hijo, fuente, suyos, buffer);
    t.excedido = t.excedido || hijo.excedido;
    t.patron_cortado = t.patron_cortado || hijo.patron_cortado;
    t.mascara_con_imagen = t.mascara_con_imagen || hijo.mascara_con_imagen;
    if (hijo.quitado || sin_letras != nullptr) copia = flujo_como(c, t.documento, fuente, propios, buffer);
  }
  fz_always(c) {
    pdf_drop_obj(c, propios);
    pdf_drop_obj(c, sin_letras);
    fz_drop_buffer(c, buffer);
  }
  fz_catch(c) {
    pdf_drop_obj(c, copia);
    fz_rethrow(c);
  }
  return copia;
}

// Sets the pattern colour `nombre` (through `op`, the next processor's
// operator), or a copy of it made for the covers, and notes what the colour
// hides in `oculto` and the copy's cell in `celda_usada`.
template <auto Op>
void poner_patron(fz_context* c, pdf_processor* p, const char* nombre, pdf_pattern* patron, int n, float* v,
                  bool& oculto, Celda& celda_usada) {
  Trazado& t = trazado(p);
  pdf_processor* s = reenvio::siguiente(p);
  celda_usada = Celda{};
  Celda celda;
  const Bajo bajo = t.desbordes > 0 ? Bajo::Varias : celda_bajo_tapas(t, patron, celda);
  // Where the covers meet one cell at most, what they show of the pattern is
  // that cell's, taken below: nothing under them stays.
  oculto = bajo == Bajo::Varias && oculta(c, t, patron);
  pdf_obj* copia = bajo == Bajo::Una ? patron_tapado(c, t, patron, celda) : nullptr;
  if (copia == nullptr) {
    (s->*Op)(c, s, nombre, patron, n, v);
    return;
  }
  fz_try(c) {
    char nuevo[32];
    nombrar(c, t.recursos, "QelPatron", copia, nuevo, PDF_NAME(Pattern));
    t.quitado = true;
    celda_usada = celda;
    (s->*Op)(c, s, nuevo, patron, n, v);
  }
  fz_always(c) { pdf_drop_obj(c, copia); }
  fz_catch(c) { fz_rethrow(c); }
}

void op_sc_pattern(fz_context* c, pdf_processor* p, const char* nombre, pdf_pattern* patron, int n,
                   float* v) {
  Trazado& t = trazado(p);
  poner_patron<&pdf_processor::op_sc_pattern>(c, p, nombre, patron, n, v, t.relleno_oculto, t.relleno_celda);
}

void op_SC_pattern(fz_context* c, pdf_processor* p, const char* nombre, pdf_pattern* patron, int n,
                   float* v) {
  Trazado& t = trazado(p);
  poner_patron<&pdf_processor::op_SC_pattern>(c, p, nombre, patron, n, v, t.trazo_oculto, t.trazo_celda);
}

// Text shown in a copy made for one cell may reach any other: its glyphs'
// places are not known here.
template <auto Op, class... A>
void mostrar(fz_context* c, pdf_processor* p, A... a) {
  Trazado& t = trazado(p);
  if (t.relleno_celda.activa || t.trazo_celda.activa) t.patron_cortado = true;
  pdf_processor* s = reenvio::siguiente(p);
  (s->*Op)(c, s, a...);
}

// Any other colour leaves the pattern.
void op_cs(fz_context* c, pdf_processor* p, const char* nombre, fz_colorspace* espacio) {
  trazado(p).relleno_oculto = false;
  trazado(p).relleno_celda.activa = false;
  reenvio::siguiente(p)->op_cs(c, reenvio::siguiente(p), nombre, espacio);
}
void op_CS(fz_context* c, pdf_processor* p, const char* nombre, fz_colorspace* espacio) {
  trazado(p).trazo_oculto = false;
  trazado(p).trazo_celda.activa = false;
  reenvio::siguiente(p)->op_CS(c, reenvio::siguiente(p), nombre, espacio);
}
void op_sc_shade(fz_context* c, pdf_processor* p, const char* nombre, fz_shade* sombra) {
  trazado(p).relleno_oculto = false;
  trazado(p).relleno_celda.activa = false;
  reenvio::siguiente(p)->op_sc_shade(c, reenvio::siguiente(p), nombre, sombra);
}
void op_SC_shade(fz_context* c, pdf_processor* p, const char* nombre, fz_shade* sombra) {
  trazado(p).trazo_oculto = false;
  trazado(p).trazo_celda.activa = false;
  reenvio::siguiente(p)->op_SC_shade(c, reenvio::siguiente(p), nombre, sombra);
}
void op_g(fz_context* c, pdf_processor* p, float g) {
  trazado(p).relleno_oculto = false;
  trazado(p).relleno_celda.activa = false;
  reenvio::siguiente(p)->op_g(c, reenvio::siguiente(p), g);
}
void op_G(fz_context* c, pdf_processor* p, float g) {
  trazado(p).trazo_oculto = false;
  trazado(p).trazo_celda.activa = false;
  reenvio::siguiente(p)->op_G(c, reenvio::siguiente(p), g);
}
void op_rg(fz_context* c, pdf_processor* p, float r, float g, float b) {
  trazado(p).relleno_oculto = false;
  trazado(p).relleno_celda.activa = false;
  reenvio::siguiente(p)->op_rg(c, reenvio::siguiente(p), r, g, b);
}
void op_RG(fz_context* c, pdf_processor* p, float r, float g, float b) {
  trazado(p).trazo_oculto = false;
  trazado(p).trazo_celda.activa = false;
  reenvio::siguiente(p)->op_RG(c, reenvio::siguiente(p), r, g, b);
}
void op_k(fz_context* c, pdf_processor* p, float cc, float m, float y, float k) {
  trazado(p).relleno_oculto = false;
  trazado(p).relleno_celda.activa = false;
  reenvio::siguiente(p)->op_k(c, reenvio::siguiente(p), cc, m, y, k);
}
void op_K(fz_context* c, pdf_processor* p, float cc, float m, float y, float k) {
  trazado(p).trazo_oculto = false;
  trazado(p).trazo_celda.activa = false;
  reenvio::siguiente(p)->op_K(c, reenvio::siguiente(p), cc, m, y, k);
}

bool toca(const Trazado& t, const fz_rect& r) {
  for (std::size_t i = 0; i < t.n_areas; ++i)
    if (!fz_is_empty_rect(fz_intersect_rect(r, t.areas[i]))) return true;
  return false;
}

// The first name of `base`, `base`_2, ... free among the XObjects of
// `recursos`, whose XObject dictionary is replaced by a copy holding `objeto`.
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

// What becomes of an image drawn with the current matrix: kept, dropped
// (inside an area), or redrawn from a copy whose touched pixels are blank.
enum class Destino { Igual, Fuera, Copia };

Destino destino_de(const Trazado& t) {
  const fz_rect caja = fz_transform_rect(fz_unit_rect, t.ctm);
  if (t.desbordes > 0 || !toca(t, caja)) return Destino::Igual;
  if (dentro(t, caja)) return Destino::Fuera;
  return Destino::Copia;
}

// An image an area touches: left out when it lies inside one, else drawn
// under a name kept for a copy whose touched pixels are blank (white, or not
// painted for a stencil mask), made once the content is filtered. False for an image no area touches, which
// the caller passes on as it came. `original` is the image's dictionary, if it has one.
// A stencil mask paints the fill colour through its unit square. Its pixels
// under an area are blanked, whatever the colour draws there; but a copy of a
// pattern made for one cell is wrong in any other it shows.
void pintar_mascara(Trazado& t, fz_image* imagen, Destino d) {
  if (imagen == nullptr || !imagen->imagemask || d == Destino::Fuera || t.desbordes > 0) return;
  const fz_rect r = interseccion(fz_transform_rect(fz_unit_rect, t.ctm), t.recorte);
  if (!sola_celda(t.relleno_celda, r)) t.patron_cortado = true;
}

bool redibujar_tocada(fz_context* c, Trazado& t, pdf_processor* s, fz_image* imagen, pdf_obj* original) {
  const Destino d = destino_de(t);
  pintar_mascara(t, imagen, d);
  if (d == Destino::Igual) return false;
  t.quitado = true;
  if (d == Destino::Fuera) return true;
  char nombre[32];
  // The name is held by a placeholder until the copy is made: a null would
  // leave it free, and every touched image of the page would take it.
  nombrar(c, t.recursos, "QelImagen", PDF_TRUE, nombre);
  // No MuPDF call may leave while the record is being made.
  t.pendientes->push_back({mupdf::Imagen(fz_keep_image(c, imagen)),
                           mupdf::Obj(pdf_keep_obj(c, original)),
                           t.ctm,
                           mupdf::Obj(pdf_keep_obj(c, t.recursos)),
                           {}});
  std::memcpy(t.pendientes->back().nombre, nombre, sizeof nombre);
  s->op_Do_image(c, s, nombre, imagen);
  return true;
}

void op_Do_image(fz_context* c, pdf_processor* p, const char* nombre, fz_image* imagen) {
  Trazado& t = trazado(p);
  pdf_processor* s = reenvio::siguiente(p);
  pdf_obj* original = pdf_dict_gets(c, pdf_dict_get(c, t.originales, PDF_NAME(XObject)), nombre);
  if (!redibujar_tocada(c, t, s, imagen, original)) s->op_Do_image(c, s, nombre, imagen);
}

// An inline image that an area touches comes back as an image object.
void op_BI(fz_context* c, pdf_processor* p, fz_image* imagen, const char* espacio) {
  pdf_processor* s = reenvio::siguiente(p);
  if (!redibujar_tocada(c, trazado(p), s, imagen, nullptr)) s->op_BI(c, s, imagen, espacio);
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
        c, grupo, t.originales, fz_concat(t.ctm, fz_invert_matrix(t.pagina)), &opciones, nullptr);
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
  // The filter draws the form through its own matrix, in the page's space.
  pdf_obj* copia = pdf_filter_xobject_instance(c, forma, recursos, fz_concat(ctm, fz_invert_matrix(t.pagina)),
                                               &opciones, nullptr);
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
  filtro->op_Tj = mostrar<&pdf_processor::op_Tj, char*, std::size_t>;
  filtro->op_squote = mostrar<&pdf_processor::op_squote, char*, std::size_t>;
  filtro->op_dquote = mostrar<&pdf_processor::op_dquote, float, float, char*, std::size_t>;
  filtro->op_TJ = mostrar<&pdf_processor::op_TJ, pdf_obj*>;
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
  filtro->op_sc_pattern = op_sc_pattern;
  filtro->op_SC_pattern = op_SC_pattern;
  filtro->op_sc_shade = op_sc_shade;
  filtro->op_SC_shade = op_SC_shade;
  filtro->op_cs = op_cs;
  filtro->op_CS = op_CS;
  filtro->op_g = op_g;
  filtro->op_G = op_G;
  filtro->op_rg = op_rg;
  filtro->op_RG = op_RG;
  filtro->op_k = op_k;
  filtro->op_K = op_K;
  filtro->op_S = pintar<&pdf_processor::op_S, false, true>;
  filtro->op_s = pintar<&pdf_processor::op_s, false, true>;
  filtro->op_F = pintar<&pdf_processor::op_F, true, false>;
  filtro->op_f = pintar<&pdf_processor::op_f, true, false>;
  filtro->op_fstar = pintar<&pdf_processor::op_fstar, true, false>;
  filtro->op_B = pintar<&pdf_processor::op_B, true, true>;
  filtro->op_Bstar = pintar<&pdf_processor::op_Bstar, true, true>;
  filtro->op_b = pintar<&pdf_processor::op_b, true, true>;
  filtro->op_bstar = pintar<&pdf_processor::op_bstar, true, true>;
  filtro->op_Do_image = op_Do_image;
  filtro->op_BI = op_BI;
}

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

// The page's own content without the glyphs the rule takes (the forms it
// draws are the walk's).
void quitar_texto(pdf_document* documento, std::uint32_t indice, std::span<const fz_rect> areas, Regla regla,
                  const Tintas* tintas) {
  const PaginaPdf pagina(documento, indice);
  Quitar q{areas.data(), areas.size(), regla, fz_identity, tintas};
  mupdf::llamar([&](fz_context* c) {
    fz_rect caja;
    pdf_page_transform(c, pagina.pdf(), &caja, &q.pagina);
  });
  pdf_filter_options opciones = sin_letras_tomadas(q, false);
  // The filter keeps of the page's resources only the names its content
  // uses, not those its forms without resources of their own use through
  // them; it names nothing new, so the resources stay as they were.
  const mupdf::Obj recursos(
      mupdf::llamar([&](fz_context* c) { return pdf_keep_obj(c, recursos_de_pagina(pagina.pdf()->obj)); }));
  mupdf::llamar([&](fz_context* c) {
    pdf_filter_page_contents(c, documento, pagina.pdf(), &opciones);
    pdf_dict_put(c, pagina.pdf()->obj, PDF_NAME(Resources), recursos.get());
  });
}

// The resource names the content uses, by category, and the forms it draws.
struct Nombres {
  pdf_processor base;
  std::set<std::pair<pdf_obj*, std::string>>* nombres;
  std::vector<pdf_obj*>* formas;
};

void usado(pdf_processor* p, pdf_obj* categoria, const char* nombre) {
  reinterpret_cast<Nombres*>(p)->nombres->emplace(categoria, nombre);
}
void patron_usado(fz_context*, pdf_processor* p, const char* nombre, pdf_pattern*, int, float*) {
  usado(p, PDF_NAME(Pattern), nombre);
}
void sombra_usada(fz_context*, pdf_processor* p, const char* nombre, fz_shade*) {
  usado(p, PDF_NAME(Pattern), nombre);
}
void sombreado_usado(fz_context*, pdf_processor* p, const char* nombre, fz_shade*) {
  usado(p, PDF_NAME(Shading), nombre);
}
void letra_usada(fz_context*, pdf_processor* p, const char* nombre, pdf_font_desc*, float) {
  usado(p, PDF_NAME(Font), nombre);
}
void estado_usado(fz_context*, pdf_processor* p, const char* nombre, pdf_obj*) {
  usado(p, PDF_NAME(ExtGState), nombre);
}
void imagen_usada(fz_context*, pdf_processor* p, const char* nombre, fz_image*) {
  usado(p, PDF_NAME(XObject), nombre);
}
void forma_usada(fz_context* c, pdf_processor* p, const char* nombre, pdf_obj* forma, pdf_obj*) {
  usado(p, PDF_NAME(XObject), nombre);
  reinterpret_cast<Nombres*>(p)->formas->push_back(pdf_keep_obj(c, forma));
}

// Whether a Type 3 font among `recursos` draws with the resources of what
// shows it, which may name anything.
bool tipo3_prestado(fz_context* ctx, pdf_obj* recursos) {
  pdf_obj* fuentes = pdf_dict_get(ctx, recursos, PDF_NAME(Font));
  for (int i = 0; i < pdf_dict_len(ctx, fuentes); ++i) {
    pdf_obj* f = pdf_dict_get_val(ctx, fuentes, i);
    if (pdf_dict_get(ctx, f, PDF_NAME(Subtype)) == PDF_NAME(Type3) &&
        !pdf_dict_get(ctx, f, PDF_NAME(Resources)))
      return true;
  }
  return false;
}

// The names `contenido` uses among `recursos`, with those of the forms it
// draws that have no resources of their own and so take these; the forms
// that have their own are added to `formas`, each held once.
void nombres_usados(fz_context* ctx, pdf_document* documento, pdf_obj* contenido, pdf_obj* recursos,
                    std::set<std::pair<pdf_obj*, std::string>>& usados, std::vector<pdf_obj*>& formas,
                    std::set<int>& vistos) {
  std::vector<pdf_obj*> dibujadas;
  auto* n = static_cast<Nombres*>(pdf_new_processor(ctx, sizeof(Nombres)));
  fz_try(ctx) {
    n->nombres = &usados;
    n->formas = &dibujadas;
    n->base.op_sc_pattern = patron_usado;
    n->base.op_SC_pattern = patron_usado;
    n->base.op_sc_shade = sombra_usada;
    n->base.op_SC_shade = sombra_usada;
    n->base.op_sh = sombreado_usado;
    n->base.op_Tf = letra_usada;
    n->base.op_gs_begin = estado_usado;
    n->base.op_Do_image = imagen_usada;
    n->base.op_Do_form = forma_usada;
    pdf_process_contents(ctx, &n->base, documento, recursos, contenido, nullptr);
    pdf_close_processor(ctx, &n->base);
    for (pdf_obj* f : dibujadas) {
      if (!vistos.insert(pdf_to_num(ctx, f)).second) continue;
      if (pdf_xobject_resources(ctx, f) == nullptr)
        nombres_usados(ctx, documento, f, recursos, usados, formas, vistos);
      else
        formas.push_back(pdf_keep_obj(ctx, f));
    }
  }
  fz_always(ctx) {
    pdf_drop_processor(ctx, &n->base);
    for (pdf_obj* f : dibujadas) pdf_drop_obj(ctx, f);
  }
  fz_catch(ctx) { fz_rethrow(ctx); }
}

// Removes from `duenio`'s resources (a page or a form this edit made) what
// its content no longer uses, and from the forms it draws that this edit
// made (numbered `primero` or above) what theirs no longer use. The
// dictionaries changed are copies: the original page's or form's may be
// shared.
void podar(fz_context* ctx, pdf_document* documento, pdf_obj* duenio, int primero, std::set<int>& vistos) {
  pdf_obj* recursos = pdf_dict_get(ctx, duenio, PDF_NAME(Resources));
  if (!pdf_is_dict(ctx, recursos) || tipo3_prestado(ctx, recursos)) return;
  std::set<std::pair<pdf_obj*, std::string>> usados;
  std::vector<pdf_obj*> formas;
  fz_try(ctx) {
    pdf_obj* contenido = pdf_is_stream(ctx, duenio) ? duenio : pdf_dict_get(ctx, duenio, PDF_NAME(Contents));
    nombres_usados(ctx, documento, contenido, recursos, usados, formas, vistos);
    pdf_obj* propios = pdf_copy_dict(ctx, recursos);
    pdf_dict_put_drop(ctx, duenio, PDF_NAME(Resources), propios);
    for (pdf_obj* categoria :
         {PDF_NAME(Font), PDF_NAME(Pattern), PDF_NAME(Shading), PDF_NAME(ExtGState), PDF_NAME(XObject)}) {
      pdf_obj* viejos = pdf_dict_get(ctx, propios, categoria);
      if (!pdf_is_dict(ctx, viejos)) continue;
      pdf_obj* nombres = pdf_copy_dict(ctx, viejos);
      pdf_dict_put_drop(ctx, propios, categoria, nombres);
      for (int i = pdf_dict_len(ctx, nombres) - 1; i >= 0; --i) {
        pdf_obj* clave = pdf_dict_get_key(ctx, nombres, i);
        if (!usados.contains({categoria, pdf_to_name(ctx, clave)})) pdf_dict_del(ctx, nombres, clave);
      }
    }
    for (pdf_obj* f : formas)
      if (pdf_to_num(ctx, f) >= primero) podar(ctx, documento, f, primero, vistos);
  }
  fz_always(ctx) {
    for (pdf_obj* f : formas) pdf_drop_obj(ctx, f);
  }
  fz_catch(ctx) { fz_rethrow(ctx); }
}

// MuPDF's filter names a font, pattern or graphics state among the new
// resources when the content selects it, also where everything drawn with
// it was taken: a Type 3 font whose only glyph a cover took, or a pattern
// only a removed path painted, would stay in the file with what its glyphs
// and cells draw; and the copies of forms made for the covers start with all
// of their originals' resources, the removed image and the font of the
// removed words among them. Whatever the content of the page, and of those
// copies, no longer uses leaves their resources (unless a Type 3 font draws
// with the resources of what shows it, which may name anything).
void podar_recursos(pdf_document* documento, std::uint32_t indice, int primero) {
  pdf_obj* objeto = objetos::pagina(documento, indice);
  mupdf::llamar([&](fz_context* ctx) {
    std::set<int> vistos;
    podar(ctx, documento, objeto, primero, vistos);
  });
}

// Characters that read the same and lie within the tolerance, looked up in
// cells of a point: each character is matched once.
class Celdas {
 public:
  explicit Celdas(const std::vector<const Letrero*>& letreros) {
    for (const Letrero* l : letreros) celdas_[clave(l->caracter, celda(l->x), celda(l->y))].push_back(l);
  }

  bool quitar_igual(const Letrero& l) {
    for (int dx = -1; dx <= 1; ++dx)
      for (int dy = -1; dy <= 1; ++dy) {
        auto it = celdas_.find(clave(l.caracter, celda(l.x) + dx, celda(l.y) + dy));
        if (it == celdas_.end()) continue;
        auto& lista = it->second;
        const auto igual = std::ranges::find_if(lista, [&](const Letrero* o) {
          return std::fabs(o->x - l.x) <= kTolerancia && std::fabs(o->y - l.y) <= kTolerancia;
        });
        if (igual == lista.end()) continue;
        lista.erase(igual);
        return true;
      }
    return false;
  }

  std::vector<const Letrero*> restantes() const {
    std::vector<const Letrero*> salida;
    for (const auto& [clave, lista] : celdas_) salida.insert(salida.end(), lista.begin(), lista.end());
    return salida;
  }

 private:
  static std::int64_t celda(float v) {
    return static_cast<std::int64_t>(std::floor(std::clamp(v, -1e9f, 1e9f)));
  }
  static std::tuple<int, std::int64_t, std::int64_t> clave(int c, std::int64_t x, std::int64_t y) {
    return {c, x, y};
  }

  std::map<std::tuple<int, std::int64_t, std::int64_t>, std::vector<const Letrero*>> celdas_;
};

}  // namespace

bool toma(const fz_rect& caja, const fz_rect& area, Regla regla, float margen,
          const std::optional<fz_point>& tinta) {
  const fz_rect a{area.x0 - margen, area.y0 - margen, area.x1 + margen, area.y1 + margen};
  // A glyph wholly inside goes whatever its ink says.
  if (regla == Regla::Caja && caja.x0 >= a.x0 && caja.x1 <= a.x1 && caja.y0 >= a.y0 && caja.y1 <= a.y1)
    return true;
  if (regla == Regla::Caja && tinta)
    return tinta->x >= a.x0 && tinta->x <= a.x1 && tinta->y >= a.y0 && tinta->y <= a.y1;
  if (regla == Regla::Centro) {
    const float alto = a.y1 - a.y0;
    const float x = (caja.x0 + caja.x1) / 2, y = (caja.y0 + caja.y1) / 2;
    return x >= a.x0 && x <= a.x1 && y >= a.y0 - alto && y <= a.y1 + alto;
  }
  // Overlap with area on each axis, of the box shrunk by a tenth on each side;
  // on an axis where the box has no extent (a mark drawn without advance),
  // its coordinate lying within the area's closed range.
  const auto cruza = [](float b0, float b1, float a0, float a1) {
    if (!(b1 > b0)) return b0 >= a0 && b0 <= a1;
    const float d = (b1 - b0) / 10;
    return b0 + d < a1 && b1 - d > a0;
  };
  return cruza(caja.x0, caja.x1, a.x0, a.x1) && cruza(caja.y0, caja.y1, a.y0, a.y1);
}

std::vector<Letrero> letreros(pdf_document* documento, std::uint32_t indice, const Tintas* tintas) {
  const PaginaPdf pagina(documento, indice);
  const fz_rect caja = mupdf::llamar([&](fz_context* c) { return fz_bound_page(c, pagina.fz()); });
  mupdf::TextoEstructurado texto(mupdf::llamar([&](fz_context* c) { return fz_new_stext_page(c, caja); }));
  const fz_stext_options opciones{};
  mupdf::Ptr<fz_device, fz_drop_device> dispositivo(
      mupdf::llamar([&](fz_context* c) { return fz_new_stext_device(c, texto.get(), &opciones); }));
  // The text of a pattern's cell is read once, wherever the interpreter
  // draws the first cell, and goes with the last glyph or path painted with
  // it: it is no text of the page's own that could stay or move.
  const auto filtro = sin_teselas(dispositivo.get());
  mupdf::llamar([&](fz_context* c) {
    fz_run_page_contents(c, pagina.fz(), filtro.get(), fz_identity, nullptr);
    fz_close_device(c, filtro.get());
    fz_close_device(c, dispositivo.get());
  });
  std::vector<Letrero> salida;
  for (const fz_stext_block* b = texto->first_block; b != nullptr; b = b->next) {
    if (b->type != FZ_STEXT_BLOCK_TEXT) continue;
    for (const fz_stext_line* l = b->u.t.first_line; l != nullptr; l = l->next) {
      fz_rect previa = fz_empty_rect;
      std::optional<fz_point> tinta_previa;
      for (const fz_stext_char* ch = l->first_char; ch != nullptr; ch = ch->next) {
        const fz_quad& q = ch->quad;
        const fz_rect propia = fz_rect_from_quad(q);
        const bool sin_avance = q.ur.x == q.ul.x && q.ur.y == q.ul.y && !fz_is_empty_rect(previa);
        const fz_rect suya = sin_avance ? previa : propia;
        if (!sin_avance) {
          previa = propia;
          tinta_previa = tintas != nullptr ? tintas->centro(ch->c, ch->origin) : std::nullopt;
        }
        if (ch->c < 0 || (ch->c <= 0x10FFFF && unicode::es_blanco(static_cast<char32_t>(ch->c)))) continue;
        salida.push_back({ch->c, ch->origin.x, ch->origin.y, suya, tinta_previa});
      }
    }
  }
  return salida;
}

std::optional<std::string> movidos(const std::vector<Letrero>& antes, const std::vector<Letrero>& despues,
                                   std::span<const Quad> quads, Regla regla) {
  const auto areas = rects_de(quads);
  // The reading may group the lines of the page differently once some text is
  // gone: characters are matched by what they are and where they are.
  std::vector<const Letrero*> leidos;
  for (const Letrero& l : despues) leidos.push_back(&l);
  Celdas quedan(leidos);
  for (const Letrero* l : fuera_de(antes, areas, regla))
    if (!quedan.quitar_igual(*l))
      return fmt::format("quitarla movería o borraría texto que debe quedar (U+{:04X} en {} {})",
                         static_cast<unsigned>(l->caracter), l->x, l->y);
  // What is left is text the areas could take and kept where it was.
  std::vector<const Letrero*> tomables;
  for (const Letrero& l : antes)
    if (tomado(l.caja, areas, regla, kMargenDeGuardia, l.tinta)) tomables.push_back(&l);
  Celdas podian(tomables);
  for (const Letrero* l : quedan.restantes())
    if (!podian.quitar_igual(*l))
      return fmt::format("quitarla dejaría texto donde no lo había (U+{:04X} en {} {})",
                         static_cast<unsigned>(l->caracter), l->x, l->y);
  return std::nullopt;
}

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
  for (const Pendiente& p : pendientes) {
    auto nueva = blanqueada(documento, p.imagen.get(), p.original.get(), p.ctm, areas);
    if (!nueva) return fallo(nueva.error());
    mupdf::llamar([&](fz_context* c) {
      pdf_dict_puts(c, pdf_dict_get(c, p.recursos.get(), PDF_NAME(XObject)), p.nombre, nueva->get());
    });
  }
  const auto nuevo = estampar::agregar_flujo(documento, vista(buffer.get()));
  mupdf::llamar([&](fz_context* c) {
    pdf_dict_put(c, pagina, PDF_NAME(Contents), nuevo.get());
    pdf_dict_put(c, pagina, PDF_NAME(Resources), recursos.get());
  });
  return true;
}

Res<void> redactar(pdf_document* documento, std::uint32_t pagina, std::span<const Quad> quads,
                   const OpcionesRedaccion& opciones) {
  if (quads.empty()) return {};
  try {
    carga::comprobar_bajo_tapa(documento, pagina);
    // The content as the file has it, for judging it if the guard fires.
    pdf_obj* objeto = objetos::pagina(documento, pagina);
    const mupdf::Obj contenido(mupdf::llamar(
        [&](fz_context* c) { return pdf_keep_obj(c, pdf_dict_get(c, objeto, PDF_NAME(Contents))); }));
    const mupdf::Obj recursos(
        mupdf::llamar([&](fz_context* c) { return pdf_keep_obj(c, recursos_de_pagina(objeto)); }));
    // Glyphs are judged by their ink where the rule looks at it, as the page
    // draws them before anything is rewritten or taken; the kept ones stay
    // where they were, so one reading serves before and after.
    std::optional<Tintas> tintas;
    if (opciones.regla == Regla::Caja) tintas = Tintas::de_pagina(PaginaPdf(documento, pagina).fz());
    const Tintas* t = tintas ? &*tintas : nullptr;
    const auto antes = letreros(documento, pagina, t);
    normalizar_bt(documento, pagina);
    // Objects from here on are this edit's own.
    const int primero = mupdf::llamar([&](fz_context* c) { return pdf_xref_len(c, documento); });
    if (auto r = quitar_dibujado(documento, pagina, quads, opciones, t); !r) return fallo(r.error());
    quitar_texto(documento, pagina, rects_de(quads), opciones.regla, t);
    if (opciones.graficos) {
      podar_recursos(documento, pagina, primero);
      // A kept glyph painted with a pattern whose cell draws text or images
      // keeps the copies that lie under the cover where the glyph reaches.
      if (patron_bajo_tapa(PaginaPdf(documento, pagina).fz(), rects_de(quads)))
        return fallo(EngineError::formato_no_admitido(kPatron));
    }
    if (auto m = movidos(antes, letreros(documento, pagina, t), quads, opciones.regla)) {
      // Text laid out against PDF's rules is written back by MuPDF's filter
      // in its own way: the file is damaged, and says so.
      if (auto regla = regla_rota(documento, contenido.get(), recursos.get()))
        return fallo(EngineError::corrupt(fmt::format(kDaniado, *regla)));
      return fallo(inexacta(*m));
    }
  } catch (const mupdf::Fallo& f) {
    return fallo(mupdf::error_de(f));
  }
  return {};
}

EngineError inexacta(std::string_view porque) {
  return EngineError::formato_no_admitido(fmt::format("{}: {}", kInexacta, porque));
}

}  // namespace qel_pdf_core::editar::aplicar
