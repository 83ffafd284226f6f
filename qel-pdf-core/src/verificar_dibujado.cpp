#include "verificar_dibujado.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <cmath>
#include <vector>

#include "carga.hpp"
#include "presupuesto.hpp"
#include "retrollamada.hpp"

namespace qel_pdf_core::verificar {

namespace {

using geometria::Mat;
using types::RectPt;

// How far a drawn corner or baseline point may stand from where it was
// placed, in points: what writing numbers with four decimals and MuPDF's
// floats lose is far less; a stamp moved by a page's leftover
// transformation is far more.
constexpr float kHolgura = 0.5f;
// How far from its size each coefficient of a text's glyph matrix may be.
constexpr float kHolguraDeTamano = 0.02f;

fz_matrix fz(const Mat& m) { return fz_matrix{m.a, m.b, m.c, m.d, m.e, m.f}; }

// One thing the device was given to draw, as it was drawn.
struct Trazo {
  enum class Clase { Imagen, Texto, Otro } clase = Clase::Otro;
  fz_rect caja = fz_empty_rect;
  // The product of its own opacity and that of every group it is drawn in.
  float opacidad = 1;
  // Inside a soft mask's definition or a pattern cell, which are not drawn
  // where they are given.
  bool aparte = false;
  // Under a soft mask.
  bool enmascarado = false;
  // The boxes of the clips it is drawn under.
  std::vector<fz_rect> recortes;
  // An image's matrix.
  fz_matrix matriz = fz_identity;
  // A text's runs of glyphs: their characters, the first glyph's origin and
  // the glyph matrix without its translation, in display space.
  struct Tramo {
    std::u32string texto;
    fz_point origen;
    fz_matrix glifo;
  };
  std::vector<Tramo> tramos;
};

// A clip in force: its box, or a soft mask.
struct Recorte {
  fz_rect caja;
  bool mascara;
};

struct Grabadora {
  fz_device base;
  std::vector<Trazo>* trazos;
  std::vector<float>* grupos;
  std::vector<Recorte>* recortes;
  // Inside a soft mask's definition or a pattern cell.
  int aparte;
};

Grabadora& de(fz_device* d) { return *reinterpret_cast<Grabadora*>(d); }

// A new drawing, noted with the state it is drawn under. Everything that
// owns memory is made inside `sin_excepciones`, as MuPDF's failure leaves
// these callbacks through longjmp. `tramos` fills a text's runs.
template <class F>
void anotar(fz_context* c, fz_device* d, Trazo::Clase clase, fz_rect caja, float alfa, fz_matrix matriz,
            F&& tramos) {
  Grabadora& g = de(d);
  mupdf::sin_excepciones(c, [&] {
    Trazo t;
    t.clase = clase;
    t.caja = caja;
    t.matriz = matriz;
    tramos(t);
    t.opacidad = alfa;
    t.aparte = g.aparte > 0;
    for (float a : *g.grupos) t.opacidad *= a;
    for (const Recorte& r : *g.recortes) {
      if (r.mascara) {
        t.enmascarado = true;
      } else {
        t.recortes.push_back(r.caja);
      }
    }
    g.trazos->push_back(std::move(t));
  });
}

void anotar(fz_context* c, fz_device* d, Trazo::Clase clase, fz_rect caja, float alfa,
            fz_matrix matriz = fz_identity) {
  anotar(c, d, clase, caja, alfa, matriz, [](Trazo&) {});
}

void recortar(fz_context* c, fz_device* d, fz_rect caja, bool mascara) {
  mupdf::sin_excepciones(c, [&] { de(d).recortes->push_back({caja, mascara}); });
}

void relleno(fz_context* c, fz_device* d, const fz_path* p, int, fz_matrix m, fz_colorspace*, const float*,
             float alfa, fz_color_params) {
  anotar(c, d, Trazo::Clase::Otro, fz_bound_path(c, p, nullptr, m), alfa);
}

void trazo(fz_context* c, fz_device* d, const fz_path* p, const fz_stroke_state* s, fz_matrix m,
           fz_colorspace*, const float*, float alfa, fz_color_params) {
  anotar(c, d, Trazo::Clase::Otro, fz_bound_path(c, p, s, m), alfa);
}

// Each run of glyphs: the characters the font's encoding gives back, where
// the first glyph stands and the glyphs' matrix, in display space.
void tramos_de(const fz_text* t, fz_matrix m, Trazo& trazo) {
  for (const fz_text_span* s = t->head; s != nullptr; s = s->next) {
    if (s->len == 0) continue;
    Trazo::Tramo tramo{{}, fz_transform_point_xy(s->items[0].x, s->items[0].y, m), fz_concat(s->trm, m)};
    tramo.glifo.e = tramo.glifo.f = 0;
    for (int i = 0; i < s->len; ++i)
      if (s->items[i].ucs >= 0) tramo.texto += static_cast<char32_t>(s->items[i].ucs);
    trazo.tramos.push_back(std::move(tramo));
  }
}

void texto(fz_context* c, fz_device* d, const fz_text* t, fz_matrix m, fz_colorspace*, const float*,
           float alfa, fz_color_params) {
  anotar(c, d, Trazo::Clase::Texto, fz_bound_text(c, t, nullptr, m), alfa, m,
         [&](Trazo& trazo) { tramos_de(t, m, trazo); });
}

void texto_trazado(fz_context* c, fz_device* d, const fz_text* t, const fz_stroke_state* s, fz_matrix m,
                   fz_colorspace*, const float*, float alfa, fz_color_params) {
  anotar(c, d, Trazo::Clase::Otro, fz_bound_text(c, t, s, m), alfa);
}

void sombra(fz_context* c, fz_device* d, fz_shade* s, fz_matrix m, float alfa, fz_color_params) {
  anotar(c, d, Trazo::Clase::Otro, fz_bound_shade(c, s, m), alfa);
}

void imagen(fz_context* c, fz_device* d, fz_image*, fz_matrix m, float alfa, fz_color_params) {
  anotar(c, d, Trazo::Clase::Imagen, fz_transform_rect(fz_unit_rect, m), alfa, m);
}

void mascara_de_imagen(fz_context* c, fz_device* d, fz_image*, fz_matrix m, fz_colorspace*, const float*,
                       float alfa, fz_color_params) {
  anotar(c, d, Trazo::Clase::Otro, fz_transform_rect(fz_unit_rect, m), alfa);
}

void recorte_camino(fz_context* c, fz_device* d, const fz_path* p, int, fz_matrix m, fz_rect) {
  recortar(c, d, fz_bound_path(c, p, nullptr, m), false);
}
void recorte_trazo(fz_context* c, fz_device* d, const fz_path* p, const fz_stroke_state* s, fz_matrix m,
                   fz_rect) {
  recortar(c, d, fz_bound_path(c, p, s, m), false);
}
void recorte_texto(fz_context* c, fz_device* d, const fz_text* t, fz_matrix m, fz_rect) {
  recortar(c, d, fz_bound_text(c, t, nullptr, m), false);
}
void recorte_texto_trazado(fz_context* c, fz_device* d, const fz_text* t, const fz_stroke_state* s,
                           fz_matrix m, fz_rect) {
  recortar(c, d, fz_bound_text(c, t, s, m), false);
}
void recorte_imagen(fz_context* c, fz_device* d, fz_image*, fz_matrix m, fz_rect) {
  recortar(c, d, fz_transform_rect(fz_unit_rect, m), false);
}
void soltar_recorte(fz_context*, fz_device* d) {
  if (!de(d).recortes->empty()) de(d).recortes->pop_back();
}

// A soft mask is drawn between begin_mask and end_mask, then stands as a
// clip until its pop_clip.
void empezar_mascara(fz_context*, fz_device* d, fz_rect, int, fz_colorspace*, const float*, fz_color_params) {
  ++de(d).aparte;
}
void terminar_mascara(fz_context* c, fz_device* d) {
  --de(d).aparte;
  recortar(c, d, fz_infinite_rect, true);
}

void empezar_grupo(fz_context* c, fz_device* d, fz_rect, fz_colorspace*, int, int, int, float alfa) {
  mupdf::sin_excepciones(c, [&] { de(d).grupos->push_back(alfa); });
}
void terminar_grupo(fz_context*, fz_device* d) {
  if (!de(d).grupos->empty()) de(d).grupos->pop_back();
}

int empezar_celda(fz_context*, fz_device* d, fz_rect, fz_rect, float, float, fz_matrix, int) {
  ++de(d).aparte;
  return 0;
}
void terminar_celda(fz_context*, fz_device* d) { --de(d).aparte; }

// What one run draws: `correr` is given the context and the device.
template <class F>
std::vector<Trazo> grabar(F&& correr) {
  std::vector<Trazo> trazos;
  std::vector<float> grupos;
  std::vector<Recorte> recortes;
  // MuPDF's macro names its context `ctx`.
  mupdf::Ptr<fz_device, fz_drop_device> dispositivo(mupdf::llamar([&](fz_context* ctx) {
    auto* g = fz_new_derived_device(ctx, Grabadora);
    g->base.fill_path = relleno;
    g->base.stroke_path = trazo;
    g->base.fill_text = texto;
    g->base.stroke_text = texto_trazado;
    g->base.fill_shade = sombra;
    g->base.fill_image = imagen;
    g->base.fill_image_mask = mascara_de_imagen;
    g->base.clip_path = recorte_camino;
    g->base.clip_stroke_path = recorte_trazo;
    g->base.clip_text = recorte_texto;
    g->base.clip_stroke_text = recorte_texto_trazado;
    g->base.clip_image_mask = recorte_imagen;
    g->base.pop_clip = soltar_recorte;
    g->base.begin_mask = empezar_mascara;
    g->base.end_mask = terminar_mascara;
    g->base.begin_group = empezar_grupo;
    g->base.end_group = terminar_grupo;
    g->base.begin_tile = empezar_celda;
    g->base.end_tile = terminar_celda;
    g->trazos = &trazos;
    g->grupos = &grupos;
    g->recortes = &recortes;
    g->aparte = 0;
    return &g->base;
  }));
  mupdf::llamar([&](fz_context* c) {
    correr(c, dispositivo.get());
    fz_close_device(c, dispositivo.get());
  });
  presupuesto::comprobar();
  return trazos;
}

bool contiene(const fz_rect& fuera, const fz_rect& dentro) {
  return fuera.x0 <= dentro.x0 + kHolgura && fuera.y0 <= dentro.y0 + kHolgura &&
         fuera.x1 >= dentro.x1 - kHolgura && fuera.y1 >= dentro.y1 - kHolgura;
}

// Drawn opaque, under no soft mask, and whole within every clip.
bool entero(const Trazo& t, const fz_rect& caja) {
  return !t.aparte && std::fabs(t.opacidad - 1) < 1e-3f && !t.enmascarado &&
         std::ranges::all_of(t.recortes, [&](const fz_rect& r) { return contiene(r, caja); });
}

bool cerca(fz_point a, fz_point b) {
  return std::fabs(a.x - b.x) <= kHolgura && std::fabs(a.y - b.y) <= kHolgura;
}

// The four corners of the unit square under `m`, in order.
std::array<fz_point, 4> esquinas(const fz_matrix& m) {
  return {fz_transform_point_xy(0, 0, m), fz_transform_point_xy(1, 0, m), fz_transform_point_xy(0, 1, m),
          fz_transform_point_xy(1, 1, m)};
}

bool en_su_lugar(const fz_matrix& dibujada, const fz_matrix& pedida) {
  const auto a = esquinas(dibujada);
  const auto b = esquinas(pedida);
  for (std::size_t i = 0; i < 4; ++i)
    if (!cerca(a[i], b[i])) return false;
  return true;
}

// What a page's check found of one drawing, for its words.
enum class Hallazgo { Nada, Fuera, Tapado, Bien };

Hallazgo buscar_imagen(const std::vector<Trazo>& trazos, const ImagenDibujada& pedida) {
  // MuPDF draws an image's first row at the unit square's top: it turns the
  // square over before the matrix of the content.
  const fz_matrix esperada = fz_concat(fz_make_matrix(1, 0, 0, -1, 0, 1), fz(pedida.matriz));
  Hallazgo h = Hallazgo::Nada;
  for (const Trazo& t : trazos) {
    if (t.clase != Trazo::Clase::Imagen) continue;
    if (!en_su_lugar(t.matriz, esperada)) {
      h = std::max(h, Hallazgo::Fuera);
      continue;
    }
    if (entero(t, t.caja)) return Hallazgo::Bien;
    h = Hallazgo::Tapado;
  }
  return h;
}

bool erguido(const fz_matrix& g, float tamano) {
  const float tolerancia = kHolguraDeTamano * tamano;
  return std::fabs(g.a - tamano) <= tolerancia && std::fabs(g.b) <= tolerancia &&
         std::fabs(g.c) <= tolerancia && std::fabs(g.d + tamano) <= tolerancia;
}

Hallazgo buscar_texto(const std::vector<Trazo>& trazos, const TextoDibujado& pedido) {
  Hallazgo h = Hallazgo::Nada;
  const fz_point origen{pedido.x, pedido.y};
  for (const Trazo& t : trazos) {
    if (t.clase != Trazo::Clase::Texto) continue;
    for (const Trazo::Tramo& tramo : t.tramos) {
      if (tramo.texto != pedido.texto) continue;
      if (!cerca(tramo.origen, origen) || !erguido(tramo.glifo, pedido.tamano)) {
        h = std::max(h, Hallazgo::Fuera);
        continue;
      }
      // The baseline's length, the glyphs' advance, lies inside every clip.
      const fz_rect linea{origen.x, origen.y, std::max(origen.x, t.caja.x1 - kHolgura), origen.y};
      if (entero(t, linea)) return Hallazgo::Bien;
      h = Hallazgo::Tapado;
    }
  }
  return h;
}

std::string palabras(Hallazgo h, std::string_view que, std::uint32_t pagina) {
  switch (h) {
    case Hallazgo::Fuera:
      return fmt::format("la página {} dibuja {} en otro lugar o girado", pagina + 1, que);
    case Hallazgo::Tapado:
      return fmt::format("la página {} dibuja {} transparente, enmascarado o recortado", pagina + 1, que);
    default:
      return fmt::format("la página {} no dibuja {}", pagina + 1, que);
  }
}

EngineError no_dibuja(std::string texto) {
  return EngineError::escritura(fmt::format("el PDF escrito no es válido: {}", texto));
}

bool de_anotacion(const Dibujo& d) {
  return std::visit(
      [](const auto& v) {
        if constexpr (requires { v.en_anotacion; }) return v.en_anotacion;
        return true;
      },
      d);
}

// The annotations of the page that have a normal appearance, each with what
// running it draws.
std::vector<std::pair<std::string, std::vector<Trazo>>> anotaciones(fz_page* pagina) {
  std::vector<std::pair<std::string, std::vector<Trazo>>> salida;
  pdf_page* pdf = mupdf::llamar([&](fz_context* c) { return pdf_page_from_fz_page(c, pagina); });
  for (pdf_annot* a = mupdf::llamar([&](fz_context* c) { return pdf_first_annot(c, pdf); }); a != nullptr;
       a = mupdf::llamar([&](fz_context* c) { return pdf_next_annot(c, a); })) {
    const bool con_apariencia = mupdf::leer([&](fz_context* c) {
      pdf_obj* normal = pdf_dict_getp(c, pdf_annot_obj(c, a), "AP/N");
      return pdf_is_stream(c, normal) || pdf_is_dict(c, normal);
    });
    if (!con_apariencia) continue;
    const char* subtipo = mupdf::leer([&](fz_context* c) {
      return pdf_to_name(c, pdf_dict_get(c, pdf_annot_obj(c, a), PDF_NAME(Subtype)));
    });
    salida.emplace_back(
        subtipo, grabar([&](fz_context* c, fz_device* d) { pdf_run_annot(c, a, d, fz_identity, nullptr); }));
  }
  return salida;
}

bool se_cruzan(const fz_rect& a, const RectPt& b) {
  return a.x0 <= b.x1 + kHolgura && b.x0 <= a.x1 + kHolgura && a.y0 <= b.y1 + kHolgura &&
         b.y0 <= a.y1 + kHolgura;
}

// An annotation of the kind asked for whose appearance draws something over
// the place asked for (at the opacity the mark asked for, which may be none).
bool hay_anotacion(const std::vector<std::pair<std::string, std::vector<Trazo>>>& todas,
                   const AnotacionDibujada& pedida) {
  return std::ranges::any_of(todas, [&](const auto& a) {
    return a.first == pedida.subtipo && std::ranges::any_of(a.second, [&](const Trazo& t) {
             return !t.aparte && se_cruzan(t.caja, pedida.rect);
           });
  });
}

}  // namespace

Res<void> dibuja(pdf_document* documento, std::uint32_t pagina, std::span<const Dibujo> dibujos) {
  if (dibujos.empty()) return {};
  // Measured as every reader of a page measures it first: a run would load
  // (and MuPDF decode, for JPEG 2000) every image the page names.
  const mupdf::Pagina cargada = carga::cargar(documento, pagina);
  const bool en_contenido = std::ranges::any_of(dibujos, [](const Dibujo& d) { return !de_anotacion(d); });
  const bool en_anotaciones = std::ranges::any_of(dibujos, de_anotacion);
  const auto contenido = en_contenido ? grabar([&](fz_context* c, fz_device* d) {
    fz_run_page_contents(c, cargada.get(), d, fz_identity, nullptr);
  })
                                      : std::vector<Trazo>{};
  const auto sellos = en_anotaciones ? anotaciones(cargada.get()) : decltype(anotaciones(nullptr)){};
  std::vector<Trazo> de_sellos;
  for (const auto& [_, trazos] : sellos) de_sellos.insert(de_sellos.end(), trazos.begin(), trazos.end());
  for (const Dibujo& d : dibujos) {
    const auto& trazos = de_anotacion(d) ? de_sellos : contenido;
    if (const auto* i = std::get_if<ImagenDibujada>(&d)) {
      if (auto h = buscar_imagen(trazos, *i); h != Hallazgo::Bien)
        return fallo(no_dibuja(palabras(h, "la imagen añadida", pagina)));
    } else if (const auto* t = std::get_if<TextoDibujado>(&d)) {
      if (t->texto.empty()) continue;
      if (auto h = buscar_texto(trazos, *t); h != Hallazgo::Bien)
        return fallo(no_dibuja(palabras(h, "el texto añadido", pagina)));
    } else if (const auto* a = std::get_if<AnotacionDibujada>(&d); a && !hay_anotacion(sellos, *a)) {
      return fallo(
          no_dibuja(fmt::format("la página {} no muestra la marca {} añadida", pagina + 1, a->subtipo)));
    }
  }
  return {};
}

}  // namespace qel_pdf_core::verificar
