// The revisions appended after a signature, read the way the parser that draws
// the page reads them. The file is opened privately three ways: whole, as the
// page shows it; up to the end of each signature's signed bytes, as the signer
// signed it; and rebuilt from every object body it holds, as a reader that
// repairs files would show it. What the whole file resolves differently from
// the signed revision is a change, judged by the role its object plays in the
// page's document (security store, signature, form field, annotation, page
// content) and counted in the revision whose cross-reference section gave it.
// Nothing here searches the file's text for keywords: objects are compared as
// parsed values (strings decrypted, streams decoded), so re-listing an
// unchanged body is no change and an unusual spelling of one changes nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mupdf.hpp"
#include "qel_pdf_core/types.hpp"

namespace qel_pdf_core::firma_digital {

class Revisiones {
 public:
  // `contrasena` is what unlocked the document, if anything did.
  Revisiones(types::Bytes bytes, std::optional<std::string> contrasena);
  ~Revisiones();
  Revisiones(const Revisiones&) = delete;
  Revisiones& operator=(const Revisiones&) = delete;

  struct Resultado {
    std::vector<types::RevisionPosterior> despues;
    bool legibles = true;
  };

  // The later revisions of the signature whose signed bytes end at `fin`.
  Resultado despues_de(std::uint64_t fin);

  // The document as the signature ending at `fin` signed it (the whole file
  // when it covers all of it); null when it cannot be opened. Once its
  // revisions are analysed it may hold appearances MuPDF made to draw its
  // widgets: read what its signatures declare from it, not its widgets.
  pdf_document* firmada(std::uint64_t fin);

  // The whole file as the page reads it, opened privately; null when it
  // cannot be opened.
  pdf_document* completo();

  // The revision the signature ending at `fin` signed reads object `num`
  // from a body whose /Contents string is written exactly over the bytes
  // [inicio, fin_hueco): the signature's own dictionary, as it was signed.
  bool escrita_en(std::uint64_t fin, int num, std::uint64_t inicio, std::uint64_t fin_hueco);

  struct Estado;

 private:
  std::unique_ptr<Estado> estado_;
};

}  // namespace qel_pdf_core::firma_digital
