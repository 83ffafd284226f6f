// Composing new PDF files from pages of open documents. The open documents are
// only read: the requested pages of each source, and what they reach, are
// copied into a new document, where whatever led to pages left behind is
// removed or rewritten; a source is read once for all the compositions made
// from it while it stays open. An encrypted source is instead reopened as a
// private copy from the bytes it was opened from and trimmed to the requested
// pages, which keeps its encryption. Everything here runs on the engine
// thread, inside one job.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "doc.hpp"
#include "estado.hpp"
#include "mupdf.hpp"
#include "qel_pdf_core/componer.hpp"
#include "qel_pdf_core/error.hpp"
#include "qel_pdf_core/types.hpp"
#include "verificar_escrito.hpp"

namespace qel_pdf_core::componer {

// Object numbers of a document.
using Numeros = std::unordered_set<int>;

// Named destinations by key: a name's text or a string's bytes (the name /Cap1
// and the string (Cap1) are one key). Either a table of one document's own, or
// a view of another document's table through a copy into this one, made the
// first time a key is asked for, so that a new document built from a few pages
// of a long one copies only the destinations those pages use.
class Destinos {
 public:
  using Tabla = std::unordered_map<std::string, mupdf::Obj>;
  using Copia = std::function<mupdf::Obj(pdf_obj*)>;

  Destinos() = default;
  explicit Destinos(Tabla tabla) : tabla_(std::move(tabla)) {}
  Destinos(const Destinos& origen, Copia copia) : origen_(&origen), copia_(std::move(copia)) {}

  // The destination of `clave`, borrowed, or nullptr.
  pdf_obj* buscar(const std::string& clave) const;

 private:
  mutable Tabla tabla_;
  const Destinos* origen_ = nullptr;
  Copia copia_;
};

// How a destination shows its page: the view's name (/XYZ, /Fit, /FitH...)
// and its operands as the source wrote them, each a number or null; as many
// as the view takes.
struct Vista {
  pdf_obj* tipo = PDF_NAME(XYZ);
  std::array<std::optional<float>, 4> operandos{};
};

// Where an outline entry leads inside its document: a page index and a view.
struct Destino {
  std::uint32_t pagina = 0;
  Vista vista;
};

// An outline entry: its title and where it leads, a page of its document
// (`destino`) or a place out of it (`enlace`: a web address or another
// file, as MuPDF writes it); neither when its target is gone.
struct EntradaIndice {
  std::string titulo;
  std::optional<std::string> enlace;
  std::optional<Destino> destino;
  std::vector<EntradaIndice> hijos;
};
using Indice = std::vector<EntradaIndice>;

// An outline laid flat, entries in outline order, for a source split into
// many parts: each part looks up the entries of its own pages.
struct IndicePlano {
  struct Nodo {
    const EntradaIndice* entrada;
    std::int32_t padre;  // -1 at the top
    std::int32_t fin;    // one past the last entry below it
  };
  std::vector<Nodo> nodos;
  std::unordered_map<std::uint32_t, std::vector<std::int32_t>> por_pagina;
  std::vector<std::int32_t> siempre;  // links out of the document, kept by every part

  IndicePlano() = default;
  // Points into `indice`, which must outlive it.
  explicit IndicePlano(const Indice& indice);

  // `renumerar` of the whole outline for a part holding the source pages
  // `paginas` (each once), whose new positions `nueva` gives; the work is
  // that of the part's entries and those above them.
  Indice renumerar(const std::vector<std::uint32_t>& paginas,
                   const std::function<std::optional<std::uint32_t>(std::uint32_t)>& nueva) const;
};

// The entries a page takes from its ancestors when it has none of its own,
// each with the value of the nearest ancestor that has it.
using Heredados = std::vector<std::pair<pdf_obj*, pdf_obj*>>;

// A page of the tree with the entries it inherits. A page written as a direct
// dictionary has no number; it gets one (as `agregada`) when it is requested.
struct Hoja {
  pdf_obj* pagina = nullptr;
  int numero = 0;
  Heredados heredados;
  mupdf::Obj agregada;
};

// The leaves of a page tree in order.
struct Arbol {
  std::vector<Hoja> hojas;
  Numeros intermedios;
  // The page objects of the open document's page map, sorted: the same
  // objects in the copy, each a leaf. Empty when the document has no map.
  std::vector<int> paginas;

  bool es_pagina(pdf_obj* nodo) const;
};

// The leaves of the catalog's page tree; `paginas` as in `Arbol`. Corrupt for
// a missing, cyclic or too deep tree.
Res<Arbol> leer_arbol(pdf_obj* catalogo, std::vector<int> paginas);

// Copies objects of one document into another, each object once, so that an
// object reached from several places stays one shared object.
class Injerto {
 public:
  explicit Injerto(pdf_document* nuevo) : nuevo_(nuevo) {}

  // Copying pages of a source's page tree: the pages of `propias` (by number)
  // are copied without their /Parent and with what they inherit; any other
  // object of `todas` (sorted) is a page that stays behind and every reference
  // to it becomes one to `sustituta`, so that nothing copied leads back into
  // the rest of the source.
  void con_paginas(const std::vector<int>& todas, std::unordered_map<int, const Heredados*> propias,
                   int sustituta);

  mupdf::Obj injertar(pdf_obj* objeto);

 private:
  mupdf::Obj copiar(pdf_obj* objeto);
  mupdf::Obj copiar_partes(pdf_obj* contenido);
  mupdf::Obj referencia(pdf_obj* objeto);
  int numero_nuevo();
  void completar(pdf_obj* origen, int numero);
  void completar_con(pdf_obj* origen, int numero, mupdf::Obj copia);

  pdf_document* nuevo_;
  std::unordered_map<int, int> mapa_;
  std::vector<std::pair<mupdf::Obj, int>> pendientes_;
  const std::vector<int>* todas_ = nullptr;
  std::unordered_map<int, const Heredados*> propias_;
  int sustituta_ = 0;
  int libre_ = 0, fin_ = 0;  // the numbers taken and not yet given
};

// One source document made ready for composition: a document (new, holding
// the requested pages copied from the source; or a private copy of an
// encrypted source) whose page tree holds exactly the requested pages in
// request order, one page object per request, and its outline renumbered to
// positions in that list. A merge prepares its sources in the merged document
// itself, and `copia` is then left empty.
struct Preparado {
  types::Bytes bytes;  // the copy reads from them
  mupdf::Documento copia;
  paginas_directas::Numeradas numeradas;  // numbered as the open document's
  std::vector<mupdf::Obj> paginas;
  Indice indice;
};

// Writes `paginas`, each turned by its rotation, to `destino`.
Res<void> componer(engine::Estado& estado, const std::vector<types::PaginaRef>& paginas,
                   const std::string& destino);
// The same as a new file that replaces nothing: at the first free name of
// `nombres` when it is written (`escribir_nuevo`); the path written.
Res<std::string> componer_nuevo(engine::Estado& estado, const std::vector<types::PaginaRef>& paginas,
                                const Nombres& nombres);

// The whole document serialised in memory through escribir/copia.hpp:
// objects no longer reachable are dropped, streams are written as stored,
// and the encryption is kept or removed; then read back against
// `comprobado`. `reserva` is the size expected (`esperado`), taken at once.
Res<std::vector<std::uint8_t>> escribir(pdf_document* documento, bool conservar_cifrado, std::size_t reserva,
                                        const verificar::Esperado& comprobado);

// The size expected of a composition that takes `pedidas` pages of
// `documento`: its share of the source's bytes, twice over, since objects that
// the source packs into compressed object streams are written one by one.
std::size_t esperado(doc::Doc& documento, std::size_t pedidas);

// Adds `delta` degrees to the page's own /Rotate, stored as 0, 90, 180 or 270.
Res<void> rotar(pdf_obj* pagina, std::int32_t delta);

// Prepares a copy of `documento`, opened through escribir/copia.hpp, for the
// pages `paginas` (indices, request order, repeats allowed). With
// `con_indice` the copy's outline is replaced by the renumbered one; without
// it the copy's own outline is left unused.
Res<Preparado> preparar(doc::Doc& documento, const std::vector<std::uint32_t>& paginas, bool con_indice);

// The first request position of each page index of a preparation.
using Primeras = std::unordered_map<std::uint32_t, std::uint32_t>;

// The work of `preparar` once the copy is open and its tree read: the copy
// keeps `pedidas` (indices into `arbol`, the tree under `catalogo`) and what
// still applies to them; `indice_de` gives the outline renumbered to the
// final pages.
Res<void> preparar_en(pdf_document* copia, pdf_obj* catalogo, Arbol& arbol,
                      const std::vector<std::uint32_t>& pedidas, const Destinos& destinos,
                      const std::function<Indice(const Primeras&)>& indice_de, Preparado& p);

// An unencrypted open document read once as the source of compositions: each
// composition copies the pages it asks for into a new document, which is then
// prepared as `preparar` prepares a copy of the whole source, so that a
// composition costs what its own pages cost. Nothing of the source changes.
struct Fuente {
  types::Bytes bytes;          // the document reads from them
  mupdf::Documento documento;  // the open document itself, held
  bool reparado = false;       // whether MuPDF had repaired it when it was read
  Arbol arbol;
  std::vector<int> paginas;  // the numbers of the page objects, sorted
  bool directas = false;     // some page is a direct dictionary
  Indice indice;
  IndicePlano plano;  // over `indice`
  Destinos destinos;
};

// The open document read as a source; null when it is encrypted, which only
// a copy of the whole file keeps.
Res<std::shared_ptr<const Fuente>> abrir_fuente(const doc::Doc& documento);

// The source of an open document, read on first use and kept while it stays
// open (read again if MuPDF has repaired the document since, which drops the
// objects it had parsed); null for an encrypted one.
Res<std::shared_ptr<const Fuente>> fuente_de(engine::Estado& estado, types::DocId id,
                                             const doc::Doc& documento);

// A new document holding the pages `paginas` of `fuente` (indices, request
// order, repeats allowed), prepared with its outline; written unencrypted.
Res<Preparado> preparar_de(const Fuente& fuente, const std::vector<std::uint32_t>& paginas);

// The pages `paginas` of `fuente` copied into `nuevo` and prepared there under
// `catalogo`, a stand-in catalog of a merge, which receives only the source's
// form; `p.copia` is left empty and the outline is only renumbered.
Res<void> preparar_en_nuevo(const Fuente& fuente, const std::vector<std::uint32_t>& paginas,
                            pdf_document* nuevo, pdf_obj* catalogo, Preparado& p);

// The bytes of a new unencrypted document holding the pages of several
// sources in request order. `fuentes` lists the distinct documents in order of
// first appearance, `por_fuente` each one's page indices in request order.
Res<std::vector<std::uint8_t>> juntar(
    engine::Estado& estado, const std::vector<types::PaginaRef>& paginas,
    const std::vector<types::DocId>& fuentes,
    const std::unordered_map<types::DocId, std::vector<std::uint32_t>>& por_fuente,
    const verificar::Esperado& comprobado);

// The page tree under `catalogo` made flat: its root lists `paginas`, each
// page's parent. A root that is itself a page cannot list pages, so a new
// root takes its place.
Res<void> aplanar_paginas(pdf_document* documento, pdf_obj* catalogo, const std::vector<mupdf::Obj>& paginas);

// A shallow copy of a dictionary: a new direct dictionary with the same keys,
// whose values are the same objects.
mupdf::Obj copia_superficial(pdf_obj* dict);

// ---------------------------------------------------------------------------
// Destinations, actions and outlines.

// The destination key of a name or string object.
Res<std::string> clave_de(pdf_obj* objeto);

// The catalog's named destinations: the /Names /Dests tree, then the older
// /Dests dictionary, whose entries win.
Res<Destinos> destinos_con_nombre(pdf_obj* catalogo);

// The explicit destination array `destino` leads to through names and
// dictionaries, or nullptr when it leads nowhere. Borrowed.
Res<pdf_obj*> resolver(pdf_obj* destino, const Destinos& destinos);

// Whether an explicit destination lands on one of `tomadas` (or names a page
// by number, as remote destinations do).
Res<bool> apunta_a(pdf_obj* arreglo, const Numeros& tomadas);

// Whether an action still has a target; a GoTo that does gets its /D made
// explicit. Only GoTo actions are judged.
Res<bool> accion_valida(pdf_obj* accion, const Destinos& destinos, const Numeros& tomadas);

// The outline with every page looked up in `nueva`: entries of pages that did
// not survive give way to their children.
Indice renumerar(const Indice& indice,
                 const std::function<std::optional<std::uint32_t>(std::uint32_t)>& nueva);

// The outline of a document whose pages are `arbol`'s leaves and whose named
// destinations are `destinos`. An unreadable outline, one too large or too
// deep (see `estructura::comprobar_indice`), or one in which an entry comes
// round again reads as empty. Entries nested deeper than
// `limites::kNivelesDeIndice` levels are left out.
Indice leer_indice(pdf_document* documento, const Arbol& arbol, const Destinos& destinos);

// Replaces the document's outline with `indice`, whose pages are indices into
// `paginas`; an empty one removes the outline.
Res<void> poner_indice(pdf_document* documento, const Indice& indice, const std::vector<mupdf::Obj>& paginas);

// ---------------------------------------------------------------------------
// Pruning what points at pages that went.

// Rewrites and drops the annotations of the final pages so that none leads to
// a page or annotation that is gone; every survivor's /P is its final page.
// The result is the numbers of the surviving indirect annotations.
Res<Numeros> podar_anotaciones(const std::vector<mupdf::Obj>& paginas, const Destinos& destinos,
                               const Numeros& tomadas);

// Trims the interactive form to the fields that keep a widget among `anotaciones`.
Res<void> podar_formulario(pdf_obj* catalogo, const Numeros& anotaciones);

}  // namespace qel_pdf_core::componer
