// The closed list of changes a revision written after a signature may make,
// judged object by object by the role each changed object plays in the
// document the page shows (firma/papeles.hpp): validation data, a new
// signature or time stamp and its widget, a signed field, filled form fields,
// annotations, and the bookkeeping signers write beside them. Whatever the
// list does not explain is another change. What the pages draw is compared
// afterwards, apart (firma/revisiones.hpp).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <span>

#include "firma/papeles.hpp"
#include "firma/valores.hpp"
#include "mupdf.hpp"
#include "qel_pdf_core/types.hpp"

namespace qel_pdf_core::firma_digital::permitidos {

// How object `num` of the file as it stands differs from the signed revision.
struct Cambio {
  bool nuevo = false;     // the signed revision has no such object
  bool ilegible = false;  // one of the two could not be read
  // Another reader reads its entry or body otherwise (lecturas.hpp), or
  // its stream's data through other filters.
  bool otra_lectura = false;
  bool datos = false;  // a stream whose data changed, or that became or stopped being one
  int seccion = -1;    // the final reading's section that defines it
};

// What one later revision changed, as it is judged.
struct Acumulado {
  types::RevisionPosterior r;
  // The form's /SigFlags, a /DA where it had none or fonts added to its
  // /DR, which go with a signature or a fill.
  bool acompana = false;
  // What signers update in every revision they write: the dates, producer
  // or instance of the document information or the metadata stream, the
  // catalog's /Version raised or the catalog written under a new number.
  bool bitacora = false;
  // A page dictionary written directly in its page tree node, numbered:
  // a signer that finds pages by number does that before it adds to a page.
  // Allowed only where a signature is made (see `cerrar`).
  bool numera = false;
};

// Judges the changed objects of one signature's later revisions.
class Juez {
 public:
  // `de_objeto` gives the revision that wrote a changed object.
  Juez(pdf_document* f, pdf_document* s, const std::map<int, Cambio>& cambios, const papeles::Papeles& p,
       bool dss_bien, std::function<Acumulado&(int)> de_objeto, valores::Presupuesto& presupuesto);
  ~Juez();
  Juez(const Juez&) = delete;
  Juez& operator=(const Juez&) = delete;

  // The widgets and annotations whose drawing a change the list explained
  // may alter: a signature's, a filled field's, an annotation's.
  const std::set<int>& tapadas() const;

  // The widgets of the signatures and time stamps made later, which are
  // among `tapadas`.
  const std::set<int>& firmas() const;

  // The resource dictionaries whose changed names nothing drawn names: the
  // change alters no page.
  const std::set<int>& libres() const;

  // An object that is new and that only changed objects refer to is part of
  // their change, which is judged where they are.
  bool llevado(int num, const papeles::Papel& papel) const;

  // A store object such a change carries is validation data in its revision.
  void llevado_en_su_revision(const papeles::Papel& papel, Acumulado& a) const;

  // The document information as the trailers name it, compared whole.
  void informacion(Acumulado& a) const;

  // Every role of changed object `num` must explain its change.
  void juzgar(int num, const papeles::Papel& papel, Acumulado& a);

 private:
  class Reglas;
  std::unique_ptr<Reglas> reglas_;
};

bool firma_o_formulario(const types::RevisionPosterior& r);

// The revision's companions and bookkeeping judged by what it holds besides;
// `con_firmas`: some revision signs or fills the form.
void cerrar(Acumulado& a, bool con_firmas);

// The revision changes nothing.
bool vacia(const types::RevisionPosterior& r);

// Object `num` of `d` is null or absent.
bool es_nulo(pdf_document* d, int num);

// Only PDF whitespace, NUL included, as MuPDF's lexer takes it.
bool solo_blancos(std::span<const std::uint8_t> d);

}  // namespace qel_pdf_core::firma_digital::permitidos
