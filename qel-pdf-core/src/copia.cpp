#include "copia.hpp"

#include <algorithm>

#include "doc.hpp"

namespace qel_pdf_core::convertir {

namespace {

constexpr std::int32_t kPermisoCopiar = 0x10;

Res<void> autenticar(Copia& copia, const std::optional<std::string>& contrasena) {
  try {
    const bool necesita =
        mupdf::llamar([&](fz_context* c) { return pdf_needs_password(c, copia.pdf()); }) != 0;
    if (!necesita) return {};
    if (!contrasena) return fallo(EngineError::Tipo::Locked);
    const int aceptada = mupdf::llamar(
        [&](fz_context* c) { return pdf_authenticate_password(c, copia.pdf(), contrasena->c_str()); });
    if (aceptada == 0) return fallo(EngineError::Tipo::Locked);
    return {};
  } catch (const mupdf::Fallo& f) {
    return fallo(mupdf::internal(f));
  }
}

}  // namespace

Res<Copia> abrir(const types::Fuente& fuente) {
  if (!fuente.bytes) return fallo(EngineError::internal("documento sin datos"));
  Copia copia{fuente.bytes, {}};
  try {
    copia.documento = mupdf::abrir_pdf(*copia.bytes);
  } catch (const mupdf::Fallo& f) {
    return fallo(mupdf::corrupt(f));
  }
  if (auto r = autenticar(copia, fuente.contrasena); !r) return fallo(r.error());
  return copia;
}

Res<Copia> abrir_para_copiar(const types::Fuente& fuente) {
  auto copia = abrir(fuente);
  if (!copia) return copia;
  const auto p = doc::bits_p(copia->pdf());
  if (p && (*p & kPermisoCopiar) == 0) return fallo(EngineError::Tipo::Restringido);
  return copia;
}

Res<std::uint32_t> total_paginas(const Copia& copia) {
  try {
    const int n = mupdf::llamar([&](fz_context* c) { return fz_count_pages(c, copia.fz()); });
    return static_cast<std::uint32_t>(std::max(0, n));
  } catch (const mupdf::Fallo& f) {
    return fallo(mupdf::internal(f));
  }
}

}  // namespace qel_pdf_core::convertir
