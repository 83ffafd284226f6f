// What every source of a signing key shares: the signer interface behind which
// a PKCS#12 file, a PKCS#11 token and an NSS identity look alike to the CMS
// writer, the key algorithm, the certificate summary the page shows, and the
// certificate functions the signers, the signing sequence and verification use.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "qel_pdf_firma/bytes.hpp"
#include "qel_pdf_firma/error.hpp"

namespace qel_pdf_firma::firmante {

enum class AlgoritmoClave : std::uint8_t {
  Rsa,        // any modulus size; PKCS#1 v1.5 signatures with SHA-256
  EcdsaP256,  // prime256v1, SHA-256
  EcdsaP384,  // secp384r1, SHA-256 as well
};

// A signer: opened, used and destroyed by one worker thread. The certificate,
// chain and algorithm are plain fields filled when it is opened.
class Firmante {
 public:
  virtual ~Firmante() = default;
  // The signer's certificate, DER.
  virtual Vista certificado() const = 0;
  // The issuer certificates from the signer's issuer upward, each DER; never
  // the signer's own certificate; may be empty.
  virtual std::span<const Bytes> cadena() const = 0;
  virtual AlgoritmoClave algoritmo() const = 0;
  // Signs a 32-byte SHA-256 digest: for Rsa the PKCS#1 v1.5 signature value,
  // for the curves the DER ECDSA-Sig-Value (RFC 3279).
  virtual Res<Bytes> firmar_resumen(Vista resumen) = 0;
};

// The summary of one certificate, as the page receives it.
struct InfoCertificado {
  std::string nombre;
  std::string emisor;
  std::optional<std::string> identificador;
  std::string serie;  // content octets of the serial INTEGER, lower-case hex
  std::string desde;  // notBefore, 2026-01-31T09:05:00Z
  std::string hasta;
  std::string huella;  // SHA-256 of the DER as given, lower-case hex
  bool uso_firma = false;

  // Keys in field order; "identificador" null when absent.
  nlohmann::ordered_json a_json() const;
  bool operator==(const InfoCertificado&) const = default;
};

Res<InfoCertificado> info_certificado(Vista certificado);

// Why `certificado` (DER) may not sign documents, if it may not: its key
// usage allows neither digitalSignature nor nonRepudiation, or its extended
// key usage (when it has one) allows none of emailProtection,
// documentSigning, Adobe's authentic documents or any purpose, or either
// cannot be read. `InfoCertificado::uso_firma` is true exactly when there is
// no reason.
std::optional<std::string> uso_indebido(Vista certificado);

// The key algorithm of a certificate: `Formato` when it does not decode,
// `Algoritmo` for another key type ("1.3.101.112") or curve
// ("curva Some(ObjectIdentifier(1.3.132.0.35))", "curva None").
Res<AlgoritmoClave> algoritmo_de(Vista certificado);

// The short name of a distinguished name (its DER): the commonName, else the
// organizationName, else the whole name in RFC 2253 form. Never trimmed.
std::string nombre_corto(Vista nombre);

// The text of the first attribute of type `oid` (dotted) in a distinguished
// name (its DER), walking the names and their attributes in encoded order.
std::optional<std::string> atributo(Vista nombre, std::string_view oid);

// The issuers of `hoja` found in `reserva`, from its issuer upward, at most 10;
// names are compared exactly, entry by entry. Never fails.
std::vector<Bytes> ordenar_cadena(Vista hoja, std::span<const Bytes> reserva);

// A raw ECDSA signature (r then s, equal halves, as PKCS#11 returns it) to the
// DER ECDSA-Sig-Value; `Formato` "firma ECDSA" for an empty or odd input.
Res<Bytes> ecdsa_crudo_a_der(Vista crudo);

// The 51-byte DER DigestInfo of a SHA-256 digest (RFC 8017).
Bytes digest_info_sha256(Vista resumen);

// Every octet as two lower-case hexadecimal digits.
std::string hex(Vista datos);

}  // namespace qel_pdf_firma::firmante
