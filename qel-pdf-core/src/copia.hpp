// The private copy of a document that an export works on, opened from the
// bytes the engine read at open and the password that unlocked them.
#pragma once

#include <cstdint>

#include "doc.hpp"
#include "mupdf.hpp"
#include "qel_pdf_core/convertir.hpp"
#include "qel_pdf_core/error.hpp"
#include "qel_pdf_core/types.hpp"

namespace qel_pdf_core::convertir {

struct Copia {
  // Declared first so that the document, which reads them, goes first.
  types::Bytes bytes;
  mupdf::Documento documento;
  // Declared after the document, so that they are dropped first.
  paginas_directas::Numeradas numeradas;
  // Empty until `mapear`.
  doc::MapaDePaginas mapa;

  fz_document* fz() const { return &documento->super; }
  pdf_document* pdf() const { return documento.get(); }

  // Loads page `indice`, through the page map once there is one. Throws
  // mupdf::Fallo.
  mupdf::Pagina pagina(std::uint32_t indice) const { return doc::cargar_pagina(pdf(), mapa, indice); }
  // Builds the page map, so that walking every page takes time linear in
  // the pages rather than quadratic: without it MuPDF finds each page from
  // the root of the tree. The map costs one walk of the tree, whose parsed
  // objects are then let go; pages are parsed again when they are loaded.
  void mapear();
};

// Opens the bytes in the calling thread's context, the pages a repair lost
// and their direct pages numbered as the open document numbered them
// (reparado.hpp, paginas_directas.hpp).
// `Corrupt` when MuPDF cannot open them; `Locked` when a password is needed
// and none is stored or the stored one is refused.
Res<Copia> abrir(const types::Fuente& fuente);

// `abrir`, then the copy permission: without /P, or with its bit 0x10 (extract
// text and graphics) set, copying is allowed; otherwise `Restringido`.
Res<Copia> abrir_para_copiar(const types::Fuente& fuente);

// MuPDF's page count, a negative one read as 0.
Res<std::uint32_t> total_paginas(const Copia& copia);

// A copy for an export of every page, with its page count.
struct Paginada {
  Copia copia;
  std::uint32_t paginas = 0;
};

// `abrir_para_copiar`, then the page count (`SinPaginas` when there is none),
// the first report of progress (`Cancelado` when it is refused) and the page
// map.
Res<Paginada> abrir_para_exportar(const types::Fuente& fuente, const Progreso& progreso);

}  // namespace qel_pdf_core::convertir
