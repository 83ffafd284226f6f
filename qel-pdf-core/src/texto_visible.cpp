#include "texto_visible.hpp"

#include <atomic>
#include <optional>

#include "presupuesto.hpp"

namespace qel_pdf_core::texto_visible {

namespace {

using Dispositivo = mupdf::Ptr<fz_device, fz_drop_device>;

// Kept images make MuPDF's text device draw each shading into a picture of
// the area it covers. A shading that covers no area it can size (an axial
// one extended both ways, painted with no clip, covers an infinite one:
// "Illegal dimensions for pixmap 0 -128") fails that picture, and the failure
// ends the reading of the whole page, where the text export and the page
// image read it well. Such a shading is left out instead; a lack of memory
// or a spent budget still ends the reading.
using RellenarSombra = void (*)(fz_context*, fz_device*, fz_shade*, fz_matrix, float, fz_color_params);
std::atomic<RellenarSombra> sombra_de_mupdf{nullptr};

void sombra_o_nada(fz_context* c, fz_device* d, fz_shade* sombra, fz_matrix m, float alfa,
                   fz_color_params p) {
  fz_try(c) { sombra_de_mupdf.load()(c, d, sombra, m, alfa, p); }
  fz_catch(c) {
    const int codigo = fz_caught(c);
    if (codigo == FZ_ERROR_MEMORY || codigo == FZ_ERROR_ABORT || presupuesto::agotado()) fz_rethrow(c);
  }
}

// The text device's own handler of shadings is the same for every device.
void sin_sombras_imposibles(fz_device* d) {
  if (d->fill_shade == nullptr || d->fill_shade == sombra_o_nada) return;
  sombra_de_mupdf.store(d->fill_shade);
  d->fill_shade = sombra_o_nada;
}

// One pass of the page into a reading of its own: what `correr` draws.
template <class F>
mupdf::TextoEstructurado leer_con(fz_page* pagina, const fz_stext_options& opciones, F correr) {
  const fz_rect caja = mupdf::llamar([&](fz_context* c) { return fz_bound_page(c, pagina); });
  mupdf::TextoEstructurado texto(mupdf::llamar([&](fz_context* c) { return fz_new_stext_page(c, caja); }));
  Dispositivo dispositivo(
      mupdf::llamar([&](fz_context* c) { return fz_new_stext_device(c, texto.get(), &opciones); }));
  sin_sombras_imposibles(dispositivo.get());
  mupdf::llamar([&](fz_context* c) {
    correr(c, dispositivo.get());
    fz_close_device(c, dispositivo.get());
  });
  return texto;
}

bool solapan(float a0, float a1, float b0, float b1) { return a0 < b1 && b0 < a1; }

// The page block an annotation's block follows, or none when it comes first.
std::optional<std::size_t> sigue_a(const std::vector<const fz_stext_block*>& pagina, const fz_rect& r) {
  std::optional<std::size_t> mejor;
  for (std::size_t i = 0; i < pagina.size(); ++i) {
    const fz_rect& b = pagina[i]->bbox;
    if (pagina[i]->type != FZ_STEXT_BLOCK_TEXT || b.y0 > r.y0) continue;
    const bool encima = solapan(b.x0, b.x1, r.x0, r.x1);
    const bool a_su_lado = solapan(b.y0, b.y1, r.y0, r.y1) && b.x0 <= r.x0;
    if (!encima && !a_su_lado) continue;
    if (!mejor || b.y0 >= pagina[*mejor]->bbox.y0) mejor = i;
  }
  return mejor;
}

}  // namespace

Leido leer(fz_page* pagina, const fz_stext_options& opciones) {
  Leido l;
  l.contenido = leer_con(pagina, opciones, [&](fz_context* c, fz_device* d) {
    fz_run_page_contents(c, pagina, d, fz_identity, nullptr);
  });
  l.anotaciones = leer_con(pagina, opciones, [&](fz_context* c, fz_device* d) {
    fz_run_page_annots(c, pagina, d, fz_identity, nullptr);
    fz_run_page_widgets(c, pagina, d, fz_identity, nullptr);
  });
  l.bloques = en_orden(l.contenido.get(), l.anotaciones.get());
  return l;
}

std::vector<const fz_stext_block*> en_orden(const fz_stext_page* contenido,
                                            const fz_stext_page* anotaciones) {
  std::vector<const fz_stext_block*> pagina;
  for (const fz_stext_block* b = contenido->first_block; b != nullptr; b = b->next) pagina.push_back(b);
  // tras[0] goes before every page block, tras[i + 1] after page block i.
  std::vector<std::vector<const fz_stext_block*>> tras(pagina.size() + 1);
  for (const fz_stext_block* b = anotaciones->first_block; b != nullptr; b = b->next) {
    if (b->type != FZ_STEXT_BLOCK_TEXT) continue;
    const auto i = sigue_a(pagina, b->bbox);
    tras[i ? *i + 1 : 0].push_back(b);
  }
  std::vector<const fz_stext_block*> salida(tras[0]);
  for (std::size_t i = 0; i < pagina.size(); ++i) {
    salida.push_back(pagina[i]);
    salida.insert(salida.end(), tras[i + 1].begin(), tras[i + 1].end());
  }
  return salida;
}

std::string texto_plano(const std::vector<const fz_stext_block*>& bloques) {
  std::string salida;
  for (const fz_stext_block* b : bloques) {
    if (b->type != FZ_STEXT_BLOCK_TEXT) continue;
    for (const fz_stext_line* l = b->u.t.first_line; l != nullptr; l = l->next) {
      for (const fz_stext_char* ch = l->first_char; ch != nullptr; ch = ch->next) {
        char bytes[FZ_UTFMAX];
        salida.append(bytes, static_cast<std::size_t>(fz_runetochar(bytes, ch->c)));
      }
      salida += '\n';
    }
    salida += '\n';
  }
  return salida;
}

}  // namespace qel_pdf_core::texto_visible
