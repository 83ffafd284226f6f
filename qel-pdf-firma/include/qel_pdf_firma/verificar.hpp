// Judging the signatures of a document, and the small operations that is
// built from: digests of byte ranges by algorithm identifier, signature checks
// with a certificate's key (a signature value, a CMS signer, a certificate,
// CRL or OCSP response over its raw signed bytes), PDF and ISO dates. A
// mismatch is a normal outcome (false); an error means the data could not be
// processed. What changed after each signature comes from the engine, which
// reads the revisions the way the page is drawn (FirmaCruda::despues).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qel_pdf_core/types.hpp"
#include "qel_pdf_firma/bytes.hpp"
#include "qel_pdf_firma/cms.hpp"
#include "qel_pdf_firma/error.hpp"
#include "qel_pdf_firma/firmante.hpp"
#include "qel_pdf_firma/plataforma.hpp"

namespace qel_pdf_firma::verificar {

// ---------------------------------------------------------------------------
// Judging the signatures of a document.

enum class Integridad : std::uint8_t {
  Intacta,   // the signature is valid over the signed bytes
  Alterada,  // a digest or the signature does not match
  Ilegible,  // unreadable data, an unsupported algorithm or a failure while verifying
};

// A rule of the signature that a later revision broke: its certification
// (DocMDP) allowed less than was done, or a field it locks changed.
struct Incumplimiento {
  enum class Regla : std::uint8_t { Certificacion, Bloqueo };
  Regla regla = Regla::Certificacion;
  std::vector<std::string> campos;  // the locked fields that changed
  bool operator==(const Incumplimiento&) const = default;
};

// What the page is told of one signature.
struct EstadoFirma {
  std::string campo;
  std::optional<firmante::InfoCertificado> firmante;
  std::optional<std::string> nombre_declarado;
  std::optional<std::string> hora_declarada;
  std::optional<std::string> hora_sello;  // 2025-01-31T12:00:00Z
  std::optional<bool> sello_valido;
  std::optional<bool> sello_confiable;
  Integridad integridad = Integridad::Ilegible;
  bool cubre_todo = false;
  std::uint32_t firmas_despues = 0;
  std::uint32_t validacion_despues = 0;
  std::uint32_t otros_cambios_despues = 0;
  plataforma::Confianza confianza;
  std::optional<std::string> nivel;  // "B-B", "B-T" or "B-LT"
  std::string sub_filter;
  std::optional<std::uint32_t> pagina;
  bool visible = false;
  bool sello_documento = false;
  // The P of a certification signature (1, 2 or 3).
  std::optional<std::uint8_t> certificacion;
  std::optional<Incumplimiento> incumplida;
  // The short name of a certificate of the signer's chain that the revocation
  // data at hand show revoked before the signature was made.
  std::optional<std::string> revocado;
  // Why the signer's certificate may not sign documents.
  std::optional<std::string> uso_indebido;
  // The sub-filter is not one that is verified: the signature is not read as
  // a CMS, whatever it holds.
  bool no_soportada = false;
  // The CMS names more than one signer: which of them this is cannot be
  // told, so it is not verified (with `no_soportada`).
  bool varios_firmantes = false;
  // What the revisions after the signature changed could not be analysed
  // (they cannot be read, or reading them goes past a cap): a warning, not
  // a verdict on the signature.
  bool cambios_sin_comprobar = false;
  // Later signatures whose widgets draw on a page.
  std::uint32_t firmas_visibles_despues = 0;
  // A later revision changed what a page shows, prints or copies beyond
  // what the closed list of allowed changes explains (counted in
  // `otros_cambios_despues` too), and the pages (1-based) it drew otherwise.
  bool contenido_cambiado = false;
  std::vector<std::uint32_t> paginas_cambiadas;
  // A later signature or time stamp paints over what the signed page inked:
  // a warning, not a broken signature.
  bool cubierto_despues = false;
  // Later revisions that only add or change annotations, and those that
  // only fill form fields (both counted in `otros_cambios_despues` too).
  std::uint32_t anotaciones_despues = 0;
  std::uint32_t formularios_despues = 0;

  // Keys in field order.
  nlohmann::ordered_json a_json() const;
};

// One state per signature, in their order, over the bytes the document was
// read from and what its security store holds. Nothing is fetched from the
// network and nothing fails: every problem is told inside the signature it
// concerns. `anclas` are certificates (DER) trusted besides the system's.
std::vector<EstadoFirma> verificar(Vista archivo, std::span<const qel_pdf_core::types::FirmaCruda> firmas,
                                   const qel_pdf_core::types::DatosDss& dss, std::span<const Bytes> anclas);

// One signature.
EstadoFirma una(Vista archivo, const qel_pdf_core::types::FirmaCruda& firma,
                const qel_pdf_core::types::DatosDss& dss, std::span<const Bytes> anclas);
// The same with the platform's trust already loaded (with `anclas` among
// its anchors), as `verificar` does once for all the signatures.
EstadoFirma una(Vista archivo, const qel_pdf_core::types::FirmaCruda& firma,
                const qel_pdf_core::types::DatosDss& dss, std::span<const Bytes> anclas,
                const plataforma::Confianzas& confianzas);

// ---------------------------------------------------------------------------
// The primitives.

// The digest of the pieces taken in order as one stream: SHA-1, SHA-256,
// SHA-384 or SHA-512 by OID; `Algoritmo` "resumen <oid>" for any other.
Res<Bytes> resumir(std::string_view algoritmo, std::span<const Vista> tramos);
Res<Bytes> resumir(std::string_view algoritmo, Vista tramo);

// A signature over a digest with the key of `certificado` (DER): RSA PKCS#1
// v1.5 with the DigestInfo of `algoritmo_resumen`, or ECDSA on P-256 or P-384
// over the digest as given.
Res<bool> verificar_firma(Vista certificado, std::string_view algoritmo_firma,
                          std::string_view algoritmo_resumen, Vista resumen, Vista firma);

// The CMS signer's signature over the signed data given as pieces.
Res<bool> firma_cms_valida_tramos(const cms::CmsLeido& cms, std::span<const Vista> tramos);

// The signature of a certificate, CRL or OCSP response over its raw
// to-be-signed bytes, with the issuer's key. Any failure is simply false.
bool firma_x509_valida(Vista emisor, std::string_view algoritmo_firma, Vista firmado, Vista firma);

// A PDF date (D:YYYYMMDDHHmmSSOHH'mm') as ISO 8601; nothing for fewer than 8 digits.
std::optional<std::string> fecha_pdf_a_iso(std::string_view texto);

// Seconds since 1970 of the first 19 characters of an ISO text (the zone
// after them is not read).
std::optional<std::int64_t> unix_de_iso(std::string_view texto);

// A DER UTCTime or GeneralizedTime element in the forms RFC 5280 and RFC 3161
// use (UTC, with Z) as seconds since 1970. Fractional seconds, which RFC 3161
// allows in a time stamp's genTime, are accepted and dropped.
std::optional<std::int64_t> unix_de_hora_der(Vista elemento);

}  // namespace qel_pdf_firma::verificar
