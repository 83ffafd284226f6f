// Printing: the checks a print system makes before it takes a document, and
// the PDF it is given. The open document is not used: the bytes read at open
// are opened again with the password the caller holds, so that what is checked
// is exactly what will be printed.
#include <algorithm>
#include <filesystem>

#include "doc.hpp"
#include "guardado.hpp"
#include "peticiones.hpp"

namespace qel_pdf_core::engine {

namespace {

using types::NoImprimible;
using types::ParaImprimir;
using Comprobado = std::expected<ParaImprimir, NoImprimible>;

types::Bytes escrito(pdf_document* documento, const pdf_write_options& opciones) {
  return std::make_shared<const std::vector<std::uint8_t>>(guardado::escribir(documento, opciones));
}

// A copy without encryption: the print system gets no password, and the
// permission to print was checked before.
types::Bytes descifrado(pdf_document* documento) {
  pdf_write_options opciones = pdf_default_write_options;
  opciones.do_encrypt = PDF_ENCRYPT_NONE;
  return escrito(documento, opciones);
}

Res<types::Bytes> elegidas(const types::Bytes& pdf, const std::vector<std::uint32_t>& paginas) {
  try {
    mupdf::Documento documento = mupdf::abrir_pdf(*pdf);
    const int total = mupdf::llamar([&](fz_context* c) { return pdf_count_pages(c, documento.get()); });
    std::vector<bool> queda(static_cast<std::size_t>(std::max(total, 0)), false);
    for (std::uint32_t p : paginas)
      if (p < queda.size()) queda[p] = true;
    for (int i = total - 1; i >= 0; --i) {
      if (!queda[static_cast<std::size_t>(i)])
        mupdf::llamar([&](fz_context* c) { pdf_delete_page(c, documento.get(), i); });
    }
    // The pages taken out leave their objects behind unless collected.
    pdf_write_options opciones = pdf_default_write_options;
    opciones.do_garbage = 1;
    return escrito(documento.get(), opciones);
  } catch (const mupdf::Fallo& f) {
    return fallo(mupdf::corrupt(f));
  }
}

Comprobado no_imprimible(NoImprimible motivo) { return std::unexpected(motivo); }

Res<Comprobado> comprobar(const types::Bytes& bytes, const std::optional<std::string>& contrasena,
                          std::string nombre) {
  mupdf::Documento documento;
  int paginas = 0;
  try {
    documento = mupdf::abrir_pdf(*bytes);
    paginas = mupdf::llamar([&](fz_context* c) { return pdf_count_pages(c, documento.get()); });
  } catch (const mupdf::Fallo&) {
    return no_imprimible(NoImprimible::Ilegible);
  }
  try {
    auto autenticar = [&](const char* clave) {
      return mupdf::llamar(
          [&](fz_context* c) { return pdf_authenticate_password(c, documento.get(), clave); });
    };
    int acceso = contrasena ? autenticar(contrasena->c_str()) : 0;
    if (acceso == 0) {
      if (mupdf::llamar([&](fz_context* c) { return pdf_needs_password(c, documento.get()); }))
        return no_imprimible(NoImprimible::Contrasena);
      // The empty password opens it; trying it again also undoes what a
      // wrong one left in the decryption state.
      acceso = autenticar("");
    }
    // The owner's password lifts the document's restrictions.
    constexpr int kDueno = 4;
    if ((acceso & kDueno) == 0 && !mupdf::llamar([&](fz_context* c) {
          return pdf_has_permission(c, documento.get(), FZ_PERMISSION_PRINT);
        }))
      return no_imprimible(NoImprimible::Restringido);
    const auto n = static_cast<std::uint32_t>(std::max(paginas, 0));
    if (documento->crypt == nullptr) return ParaImprimir{bytes, false, std::move(nombre), n};
    return ParaImprimir{descifrado(documento.get()), true, std::move(nombre), n};
  } catch (const mupdf::Fallo& f) {
    return fallo(mupdf::error_de(f));
  }
}

}  // namespace

Res<types::Bytes> Engine::solo_paginas(types::Bytes pdf, std::vector<std::uint32_t> paginas) const {
  return ejecutar<types::Bytes>(
      [pdf = std::move(pdf), paginas = std::move(paginas)](Estado&) { return elegidas(pdf, paginas); });
}

Res<std::expected<ParaImprimir, NoImprimible>> Engine::para_imprimir(
    types::DocId id, std::optional<std::string> contrasena) const {
  return en_documento(id, [contrasena = std::move(contrasena)](doc::Doc& d) {
    return comprobar(d.bytes(), contrasena, std::filesystem::path(d.ruta()).filename().string());
  });
}

}  // namespace qel_pdf_core::engine
