// Objects of two readings of one file compared as parsed values, for the
// analysis of the revisions after a signature (firma/revisiones.hpp). A value
// of one document is compared with a value of another: indirect references
// are equal when they name the same object number and generation (each
// numbered object is compared on its own; poppler reads nothing through a
// reference of another generation), strings by their decrypted bytes, numbers
// by value and kind (an integer where a real was is the same number; a real
// where an integer was is not), dictionaries by their keys whatever their
// order (a null entry is an absent one), streams by their dictionaries and
// their data. The first value is always the newer one.
//
// Every function here lets `mupdf::Fallo` through when MuPDF cannot read
// something; the caller decides what an unreadable object means.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "mupdf.hpp"

namespace qel_pdf_core::firma_digital::valores {

// The cross-reference entry MuPDF resolves an object through: the newest
// section that defines it, as pdf_get_xref_entry finds it. `tipo` 0 when no
// section has it.
struct Entrada {
  char tipo = 0;         // 'n' at an offset, 'o' in an object stream, 'f' free
  std::int64_t ofs = 0;  // offset, or the object stream's number
  int gen = 0;           // generation, or the index in the object stream
  int seccion = -1;      // index of the section, 0 the newest
};

// Free or never defined: the object reads as null.
inline bool nula(const Entrada& e) { return e.tipo == 0 || e.tipo == 'f'; }

// The entries of every object number of `d`, read from its sections once,
// without loading anything, so that looking one up does not walk every
// section (a crafted file may hold thousands).
class Tabla {
 public:
  Tabla() = default;
  explicit Tabla(pdf_document* d);
  Entrada operator[](int num) const {
    return num > 0 && static_cast<std::size_t>(num) < entradas_.size()
               ? entradas_[static_cast<std::size_t>(num)]
               : Entrada{};
  }
  // One past the highest object number any section has.
  int largo() const { return static_cast<int>(entradas_.size()); }

 private:
  std::vector<Entrada> entradas_;
};

// The object, or null when its entry is.
mupdf::Obj cargar(pdf_document* d, int num);

// `a` in one document equals `b` in another, as described above, leaving out
// the top-level keys in `sin`.
bool iguales(pdf_obj* a, pdf_obj* b, std::span<const char* const> sin = {});

// The keys of two dictionaries (either may be null: no keys) whose values differ.
std::vector<std::string> claves_distintas(pdf_obj* a, pdf_obj* b);

// Decoded bytes that may still be compared; the comparison spends them.
struct Presupuesto {
  std::uint64_t bytes;
  bool agotado = false;  // some comparison ran out of it and could not finish
};

// How stream data compare: byte for byte, or leaving out whitespace at their
// ends. A reading rebuilt from object bodies ignores /Length and takes a
// stream up to its "endstream", end of line included.
enum class Datos { Exactos, SinBlancosFinales };

// The data of stream `na` of `a` equals that of stream `nb` of `b`: the same
// raw (decrypted) bytes under the same filters, or, failing that, the same
// decoded bytes. When the budget runs out they count as different and the
// budget is marked spent, so that the caller does not take that for a verdict.
bool mismos_datos(pdf_document* a, int na, pdf_document* b, int nb, Presupuesto& presupuesto,
                  Datos como = Datos::Exactos);

// The decoded data of stream `num`, within the budget; nothing past it.
std::optional<std::vector<std::uint8_t>> datos(pdf_document* d, int num, Presupuesto& presupuesto);

// Object `num` of `a` equals object `num` of `b`, streams included.
bool mismo_objeto(pdf_document* a, pdf_document* b, int num, Presupuesto& presupuesto,
                  Datos como = Datos::Exactos);

// Shorthand lookups, each one MuPDF call.
pdf_obj* obtener(pdf_obj* dict, const char* clave);
pdf_obj* resolver(pdf_obj* o);
bool es_dict(pdf_obj* o);
bool es_indirecto(pdf_obj* o);
int numero(pdf_obj* o);
bool nombre_es(pdf_obj* dict, const char* clave, const char* nombre);
// The elements of an array (none for anything else).
std::vector<pdf_obj*> elementos(pdf_obj* arreglo);

}  // namespace qel_pdf_core::firma_digital::valores
