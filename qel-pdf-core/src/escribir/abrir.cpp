// The way in: a copy opened, made whole and numbered as the open document.
#include <fmt/format.h>

#include "doc.hpp"
#include "escribir/copia.hpp"
#include "reparado.hpp"

namespace qel_pdf_core::escribir {

namespace {

// What a copy that lacks pages lacks: the catalog, its page tree, or pages.
Res<void> mismas_paginas(pdf_document* d, std::uint32_t paginas) {
  // Checks run in order: the trailer's /Root must be a dictionary, then its /Pages. An empty
  // string means both are present.
  const auto que_falta = [&]() -> std::string {
    pdf_obj* catalogo =
        mupdf::leer([&](fz_context* c) { return pdf_dict_get(c, pdf_trailer(c, d), PDF_NAME(Root)); });
    if (!mupdf::leer([&](fz_context* c) { return pdf_is_dict(c, catalogo); })) return "le falta el catálogo";
    if (!mupdf::leer(
            [&](fz_context* c) { return pdf_is_dict(c, pdf_dict_get(c, catalogo, PDF_NAME(Pages))); }))
      return "le falta el árbol de páginas";
    return "";
  }();
  if (!que_falta.empty()) return fallo(EngineError::corrupt(que_falta));
  // For example, 10 pages expected and 8 counted gives "leído entero le faltan 2 de sus 10
  // páginas".
  const std::uint32_t tiene = verificar::paginas(d);
  if (tiene == paginas) return {};
  if (tiene < paginas)
    return fallo(EngineError::corrupt(
        fmt::format("leído entero le faltan {} de sus {} páginas", paginas - tiene, paginas)));
  // A copy with more pages than the open document showed is refused as well.
  return fallo(
      EngineError::corrupt(fmt::format("leído entero tiene {} páginas y se abrió con {}", tiene, paginas)));
}

// Reescribir and Actualizar decide by themselves. SegunFirmas rewrites whole only when neither the
// second value of doc::campos_de_firma nor doc::docmdp reports anything.
bool se_reescribe(pdf_document* d, Para para) {
  if (para != Para::SegunFirmas) return para == Para::Reescribir;
  return !doc::campos_de_firma(d).second && !doc::docmdp(d);
}

}  // namespace

Res<Copia> abrir(const types::Fuente& fuente, std::optional<std::uint32_t> paginas, Para para) {
  if (!fuente.bytes) return fallo(EngineError::internal("documento sin datos"));
  Copia copia;
  copia.bytes = fuente.bytes;
  copia.contrasena = fuente.contrasena;
  auto documento = mupdf::abrir_con_contrasena(*fuente.bytes, fuente.contrasena);
  if (!documento) return fallo(documento.error());
  copia.documento = std::move(*documento);
  // A mupdf::Fallo thrown while completing, numbering or counting becomes the error it maps to,
  // not an exception.
  try {
    if (auto r = reparado::completar(copia.pdf(), se_reescribe(copia.pdf(), para)); !r)
      return fallo(r.error());
    // Numbering is skipped when the open document found no direct pages.
    if (!fuente.paginas_numeradas) {
      if (auto r = paginas_directas::numerar(copia.pdf(), copia.numeradas); !r) return fallo(r.error());
    }
    // Bytes that no open document shows come without a page count, and the page check is skipped.
    if (paginas) {
      if (auto r = mismas_paginas(copia.pdf(), *paginas); !r) return fallo(r.error());
    }
  } catch (const mupdf::Fallo& f) {
    return fallo(mupdf::error_de(f));
  }
  return copia;
}

}  // namespace qel_pdf_core::escribir
