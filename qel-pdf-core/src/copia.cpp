/*
 * Opens the private copy an export works on. `abrir` opens the stored bytes with the password,
 * restores pages a repair lost and numbers direct pages unless the source already did.
 * `abrir_para_copiar` adds the copy-permission check. `abrir_para_exportar` then counts pages,
 * makes the first progress report and builds the page map.
 */
#include "copia.hpp"

#include <algorithm>

#include "doc.hpp"
#include "reparado.hpp"

namespace qel_pdf_core::convertir {

namespace {

constexpr std::int32_t kPermisoCopiar = 0x10;

}  // namespace

Res<Copia> abrir(const types::Fuente& fuente) {
  if (!fuente.bytes) return fallo(EngineError::internal("documento sin datos"));
  Copia copia{fuente.bytes, {}, {}, {}};
  auto documento = mupdf::abrir_con_contrasena(*copia.bytes, fuente.contrasena);
  if (!documento) return fallo(documento.error());
  copia.documento = std::move(*documento);
  try {
    reparado::paginas_perdidas(copia.pdf());
  } catch (const mupdf::Fallo& f) {
    // A failure while restoring lost pages is reported as a corrupt document, not as the raw MuPDF
    // error.
    return fallo(mupdf::corrupt(f));
  }
  // As the open document numbered them, whose page map copies may borrow.
  // The walk parses every page object, which a copy that exports a few pages
  // would not do otherwise, so it is skipped where it finds nothing.
  if (!fuente.paginas_numeradas) {
    if (auto r = paginas_directas::numerar(copia.pdf(), copia.numeradas); !r) return fallo(r.error());
  }
  return copia;
}

Res<Copia> abrir_para_copiar(const types::Fuente& fuente) {
  auto copia = abrir(fuente);
  if (!copia) return copia;
  const auto p = doc::bits_p(copia->pdf());
  // A missing /P gives an empty result, so copying is refused only when /P exists and its 0x10 bit
  // is clear.
  if (p && (*p & kPermisoCopiar) == 0) return fallo(EngineError::Tipo::Restringido);
  return copia;
}

void Copia::mapear() {
  mapa = doc::MapaDePaginas::de(pdf());
  mupdf::o_bien(
      [&](fz_context* c) {
        // Drops the objects the map's walk parsed. A failure here is ignored, since the map is
        // already built.
        pdf_clear_xref(c, pdf());
        return true;
      },
      false);
}

Res<Paginada> abrir_para_exportar(const types::Fuente& fuente, const Progreso& progreso) {
  auto copia = abrir_para_copiar(fuente);
  if (!copia) return fallo(copia.error());
  auto contadas = total_paginas(*copia);
  if (!contadas) return fallo(contadas.error());
  if (*contadas == 0) return fallo(EngineError::Tipo::SinPaginas);
  if (!progreso(0, *contadas)) return fallo(EngineError::Tipo::Cancelado);
  Paginada paginada{std::move(*copia), *contadas};
  // The map is built after the copy moves into `paginada`, so it belongs to the copy that is
  // returned.
  paginada.copia.mapear();
  return paginada;
}

Res<std::uint32_t> total_paginas(const Copia& copia) {
  try {
    const int n = mupdf::llamar([&](fz_context* c) { return fz_count_pages(c, copia.fz()); });
    return static_cast<std::uint32_t>(std::max(0, n));
  } catch (const mupdf::Fallo& f) {
    return fallo(mupdf::error_de(f));
  }
}

}  // namespace qel_pdf_core::convertir
