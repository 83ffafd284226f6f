/*
 * Implements the test signer: it loads a PEM private key and takes the algorithm from the
 * certificate unless one is given. It signs digests with OpenSSL and records each digest it was
 * asked to sign.
 */
#include "firmante_prueba.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <stdexcept>

#include "comun.hpp"
#include "par.hpp"

namespace pruebas::firma {

namespace {

// Returns an owned key that the caller frees with EVP_PKEY_free. A missing file or an unreadable
// PEM throws, since a constructor cannot return a Res.
EVP_PKEY* clave_de(const std::filesystem::path& ruta) {
  FILE* f = std::fopen(ruta.c_str(), "r");
  if (f == nullptr) throw std::runtime_error("no hay clave en " + ruta.string());
  EVP_PKEY* clave = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  if (clave == nullptr) throw std::runtime_error("clave ilegible en " + ruta.string());
  return clave;
}

// Throws with the library's message when the certificate's algorithm is not supported, for the
// same reason.
AlgoritmoClave algoritmo_de_prueba(Vista certificado) {
  auto algoritmo = qel_pdf_firma::firmante::algoritmo_de(certificado);
  if (!algoritmo)
    throw std::runtime_error("certificado de prueba sin algoritmo: " + algoritmo.error().mensaje());
  return *algoritmo;
}

}  // namespace

FirmantePrueba::FirmantePrueba(std::string_view nombre)
    : FirmantePrueba(Par::el().der(nombre), {Par::el().der("intermedia"), Par::el().der("raiz")},
                     Par::el().pki(std::string(nombre) + ".key")) {}

FirmantePrueba::FirmantePrueba(Bytes certificado, std::vector<Bytes> cadena,
                               const std::filesystem::path& clave)
    : FirmantePrueba(certificado, std::move(cadena), clave, algoritmo_de_prueba(certificado)) {}

FirmantePrueba::FirmantePrueba(Bytes certificado, std::vector<Bytes> cadena,
                               const std::filesystem::path& clave, AlgoritmoClave algoritmo)
    : certificado_(std::move(certificado)),
      cadena_(std::move(cadena)),
      algoritmo_(algoritmo),
      clave_(clave_de(clave), EVP_PKEY_free) {}

Res<Bytes> FirmantePrueba::firmar_resumen(Vista resumen) {
  // Recorded before signing, so a failed attempt still appears in pedidos().
  pedidos_.emplace_back(resumen.begin(), resumen.end());
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(clave_.get(), nullptr);
  bool bien = ctx != nullptr && EVP_PKEY_sign_init(ctx) == 1;
  // For RSA, PKCS#1 v1.5 padding with SHA-256 set makes OpenSSL wrap the digest in its DigestInfo
  // before signing. EC keys sign the digest as it is.
  if (bien && algoritmo_ == AlgoritmoClave::Rsa) {
    bien = EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
           EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256()) == 1;
  }
  std::size_t largo = 0;
  // The first call only asks for the maximum size. Each step runs only if every earlier one
  // succeeded, so a null context is never passed to a sign call.
  bien = bien && EVP_PKEY_sign(ctx, nullptr, &largo, resumen.data(), resumen.size()) == 1;
  Bytes firma(largo);
  bien = bien && EVP_PKEY_sign(ctx, firma.data(), &largo, resumen.data(), resumen.size()) == 1;
  EVP_PKEY_CTX_free(ctx);
  if (!bien)
    return qel_pdf_firma::fallo(qel_pdf_firma::ErrorFirma::dispositivo("la clave de prueba no firmó"));
  // An ECDSA DER signature can be shorter than the maximum, so the buffer is cut to the length the
  // second call wrote.
  firma.resize(largo);
  return firma;
}

}  // namespace pruebas::firma
