// The one door for every copy of an open document that will be written:
// editing, hand signing, the prepared digital signature, composing and
// splitting, and the security store of a long-term signature all open their
// copy through `abrir` and save it through `guardar`.
//
// In: the bytes read at open, opened again with the password that unlocked
// them; what the trailer reaches read ahead when the copy will be rewritten
// whole, and nothing else, so that a damaged object nothing refers to leaves
// the file sound for an update and a large file pays for what it holds, and
// no more; a file MuPDF repaired made whole (reparado.hpp); its direct pages
// numbered as the open document numbered them (paginas_directas.hpp); and
// the copy must hold the pages the open document shows, or it is refused
// with what it lacks.
//
// Out: the copy written as an update after the bytes it was opened from, in
// the style of the file's last cross-reference section, or rewritten whole;
// then read back and checked (verificar_escrito.hpp) before anything takes a
// name: an update only through what it appended.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "mupdf.hpp"
#include "paginas_directas.hpp"
#include "qel_pdf_core/error.hpp"
#include "qel_pdf_core/types.hpp"
#include "verificar_escrito.hpp"

namespace qel_pdf_core::escribir {

struct Copia {
  Copia() = default;
  Copia(Copia&&) = default;
  // What the old document numbered, then the document, go before the bytes
  // it reads.
  Copia& operator=(Copia&& otra) noexcept {
    numeradas = {};
    documento.reset();
    bytes = std::move(otra.bytes);
    contrasena = std::move(otra.contrasena);
    documento = std::move(otra.documento);
    numeradas = std::move(otra.numeradas);
    return *this;
  }

  // Declared first so that the document, which reads them, goes last.
  types::Bytes bytes;
  std::optional<std::string> contrasena;
  mupdf::Documento documento;
  // Declared after the document, so that they are dropped first.
  paginas_directas::Numeradas numeradas;

  pdf_document* pdf() const { return documento.get(); }
};

// What a copy will be written as, which tells how much of it is read ahead.
enum class Para {
  // An update after its bytes: nothing is read ahead. A damaged object the
  // change meets makes MuPDF repair the copy, and the update is refused.
  Actualizar,
  // A whole file: every object the trailer reaches is read first, as the
  // writer will read them all; a repair then comes before any change.
  Reescribir,
  // An update when the copy carries a signed signature field or a
  // certification, whose bytes the writers keep; else a whole file.
  SegunFirmas,
};

// The copy of `fuente`'s bytes, unlocked with its password, as said above
// (its direct pages numbered unless the open document found none).
// `paginas`: the pages the open document shows, which the copy must hold
// (none for bytes no open document shows). Corrupt when the bytes cannot be
// opened or the copy lacks pages (naming what is missing); Locked when the
// password is missing or refused.
Res<Copia> abrir(const types::Fuente& fuente, std::optional<std::uint32_t> paginas, Para para);

// Gives each page at `indices` a page object that no other place of the page
// tree lists, before anything is added to it: a page object listed twice in
// /Kids would otherwise show a stamp on every occurrence. Every place after
// the first that lists the same object gets a `copia_de_pagina`; pages
// listed once are left as they are. A page at `indices` whose /Annots is an
// array object another page names too gets one of its own, with the same
// members, so that an annotation added or taken away stays on that page.
// `abiertas`: the page objects' numbers in page order as the open document's
// page map holds them, which tells without a walk of the tree that a page is
// listed once; empty without a map. MuPDF failures throw `mupdf::Fallo`.
void paginas_propias(pdf_document* documento, const std::set<std::uint32_t>& indices,
                     std::span<const int> abiertas);

// The annotations every page but the one at `indice` lists in its /Annots,
// by object number, found by a walk of the page tree. Throws `mupdf::Fallo`.
std::set<int> anotaciones_de_otras(pdf_document* documento, std::uint32_t indice);

// A new page object standing for `pagina` elsewhere in the tree: it shares
// its content and resources; form widgets stay with `pagina`, and its other
// annotations are copies of their own. Throws `mupdf::Fallo`.
mupdf::Obj copia_de_pagina(pdf_document* documento, pdf_obj* pagina);

enum class Modo {
  // An update after the bytes the copy was opened from, which keeps their
  // signatures valid.
  Actualizacion,
  // The whole file written again, without unused objects and without the
  // catalog's /Perms, whose certification a rewrite would make false.
  Entero,
};

// The update's bytes, changed before they are read back (where the prepared
// signature writes its /ByteRange).
using Retoque = std::function<Res<void>(std::vector<std::uint8_t>& anadido)>;

// How a copy is written: the mode, the caller's other writer options, the
// bytes a whole file is expected to take (taken at once, so that a large
// file is not copied over and over as it grows; none: those of the
// original), and a retouch.
struct Como {
  Modo modo = Modo::Entero;
  pdf_write_options opciones = pdf_default_write_options;
  std::size_t reserva = 0;
  Retoque retoque = {};
};

// `documento` written as `como` says, read back and checked against
// `esperado`. `original`: the bytes an update goes after (ignored for a
// whole file, which may be that of a document opened from none). An update
// is refused (Escritura, with words that say why) only for a file MuPDF had
// to repair; a file that mixes cross-reference tables and streams (a
// hybrid-reference file) takes one in the style of its last section. The
// result is the file as an original and what follows it; a whole file has an
// empty original.
Res<types::Incremental> guardar(pdf_document* documento, const types::Bytes& original, const Como& como,
                                const verificar::Esperado& esperado);

// `guardar` for a copy opened through `abrir`.
inline Res<types::Incremental> guardar(Copia& copia, const Como& como, const verificar::Esperado& esperado) {
  return guardar(copia.pdf(), copia.bytes, como, esperado);
}

// The file put at `destino` atomically (componer::escribir_atomico).
Res<void> en_destino(const std::string& destino, const types::Incremental& archivo);

// Why an update is refused.
inline constexpr std::string_view kSinActualizacion =
    "su tabla de objetos solo se lee reconstruyéndola, y ni una actualización tras ella ni un guardado "
    "completo conservarían sus firmas";

}  // namespace qel_pdf_core::escribir
