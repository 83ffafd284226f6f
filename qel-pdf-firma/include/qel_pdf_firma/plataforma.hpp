// The signature library's view of the platform: the user's own signing
// identities, kept on Linux in the user's NSS certificate database
// (sql:$HOME/.pki/nssdb, where Chromium, Evolution and LibreOffice keep theirs
// and `pk12util` imports .p12 files), and the system's trust store, through
// which certificate chains are completed and evaluated.
//
// The database is opened read-only and without the user's list of PKCS#11
// modules (tokens are reached through the PKCS#11 signer instead), for the
// length of one listing or of one signer's life. The trust store is OpenSSL's
// default one (ca-certificates; SSL_CERT_FILE and SSL_CERT_DIR override it),
// and nothing is fetched from the network while a chain is built.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "qel_pdf_firma/bytes.hpp"
#include "qel_pdf_firma/error.hpp"
#include "qel_pdf_firma/firmante.hpp"

namespace qel_pdf_firma::plataforma {

// A signing identity of the user's database offered to the page.
struct IdentidadLlavero {
  std::string huella;  // hex of the SHA-256 of the certificate DER
  firmante::InfoCertificado info;

  // {"huella": ..., "info": {...}}
  nlohmann::ordered_json a_json() const;
};

// The certificates with a private key in the user's database that may sign
// documents, each listed once; an absent or empty database gives none.
Res<std::vector<IdentidadLlavero>> identidades();

// The signer over an identity of the user's database, chosen by the exact
// (lower-case) fingerprint `identidades` gave. The key never leaves NSS.
class LlaveroNss final : public firmante::Firmante {
 public:
  static Res<std::unique_ptr<LlaveroNss>> abrir(std::string_view huella);

  ~LlaveroNss() override;
  LlaveroNss(const LlaveroNss&) = delete;
  LlaveroNss& operator=(const LlaveroNss&) = delete;

  Vista certificado() const override { return certificado_; }
  std::span<const Bytes> cadena() const override { return cadena_; }
  firmante::AlgoritmoClave algoritmo() const override { return algoritmo_; }
  Res<Bytes> firmar_resumen(Vista resumen) override;

  struct Nss;  // the database context and the certificate it holds

 private:
  LlaveroNss(std::unique_ptr<Nss> nss, Bytes certificado, std::vector<Bytes> cadena,
             firmante::AlgoritmoClave algoritmo);

  std::unique_ptr<Nss> nss_;
  Bytes certificado_;
  std::vector<Bytes> cadena_;
  firmante::AlgoritmoClave algoritmo_;
};

// The verdict of the platform on a certificate, as verification reports it.
struct Confianza {
  enum class Estado : std::uint8_t { Confiable, NoConfiable, NoComprobada };
  Estado estado = Estado::NoComprobada;
  // Why, for NoConfiable: a word of a closed list ("autofirmado",
  // "raiz_desconocida", "emisor_desconocido", "vencido", "aun_no_valido",
  // "firma_cadena", "cadena_invalida") that the page says in its own
  // language, or empty for a reason it has no words for. The library's own
  // text is English and never shown.
  std::string motivo;

  // {"estado": "confiable"}, {"estado": "no_confiable"} with "motivo" when
  // there is one, or {"estado": "no_comprobada"}
  nlohmann::ordered_json a_json() const;
  bool operator==(const Confianza&) const = default;
};

// The platform's trust as one verification or one signing sees it: the
// system's store and the user's database, read once when first asked and
// kept for the life of this object, with `anclas` (DER) trusted besides.
// Both may change between two verifications, so each makes its own and
// nothing outlives it. Not shared between threads.
class Confianzas {
 public:
  explicit Confianzas(std::span<const Bytes> anclas);
  ~Confianzas();
  Confianzas(const Confianzas&) = delete;
  Confianzas& operator=(const Confianzas&) = delete;

  // `evaluar_confianza` and `cadena_conocida` below, over what was read once.
  Confianza evaluar(Vista certificado, std::span<const Bytes> cadena, std::optional<std::int64_t> hora) const;
  std::vector<Bytes> cadena_conocida(Vista certificado) const;

  struct Estado;

 private:
  std::unique_ptr<Estado> estado_;
};

// The chain the trust store completes for a certificate (DER): its issuers,
// leaf excluded, issuer first, as far as they could be found among the
// system's certificates and the user's database, whether or not the chain
// ends in a trusted root. Empty for bytes that are not a certificate.
std::vector<Bytes> cadena_conocida(Vista certificado);

// Whether `certificado` (DER) chains to a trusted root: the system's, or one
// of `anclas`, which are trusted as well. `cadena` and the user's database
// offer intermediates, which are not trusted by themselves. `hora` (seconds
// since 1970) is the moment of the evaluation, now when absent. Certificates
// that do not decode are dropped; no certificate at all is NoComprobada.
Confianza evaluar_confianza(Vista certificado, std::span<const Bytes> cadena, std::span<const Bytes> anclas,
                            std::optional<std::int64_t> hora);

}  // namespace qel_pdf_firma::plataforma
