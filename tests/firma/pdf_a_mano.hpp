// PDF files and incremental updates written byte by byte, for the attacks on
// verification: each update spells its objects and cross-reference sections
// as the test asks (tables or streams, objects loose or in an object stream,
// unusual but legal whitespace, keywords glued together), and a signature
// can be made inside any revision written here.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "comun.hpp"
#include "qel_pdf_firma/bytes.hpp"
#include "qel_pdf_firma/firmante.hpp"

namespace pruebas::firma {

using qel_pdf_firma::Bytes;

// A stream object's body: its dictionary (with `extra` entries) and data.
std::string flujo(std::string_view datos, std::string_view extra = "");

// A file of one revision holding objects 1, 2, ... with these bodies, a
// classic cross-reference table and /Root 1 0 R; /Size is at least `tamano`,
// so that numbers below it stay free for objects a test adds later.
Bytes pdf_de(const std::vector<std::string>& cuerpos, std::uint32_t tamano = 0);

struct Objeto {
  std::uint32_t num;
  std::string cuerpo;
};

// How an update is spelt.
struct Escritura {
  std::string entre = " ";           // between the generation and "obj"
  std::string tras = "\n";           // after "endobj" (empty: the next keyword is glued to it)
  bool flujo_xref = false;           // a cross-reference stream instead of a table
  bool en_flujo_de_objetos = false;  // the objects inside an object stream (with a stream)
  std::optional<std::uint32_t> raiz = std::nullopt;  // another /Root in the trailer
  // Entries pointing objects at bodies already in the file.
  std::vector<std::pair<std::uint32_t, std::size_t>> otras = {};
  // Entries pointing objects into an object stream the test wrote itself:
  // number, the stream's number, index (with a cross-reference stream).
  std::vector<std::array<std::uint32_t, 3>> comprimidas = {};
  // More entries for the trailer (or the cross-reference stream's dictionary).
  std::string trailer = "";
  // A hybrid-reference section, as word processors write them: the objects
  // numbered here go into an object stream listed by a cross-reference
  // stream that the table's trailer names through /XRefStm; the others are
  // listed in the table.
  std::vector<std::uint32_t> hibrida = {};
};

// `pdf` with one more revision holding `objetos`, written as `e` says. /Prev
// is the file's last startxref; /Root, /Size and /Info are carried over.
Bytes anexar(Bytes pdf, const std::vector<Objeto>& objetos, const Escritura& e = {});

// The dictionary entries of a signature to be made by `firmar_marcas`: a
// /ByteRange and a /Contents slot of `reserva` bytes to fill.
std::string marcas_de_firma(std::size_t reserva = 12000);

// Fills the last slot `marcas_de_firma` left in `pdf`: the byte ranges around
// its /Contents, then a detached CMS by `firmante` over them, or, when
// `sello` is given, a time-stamp token of the loopback TSA (a document time
// stamp), made in `sello`'s folder.
Bytes firmar_marcas(Bytes pdf, qel_pdf_firma::firmante::Firmante& firmante);
Bytes sellar_marcas(Bytes pdf, const Carpeta& sello);
// The same with the CMS `cms` makes over the signed bytes, as another signer
// would.
Bytes firmar_marcas_con(Bytes pdf, const std::function<Bytes(const Bytes&)>& cms);

// The number of the last object in `pdf` whose body begins with `inicio`
// (as MuPDF and this file write them, "N 0 obj\n" then the body).
std::uint32_t numero_de(const Bytes& pdf, std::string_view inicio);

// The body of the last object `num` written in `pdf` (up to "endobj").
std::string cuerpo_de(const Bytes& pdf, std::uint32_t num);

}  // namespace pruebas::firma
