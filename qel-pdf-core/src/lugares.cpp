// Page analysis for the places to sign: what the page draws and writes, read
// through MuPDF. The decisions are in lugares_clasificacion.cpp.
#include "lugares.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "carga.hpp"
#include "doc.hpp"
#include "nombre_campo.hpp"
#include "pdf_objetos.hpp"
#include "peticiones.hpp"
#include "qel_pdf_core/geometria.hpp"
#include "qel_pdf_core/limites.hpp"
#include "retrollamada.hpp"
#include "unicode.hpp"

namespace qel_pdf_core::lugares {

using geometria::Mat;

namespace {

// Within this much of a pixel a segment counts as horizontal or vertical.
constexpr float kRecto = 0.75f;

// Copies MuPDF's six matrix fields into `geometria::Mat` in the same order, a to f.
Mat mat(const fz_matrix& m) { return Mat{m.a, m.b, m.c, m.d, m.e, m.f}; }

// The page's transformation from PDF space to display space.
Mat matriz_de_pagina(pdf_document* d, std::uint32_t pagina) {
  return objetos::matriz_de_pagina(objetos::pagina(d, pagina));
}

// The raw /Annots value, null when the page has none. Its type is not checked here.
pdf_obj* anotaciones_de(pdf_document* d, std::uint32_t pagina) {
  return objetos::obtener(objetos::pagina(d, pagina), PDF_NAME(Annots));
}

// Four numbers of a /Rect, 0 for an element that is missing or not a number,
// normalised with min and max that drop a NaN.
RectPt rect_pdf(pdf_obj* lista) {
  // A /Rect of [100 200 50 20] gives x 50 to 100 and y 20 to 200. `fmin` and `fmax` return the
  // other operand when one is NaN, so a NaN corner falls back to its partner.
  float v[4];
  for (int k = 0; k < 4; ++k) {
    v[k] = mupdf::llamar([&](fz_context* c) {
      pdf_obj* e = pdf_array_get(c, lista, k);
      return pdf_is_number(c, e) ? pdf_to_real(c, e) : 0.0f;
    });
  }
  return RectPt{std::fmin(v[0], v[2]), std::fmin(v[1], v[3]), std::fmax(v[0], v[2]), std::fmax(v[1], v[3])};
}

// "a.b.Firma" gives "Firma"; a name without a dot is returned whole.
std::string tras_el_ultimo_punto(const std::string& nombre) {
  const auto punto = nombre.rfind('.');
  return punto == std::string::npos ? nombre : nombre.substr(punto + 1);
}

// The segments of a path walk; `curva` once any curve is met.
struct Tramos2d {
  // Segments are kept in the path's own space; `segmentos` maps them to the device afterwards.
  std::vector<Segmento> tramos;
  fz_point actual{0, 0};
  fz_point inicio{0, 0};
  bool curva = false;

  // The push can allocate, so it runs through `mupdf::sin_excepciones`, as all the device's and
  // walker's work does here, since these are called from within MuPDF's C walk.
  void linea(fz_context* c, fz_point p) {
    mupdf::sin_excepciones(c, [&] { tramos.push_back({actual.x, actual.y, p.x, p.y}); });
    actual = p;
  }
  // A closing segment is added only when the pen is away from the start, so a subpath that already
  // ends on its start gains no zero-length segment.
  void cerrar(fz_context* c) {
    if (actual.x != inicio.x || actual.y != inicio.y) linea(c, inicio);
    actual = inicio;
  }
};

Tramos2d& de(void* arg) { return *static_cast<Tramos2d*>(arg); }

// The entries follow `fz_path_walker`'s order: moveto, lineto, curveto, closepath, quadto,
// curvetov, curvetoy, rectto. Each curve kind only marks the walk and moves the pen, since
// `segmentos` refuses any path with a curve.
const fz_path_walker kCaminante = {
    [](fz_context*, void* a, float x, float y) {
      de(a).actual = de(a).inicio = {x, y};
    },
    [](fz_context* c, void* a, float x, float y) {
      de(a).linea(c, {x, y});
    },
    [](fz_context*, void* a, float, float, float, float, float x, float y) {
      de(a).curva = true;
      de(a).actual = {x, y};
    },
    [](fz_context* c, void* a) { de(a).cerrar(c); },
    [](fz_context*, void* a, float, float, float x, float y) {
      de(a).curva = true;
      de(a).actual = {x, y};
    },
    [](fz_context*, void* a, float, float, float x, float y) {
      de(a).curva = true;
      de(a).actual = {x, y};
    },
    [](fz_context*, void* a, float, float, float x, float y) {
      de(a).curva = true;
      de(a).actual = {x, y};
    },
    [](fz_context* c, void* a, float x0, float y0, float x1, float y1) {
      // A rectangle becomes four sides in order from (x0,y0), through (x1,y0), (x1,y1) and
      // (x0,y1), then closes back to its start.
      Tramos2d& t = de(a);
      t.actual = t.inicio = {x0, y0};
      t.linea(c, {x1, y0});
      t.linea(c, {x1, y1});
      t.linea(c, {x0, y1});
      t.cerrar(c);
    },
};

// The analysis device: MuPDF calls it for every path stroked or filled and
// every image drawn, and it ignores everything else.
struct Dispositivo {
  // `base` must come first, because MuPDF hands back the `fz_device*` and `dibujo_de` casts it to
  // the derived struct allocated by `fz_new_derived_device`.
  fz_device base;
  Dibujo* dibujo;
};

Dibujo& dibujo_de(fz_device* d) { return *reinterpret_cast<Dispositivo*>(d)->dibujo; }

// An image is drawn into the unit square, so `m` applied to (0,0)-(1,1) is its box on the page.
void imagen(fz_context* c, fz_device* d, fz_image*, fz_matrix m, float, fz_color_params) {
  mupdf::sin_excepciones(c, [&] { dibujo_de(d).imagenes.push_back(mat(m).rect(RectPt{0, 0, 1, 1})); });
}

// A stroked path with a vertical side longer than 3 is a frame (a box, a
// table cell): its verticals are kept, its horizontals never become lines.
void trazo(fz_context* c, fz_device* d, const fz_path* camino, const fz_stroke_state* estilo, fz_matrix m,
           fz_colorspace*, const float*, float alfa, fz_color_params) {
  // Invisible strokes add nothing.
  if (alfa <= 0) return;
  mupdf::sin_excepciones(c, [&] {
    const auto segs = segmentos(camino, m);
    if (!segs) return;
    // The line width is scaled by the square root of the matrix's absolute determinant. A uniform
    // scale of 2 has determinant 4, so a width of 1 becomes 2. A negative width counts as 0.
    const float grosor = std::sqrt(std::fabs(m.a * m.d - m.b * m.c)) * std::fmax(estilo->linewidth, 0.0f);
    std::vector<Linea> horizontales, verticales;
    bool marco = false;
    for (const auto& s : *segs) {
      const float dx = std::fabs(s.x1 - s.x0), dy = std::fabs(s.y1 - s.y0);
      // Segments that are diagonal, or shorter than `kRecto` both ways, go into neither list.
      if (dx > kRecto && dy <= kRecto) {
        horizontales.push_back({std::fmin(s.x0, s.x1), std::fmax(s.x0, s.x1), (s.y0 + s.y1) / 2, grosor});
      } else if (dx <= kRecto && dy > kRecto) {
        verticales.push_back({std::fmin(s.y0, s.y1), std::fmax(s.y0, s.y1), (s.x0 + s.x1) / 2, grosor});
        marco = marco || verticales.back().x1 - verticales.back().x0 > 3;
      }
    }
    // When the path is a frame, all its verticals are kept and its horizontals dropped. Otherwise
    // its horizontals are kept and its short verticals, none over 3, are dropped.
    auto& destino = marco ? dibujo_de(d).verticales : dibujo_de(d).horizontales;
    const auto& propios = marco ? verticales : horizontales;
    destino.insert(destino.end(), propios.begin(), propios.end());
  });
}

// A filled path of one to five segments that is thin one way is a bar.
void relleno(fz_context* c, fz_device* d, const fz_path* camino, int, fz_matrix m, fz_colorspace*,
             const float*, float alfa, fz_color_params) {
  mupdf::sin_excepciones(c, [&] {
    const auto segs = segmentos(camino, m);
    // A curve (no segments), an invisible fill, an empty path or more than five segments makes no
    // bar.
    if (!segs || alfa <= 0 || segs->empty() || segs->size() > 5) return;
    // The box starts inverted, so the first segment sets it.
    RectPt r{INFINITY, INFINITY, -INFINITY, -INFINITY};
    for (const auto& s : *segs) {
      r = RectPt{std::fmin(r.x0, std::fmin(s.x0, s.x1)), std::fmin(r.y0, std::fmin(s.y0, s.y1)),
                 std::fmax(r.x1, std::fmax(s.x0, s.x1)), std::fmax(r.y1, std::fmax(s.y0, s.y1))};
    }
    const float w = r.x1 - r.x0, h = r.y1 - r.y0;
    // The longer side must exceed three times the shorter, taken as at least 1. A 10 x 2 fill is a
    // horizontal bar of thickness 2, since 10 > 6. A 3 x 0.5 fill is not, since 3 is not above 3.
    // A 2 x 2 fill is neither.
    if (h <= 3 && w > 3 * std::fmax(h, 1.0f)) {
      dibujo_de(d).horizontales.push_back({r.x0, r.x1, (r.y0 + r.y1) / 2, h});
    } else if (w <= 3 && h > 3 * std::fmax(w, 1.0f)) {
      dibujo_de(d).verticales.push_back({r.y0, r.y1, (r.x0 + r.x1) / 2, w});
    }
  });
}

// The box takes the quad's outer edges, and the size is held to at least 1 so that the gap
// thresholds measured in sizes never collapse to zero. The last field is the baseline, the
// origin's y.
Caracter caracter(const fz_stext_char& ch) {
  const fz_quad& q = ch.quad;
  return Caracter{static_cast<char32_t>(ch.c),
                  std::fmin(q.ul.x, q.ll.x),
                  std::fmin(q.ul.y, q.ur.y),
                  std::fmax(q.ur.x, q.lr.x),
                  std::fmax(q.lr.y, q.ll.y),
                  std::fmax(ch.size, 1.0f),
                  ch.origin.y};
}

// A blank wider than two of its own sizes: a tab or a gap spanned by one space.
bool blanco_ancho(const Caracter& c) { return unicode::es_blanco(c.c) && c.x1 - c.x0 > 2 * c.tamano; }

// A line splits into runs at a gap over 2.5 of the current character's size (more than 25 points
// at size 10), where a character starts back to the left of the previous one, and at any wide
// blank. The wide blank itself is dropped.
void tramos_de_linea(const fz_stext_line& linea, std::vector<Tramo>& salida) {
  std::vector<Caracter> lista;
  auto cerrar = [&] {
    if (auto t = armar_tramo(lista)) salida.push_back(std::move(*t));
    lista.clear();
  };
  const fz_stext_char* previo = nullptr;
  Caracter p;
  for (const fz_stext_char* ch = linea.first_char; ch != nullptr; ch = ch->next) {
    const Caracter e = caracter(*ch);
    const bool ancho = blanco_ancho(e);
    // `p` is the previous character even when it was a wide blank, so the gap to the next one is
    // measured from the blank's far edge.
    if (previo != nullptr && (e.x0 - p.x1 > 2.5f * e.tamano || e.x1 < p.x0 || ancho)) cerrar();
    if (!ancho) lista.push_back(e);
    previo = ch;
    p = e;
  }
  cerrar();
}

// Steps 1 to 4 of the detection, each on its own.
std::vector<LugarFirma> campos_o_nada(pdf_document* d, std::uint32_t pagina) {
  auto campos = campos_vacios(d, pagina);
  return campos ? std::move(*campos) : std::vector<LugarFirma>{};
}

// Each of these yields nothing on a null page or a MuPDF failure, so a page that fails in one step
// still goes through the others.
std::optional<Dibujo> dibujo_o_nada(fz_page* pagina) {
  if (pagina == nullptr) return std::nullopt;
  try {
    return dibujar(pagina);
  } catch (const mupdf::Fallo&) {
    return std::nullopt;
  }
}

std::optional<std::vector<Tramo>> tramos_o_nada(fz_page* pagina) {
  if (pagina == nullptr) return std::nullopt;
  try {
    mupdf::TextoEstructurado texto(
        mupdf::llamar([&](fz_context* c) { return fz_new_stext_page_from_page(c, pagina, nullptr); }));
    return tramos(texto.get());
  } catch (const mupdf::Fallo&) {
    return std::nullopt;
  }
}

std::optional<float> ancho_o_nada(fz_page* pagina) {
  if (pagina == nullptr) return std::nullopt;
  try {
    const fz_rect r = mupdf::llamar([&](fz_context* c) { return fz_bound_page(c, pagina); });
    return r.x1 - r.x0;
  } catch (const mupdf::Fallo&) {
    return std::nullopt;
  }
}

}  // namespace

// The key is looked up on the object, then on its /Parent and so on, at most
// `limites::kNivelesDeHerencia` levels, so a cycle of parents ends. It gives null when no level
// within that bound has the key, and a MuPDF failure becomes an error.
Res<pdf_obj*> heredado(pdf_obj* objeto, const char* clave) {
  try {
    pdf_obj* actual = objeto;
    for (int i = 0; i < limites::kNivelesDeHerencia && actual != nullptr; ++i) {
      pdf_obj* valor = mupdf::llamar([&](fz_context* c) { return pdf_dict_gets(c, actual, clave); });
      if (valor != nullptr) return valor;
      actual = mupdf::llamar([&](fz_context* c) { return pdf_dict_get(c, actual, PDF_NAME(Parent)); });
    }
    return nullptr;
  } catch (const mupdf::Fallo& f) {
    return fallo(mupdf::error_de(f));
  }
}

// False for null, for a value that is not a name, and when MuPDF fails.
bool nombre_es(pdf_obj* objeto, std::string_view nombre) {
  if (objeto == nullptr) return false;
  return mupdf::o_bien(
      [&](fz_context* c) {
        return pdf_is_name(c, objeto) && std::string_view(pdf_to_name(c, objeto)) == nombre;
      },
      false);
}

// A place is kept only for a /Widget whose inherited /FT is /Sig, whose inherited /V is not a
// dictionary, and whose /Rect in display space is at least 4 by 4. Its label is the part of its
// full name after the last dot, and the full name is kept beside it.
Res<std::vector<LugarFirma>> campos_vacios(pdf_document* d, std::uint32_t pagina) {
  std::vector<LugarFirma> campos;
  try {
    const Mat m = matriz_de_pagina(d, pagina);
    pdf_obj* anotaciones = anotaciones_de(d, pagina);
    if (anotaciones == nullptr) return campos;
    const int n = mupdf::llamar([&](fz_context* c) { return pdf_array_len(c, anotaciones); });
    for (int i = 0; i < n; ++i) {
      pdf_obj* a = mupdf::llamar([&](fz_context* c) { return pdf_array_get(c, anotaciones, i); });
      if (a == nullptr) continue;
      pdf_obj* subtipo = mupdf::llamar([&](fz_context* c) { return pdf_dict_get(c, a, PDF_NAME(Subtype)); });
      if (!nombre_es(subtipo, "Widget")) continue;
      auto ft = heredado(a, "FT");
      if (!ft) return fallo(ft.error());
      if (!nombre_es(*ft, "Sig")) continue;
      auto v = heredado(a, "V");
      if (!v) return fallo(v.error());
      // A dictionary in /V is a signature value, so only such fields count as signed; a missing or
      // other /V leaves the field empty.
      if (*v != nullptr && mupdf::o_bien([&](fz_context* c) { return pdf_is_dict(c, *v); }, false)) continue;
      pdf_obj* r = mupdf::llamar([&](fz_context* c) { return pdf_dict_get(c, a, PDF_NAME(Rect)); });
      if (r == nullptr) continue;
      const RectPt rect = m.rect(rect_pdf(r));
      if (rect.x1 - rect.x0 < 4 || rect.y1 - rect.y0 < 4) continue;
      std::string nombre = firma_digital::nombre_completo(a);
      campos.push_back(
          LugarFirma{pagina, rect, types::TipoLugar::Campo, tras_el_ultimo_punto(nombre), std::move(nombre)});
    }
  } catch (const mupdf::Fallo& f) {
    return fallo(mupdf::error_de(f));
  }
  return campos;
}

// The walk records segments in the path's space, and each end is then mapped by `m` as x' = a·x +
// c·y + e, y' = b·x + d·y + f. There is no result when the walk fails or meets any curve.
std::optional<std::vector<Segmento>> segmentos(const fz_path* camino, fz_matrix m) {
  Tramos2d t;
  try {
    mupdf::llamar([&](fz_context* c) { fz_walk_path(c, camino, &kCaminante, &t); });
  } catch (const mupdf::Fallo&) {
    return std::nullopt;
  }
  if (t.curva) return std::nullopt;
  for (auto& s : t.tramos) {
    s = Segmento{m.a * s.x0 + m.c * s.y0 + m.e, m.b * s.x0 + m.d * s.y0 + m.f, m.a * s.x1 + m.c * s.y1 + m.e,
                 m.b * s.x1 + m.d * s.y1 + m.f};
  }
  return std::move(t.tramos);
}

// Only `fill_path`, `stroke_path` and `fill_image` are set on the device. It writes into the local
// `dibujo` through its pointer while `correr_pagina` runs the page.
Dibujo dibujar(fz_page* pagina) {
  Dibujo dibujo;
  // MuPDF's macro names its context `ctx`.
  mupdf::Ptr<fz_device, fz_drop_device> dispositivo(mupdf::llamar([&](fz_context* ctx) {
    auto* d = fz_new_derived_device(ctx, Dispositivo);
    d->base.fill_path = relleno;
    d->base.stroke_path = trazo;
    d->base.fill_image = imagen;
    d->dibujo = &dibujo;
    return &d->base;
  }));
  mupdf::correr_pagina(pagina, dispositivo.get());
  return dibujo;
}

// Only text blocks are read; image blocks are skipped.
std::vector<Tramo> tramos(fz_stext_page* texto) {
  std::vector<Tramo> salida;
  for (const fz_stext_block* b = texto->first_block; b != nullptr; b = b->next) {
    if (b->type != FZ_STEXT_BLOCK_TEXT) continue;
    for (const fz_stext_line* l = b->u.t.first_line; l != nullptr; l = l->next) tramos_de_linea(*l, salida);
  }
  return salida;
}

// Leading and trailing blanks are trimmed, and an all-blank list gives no run. The box is the
// union of the remaining characters. Runs of '.', '_' or '…' long enough to stand for a line to
// write on add a box to `rayas`, and the text is the trimmed characters in UTF-8.
std::optional<Tramo> armar_tramo(std::span<const Caracter> todos) {
  std::size_t inicio = 0, fin = todos.size();
  while (inicio < fin && unicode::es_blanco(todos[inicio].c)) ++inicio;
  while (fin > inicio && unicode::es_blanco(todos[fin - 1].c)) --fin;
  if (inicio == fin) return std::nullopt;
  const auto cs = todos.subspan(inicio, fin - inicio);
  Tramo t;
  t.caja = RectPt{INFINITY, INFINITY, -INFINITY, -INFINITY};
  for (const auto& c : cs) {
    t.caja = RectPt{std::fmin(t.caja.x0, c.x0), std::fmin(t.caja.y0, c.y0), std::fmax(t.caja.x1, c.x1),
                    std::fmax(t.caja.y1, c.y1)};
  }
  // Upright or stacked letters make no label and no line.
  if (cs.size() >= 3 && t.caja.x1 - t.caja.x0 < (t.caja.y1 - t.caja.y0) * 0.5f) return std::nullopt;
  for (std::size_t i = 0; i < cs.size();) {
    const char32_t c = cs[i].c;
    if (c != U'.' && c != U'_' && c != U'\u2026') {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < cs.size() && cs[j].c == c) ++j;
    const std::size_t n = j - i;
    // An ellipsis counts as three dots: ten dots, five underscores or four ellipses are enough,
    // since 4 × 3 = 12 ≥ 10 while 3 × 3 = 9 is not.
    const bool basta = c == U'.' ? n >= 10 : c == U'_' ? n >= 5 : n * 3 >= 10;
    if (basta) {
      RectPt r{INFINITY, INFINITY, -INFINITY, -INFINITY};
      float base = -INFINITY;
      for (std::size_t k = i; k < j; ++k) {
        // `y1` is left out of the union because it is set from the baseline below.
        r = RectPt{std::fmin(r.x0, cs[k].x0), std::fmin(r.y0, cs[k].y0), std::fmax(r.x1, cs[k].x1), r.y1};
        base = std::fmax(base, cs[k].base);
      }
      // The line a placeholder stands for lies just under its baseline.
      r.y1 = base + 1.5f;
      t.rayas.push_back(r);
    }
    i = j;
  }
  std::u32string escalares;
  for (const auto& c : cs) escalares.push_back(c.c);
  t.texto = unicode::utf8(escalares);
  return t;
}

// Merging is greedy in input order. A line joins the first merged line within 1 in y whose span
// overlaps it or comes within 1. Only the x span grows; y and thickness stay those of the first.
// Lines [0,10] at y 5 and [10.5,20] at y 5.5 become [0,20] at y 5. Two merged lines that a later
// line bridges are not joined to each other.
std::vector<Linea> fusionar(std::span<const Linea> horizontales) {
  std::vector<Linea> fusionadas;
  for (const auto& h : horizontales) {
    auto m = std::find_if(fusionadas.begin(), fusionadas.end(), [&](const Linea& m) {
      return std::fabs(m.y - h.y) <= 1 && h.x0 <= m.x1 + 1 && m.x0 <= h.x1 + 1;
    });
    if (m == fusionadas.end()) {
      fusionadas.push_back(h);
    } else {
      m->x0 = std::fmin(m->x0, h.x0);
      m->x1 = std::fmax(m->x1, h.x1);
    }
  }
  return fusionadas;
}

// Places already signed: drawn images of at least 10 by 10 covering under half the page, and the
// boxes of /Stamp and /Ink annotations. A failure reading the page matrix or bounds gives an empty
// list. The page is loaded only for its bounds and released when the block ends.
std::vector<RectPt> firmas_puestas(pdf_document* d, std::uint32_t pagina, std::span<const RectPt> imagenes) {
  Mat m;
  float area = 1;
  try {
    m = matriz_de_pagina(d, pagina);
    mupdf::Pagina generica(
        mupdf::llamar([&](fz_context* c) { return fz_load_page(c, &d->super, static_cast<int>(pagina)); }));
    const fz_rect b = mupdf::llamar([&](fz_context* c) { return fz_bound_page(c, generica.get()); });
    area = std::fmax((b.x1 - b.x0) * (b.y1 - b.y0), 1.0f);
  } catch (const mupdf::Fallo&) {
    return {};
  }
  std::vector<RectPt> puestas;
  // A full-page scan or background is not a signature.
  for (const auto& r : imagenes) {
    const float w = r.x1 - r.x0, h = r.y1 - r.y0;
    // On a 595 x 842 page, about 500,990 square points, an image of 300 x 900 (270,000) covers
    // over half and is dropped.
    if (h >= 10 && w >= 10 && std::fmax(w, 0.0f) * std::fmax(h, 0.0f) < 0.5f * area) puestas.push_back(r);
  }
  pdf_obj* anotaciones = mupdf::o_bien(
      [&](fz_context* c) {
        return pdf_dict_get(c, pdf_lookup_page_obj(c, d, static_cast<int>(pagina)), PDF_NAME(Annots));
      },
      static_cast<pdf_obj*>(nullptr));
  // Failures read as null or 0 here, so a page without a readable /Annots contributes only its
  // images.
  const int n = mupdf::o_bien([&](fz_context* c) { return pdf_array_len(c, anotaciones); }, 0);
  for (int i = 0; i < n; ++i) {
    pdf_obj* a = mupdf::o_bien([&](fz_context* c) { return pdf_array_get(c, anotaciones, i); },
                               static_cast<pdf_obj*>(nullptr));
    if (a == nullptr) continue;
    pdf_obj* subtipo = mupdf::o_bien([&](fz_context* c) { return pdf_dict_get(c, a, PDF_NAME(Subtype)); },
                                     static_cast<pdf_obj*>(nullptr));
    if (!nombre_es(subtipo, "Stamp") && !nombre_es(subtipo, "Ink")) continue;
    pdf_obj* r = mupdf::o_bien([&](fz_context* c) { return pdf_dict_get(c, a, PDF_NAME(Rect)); },
                               static_cast<pdf_obj*>(nullptr));
    if (r == nullptr) continue;
    // A failure on one annotation's /Rect skips that annotation only.
    try {
      puestas.push_back(m.rect(rect_pdf(r)));
    } catch (const mupdf::Fallo&) {
    }
  }
  return puestas;
}

// Fields come first. The page is then loaded once, and its drawing, its text runs and its width
// are each read on their own. Lines under the text are found and attached only when the drawing
// and the width were both read. The candidates from fields and text then pass through
// `sin_cruces`, and through `sin_firmadas` only when the drawing was read.
std::vector<LugarFirma> detectar_pagina(pdf_document* d, std::uint32_t pagina) {
  auto candidatos = campos_o_nada(d, pagina);
  mupdf::Pagina cargada;
  // A page that fails to load leaves `cargada` empty; each later step then yields nothing, and
  // only the fields remain.
  try {
    cargada = carga::cargar(d, pagina);
  } catch (const mupdf::Fallo&) {
  }
  const auto dibujo = dibujo_o_nada(cargada.get());
  if (auto runs = tramos_o_nada(cargada.get())) {
    const auto ancho = ancho_o_nada(cargada.get());
    if (dibujo && ancho) {
      const auto lineas = lineas_de_firma(fusionar(dibujo->horizontales), *ancho, dibujo->verticales, *runs);
      adjuntar(*runs, lineas);
    }
    auto de_texto = clasificar(*runs, pagina);
    candidatos.insert(candidatos.end(), std::make_move_iterator(de_texto.begin()),
                      std::make_move_iterator(de_texto.end()));
  }
  // The page is released here, before the steps that use only the collected results.
  cargada.reset();
  auto lugares = sin_cruces(std::move(candidatos));
  if (!dibujo) return lugares;
  return sin_firmadas(std::move(lugares), firmas_puestas(d, pagina, dibujo->imagenes));
}

}  // namespace qel_pdf_core::lugares

namespace qel_pdf_core::doc {

// A locked document refuses the request. The per-page cache is resized, and emptied, only when the
// page count differs from its size, and `hasta` is held to the page count. Each new request raises
// the counter, which cancels any request started before it.
Res<Doc::PedidoDeLugares> Doc::empezar_lugares(std::uint32_t desde, std::uint32_t hasta) {
  if (bloqueado_) return fallo(EngineError::Tipo::Locked);
  auto n = paginas();
  if (!n) return fallo(n.error());
  if (lugares_.size() != *n) lugares_.assign(*n, std::nullopt);
  return PedidoDeLugares{++pedidos_de_lugares_, desde, std::min(hasta, *n), {}};
}

// A request whose turn is no longer current is refused as cancelled. The loop body runs before
// `terminado` is checked, so at least one page is done per call even past the deadline, and
// callers call it only while the request is unfinished, as both callers here do. Pages already in
// the cache are not analysed again.
Res<void> Doc::seguir_lugares(PedidoDeLugares& p, std::chrono::steady_clock::time_point hasta) {
  if (p.turno != pedidos_de_lugares_) return fallo(EngineError::Tipo::Cancelado);
  do {
    const std::uint32_t i = p.siguiente++;
    if (!lugares_[i]) lugares_[i] = lugares::detectar_pagina(pdf(), i);
    p.hallados.insert(p.hallados.end(), lugares_[i]->begin(), lugares_[i]->end());
  } while (!p.terminado() && std::chrono::steady_clock::now() < hasta);
  return {};
}

// With the deadline at the farthest time point, one call to `seguir_lugares` finishes the request.
// When `empezar_lugares` fails the loop is skipped and its error is returned.
Res<std::vector<types::LugarFirma>> Doc::lugares(std::uint32_t desde, std::uint32_t hasta) {
  auto p = empezar_lugares(desde, hasta);
  while (p && !p->terminado())
    if (auto r = seguir_lugares(*p, std::chrono::steady_clock::time_point::max()); !r)
      return fallo(r.error());
  if (!p) return fallo(p.error());
  return std::move(p->hallados);
}

// The count of pages whose places are in the cache.
std::size_t Doc::paginas_con_lugares() const {
  return static_cast<std::size_t>(
      std::count_if(lugares_.begin(), lugares_.end(), [](const auto& p) { return p.has_value(); }));
}

}  // namespace qel_pdf_core::doc

namespace qel_pdf_core::engine {

// In steps, as a search goes: other requests are served between them, and
// every step keeps the deadline of the first.
Res<std::vector<types::LugarFirma>> Engine::lugares_firma_paginas(types::DocId id, std::uint32_t desde,
                                                                  std::uint32_t hasta) const {
  // `peticion` lives across all the steps below, not just one.
  const trabajo::Peticion peticion;
  auto p = en_documento(id, [desde, hasta](doc::Doc& d) { return d.empezar_lugares(desde, hasta); });
  while (p && !p->terminado()) {
    // The request is moved into each step and moved back out. When another request for places on
    // the same document starts in between, the next step is refused as cancelled and the loop ends
    // with that error.
    p = en_documento(id, [p = std::move(*p)](doc::Doc& d) mutable -> Res<doc::Doc::PedidoDeLugares> {
      // Each step's deadline is counted from its own start, `limites::kPasoDelMotor` ahead.
      const auto hasta = std::chrono::steady_clock::now() + limites::kPasoDelMotor;
      if (auto r = d.seguir_lugares(p, hasta); !r) return fallo(r.error());
      return std::move(p);
    });
  }
  if (!p) return fallo(p.error());
  return std::move(p->hallados);
}

}  // namespace qel_pdf_core::engine
