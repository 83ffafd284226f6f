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

// The hyphens MuPDF's own search drops where a word breaks across lines.
bool es_guion(int c) { return c == '-' || c == 0xAD || c == 0x2010 || c == 0x2011; }

// A word broken across lines with a hyphen is found whole, as MuPDF's own
// search finds it: the hyphen that ends a line of a block goes, when the line
// has more than it, and the next line runs on in the same line. MuPDF does
// that while it reads the page but never gives back the hyphen's reference to
// its font, which then lives until the process ends (a search of a manual set
// in TeX kept 350 KB of fonts); here the page is read as it is and joined
// afterwards, the hyphen's font given back. No MuPDF call here can fail.
void unir_guiones(fz_context* c, fz_stext_page* texto) {
  for (fz_stext_block* b = texto->first_block; b != nullptr; b = b->next) {
    if (b->type != FZ_STEXT_BLOCK_TEXT) continue;
    fz_stext_line* l = b->u.t.first_line;
    while (l != nullptr && l->next != nullptr) {
      if (l->last_char == nullptr || !es_guion(l->last_char->c)) {
        l = l->next;
        continue;
      }
      if (l->first_char != l->last_char) {
        fz_stext_char* antes = l->first_char;
        while (antes->next != l->last_char) antes = antes->next;
        fz_drop_font(c, l->last_char->font);
        antes->next = nullptr;
        l->last_char = antes;
      }
      fz_stext_line* siguiente = l->next;
      if (siguiente->first_char != nullptr) {
        l->last_char->next = siguiente->first_char;
        l->last_char = siguiente->last_char;
      }
      l->bbox = fz_union_rect(l->bbox, siguiente->bbox);
      l->next = siguiente->next;
      if (l->next != nullptr) {
        l->next->prev = l;
      } else {
        b->u.t.last_line = l;
      }
    }
  }
}

// The hits of `aguja` on the page, at most `maximo`.
int buscar_en(fz_page* pagina, const std::string& aguja, int* marcas, fz_quad* quads, int maximo) {
  const fz_stext_options opciones{};
  const mupdf::TextoEstructurado texto(
      mupdf::llamar([&](fz_context* c) { return fz_new_stext_page_from_page(c, pagina, &opciones); }));
  mupdf::llamar([&](fz_context* c) { unir_guiones(c, texto.get()); });
  return mupdf::llamar([&](fz_context* c) {
    return fz_search_stext_page(c, texto.get(), aguja.c_str(), marcas, quads, maximo);
  });
}

}  // namespace

Res<Doc::Busqueda> Doc::empezar_busqueda(std::string_view texto) {
  auto n = paginas();
  if (!n) return fallo(n.error());
  Busqueda b;
  b.aguja = texto::recortar(texto::reparar_utf8(texto));
  b.turno = ++busquedas_;
  b.paginas = b.aguja.empty() ? 0 : *n;
  b.queda = limites::kCajasDeBusqueda;
  return b;
}

Res<void> Doc::seguir_busqueda(Busqueda& b, std::chrono::steady_clock::time_point hasta) {
  if (b.turno != busquedas_) return fallo(EngineError::Tipo::Cancelado);
  std::vector<fz_quad> quads(static_cast<std::size_t>(b.queda));
  std::vector<int> marcas(static_cast<std::size_t>(b.queda));
  try {
    do {
      const std::uint32_t i = b.siguiente++;
      const mupdf::Pagina pagina = this->pagina(i);
      const int n = buscar_en(pagina.get(), b.aguja, marcas.data(), quads.data(), b.queda);
      if (n <= 0) continue;
      types::SearchHit hit{i, {}};
      hit.rects.reserve(static_cast<std::size_t>(n));
      for (int k = 0; k < n; ++k) hit.rects.push_back(rectangulo(quads[static_cast<std::size_t>(k)]));
      b.queda = std::max(0, b.queda - n);
      b.hits.push_back(std::move(hit));
    } while (!b.terminada() && std::chrono::steady_clock::now() < hasta);
  } catch (const mupdf::Fallo& f) {
    return fallo(mupdf::error_de(f));
  }
  return {};
}

}  // namespace qel_pdf_core::doc

namespace qel_pdf_core::engine {

// A long search goes in steps, each a job of its own, so that the requests
// sent meanwhile (a page image, another document's search) are served
// between them; closing the document or starting another search on it ends
// this one at its next step, and so does the deadline of its first step.
Res<std::vector<types::SearchHit>> Engine::search(types::DocId id, std::string texto) const {
  const trabajo::Peticion peticion;
  auto b = en_documento(id, [texto = std::move(texto)](doc::Doc& d) { return d.empezar_busqueda(texto); });
  while (b && !b->terminada()) {
    b = en_documento(id, [b = std::move(*b)](doc::Doc& d) mutable -> Res<doc::Doc::Busqueda> {
      const auto hasta = std::chrono::steady_clock::now() + limites::kPasoDelMotor;
      if (auto r = d.seguir_busqueda(b, hasta); !r) return fallo(r.error());
      return std::move(b);
    });
  }
  if (!b) return fallo(b.error());
  return std::move(b->hits);
}

}  // namespace qel_pdf_core::engine
