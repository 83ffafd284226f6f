// A bench for judging whole signed documents: an engine, a folder, signing
// through the engine's signed revision as the application does (with a
// signer of the test PKI, a time stamp of the loopback TSA when asked), and
// verification as the page's command runs it, with the PKI's root trusted.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "comun.hpp"
#include "qel_pdf_core/engine.hpp"
#include "qel_pdf_firma/bytes.hpp"
#include "qel_pdf_firma/firmante.hpp"
#include "qel_pdf_firma/verificar.hpp"

namespace pruebas::firma {

// The revisions after a signature, as the panel counts them.
struct Despues {
  std::uint32_t firmas, validacion, otros;
  bool operator==(const Despues&) const = default;
};

void PrintTo(const Despues& d, std::ostream* os);

Despues despues(const qel_pdf_firma::verificar::EstadoFirma& e);

// What mutool and pdftoppm draw of the first page, at 40 dpi, what poppler
// prints of it (pdftocairo -pdf, drawn again by pdftoppm) and the text
// mutool copies from it: empty where a tool gave nothing.
struct Dibujos {
  qel_pdf_firma::Bytes mutool, poppler, impreso, texto;
  bool operator==(const Dibujos&) const = default;
};

class Banco : public testing::Test {
 protected:
  ~Banco() override;

  // The bytes opened in the engine (written to the folder first).
  qel_pdf_core::types::DocId abrir(const qel_pdf_firma::Bytes& pdf, const std::string& clave = "");
  // A signature in a new invisible field, or in the empty signature field
  // named `campo`, with `sellos` time stamps of the loopback TSA.
  qel_pdf_firma::Bytes firmar(const qel_pdf_firma::Bytes& pdf, qel_pdf_firma::firmante::Firmante& firmante,
                              int sellos = 0, const std::string& clave = "",
                              const std::optional<std::string>& campo = std::nullopt);
  std::vector<qel_pdf_firma::verificar::EstadoFirma> verificar(const qel_pdf_firma::Bytes& pdf,
                                                               const std::string& clave = "");
  // The file as the earliest of its signatures signed it.
  qel_pdf_firma::Bytes revision_firmada(const qel_pdf_firma::Bytes& pdf, const std::string& clave = "");
  Dibujos dibujar(const qel_pdf_firma::Bytes& pdf, const std::string& clave = "");
  // pdfsig -nocert on the bytes: its report.
  std::string pdfsig(const qel_pdf_firma::Bytes& pdf);

  // An NSS database holding the PKI's "firmante" key and chain under that
  // nickname, made as users make theirs; and pdfsig signing with it (BER
  // with indefinite lengths, adbe.pkcs7.detached, as NSS-based signers write).
  std::string base_nss();
  qel_pdf_firma::Bytes con_pdfsig(const qel_pdf_firma::Bytes& pdf, const std::string& base);

  Carpeta carpeta_;
  qel_pdf_core::engine::Engine motor_ = qel_pdf_core::engine::Engine::start();
  int archivos_ = 0;
};

}  // namespace pruebas::firma
