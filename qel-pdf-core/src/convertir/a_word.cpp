// A document to a Word file, page by page into one body, written at the end.
#include "convertir/docx.hpp"
#include "copia.hpp"
#include "doc.hpp"
#include "qel_pdf_core/componer.hpp"
#include "qel_pdf_core/convertir.hpp"
#include "qel_pdf_core/texto.hpp"
#include "trabajo.hpp"

namespace qel_pdf_core::convertir {

namespace {

// The "Title" of the document's information, trimmed; empty when there is none.
std::string titulo(const Copia& copia) {
  const auto leido = doc::titulo(copia.fz());
  return leido ? std::string(texto::recortar(*leido)) : std::string();
}

// Each page is a unit of work of its own (trabajo.hpp).
Res<void> agregar(docx::Documento& documento, const Copia& copia, std::uint32_t i) {
  const trabajo::Turno turno;
  mupdf::Pagina pagina;
  try {
    pagina = copia.pagina(i);
  } catch (const mupdf::Fallo& f) {
    return fallo(mupdf::error_de(f));
  }
  if (auto r = documento.agregar_pagina(pagina.get()); !r) return fallo(trabajo::o_agotado(r.error()));
  return {};
}

}  // namespace

Res<void> a_word(const types::Fuente& fuente, const std::string& destino, const Progreso& progreso) {
  auto abierta = abrir_para_exportar(fuente, progreso);
  if (!abierta) return fallo(abierta.error());
  const std::uint32_t n = abierta->paginas;
  docx::Documento documento(titulo(abierta->copia));
  for (std::uint32_t i = 0; i < n; ++i) {
    if (auto r = agregar(documento, abierta->copia, i); !r) return r;
    if (!progreso(i + 1, n)) return fallo(EngineError::Tipo::Cancelado);
  }
  return componer::escribir_atomico_con(destino,
                                        [&](componer::Salida& salida) { return documento.escribir(salida); });
}

}  // namespace qel_pdf_core::convertir
