// A test that opens documents into its own engine state and applies edit
// batches to them, each into one output file checked by qpdf.
#pragma once

#include <gtest/gtest.h>

#include <stdexcept>

#include "comun.hpp"
#include "doc.hpp"
#include "editar/aplicar.hpp"
#include "estado.hpp"

namespace pruebas {

class ConEdicion : public ::testing::Test {
 protected:
  qel_pdf_core::types::DocId abrir_ruta(const fs::path& ruta) {
    auto d = qel_pdf_core::doc::Doc::abrir(ruta.string());
    if (!d) throw std::runtime_error(ruta.string() + ": " + d.error().mensaje());
    const auto id = estado.siguiente++;
    estado.docs.emplace(id, std::move(*d));
    return id;
  }

  qel_pdf_core::Res<qel_pdf_core::types::ResultadoEdicion> editar(qel_pdf_core::types::DocId id,
                                                                  const qel_pdf_core::types::Ediciones& e) {
    return qel_pdf_core::editar::aplicar::editar(estado, id, e, destino.string());
  }

  // The batch must succeed; the output passes qpdf --check.
  qel_pdf_core::types::ResultadoEdicion editar_bien(qel_pdf_core::types::DocId id,
                                                    const qel_pdf_core::types::Ediciones& e) {
    auto r = editar(id, e);
    if (!r) throw std::runtime_error(r.error().mensaje());
    const auto q = ejecutar("qpdf --check " + citar(destino.string()));
    EXPECT_EQ(q.estado, 0) << q.texto;
    return *r;
  }

  qel_pdf_core::engine::Estado estado;
  Carpeta tmp;
  fs::path destino = tmp / "salida.pdf";
};

}  // namespace pruebas
