// A certificate revocation list read by walking its DER: the header is cut
// into slices of the input, the signature is checked over the raw
// to-be-signed bytes, and a serial is looked up among the entries where they
// lie. An authority's CRL may list millions of certificates (tens of MB);
// building OpenSSL's structure for it costs seconds and about twenty times
// its size, for the one or two serials a verification asks about.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qel_pdf_firma/bytes.hpp"

namespace qel_pdf_firma::crl {

// The parts of a CertificateList (RFC 5280 5.1), as slices of its bytes.
struct Crl {
  Vista tbs;                              // tbsCertList, whole: what the signature covers
  Vista emisor;                           // the issuer's Name, whole element
  std::string algoritmo;                  // the signature algorithm's OID, dotted
  Vista firma;                            // the signature's bits
  std::optional<std::int64_t> esta;       // thisUpdate, seconds since 1970
  std::optional<std::int64_t> siguiente;  // nextUpdate, when present
  Vista revocados;                        // the content of revokedCertificates (empty when absent)
};

// The CRL at `der`, with nothing after it; nothing when its frame is not
// one's: three parts, the inner signature algorithm equal to the outer, a
// version (when present) of 1 or 2, an issuer, a thisUpdate, and nothing
// but a nextUpdate, the revoked list and the extensions after them. The
// entries are not looked at here.
std::optional<Crl> leer(Vista der);

// `crl` is signed by the key of `emisor` (a certificate, DER) and names it as
// its issuer.
bool firmada_por(const Crl& crl, Vista emisor);

// What the revoked list says about one serial (the content octets of its
// INTEGER, minimal as DER wants them).
struct Busqueda {
  bool legible = false;  // every entry is well formed
  bool listado = false;
  std::int64_t revocado_en = 0;  // when listed; 0 when the date cannot be read
};

// One pass over the entries. An entry is a SEQUENCE of a minimal INTEGER, a
// time and optionally its extensions; a list with any other entry is not
// legible, whatever it lists.
Busqueda buscar(Vista revocados, Vista serie);

// The entries indexed by serial, for a list asked about many times: built
// with two passes on the first question, then each answer reads one or two
// entries. The index holds four bytes per slot, at most half of them used,
// and borrows the list, which must outlive it.
class Indice {
 public:
  explicit Indice(Vista revocados) : revocados_(revocados) {}
  Busqueda buscar(Vista serie);

 private:
  bool construir();

  Vista revocados_;
  bool hecho_ = false;
  bool legible_ = false;
  std::vector<std::uint32_t> ranuras_;  // offset of an entry + 1; 0 is empty
};

}  // namespace qel_pdf_firma::crl
