// A signer over a PEM private key of the test PKI: what the CMS writer and the
// signing sequence are tested with, beside the real PKCS#12, PKCS#11 and NSS
// signers.
#pragma once

#include <openssl/evp.h>

#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "qel_pdf_firma/firmante.hpp"

namespace pruebas::firma {

using qel_pdf_firma::Bytes;
using qel_pdf_firma::Res;
using qel_pdf_firma::Vista;
using qel_pdf_firma::firmante::AlgoritmoClave;

class FirmantePrueba final : public qel_pdf_firma::firmante::Firmante {
 public:
  // NAME.der and NAME.key of the test PKI, with the intermediate and the root as its chain.
  explicit FirmantePrueba(std::string_view nombre);
  FirmantePrueba(Bytes certificado, std::vector<Bytes> cadena, const std::filesystem::path& clave);
  // With the algorithm given, for a certificate that is not one.
  FirmantePrueba(Bytes certificado, std::vector<Bytes> cadena, const std::filesystem::path& clave,
                 AlgoritmoClave algoritmo);

  Vista certificado() const override { return certificado_; }
  std::span<const Bytes> cadena() const override { return cadena_; }
  AlgoritmoClave algoritmo() const override { return algoritmo_; }
  Res<Bytes> firmar_resumen(Vista resumen) override;

  // The digests it was asked to sign, in order.
  const std::vector<Bytes>& pedidos() const { return pedidos_; }

 private:
  Bytes certificado_;
  std::vector<Bytes> cadena_;
  AlgoritmoClave algoritmo_;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> clave_;
  std::vector<Bytes> pedidos_;
};

}  // namespace pruebas::firma
