// The role each numbered object plays in the document the page shows, found by
// walking every object reachable from the trailer the way a reader follows
// them: the catalog, the security store below /DSS, the form below /AcroForm
// (fields, signature values, widgets and their appearances), the page tree,
// its annotation lists and annotations, and everything else a page draws or
// the document carries (page content, resources, outlines, metadata). An
// object reached along several paths has every role of them; one reached
// along none is not shown by anyone. What a page or an appearance draws is
// drawn, whatever else it is: a form, a field or a page that a page's
// resources name is page content too. A page, a widget or an annotation
// that a destination, an action or the structure tree points at is pointed
// at, not drawn there: it keeps the role its own place gives it, and only
// what is reached through nothing else takes the role of what points at it.
// Each object also records which objects
// refer to it, so that an object that appears after signing can be told from
// one the signed revision already pointed at.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "mupdf.hpp"

namespace qel_pdf_core::firma_digital::papeles {

enum Rol : std::uint16_t {
  kCatalogo = 1 << 0,
  kDss = 1 << 1,
  kAcroForm = 1 << 2,
  kCampo = 1 << 3,  // a form field or a widget
  kArbol = 1 << 4,  // reached through /AcroForm /Fields: a field of the form, not a loose widget
  kValorFirma = 1 << 5,
  kApariencia = 1 << 6,  // below a widget's /AP
  kPaginas = 1 << 7,
  kListaAnotaciones = 1 << 8,
  kAnotacion = 1 << 9,  // an annotation that is not a widget, and what it holds
  kContenido = 1 << 10,
  kRecursosFormulario = 1 << 11,  // the form's /DR and /DA, which widget appearances draw with
  kInfo = 1 << 12,                // the trailer's /Info
  kMetadatos = 1 << 13,           // the catalog's /Metadata stream
};

struct Papel {
  std::uint16_t roles = 0;
  std::vector<int> padres;  // objects that refer to this one; 0 is the trailer
  std::vector<int> duenos;  // for kApariencia: the widgets whose appearance holds it
};

struct Papeles {
  std::unordered_map<int, Papel> objetos;
  // Some object could not be read, so what lies below it is not known.
  bool incierto = false;
  // The walk went past `limites::kVisitasDeRevisiones`.
  bool excedido = false;
  // Each object, place and owner the walk went through.
  std::unordered_set<std::uint64_t> visitas;
};

// `base`, when given: the roles another reading of the same file found.
// Where this walk reaches an object that `igual` says reads the same in
// both, at a place the other walk reached it, what lies below it is
// reached alike and is not walked again; a pointer to an object the other
// reading has as a page, a widget or an annotation keeps that role.
Papeles recorrer(pdf_document* d, const Papeles* base = nullptr, std::function<bool(int)> igual = {});

// `b`'s roles and references added to `a`'s: the roles of an object in two
// readings of one file (as signed, and as it stands now).
void unir(Papeles& a, const Papeles& b);

}  // namespace qel_pdf_core::firma_digital::papeles
