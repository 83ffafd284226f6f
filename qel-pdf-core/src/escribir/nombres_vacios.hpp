// Keys that are the empty name ("/ gs" names an ExtGState by it: legal PDF,
// written by some producers). MuPDF's writer puts no separator after such a
// key, so "<< / 6 0 R >>" comes out as "<</6 0 R>>", a key "6" and a broken
// value: every reader of the written file then loses the resource (a page's
// transparency, an image). Before a whole file is written, every such key is
// given a name of its own, the same everywhere, and every content stream
// that names a resource by the empty name (a page's, a form's, a tiling
// pattern's, a Type 3 glyph's) names it by the new one: the pairing of uses
// and resources, inherited or not, is kept as it was.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "mupdf.hpp"

namespace qel_pdf_core::escribir {

// Renames as said above; nothing when no dictionary of `documento` has an
// empty key. Throws `mupdf::Fallo`.
void sin_nombres_vacios(pdf_document* documento);

// An update writes only the objects the change touched, after signed bytes
// that stay as they are: the content that names a resource by the empty name
// cannot be renamed there, so the key stays empty and is written with white
// space after it. Made before the update is written: each empty key of an
// object the update writes is given a stand-in name found nowhere in the
// file. `devolver` gives the empty keys back once it is written (the copy is
// then read and drawn as before), and `separar` turns each stand-in in the
// bytes written into "/" and as many spaces: the empty name, then white
// space, with no offset moved. Throws `mupdf::Fallo`.
class VaciasSeparadas {
 public:
  VaciasSeparadas(pdf_document* documento, std::span<const std::uint8_t> original);
  VaciasSeparadas(const VaciasSeparadas&) = delete;
  VaciasSeparadas& operator=(const VaciasSeparadas&) = delete;
  // Gives the keys back if `devolver` was not reached, as far as it can.
  ~VaciasSeparadas();

  void devolver();
  void separar(std::vector<std::uint8_t>& anadido) const;

 private:
  struct Clave {
    mupdf::Obj dict, clave;
  };
  std::vector<Clave> cambiadas_;
  std::string nombre_;
};

}  // namespace qel_pdf_core::escribir
