// The bookmark tree of a document.
#include "doc.hpp"
#include "estructura.hpp"
#include "peticiones.hpp"
#include "qel_pdf_core/limites.hpp"
#include "qel_pdf_core/texto.hpp"

namespace qel_pdf_core::doc {

namespace {

// MuPDF fills in a location also for entries that lead nowhere in the
// document (a web address, no destination at all), where it reads as the
// first page; only an internal link gives an entry a page.
std::optional<std::uint32_t> pagina_de(fz_document* documento, const fz_outline* entrada) {
  if (entrada->uri == nullptr) return std::nullopt;
  const bool externo =
      mupdf::llamar([&](fz_context* c) { return fz_is_external_link(c, entrada->uri); }) != 0;
  if (externo) return std::nullopt;
  const fz_location lugar = entrada->page;
  if (lugar.chapter < 0 || lugar.page < 0) return std::nullopt;
  const int numero =
      mupdf::llamar([&](fz_context* c) { return fz_page_number_from_location(c, documento, lugar); });
  if (numero < 0) return std::nullopt;
  return static_cast<std::uint32_t>(numero);
}

std::vector<types::OutlineItem> convertir(fz_document* documento, const fz_outline* primera,
                                          std::size_t nivel) {
  std::vector<types::OutlineItem> salida;
  if (nivel == limites::kNivelesDeIndice) return salida;
  for (const fz_outline* e = primera; e != nullptr; e = e->next) {
    types::OutlineItem item;
    item.title = texto::sin_controles_bidi(texto::reparar_utf8(e->title != nullptr ? e->title : ""));
    item.page = pagina_de(documento, e);
    item.children = convertir(documento, e->down, nivel + 1);
    salida.push_back(std::move(item));
  }
  return salida;
}

}  // namespace

Res<std::vector<types::OutlineItem>> Doc::indice() {
  if (bloqueado_) return fallo(EngineError::Tipo::Locked);
  if (auto r = estructura::comprobar_indice(pdf()); !r) return fallo(r.error());
  try {
    mupdf::Outline raiz(mupdf::llamar([&](fz_context* c) { return fz_load_outline(c, fz()); }));
    return convertir(fz(), raiz.get(), 0);
  } catch (const mupdf::Fallo& f) {
    return fallo(mupdf::error_de(f));
  }
}

}  // namespace qel_pdf_core::doc

namespace qel_pdf_core::engine {

Res<std::vector<types::OutlineItem>> Engine::outline(types::DocId id) const {
  return en_documento(id, [](doc::Doc& d) { return d.indice(); });
}

}  // namespace qel_pdf_core::engine
