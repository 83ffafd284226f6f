// How the readers that draw the page read a body where MuPDF's parsed value
// alone does not tell: MuPDF rebuilds the whole cross-reference when an
// entry leads to no body or to a body of another number, and then may take
// other bodies for every object; poppler drops an object whose generation
// does not match its entry, or whose object-stream index holds another
// number, and of a key written twice in a dictionary takes the first (or,
// bisecting a sorted dictionary of 32 entries or more, either), where MuPDF
// keeps the last. A name is bytes: MuPDF keeps "#00" and a "#" without two
// hexadecimal digits as they are written, poppler decodes the first to a
// NUL that ends the name and skips the second. An object stream that lists
// one number twice gives MuPDF the first body and poppler the one its entry
// names. A body written after signing that any of them reads otherwise than
// MuPDF's direct reading shows another page somewhere, so these are read
// here from the bytes, token by token, never from MuPDF's parsed values
// (which have already merged repeated keys and decoded names).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "firma/valores.hpp"
#include "mupdf.hpp"

namespace qel_pdf_core::firma_digital::lecturas {

// The body at `ofs` of the file starts "num gen obj" (after whitespace and
// comments), as both readers require.
bool cabecera_correcta(std::span<const std::uint8_t> archivo, std::int64_t ofs, int num, int gen);

// The object written from `desde` (after its "num gen obj", when it starts
// with one) holds a dictionary, at any depth, that names one key twice, or a
// name that the readers decode otherwise. Reading stops at the end of the
// object, at "stream" or "endobj", or at what does not parse.
bool dudosa(std::span<const std::uint8_t> texto, std::size_t desde);

// The dictionary of the cross-reference section that starts at `inicio`
// (a table's trailer, or a cross-reference stream's own dictionary) is
// `dudosa`; also when no dictionary can be found there.
bool seccion_dudosa(std::span<const std::uint8_t> archivo, std::size_t inicio);

// The object whose body starts at `ofs` holds, as the value of a /Contents
// key, a hexadecimal string written exactly over the bytes [inicio, fin).
bool contenido_en(std::span<const std::uint8_t> archivo, std::size_t ofs, std::size_t inicio,
                  std::size_t fin);

// The object streams of one document, decoded once each.
class FlujosDeObjetos {
 public:
  FlujosDeObjetos(pdf_document* d, valores::Presupuesto& presupuesto) : d_(d), presupuesto_(presupuesto) {}

  // Whether entry `indice` of stream `contenedor` is object `num`, as poppler
  // reads it, the stream names that number only once, and its body there
  // is not `dudosa`. Nothing when the stream cannot be read.
  std::optional<bool> bien_listado(int contenedor, int indice, int num);

 private:
  struct Leido {
    std::vector<std::uint8_t> datos;
    std::vector<std::pair<int, std::size_t>> objetos;  // number and offset, from /First on
    std::map<int, int> veces;                          // how often the header names each number
  };
  const Leido* leer(int contenedor);

  pdf_document* d_;
  valores::Presupuesto& presupuesto_;
  std::map<int, std::optional<Leido>> leidos_;
};

}  // namespace qel_pdf_core::firma_digital::lecturas
