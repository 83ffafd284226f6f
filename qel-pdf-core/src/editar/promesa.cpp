#include "editar/promesa.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

#include "carga.hpp"
#include "editar/pagina_pdf.hpp"
#include "editar/redaccion.hpp"
#include "editar/teselas.hpp"
#include "editar/tinta.hpp"
#include "qel_pdf_core/limites.hpp"
#include "retrollamada.hpp"
#include "unicode.hpp"

namespace qel_pdf_core::editar::aplicar {

namespace {

using types::Quad;

using Dispositivo = mupdf::Ptr<fz_device, fz_drop_device>;

enum Zona : std::uint8_t { kEstricta = 0, kImagen = 1, kLibre = 2 };

bool se_tocan(const fz_rect& a, const fz_rect& b) {
  return a.x0 <= b.x1 && b.x0 <= a.x1 && a.y0 <= b.y1 && b.y0 <= a.y1;
}

fz_rect crecido(const fz_rect& r, float dx, float dy) { return {r.x0 - dx, r.y0 - dy, r.x1 + dx, r.y1 + dy}; }

// Where the page may change under the covers' rules, seen as it is drawn
// before: the glyphs and the images a cover touches. A device fed by MuPDF's
// interpreter: plain values and the lists it fills only.
struct Alcance {
  fz_device base;
  const fz_rect* tapas;
  std::size_t n_tapas;
  std::vector<fz_rect>* libres;    // may change
  std::vector<fz_rect>* imagenes;  // written again, compared loosely
};

Alcance& alcance(fz_device* d) { return *reinterpret_cast<Alcance*>(d); }

bool tocada(const Alcance& a, const fz_rect& r) {
  return std::any_of(a.tapas, a.tapas + a.n_tapas, [&](const fz_rect& t) { return se_tocan(r, t); });
}

void anotar(fz_context* c, const fz_rect& r, std::vector<fz_rect>& lista) {
  mupdf::sin_excepciones(c, [&] { lista.push_back(r); });
}

// A glyph goes or stays by the glyph rule wherever a cover touches its box
// or its ink; a stroked one reaches half its pen further.
void letras(fz_context* c, fz_device* d, const fz_text* texto, fz_matrix ctm, float pluma) {
  Alcance& a = alcance(d);
  const float media = pluma * fz_matrix_expansion(ctm) / 2;
  for (const fz_text_span* s = texto->head; s != nullptr; s = s->next)
    for (int i = 0; i < s->len; ++i) {
      const fz_text_item& it = s->items[i];
      if (it.gid < 0) continue;
      fz_rect r = caja_de_avance(c, *s, it, ctm);
      const fz_rect tinta = caja_de_glifo(c, *s, it, ctm);
      if (!fz_is_empty_rect(tinta) && !fz_is_infinite_rect(tinta)) r = fz_union_rect(r, tinta);
      r = crecido(r, media, media);
      if (tocada(a, r)) anotar(c, r, *a.libres);
    }
}

void rellena(fz_context* c, fz_device* d, const fz_text* t, fz_matrix m, fz_colorspace*, const float*, float,
             fz_color_params) {
  letras(c, d, t, m, 0);
}
void traza(fz_context* c, fz_device* d, const fz_text* t, const fz_stroke_state* p, fz_matrix m,
           fz_colorspace*, const float*, float, fz_color_params) {
  letras(c, d, t, m, p->linewidth);
}
void recorta(fz_context* c, fz_device* d, const fz_text* t, fz_matrix m, fz_rect) { letras(c, d, t, m, 0); }
void recorta_trazo(fz_context* c, fz_device* d, const fz_text* t, const fz_stroke_state* p, fz_matrix m,
                   fz_rect) {
  letras(c, d, t, m, p->linewidth);
}

// An image a cover touches is blanked by whole pixels of its own, and
// written again.
void imagen(fz_context* c, fz_device* d, fz_image* im, fz_matrix ctm) {
  Alcance& a = alcance(d);
  const fz_rect caja = fz_transform_rect(fz_unit_rect, ctm);
  if (!tocada(a, caja) || im->w <= 0 || im->h <= 0) return;
  anotar(c, caja, *a.imagenes);
  const float px =
      std::fabs(ctm.a) / static_cast<float>(im->w) + std::fabs(ctm.c) / static_cast<float>(im->h);
  const float py =
      std::fabs(ctm.b) / static_cast<float>(im->w) + std::fabs(ctm.d) / static_cast<float>(im->h);
  for (std::size_t i = 0; i < a.n_tapas; ++i)
    if (se_tocan(caja, a.tapas[i]))
      anotar(c, fz_intersect_rect(crecido(a.tapas[i], px, py), caja), *a.libres);
}

void pinta_imagen(fz_context* c, fz_device* d, fz_image* im, fz_matrix m, float, fz_color_params) {
  imagen(c, d, im, m);
}
void pinta_mascara(fz_context* c, fz_device* d, fz_image* im, fz_matrix m, fz_colorspace*, const float*,
                   float, fz_color_params) {
  imagen(c, d, im, m);
}
void recorta_mascara(fz_context* c, fz_device* d, fz_image* im, fz_matrix m, fz_rect) { imagen(c, d, im, m); }

// The page's own content drawn at `escala` pixels a point, on white.
mupdf::Pixmap dibujo(fz_page* pagina, float escala) {
  return mupdf::Pixmap(mupdf::llamar([&](fz_context* c) {
    return fz_new_pixmap_from_page_contents(c, pagina, fz_scale(escala, escala), fz_device_rgb(c), 0);
  }));
}

// Marks with `zona` the pixels of `pixmap` (drawn at `escala`) that `r`
// (display space) reaches, where no freer zone is marked.
void marcar(std::vector<std::uint8_t>& zonas, const fz_pixmap& pixmap, float escala, const fz_rect& r,
            std::uint8_t zona) {
  if (!(r.x0 <= r.x1 && r.y0 <= r.y1)) return;
  // The pixel index of a coordinate, within the drawing (an infinite box
  // reaches its ends).
  const auto indice = [](float v, int origen, int largo) {
    return static_cast<int>(std::clamp(v - static_cast<float>(origen), 0.0f, static_cast<float>(largo)));
  };
  const int x0 = indice(std::floor(r.x0 * escala), pixmap.x, pixmap.w);
  const int x1 = indice(std::ceil(r.x1 * escala), pixmap.x, pixmap.w);
  const int y0 = indice(std::floor(r.y0 * escala), pixmap.y, pixmap.h);
  const int y1 = indice(std::ceil(r.y1 * escala), pixmap.y, pixmap.h);
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      std::uint8_t& z = zonas[static_cast<std::size_t>(y) * static_cast<std::size_t>(pixmap.w) +
                              static_cast<std::size_t>(x)];
      z = std::max(z, zona);
    }
}

}  // namespace

const unsigned char* muestra(const fz_pixmap& p, int x, int y) {
  return p.samples + static_cast<std::ptrdiff_t>(y) * p.stride + static_cast<std::ptrdiff_t>(x) * p.n;
}

bool cerca(const fz_pixmap& a, const fz_pixmap& b, int x, int y, int umbral) {
  const unsigned char* v = muestra(a, x, y);
  for (int k = 0; k < 3; ++k) {
    int menor = 255, mayor = 0;
    for (int j = std::max(0, y - 1); j <= std::min(b.h - 1, y + 1); ++j)
      for (int i = std::max(0, x - 1); i <= std::min(b.w - 1, x + 1); ++i) {
        menor = std::min<int>(menor, muestra(b, i, j)[k]);
        mayor = std::max<int>(mayor, muestra(b, i, j)[k]);
      }
    if (v[k] + umbral < menor || v[k] > mayor + umbral) return false;
  }
  return true;
}

namespace {

// Whether the square at (x, y) holds a pixel of an image written again and
// none free to change.
template <class Zona>
bool cuadro(const Zona& zona, int x, int y) {
  bool imagen = false;
  for (int j = y; j < y + Promesa::kBloque; ++j)
    for (int i = x; i < x + Promesa::kBloque; ++i) {
      if (zona(i, j) == kLibre) return false;
      imagen = imagen || zona(i, j) == kImagen;
    }
  return imagen;
}

// Whether the means of the square at (x, y) differ by at most
// `kUmbralDeImagen` in every channel.
bool medias_cerca(const fz_pixmap& a, const fz_pixmap& b, int x, int y) {
  for (int k = 0; k < 3; ++k) {
    int suma_a = 0, suma_b = 0;
    for (int j = y; j < y + Promesa::kBloque; ++j)
      for (int i = x; i < x + Promesa::kBloque; ++i) {
        suma_a += muestra(a, i, j)[k];
        suma_b += muestra(b, i, j)[k];
      }
    if (std::abs(suma_a - suma_b) > Promesa::kUmbralDeImagen * Promesa::kBloque * Promesa::kBloque)
      return false;
  }
  return true;
}

// Whether a character read with box `r` and ink centre `tinta` is one a
// cover takes: its box inside it, or the centre of its ink (the rule of the
// removal, editar/regla.hpp), a hair inside it.
bool tapado(const fz_rect& r, const std::optional<fz_point>& tinta, const fz_rect& t) {
  if (r.x0 >= t.x0 && r.y0 >= t.y0 && r.x1 <= t.x1 && r.y1 <= t.y1) return true;
  constexpr float pelo = 0.01f;
  return tinta && tinta->x > t.x0 + pelo && tinta->x < t.x1 - pelo && tinta->y > t.y0 + pelo &&
         tinta->y < t.y1 - pelo;
}

// The characters (white space aside) a cover takes, as MuPDF reads
// everything the page draws: a glyph whose ink lies under a cover is read
// there whatever room its font gives it.
std::string tapados(fz_page* pagina, std::span<const fz_rect> tapas) {
  const Tintas tintas = Tintas::de_pagina(pagina, tapas);
  const fz_rect caja = mupdf::llamar([&](fz_context* c) { return fz_bound_page(c, pagina); });
  mupdf::TextoEstructurado texto(mupdf::llamar([&](fz_context* c) { return fz_new_stext_page(c, caja); }));
  const fz_stext_options opciones{};
  Dispositivo d(mupdf::llamar([&](fz_context* c) { return fz_new_stext_device(c, texto.get(), &opciones); }));
  // The text of a pattern's cell is read where the fill paints it under a
  // cover, as poppler reads it, not where MuPDF's extraction puts it, at the
  // first cell, which may lie in empty space.
  const auto filtro = teselas_bajo_tapas(d.get(), tapas);
  mupdf::correr_pagina(pagina, filtro.get());
  mupdf::llamar([&](fz_context* c) { fz_close_device(c, d.get()); });
  std::string quedan;
  for (const fz_stext_block* b = texto->first_block; b != nullptr; b = b->next) {
    if (b->type != FZ_STEXT_BLOCK_TEXT) continue;
    for (const fz_stext_line* l = b->u.t.first_line; l != nullptr; l = l->next)
      for (const fz_stext_char* ch = l->first_char; ch != nullptr; ch = ch->next) {
        if (ch->c < 0 || ch->c > 0x10FFFF || unicode::es_blanco(static_cast<char32_t>(ch->c))) continue;
        const fz_rect r = fz_rect_from_quad(ch->quad);
        const auto tinta = tintas.centro(ch->c, ch->origin);
        if (std::ranges::none_of(tapas, [&](const fz_rect& t) { return tapado(r, tinta, t); })) continue;
        char utf8[FZ_UTFMAX];
        quedan.append(utf8, static_cast<std::size_t>(fz_runetochar(utf8, ch->c)));
      }
  }
  return quedan;
}

}  // namespace

Res<Promesa> Promesa::antes(pdf_document* documento, std::uint32_t indice, std::span<const Quad> tapas) {
  try {
    // Drawing is what a page beyond the caps of removal must not get.
    carga::comprobar_bajo_tapa(documento, indice);
    Promesa p;
    for (const Quad& q : tapas) p.tapas_.push_back({q[0], q[1], q[6], q[7]});
    const PaginaPdf pagina(documento, indice);
    const fz_rect caja = mupdf::llamar([&](fz_context* c) { return fz_bound_page(c, pagina.fz()); });
    const double area = static_cast<double>(caja.x1 - caja.x0) * static_cast<double>(caja.y1 - caja.y0);
    p.escala_ =
        area > 0 ? static_cast<float>(std::fmin(1.0, std::sqrt(limites::kPixelesComprobados / area))) : 1;
    p.dibujo_ = dibujo(pagina.fz(), p.escala_);

    std::vector<fz_rect> libres, imagenes;
    Dispositivo d(mupdf::llamar([&](fz_context* ctx) {
      auto* a = fz_new_derived_device(ctx, Alcance);
      a->base.fill_text = rellena;
      a->base.stroke_text = traza;
      a->base.clip_text = recorta;
      a->base.clip_stroke_text = recorta_trazo;
      a->base.fill_image = pinta_imagen;
      a->base.fill_image_mask = pinta_mascara;
      a->base.clip_image_mask = recorta_mascara;
      a->tapas = p.tapas_.data();
      a->n_tapas = p.tapas_.size();
      a->libres = &libres;
      a->imagenes = &imagenes;
      return &a->base;
    }));
    mupdf::correr_contenido(pagina.fz(), d.get());

    const fz_pixmap& px = *p.dibujo_.get();
    p.zonas_.assign(static_cast<std::size_t>(px.w) * static_cast<std::size_t>(px.h), kEstricta);
    // A pixel is a pixel of the drawing, whatever its scale.
    const float pixel = 1 / p.escala_;
    for (const fz_rect& r : imagenes) marcar(p.zonas_, px, p.escala_, crecido(r, pixel, pixel), kImagen);
    for (const fz_rect& r : libres) marcar(p.zonas_, px, p.escala_, crecido(r, pixel, pixel), kLibre);
    for (const fz_rect& r : p.tapas_) marcar(p.zonas_, px, p.escala_, crecido(r, pixel, pixel), kLibre);
    return p;
  } catch (const mupdf::Fallo& f) {
    return fallo(mupdf::error_de(f));
  }
}

Res<void> Promesa::sin_texto_tapado(pdf_document* documento, std::uint32_t indice) const {
  try {
    const PaginaPdf pagina(documento, indice);
    if (const std::string quedan = tapados(pagina.fz(), tapas_); !quedan.empty())
      return fallo(inexacta(fmt::format("bajo la tapa quedaría el texto «{}»", quedan)));
  } catch (const mupdf::Fallo& f) {
    return fallo(mupdf::error_de(f));
  }
  return {};
}

Res<void> Promesa::cumplida(pdf_document* documento, std::uint32_t indice) const {
  try {
    const PaginaPdf pagina(documento, indice);
    if (const std::string quedan = tapados(pagina.fz(), tapas_); !quedan.empty())
      return fallo(inexacta(fmt::format("bajo la tapa quedaría el texto «{}»", quedan)));
    const mupdf::Pixmap despues = dibujo(pagina.fz(), escala_);
    const fz_pixmap& a = *dibujo_.get();
    const fz_pixmap& b = *despues.get();
    if (a.w != b.w || a.h != b.h || a.x != b.x || a.y != b.y)
      return fallo(inexacta("quitarla cambiaría el tamaño de la página"));
    int distintos = 0, x0 = 0, y0 = 0;
    const auto distinto = [&](int x, int y) {
      if (distintos++ > 0) return;
      x0 = x;
      y0 = y;
    };
    const auto zona = [&](int x, int y) {
      return zonas_[static_cast<std::size_t>(y) * static_cast<std::size_t>(a.w) +
                    static_cast<std::size_t>(x)];
    };
    // A pixel drawn alike on both is within the range about it on either,
    // so only those that differ are judged: most of a page, most rows.
    const auto igual = [&](int x, int y, int n) {
      return std::memcmp(muestra(a, x, y), muestra(b, x, y), static_cast<std::size_t>(n * a.n)) == 0;
    };
    for (int y = 0; y < a.h; ++y) {
      if (igual(0, y, a.w)) continue;
      for (int x = 0; x < a.w; ++x)
        if (zona(x, y) == kEstricta && !igual(x, y, 1) &&
            !(cerca(a, b, x, y, kUmbral) && cerca(b, a, x, y, kUmbral)))
          distinto(x, y);
    }
    for (int y = 0; y + kBloque <= a.h; y += kBloque)
      for (int x = 0; x + kBloque <= a.w; x += kBloque)
        if (cuadro(zona, x, y) && !medias_cerca(a, b, x, y)) distinto(x, y);
    if (distintos > 0)
      return fallo(inexacta(fmt::format(
          "quitarla cambiaría la página fuera de la tapa ({} veces a {} píxeles por pulgada, la primera en "
          "{:.0f} {:.0f})",
          distintos, std::lround(72 * escala_), (static_cast<float>(a.x + x0) + 0.5f) / escala_,
          (static_cast<float>(a.y + y0) + 0.5f) / escala_)));
  } catch (const mupdf::Fallo& f) {
    return fallo(mupdf::error_de(f));
  }
  return {};
}

}  // namespace qel_pdf_core::editar::aplicar
