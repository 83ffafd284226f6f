// Page dictionaries written directly inside a /Kids array rather than as
// numbered objects. The format asks for references there, yet such files are
// made and other readers show them (MuPDF's own viewer among them). Every
// path here that finds a page again does it by its object number (the page
// map, the pages a composition takes, the signature widgets of a page), and a
// direct page has none: its number reads as 0 and loading "0 0 R" fails. So
// each document opened from the bytes is given the same numbered pages
// before its pages are looked at: every direct dictionary in a /Kids array
// becomes a new object of the document in memory, and the array names it.
// The file read is not touched; a full rewrite carries numbered pages.
//
// The walk is the same for the same bytes and numbers new objects from the
// end of the table in the order the tree lists them, so copies opened from
// one document's bytes (on other threads, with its page map lent) agree on
// the numbers.
#pragma once

#include <vector>

#include "mupdf.hpp"
#include "qel_pdf_core/error.hpp"

namespace qel_pdf_core::paginas_directas {

// The objects a conversion numbered and the tree nodes whose /Kids it
// changed, held while the document lives. MuPDF lets go of any parsed object
// nothing else holds when asked to free memory (pdf_clear_xref) and would
// then read the file's own, direct, version again.
class Numeradas {
 public:
  void retener(mupdf::Obj o) { retenidos_.push_back(std::move(o)); }
  bool vacia() const { return retenidos_.empty(); }

 private:
  std::vector<mupdf::Obj> retenidos_;
};

// Numbers every direct dictionary of the page tree's /Kids arrays, nodes and
// pages alike, as described above. Nodes nested deeper than
// `limites::kProfundidadDeArboles` are not looked into (the document was
// refused at open for that); a node reached twice is walked once. Corrupt
// when MuPDF cannot make the objects; what was numbered before that is held
// in `numeradas` all the same. Numbering again finds nothing more to number.
Res<void> numerar(pdf_document* documento, Numeradas& numeradas);

}  // namespace qel_pdf_core::paginas_directas
