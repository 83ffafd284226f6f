// The signer over a PKCS#12 file (.p12, .pfx): the file is opened with its
// password for every operation, its first private key that has a certificate
// with the same public key becomes the signer, and the key is wiped when the
// signer is destroyed. RSA keys sign with PKCS#1 v1.5; P-256 and P-384 keys
// with ECDSA and deterministic RFC 6979 nonces, so that the same digest always
// gives the same signature and no signature depends on the random generator.
#pragma once

#include <openssl/types.h>

#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "qel_pdf_firma/bytes.hpp"
#include "qel_pdf_firma/error.hpp"
#include "qel_pdf_firma/firmante.hpp"

namespace qel_pdf_firma::p12 {

class ArchivoP12 final : public firmante::Firmante {
 public:
  // The caller keeps the file's bytes and the password, and wipes them.
  static Res<std::unique_ptr<ArchivoP12>> abrir(Vista archivo, std::string_view contrasena);

  ~ArchivoP12() override;
  ArchivoP12(const ArchivoP12&) = delete;
  ArchivoP12& operator=(const ArchivoP12&) = delete;

  Vista certificado() const override { return certificado_; }
  std::span<const Bytes> cadena() const override { return cadena_; }
  firmante::AlgoritmoClave algoritmo() const override { return algoritmo_; }
  Res<Bytes> firmar_resumen(Vista resumen) override;

 private:
  ArchivoP12(EVP_PKEY* clave, Bytes certificado, std::vector<Bytes> cadena,
             firmante::AlgoritmoClave algoritmo)
      : clave_(clave),
        certificado_(std::move(certificado)),
        cadena_(std::move(cadena)),
        algoritmo_(algoritmo) {}

  EVP_PKEY* clave_;  // owned; freeing it clears the private components
  Bytes certificado_;
  std::vector<Bytes> cadena_;
  firmante::AlgoritmoClave algoritmo_;
};

}  // namespace qel_pdf_firma::p12
