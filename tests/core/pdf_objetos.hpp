// Reading fixtures and PDF object syntax into MuPDF objects, for the tests of
// code that walks a document's dictionaries.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "comun.hpp"
#include "mupdf.hpp"

namespace pruebas {

// A fixture opened as a MuPDF PDF document.
class DocumentoPdf {
 public:
  explicit DocumentoPdf(const std::string& nombre)
      : bytes_(leer(fixture(nombre))), doc_(qel_pdf_core::mupdf::abrir_pdf(bytes_)) {}
  pdf_document* get() const { return doc_.get(); }
  pdf_obj* pagina(int i) const {
    return qel_pdf_core::mupdf::llamar([&](fz_context* c) { return pdf_lookup_page_obj(c, doc_.get(), i); });
  }
  // A font of a page's own /Resources /Font, by resource name.
  pdf_obj* fuente(int pagina_, const char* recurso) const {
    return qel_pdf_core::mupdf::llamar([&](fz_context* c) {
      pdf_obj* recursos = pdf_dict_get(c, pagina(pagina_), PDF_NAME(Resources));
      return pdf_dict_gets(c, pdf_dict_get(c, recursos, PDF_NAME(Font)), recurso);
    });
  }

 private:
  std::vector<std::uint8_t> bytes_;
  qel_pdf_core::mupdf::Documento doc_;
};

// A direct object written in PDF syntax, e.g. "[1 [500 600] 10 20 300]".
inline qel_pdf_core::mupdf::Obj objeto(std::string_view texto) {
  using namespace qel_pdf_core;
  mupdf::Stream flujo(mupdf::llamar([&](fz_context* c) {
    return fz_open_memory(c, reinterpret_cast<const unsigned char*>(texto.data()), texto.size());
  }));
  return mupdf::Obj(mupdf::llamar([&](fz_context* c) {
    pdf_lexbuf lex;
    pdf_lexbuf_init(c, &lex, PDF_LEXBUF_SMALL);
    pdf_obj* o = nullptr;
    fz_try(c) { o = pdf_parse_stm_obj(c, nullptr, flujo.get(), &lex); }
    fz_always(c) { pdf_lexbuf_fin(c, &lex); }
    fz_catch(c) { fz_rethrow(c); }
    return o;
  }));
}

}  // namespace pruebas
