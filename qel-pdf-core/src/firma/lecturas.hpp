// How the readers that draw the page read a body where MuPDF's parsed value
// alone does not tell: MuPDF rebuilds the whole cross-reference when an
// entry leads to no body or to a body of another number, and then may take
// other bodies for every object; poppler drops an object whose generation
// does not match its entry, or whose object-stream index holds another
// number, and of a key written twice in a dictionary takes the first (or,
// bisecting a sorted dictionary of 32 entries or more, either), where MuPDF
// keeps the last. A body written after signing that any of them reads
// otherwise than MuPDF's direct reading shows another page somewhere.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "firma/valores.hpp"
#include "mupdf.hpp"

namespace qel_pdf_core::firma_digital::lecturas {

// The body at `ofs` of the file starts "num gen obj" (after whitespace and
// comments), as both readers require.
bool cabecera_correcta(std::span<const std::uint8_t> archivo, std::int64_t ofs, int num, int gen);

// The object written from `desde` (after its "num gen obj", when it starts
// with one) holds a dictionary, at any depth, that names one key twice.
// Reading stops at the end of the object, at "stream" or "endobj", or at
// what does not parse.
bool claves_repetidas(std::span<const std::uint8_t> texto, std::size_t desde);

// Some name written in `datos` (a content stream) is one of `nombres`.
bool nombra(std::span<const std::uint8_t> datos, const std::set<std::string>& nombres);

// The object streams of one document, decoded once each.
class FlujosDeObjetos {
 public:
  FlujosDeObjetos(pdf_document* d, valores::Presupuesto& presupuesto) : d_(d), presupuesto_(presupuesto) {}

  // Whether entry `indice` of stream `contenedor` is object `num`, as poppler
  // reads it; and its body there holds no repeated key. Nothing when the
  // stream cannot be read.
  std::optional<bool> bien_listado(int contenedor, int indice, int num);

 private:
  struct Leido {
    std::vector<std::uint8_t> datos;
    std::vector<std::pair<int, std::size_t>> objetos;  // number and offset, from /First on
  };
  const Leido* leer(int contenedor);

  pdf_document* d_;
  valores::Presupuesto& presupuesto_;
  std::map<int, std::optional<Leido>> leidos_;
};

}  // namespace qel_pdf_core::firma_digital::lecturas
