// Pattern colours in the page walk: a tiling pattern whose cells the covers
// meet in one only is drawn through a copy of its own for that cell.
#include <algorithm>
#include <cmath>

#include "editar/recorrido.hpp"

namespace qel_pdf_core::editar::aplicar::recorrido {

namespace {

using glifos::Quitar;
using glifos::sin_letras_tomadas;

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

}  // namespace

// Whether what paints `r` with the pattern of `celda` shows its cell alone
// (or none); true when the colour is no such copy.
bool sola_celda(const Celda& celda, const fz_rect& r) {
  if (!celda.activa) return true;
  const Rango k = celdas(celda, r);
  return k.vacio() || (k.una() && k.i0 == celda.i && k.j0 == celda.j);
}

namespace {

bool oculta(fz_context* c, const Trazado& t, const pdf_pattern* patron) {
  if (patron == nullptr) return false;
  const Dibuja d = lo_que_dibuja(c, t.documento, patron->contents, patron->resources);
  return d.texto || d.imagenes;
}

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

}  // namespace

void con_patrones(pdf_processor* filtro) {
  filtro->op_Tj = mostrar<&pdf_processor::op_Tj, char*, std::size_t>;
  filtro->op_squote = mostrar<&pdf_processor::op_squote, char*, std::size_t>;
  filtro->op_dquote = mostrar<&pdf_processor::op_dquote, float, float, char*, std::size_t>;
  filtro->op_TJ = mostrar<&pdf_processor::op_TJ, pdf_obj*>;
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
}

}  // namespace qel_pdf_core::editar::aplicar::recorrido
