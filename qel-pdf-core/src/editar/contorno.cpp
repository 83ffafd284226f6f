#include "editar/contorno.hpp"

#include <algorithm>
#include <cmath>

namespace qel_pdf_core::editar::contorno {

namespace {

// Curves are cut into pieces no longer than this in device space, between
// these counts: the stroke's box is that of the pieces' offsets, which differs
// from the true curve's by far less than a pixel.
constexpr float kPieza = 0.5f;
constexpr int kMinPiezas = 8;
constexpr int kMaxPiezas = 256;

struct Punto {
  float x, y;
};

Punto menos(Punto a, Punto b) { return {a.x - b.x, a.y - b.y}; }
Punto mas(Punto a, Punto b) { return {a.x + b.x, a.y + b.y}; }
Punto por(Punto a, float k) { return {a.x * k, a.y * k}; }
float largo(Punto a) { return std::hypot(a.x, a.y); }

Punto bezier(Punto p0, Punto p1, Punto p2, Punto p3, float t) {
  const float u = 1 - t;
  const float a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
  return {a * p0.x + b * p1.x + c * p2.x + d * p3.x, a * p0.y + b * p1.y + c * p2.y + d * p3.y};
}

// ---------------------------------------------------------------------------
// Filled: the on-curve points and each curve's extremes.

struct Relleno {
  fz_matrix ctm;
  fz_rect caja;
  Punto actual, inicio;
};

void incluir(Relleno& r, Punto p) {
  r.caja = fz_include_point_in_rect(r.caja, fz_transform_point_xy(p.x, p.y, r.ctm));
}

// The parameters in (0, 1) where one coordinate of a cubic has its extremes.
int extremos(float p0, float p1, float p2, float p3, float (&t)[2]) {
  const float a = -p0 + 3 * p1 - 3 * p2 + p3, b = 2 * (p0 - 2 * p1 + p2), c = p1 - p0;
  int n = 0;
  const auto agregar = [&](float v) {
    if (v > 0 && v < 1) t[n++] = v;
  };
  if (std::fabs(a) < 1e-12f) {
    if (std::fabs(b) > 1e-12f) agregar(-c / b);
    return n;
  }
  const float disc = b * b - 4 * a * c;
  if (disc < 0) return 0;
  const float r = std::sqrt(disc);
  agregar((-b + r) / (2 * a));
  agregar((-b - r) / (2 * a));
  return n;
}

void r_moveto(fz_context*, void* arg, float x, float y) {
  auto& r = *static_cast<Relleno*>(arg);
  r.actual = r.inicio = {x, y};
  incluir(r, r.actual);
}
void r_lineto(fz_context*, void* arg, float x, float y) {
  auto& r = *static_cast<Relleno*>(arg);
  r.actual = {x, y};
  incluir(r, r.actual);
}
void r_curveto(fz_context*, void* arg, float x1, float y1, float x2, float y2, float x3, float y3) {
  auto& r = *static_cast<Relleno*>(arg);
  // Extremes in device space: the curve is transformed as its control points.
  const fz_point q0 = fz_transform_point_xy(r.actual.x, r.actual.y, r.ctm);
  const fz_point q1 = fz_transform_point_xy(x1, y1, r.ctm);
  const fz_point q2 = fz_transform_point_xy(x2, y2, r.ctm);
  const fz_point q3 = fz_transform_point_xy(x3, y3, r.ctm);
  float t[2];
  for (int eje = 0; eje < 2; ++eje) {
    const int n = eje == 0 ? extremos(q0.x, q1.x, q2.x, q3.x, t) : extremos(q0.y, q1.y, q2.y, q3.y, t);
    for (int i = 0; i < n; ++i) {
      const Punto p = bezier({q0.x, q0.y}, {q1.x, q1.y}, {q2.x, q2.y}, {q3.x, q3.y}, t[i]);
      r.caja = fz_include_point_in_rect(r.caja, fz_make_point(p.x, p.y));
    }
  }
  r.actual = {x3, y3};
  incluir(r, r.actual);
}
void r_closepath(fz_context*, void* arg) {
  auto& r = *static_cast<Relleno*>(arg);
  r.actual = r.inicio;
}

// ---------------------------------------------------------------------------
// Stroked: each piece's offsets, the joins between pieces and the caps at
// the ends of open subpaths, in user space (the pen is round there), each
// point taken to device space.

struct Trazo {
  fz_matrix ctm;
  Pluma pluma;
  float medio;  // half the width
  fz_rect caja;
  Punto actual, inicio;
  bool hay_tramo;         // the subpath has a piece of some length
  bool hay_segmento;      // the subpath has a segment, perhaps of no length
  Punto primera, ultima;  // unit directions of its first and last pieces
};

void incluir(Trazo& t, Punto p) {
  t.caja = fz_include_point_in_rect(t.caja, fz_transform_point_xy(p.x, p.y, t.ctm));
}

// The pen around `p`: a circle in user space, an ellipse in device space.
void circulo(Trazo& t, Punto p) {
  const fz_point c = fz_transform_point_xy(p.x, p.y, t.ctm);
  const float rx = t.medio * std::hypot(t.ctm.a, t.ctm.c), ry = t.medio * std::hypot(t.ctm.b, t.ctm.d);
  t.caja = fz_include_point_in_rect(t.caja, fz_make_point(c.x - rx, c.y - ry));
  t.caja = fz_include_point_in_rect(t.caja, fz_make_point(c.x + rx, c.y + ry));
}

Punto normal(Punto u, float h) { return {-u.y * h, u.x * h}; }

// The cap at `p`, the end a piece of direction `u` leaves by.
void tope(Trazo& t, Punto p, Punto u) {
  switch (t.pluma.tope) {
    case 1:
      circulo(t, p);
      break;
    case 2: {
      const Punto q = mas(p, por(u, t.medio)), n = normal(u, t.medio);
      incluir(t, mas(q, n));
      incluir(t, menos(q, n));
      break;
    }
    default:
      break;
  }
}

// A dot: a subpath with no length, which round and square caps draw.
void punto_solo(Trazo& t, Punto p) {
  if (t.pluma.tope == 1) circulo(t, p);
  // A square cap's orientation is the reader's: any of them lies in the circle
  // around the square's diagonal.
  if (t.pluma.tope == 2) {
    const float h = t.medio;
    t.medio = h * std::sqrt(2.0f);
    circulo(t, p);
    t.medio = h;
  }
}

// The join at `p` between a piece of direction `u1` and the next of `u2`;
// a bevel adds nothing to the pieces' own corners.
void union_(Trazo& t, Punto p, Punto u1, Punto u2, bool suave) {
  if (suave || t.pluma.union_ == 2) return;
  if (t.pluma.union_ == 1) {
    circulo(t, p);
    return;
  }
  const float coseno = u1.x * u2.x + u1.y * u2.y;
  const float giro = u1.x * u2.y - u1.y * u2.x;
  if (std::fabs(giro) < 1e-6f && coseno > 0) return;
  // Mitre length over width is 1 / sin(φ/2), φ the angle between the pieces.
  const float seno_medio = std::sqrt(std::max(0.0f, (1 + coseno) / 2));
  if (seno_medio <= 0 || 1 / seno_medio > t.pluma.inglete) return;
  // The tip lies on the outer side, where the offsets of both pieces meet.
  const float lado = giro > 0 ? -1.0f : 1.0f;
  const Punto n1 = normal(u1, t.medio * lado), n2 = normal(u2, t.medio * lado);
  incluir(t, mas(p, por(mas(n1, n2), 1 / (1 + coseno))));
}

// A straight piece from the current point to `q`; `suave` when it continues
// a curve, whose joins are its own bend.
void tramo(Trazo& t, Punto q, bool suave) {
  const Punto p = t.actual;
  t.hay_segmento = true;
  const Punto d = menos(q, p);
  const float l = largo(d);
  if (!(l > 0)) return;
  const Punto u = por(d, 1 / l);
  if (t.hay_tramo) {
    union_(t, p, t.ultima, u, suave);
  } else {
    t.primera = u;
  }
  const Punto n = normal(u, t.medio);
  incluir(t, mas(p, n));
  incluir(t, menos(p, n));
  incluir(t, mas(q, n));
  incluir(t, menos(q, n));
  if (t.pluma.discontinua) {
    tope(t, p, por(u, -1));
    tope(t, q, u);
  }
  t.ultima = u;
  t.hay_tramo = true;
  t.actual = q;
}

// The end of an open subpath: its caps, or a dot.
void cerrar_abierto(Trazo& t) {
  if (t.hay_tramo) {
    tope(t, t.inicio, por(t.primera, -1));
    tope(t, t.actual, t.ultima);
  } else if (t.hay_segmento) {
    punto_solo(t, t.actual);
  }
  t.hay_tramo = t.hay_segmento = false;
}

void t_moveto(fz_context*, void* arg, float x, float y) {
  auto& t = *static_cast<Trazo*>(arg);
  cerrar_abierto(t);
  t.actual = t.inicio = {x, y};
  // The path itself, for a zero-width pen.
  incluir(t, t.actual);
}
void t_lineto(fz_context*, void* arg, float x, float y) {
  auto& t = *static_cast<Trazo*>(arg);
  incluir(t, {x, y});
  tramo(t, {x, y}, false);
}
void t_curveto(fz_context*, void* arg, float x1, float y1, float x2, float y2, float x3, float y3) {
  auto& t = *static_cast<Trazo*>(arg);
  const Punto p0 = t.actual, p1{x1, y1}, p2{x2, y2}, p3{x3, y3};
  const auto dev = [&](Punto p) {
    const fz_point q = fz_transform_point_xy(p.x, p.y, t.ctm);
    return Punto{q.x, q.y};
  };
  const float poligono =
      largo(menos(dev(p1), dev(p0))) + largo(menos(dev(p2), dev(p1))) + largo(menos(dev(p3), dev(p2)));
  const int n = std::clamp(static_cast<int>(std::ceil(poligono / kPieza)), kMinPiezas, kMaxPiezas);
  for (int i = 1; i <= n; ++i) {
    const Punto q = i == n ? p3 : bezier(p0, p1, p2, p3, static_cast<float>(i) / static_cast<float>(n));
    incluir(t, q);
    tramo(t, q, i > 1);
  }
}
void t_closepath(fz_context*, void* arg) {
  auto& t = *static_cast<Trazo*>(arg);
  if (!t.hay_segmento) return;
  tramo(t, t.inicio, false);
  if (t.hay_tramo) {
    union_(t, t.inicio, t.ultima, t.primera, false);
  } else {
    punto_solo(t, t.inicio);
  }
  t.hay_tramo = t.hay_segmento = false;
  t.actual = t.inicio;
}

}  // namespace

float alcance(const Pluma& pluma, fz_matrix ctm) {
  float factor = 1;
  if (pluma.union_ == 0) factor = std::max(factor, pluma.inglete);
  if (pluma.tope == 2) factor = std::max(factor, std::sqrt(2.0f));
  const float escala = std::max(std::hypot(ctm.a, ctm.b), std::hypot(ctm.c, ctm.d));
  return std::fabs(pluma.ancho) / 2 * factor * escala * std::sqrt(2.0f);
}

fz_rect relleno(fz_context* c, const fz_path* camino, fz_matrix ctm) {
  Relleno r{ctm, fz_empty_rect, {0, 0}, {0, 0}};
  static const fz_path_walker caminante = {r_moveto, r_lineto, r_curveto, r_closepath,
                                           nullptr,  nullptr,  nullptr,   nullptr};
  fz_walk_path(c, camino, &caminante, &r);
  return r.caja;
}

fz_rect trazo(fz_context* c, const fz_path* camino, const Pluma& pluma, fz_matrix ctm) {
  Trazo t{};
  t.ctm = ctm;
  t.pluma = pluma;
  t.medio = std::fabs(pluma.ancho) / 2;
  t.caja = fz_empty_rect;
  static const fz_path_walker caminante = {t_moveto, t_lineto, t_curveto, t_closepath,
                                           nullptr,  nullptr,  nullptr,   nullptr};
  fz_walk_path(c, camino, &caminante, &t);
  cerrar_abierto(t);
  return t.caja;
}

}  // namespace qel_pdf_core::editar::contorno
