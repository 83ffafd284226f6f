// A page of a document being edited, loaded for the MuPDF calls that want a
// pdf_page (annotations, redaction), with its transform from PDF user space
// to display space. MuPDF keeps one loaded page per index and its annotation
// list in memory: drop this before /Annots or /Contents is changed by hand and
// load a fresh one afterwards. Constructors throw `mupdf::Fallo`.
#pragma once

#include <cstdint>

#include "carga.hpp"
#include "mupdf.hpp"

namespace qel_pdf_core::editar {

class PaginaPdf {
 public:
  PaginaPdf(pdf_document* documento, std::uint32_t indice)
      : pagina_(&mupdf::llamar([&](fz_context* c) {
                   return pdf_load_page(c, documento, static_cast<int>(indice));
                 })->super) {
    carga::comprobar(pagina_.get());
    transformacion_ = mupdf::llamar([&](fz_context* c) {
      fz_matrix m;
      pdf_page_transform(c, pdf(), nullptr, &m);
      return m;
    });
  }

  pdf_page* pdf() const { return reinterpret_cast<pdf_page*>(pagina_.get()); }
  fz_page* fz() const { return pagina_.get(); }
  // PDF user space to display space, and back.
  const fz_matrix& transformacion() const { return transformacion_; }
  fz_matrix inversa() const { return fz_invert_matrix(transformacion_); }

 private:
  mupdf::Pagina pagina_;
  fz_matrix transformacion_{};
};

}  // namespace qel_pdf_core::editar
