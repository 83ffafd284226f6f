/*
 * Draws a page of the checked copy once, then judges the same page read back from the written
 * bytes: it strips the two streams added around its content, asks the promise that no text lies
 * under a cover, and draws it again at the same scale. The two drawings are compared pixel by
 * pixel, and any difference becomes an Escritura error naming the page.
 */
#include "editar/releida.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "editar/pagina_pdf.hpp"
#include "qel_pdf_core/limites.hpp"

namespace qel_pdf_core::editar::aplicar {

namespace {

EngineError distinta(std::uint32_t pagina, std::string_view que) {
  return EngineError::escritura(
      fmt::format("el PDF escrito no es la copia comprobada: la página {} {}", pagina + 1, que));
}

// Draws the page's content without annotations, as RGB with no alpha, at `escala` pixels per
// point.
mupdf::Pixmap dibujo(fz_page* pagina, float escala) {
  return mupdf::Pixmap(mupdf::llamar([&](fz_context* c) {
    return fz_new_pixmap_from_page_contents(c, pagina, fz_scale(escala, escala), fz_device_rgb(c), 0);
  }));
}

// The page's /Contents without the stream before its own and the one after
// that the edit added; false when it is not such an array.
bool sin_lo_anadido(pdf_document* d, std::uint32_t indice) {
  return mupdf::llamar([&](fz_context* c) {
    pdf_obj* pagina = pdf_lookup_page_obj(c, d, static_cast<int>(indice));
    pdf_obj* contenido = pdf_dict_get(c, pagina, PDF_NAME(Contents));
    const int n = pdf_array_len(c, contenido);
    if (!pdf_is_array(c, contenido) || n < 2) return false;
    pdf_obj* propio = pdf_copy_array(c, contenido);
    // The last is deleted before the first so that index n - 1 still names it; with n = 3, only
    // the middle stream, the page's own, remains.
    pdf_array_delete(c, propio, n - 1);
    pdf_array_delete(c, propio, 0);
    // The trimmed copy replaces /Contents in `escrito` itself, which is how the later drawing sees
    // the page without the additions.
    pdf_dict_put_drop(c, pagina, PDF_NAME(Contents), propio);
    return true;
  });
}

}  // namespace

Res<std::shared_ptr<const Releida>> Releida::de(pdf_document* copia, std::uint32_t indice,
                                                std::shared_ptr<const Promesa> promesa) {
  try {
    auto r = std::make_shared<Releida>(Releida{});
    const PaginaPdf pagina(copia, indice);
    const fz_rect caja = mupdf::llamar([&](fz_context* c) { return fz_bound_page(c, pagina.fz()); });
    const double area = static_cast<double>(caja.x1 - caja.x0) * static_cast<double>(caja.y1 - caja.y0);
    // At most one pixel per point, and fewer where needed so that escala² × area stays within
    // kPixelesComprobados; a box of zero or negative area keeps 1.
    r->escala_ =
        area > 0 ? static_cast<float>(std::fmin(1.0, std::sqrt(limites::kPixelesComprobados / area))) : 1;
    r->dibujo_ = dibujo(pagina.fz(), r->escala_);
    r->promesa_ = std::move(promesa);
    return std::shared_ptr<const Releida>(std::move(r));
  } catch (const mupdf::Fallo& f) {
    return fallo(mupdf::error_de(f));
  }
}

Res<void> Releida::igual(pdf_document* escrito, std::uint32_t indice) const {
  if (!sin_lo_anadido(escrito, indice))
    return fallo(distinta(indice, "no lleva lo añadido tras su contenido"));
  if (promesa_) {
    if (auto r = promesa_->sin_texto_tapado(escrito, indice); !r)
      return fallo(distinta(indice, r.error().mensaje()));
  }
  const PaginaPdf pagina(escrito, indice);
  const mupdf::Pixmap ahora = dibujo(pagina.fz(), escala_);
  const fz_pixmap& a = *dibujo_.get();
  const fz_pixmap& b = *ahora.get();
  if (a.w != b.w || a.h != b.h || a.x != b.x || a.y != b.y)
    return fallo(distinta(indice, "cambia de tamaño"));
  int distintos = 0, x0 = 0, y0 = 0;
  for (int y = 0; y < a.h; ++y) {
    // Most rows are drawn alike, byte for byte.
    if (std::memcmp(muestra(a, 0, y), muestra(b, 0, y), static_cast<std::size_t>(a.w * a.n)) == 0) continue;
    // In a differing row, a pixel counts as different unless `cerca` holds with the two drawings
    // in both orders.
    for (int x = 0; x < a.w; ++x) {
      if (cerca(a, b, x, y, Promesa::kUmbral) && cerca(b, a, x, y, Promesa::kUmbral)) continue;
      // Every different pixel is counted, but only the first in row order is kept for the message.
      if (distintos++ == 0) x0 = x, y0 = y;
    }
  }
  // 72 × escala is pixels per inch, and (pixel + 0.5) / escala is the pixel's centre in points: at
  // escala 0.5, pixel column 100 reports 201.
  if (distintos > 0)
    return fallo(distinta(
        indice,
        fmt::format("se dibuja de otro modo ({} píxeles a {} por pulgada, el primero en {:.0f} {:.0f})",
                    distintos, std::lround(72 * escala_), (static_cast<float>(a.x + x0) + 0.5f) / escala_,
                    (static_cast<float>(a.y + y0) + 0.5f) / escala_)));
  return {};
}

verificar::Juicio Releida::juicio(std::shared_ptr<const Releida> releida) {
  // The lambda holds the shared pointer, so the drawing lives as long as the judgement does.
  return [releida = std::move(releida)](pdf_document* escrito, std::uint32_t pagina) {
    return releida->igual(escrito, pagina);
  };
}

}  // namespace qel_pdf_core::editar::aplicar
