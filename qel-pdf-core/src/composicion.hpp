// Composing new PDF files from pages of open documents. The open documents are
// only read: every source is reopened as a private copy from the bytes it was
// opened from, trimmed to the requested pages, and either written as it is (one
// source) or merged into a new document (several). Everything here runs on the
// engine thread, inside one job.
#pragma once

#include <cstdint>
#include <functional>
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

namespace qel_pdf_core::componer {

// Object numbers of a document.
using Numeros = std::unordered_set<int>;

// Named destinations by key: a name's text or a string's bytes (the name /Cap1
// and the string (Cap1) are one key).
using Destinos = std::unordered_map<std::string, mupdf::Obj>;

// Where an outline entry leads inside its document: a page index and MuPDF's
// view, whose coordinates are in MuPDF's top-left page space.
struct Destino {
  std::uint32_t pagina = 0;
  fz_link_dest vista{};
};

// An outline entry as MuPDF reports it.
struct EntradaIndice {
  std::string titulo;
  std::optional<std::string> enlace;
  std::optional<Destino> destino;
  std::vector<EntradaIndice> hijos;
};
using Indice = std::vector<EntradaIndice>;

// One source document made ready for composition: a private copy whose page
// tree holds exactly the requested pages in request order, one page object per
// request, and its outline renumbered to positions in that list.
struct Preparado {
  types::Bytes bytes;  // the copy reads from them
  mupdf::Documento copia;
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

// The whole document serialised in memory: objects no longer reachable are
// dropped, streams are written as stored, and the encryption is kept or removed.
Res<std::vector<std::uint8_t>> escribir(pdf_document* documento, bool conservar_cifrado);

// Adds `delta` degrees to the page's own /Rotate, stored as 0, 90, 180 or 270.
Res<void> rotar(pdf_obj* pagina, std::int32_t delta);

// Prepares `documento` for the pages `paginas` (indices, request order, repeats
// allowed). With `con_indice` the copy's outline is replaced by the renumbered
// one; without it the copy's own outline is left unused.
Res<Preparado> preparar(const doc::Doc& documento, const std::vector<std::uint32_t>& paginas,
                        bool con_indice);

// The bytes of a new unencrypted document holding the pages of several
// sources in request order. `fuentes` lists the distinct documents in order of
// first appearance, `por_fuente` each one's page indices in request order.
Res<std::vector<std::uint8_t>> juntar(
    engine::Estado& estado, const std::vector<types::PaginaRef>& paginas,
    const std::vector<types::DocId>& fuentes,
    const std::unordered_map<types::DocId, std::vector<std::uint32_t>>& por_fuente);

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

// The outline of an open document; an unreadable one, or one whose trees are
// too deep to hand to MuPDF, reads as empty. Entries nested deeper than
// `limites::kNivelesDeIndice` levels are left out.
Indice leer_indice(pdf_document* documento);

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
