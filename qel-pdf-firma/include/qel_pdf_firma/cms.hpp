// The detached CMS SignedData (RFC 5652) that a PAdES signature carries in its
// /Contents: written for one signer with exactly three signed attributes
// (contentType, messageDigest, signingCertificateV2; never signingTime),
// given a time-stamp token as an unsigned attribute, encoded, and read back
// from any CMS signature into one flat record.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qel_pdf_firma/bytes.hpp"
#include "qel_pdf_firma/der.hpp"
#include "qel_pdf_firma/error.hpp"
#include "qel_pdf_firma/firmante.hpp"

namespace qel_pdf_firma::cms {

// A CMS signature as read by `leer`: only its first SignerInfo in DER order.
struct CmsLeido {
  std::vector<Bytes> certificados_cms;  // the certificate set, in DER order, each once
  std::optional<Bytes> certificado_firmante;
  std::optional<Bytes> atributos;  // the signed attributes as stored, as a SET (0x31)
  std::optional<Bytes> resumen;    // messageDigest
  std::optional<std::string> tipo_contenido;
  bool con_hora_firma = false;
  bool con_ess = false;
  std::optional<std::pair<std::string, Bytes>> ess;  // hash algorithm and certHash
  // The issuer Name (DER) and the serial's content octets the signing
  // certificate attribute names beside its hash, when it names them; an
  // issuer that is not a directory name is kept empty, which names nothing.
  std::optional<std::pair<Bytes, Bytes>> ess_emisor_serie;
  // The CMSAlgorithmProtection attribute (RFC 6211): the digest and, when
  // given, the signature algorithm it protects; a malformed one names none.
  struct ProteccionAlgoritmos {
    std::string resumen;
    std::optional<std::string> firma;
  };
  std::optional<ProteccionAlgoritmos> proteccion;
  // The signature's time-stamp tokens (DER), each once: an unsigned
  // attribute may hold several, and a signer may add more than one.
  std::vector<Bytes> sellos;
  // Revocation data the signer archived in a signed attribute
  // (adbe-revocationInfoArchival).
  std::vector<Bytes> crls_archivados;
  std::vector<Bytes> ocsps_archivados;
  std::string algoritmo_resumen;
  std::string algoritmo_firma;
  Bytes firma;
  std::string tipo_encapsulado;
  std::optional<Bytes> contenido_encapsulado;  // the TSTInfo of a time-stamp token
  // The SignerInfos of the SignedData; everything above is the first one's.
  std::size_t firmantes = 1;
};

// The SignedData of one signature under construction.
class Cms {
 public:
  // Adds a time-stamp token (one DER element, not examined here) to the first
  // SignerInfo's unsigned attributes. The signature and the signed attributes
  // do not change.
  Res<void> agregar_sello(Vista token);
  // The ContentInfo around the SignedData, DER.
  Res<Bytes> a_der() const;
  // The first SignerInfo's signature value: what a time stamp is asked for.
  Vista firma() const;

 private:
  friend Res<Cms> armar(firmante::Firmante& firmante, Vista resumen);

  struct InfoFirmante {
    Bytes sid;
    Bytes atributos;  // the signed attributes as a SET (0x31)
    Bytes algoritmo_firma;
    Bytes firma;
    std::optional<der::ConjuntoDe> sin_firmar;
    Bytes codificar() const;
  };

  InfoFirmante* primer_firmante();

  der::ConjuntoDe certificados_;
  std::vector<InfoFirmante> firmantes_;
};

// Signs `resumen`, the SHA-256 of the document's signed byte ranges.
Res<Cms> armar(firmante::Firmante& firmante, Vista resumen);

// The Attribute of type `tipo` (dotted OID) whose SET holds `valor` alone.
Res<Bytes> atributo(std::string_view tipo, Vista valor);

// Reads exactly one ContentInfo holding a SignedData; bytes after it fail. A
// ContentInfo in BER (indefinite lengths) is read as its DER encoding.
Res<CmsLeido> leer(Vista der);

}  // namespace qel_pdf_firma::cms
