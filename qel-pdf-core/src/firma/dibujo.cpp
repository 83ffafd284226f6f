#include "firma/dibujo.hpp"

#include <algorithm>
#include <cstring>

#include "carga.hpp"
#include "firma/valores.hpp"
#include "presupuesto.hpp"
#include "qel_pdf_core/limites.hpp"
#include "render.hpp"

namespace qel_pdf_core::firma_digital::dibujo {

Dibujo dibujar(pdf_document* d, std::uint32_t indice) {
  const mupdf::Pagina pagina = carga::cargar(d, indice);
  const fz_rect caja = mupdf::llamar([&](fz_context* c) { return fz_bound_page(c, pagina.get()); });
  const float lado = std::max(caja.x1 - caja.x0, caja.y1 - caja.y0);
  Dibujo dibujo;
  dibujo.escala = lado > limites::kLadoDeDibujoComparado ? limites::kLadoDeDibujoComparado / lado : 1.0f;
  dibujo.pixmap = render::dibujar(pagina.get(), dibujo.escala);
  presupuesto::comprobar();
  return dibujo;
}

std::vector<fz_irect> rectangulos(pdf_document* d, std::uint32_t indice, float escala,
                                  const std::set<int>& numeros) {
  std::vector<fz_irect> salida;
  pdf_obj* pagina =
      mupdf::llamar([&](fz_context* c) { return pdf_lookup_page_obj(c, d, static_cast<int>(indice)); });
  fz_rect caja;
  fz_matrix ctm;
  mupdf::llamar([&](fz_context* c) { pdf_page_obj_transform(c, pagina, &caja, &ctm); });
  const fz_matrix m = fz_concat(ctm, fz_scale(escala, escala));
  for (pdf_obj* a : valores::elementos(valores::resolver(valores::obtener(pagina, "Annots")))) {
    if (!valores::es_indirecto(a) || !numeros.contains(valores::numero(a))) continue;
    const fz_rect r = mupdf::llamar(
        [&](fz_context* c) { return pdf_to_rect(c, pdf_dict_get(c, valores::resolver(a), PDF_NAME(Rect))); });
    fz_irect i = fz_round_rect(fz_transform_rect(r, m));
    i.x0 -= 1;
    i.y0 -= 1;
    i.x1 += 1;
    i.y1 += 1;
    salida.push_back(i);
  }
  return salida;
}

bool distintos(const Dibujo& a, const Dibujo& b, const std::vector<fz_irect>& fuera) {
  const fz_pixmap& x = *a.pixmap.get();
  const fz_pixmap& y = *b.pixmap.get();
  if (x.w != y.w || x.h != y.h || x.n != y.n || x.x != y.x || x.y != y.y) return true;
  const auto tapado = [&](int px, int py) {
    return std::any_of(fuera.begin(), fuera.end(),
                       [&](const fz_irect& r) { return px >= r.x0 && px < r.x1 && py >= r.y0 && py < r.y1; });
  };
  for (int fila = 0; fila < x.h; ++fila) {
    const unsigned char* p = x.samples + static_cast<std::ptrdiff_t>(fila) * x.stride;
    const unsigned char* q = y.samples + static_cast<std::ptrdiff_t>(fila) * y.stride;
    const std::size_t largo = static_cast<std::size_t>(x.w) * static_cast<std::size_t>(x.n);
    if (std::memcmp(p, q, largo) == 0) continue;
    for (int col = 0; col < x.w; ++col) {
      const std::size_t k = static_cast<std::size_t>(col) * static_cast<std::size_t>(x.n);
      if (std::memcmp(p + k, q + k, static_cast<std::size_t>(x.n)) != 0 && !tapado(x.x + col, x.y + fila))
        return true;
    }
  }
  return false;
}

}  // namespace qel_pdf_core::firma_digital::dibujo
