// Text search over a whole document, bounded in work and reply size.
#include <cfloat>
#include <cmath>

#include "doc.hpp"
#include "peticiones.hpp"
#include "qel_pdf_core/limites.hpp"
#include "qel_pdf_core/texto.hpp"

namespace qel_pdf_core::doc {

namespace {

// The box of a hit. MuPDF's quads may be skewed or hold NaN from a damaged
// font matrix; fmin and fmax drop a NaN so the box stays usable.
types::RectPt rectangulo(const fz_quad& q) {
  types::RectPt r{FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX};
  for (const fz_point& p : {q.ul, q.ur, q.ll, q.lr}) {
    r.x0 = std::fmin(r.x0, p.x);
    r.y0 = std::fmin(r.y0, p.y);
    r.x1 = std::fmax(r.x1, p.x);
    r.y1 = std::fmax(r.y1, p.y);
  }
  return r;
}

}  // namespace

Res<std::vector<types::SearchHit>> Doc::buscar(std::string_view texto) {
  const std::string aguja(texto::recortar(texto::reparar_utf8(texto)));
  auto resumen = info();
  if (!resumen) return fallo(resumen.error());
  std::vector<types::SearchHit> hits;
  if (aguja.empty()) return hits;
  std::vector<fz_quad> quads(limites::kCajasDeBusqueda);
  std::vector<int> marcas(limites::kCajasDeBusqueda);
  int queda = limites::kCajasDeBusqueda;
  try {
    for (std::uint32_t i = 0; i < resumen->page_count && queda > 0; ++i) {
      const mupdf::Pagina pagina = this->pagina(i);
      const int n = mupdf::llamar([&](fz_context* c) {
        return fz_search_page(c, pagina.get(), aguja.c_str(), marcas.data(), quads.data(), queda);
      });
      if (n <= 0) continue;
      types::SearchHit hit{i, {}};
      hit.rects.reserve(static_cast<std::size_t>(n));
      for (int k = 0; k < n; ++k) hit.rects.push_back(rectangulo(quads[static_cast<std::size_t>(k)]));
      queda = std::max(0, queda - n);
      hits.push_back(std::move(hit));
    }
  } catch (const mupdf::Fallo& f) {
    return fallo(mupdf::internal(f));
  }
  return hits;
}

}  // namespace qel_pdf_core::doc

namespace qel_pdf_core::engine {

Res<std::vector<types::SearchHit>> Engine::search(types::DocId id, std::string texto) const {
  return en_documento(id, [texto = std::move(texto)](doc::Doc& d) { return d.buscar(texto); });
}

}  // namespace qel_pdf_core::engine
