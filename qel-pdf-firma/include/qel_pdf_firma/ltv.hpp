// Revocation data for long-term validation: for each certificate of a chain
// that is not self-issued, an OCSP answer from its issuer's responder or,
// failing that, its issuer's CRL. Collection never fails as a whole; what
// could not be established is listed by short name.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qel_pdf_firma/bytes.hpp"
#include "qel_pdf_firma/red.hpp"

namespace qel_pdf_firma::ltv {

struct Revocacion {
  std::vector<Bytes> certs;  // the input without duplicates, then the OCSP answers' certificates
  std::vector<Bytes> ocsps;  // whole OCSPResponse bodies as received
  std::vector<Bytes> crls;   // CRLs as downloaded, each once
  std::vector<std::string> incompletos;
  std::vector<std::string> revocados;
};

// A freshness window around the clock: an answer may be this far ahead of
// it or past its nextUpdate by this much. Clocks of responders and users
// disagree by minutes; more than five would accept stale answers.
inline constexpr std::int64_t kHolgura = 300;

Revocacion recolectar(const red::Red& red, std::span<const Bytes> certificados);

// The second collection merged into the first: each certificate, OCSP answer,
// CRL and incomplete name is added unless an equal one is there; the revoked
// names are appended whole.
void unir(Revocacion& a, Revocacion b);

// The OCSP addresses of a certificate's Authority Information Access.
std::vector<std::string> urls_aia(Vista certificado);

// `certificado` is signed by the key of `emisor` (both DER).
bool firmado_por(Vista certificado, Vista emisor);

// What stored OCSP responses and CRLs say about `certificado`, issued by
// `emisor` (both DER): whether some of them answers for it (it parses, its
// issuer or the issuer's responder signed it, and it names the certificate),
// and the earliest time one says it was revoked (0 when that time cannot be
// read). Their age is not asked: stored data are judged for what they say.
struct Consulta {
  bool cubierto = false;
  std::optional<std::int64_t> revocado_en;
};
Consulta consultar(Vista certificado, Vista emisor, std::span<const Bytes> ocsps,
                   std::span<const Bytes> crls);

// The OCSP responses and CRLs of a document's security store, each decoded
// once for the whole verification, whatever the number of signatures and
// certificates that ask: a store holds the same data for every signature (a
// writer may even store an item again for each), and an authority's CRL may
// list millions of certificates. A CRL's signature is checked once for each
// issuer, and its entries are indexed on the first question. It borrows the
// store's items, which must outlive it. Not shared between threads.
class Almacen {
 public:
  Almacen(std::span<const Bytes> ocsps, std::span<const Bytes> crls);
  ~Almacen();
  Almacen(const Almacen&) = delete;
  Almacen& operator=(const Almacen&) = delete;

  // `consultar` over the store's items.
  Consulta consultar(Vista certificado, Vista emisor) const;
  // The store's answer together with what `ocsps` and `crls` (a signature's
  // own) say: answered by either, revoked at the earlier time. Those items
  // are copied and decoded once too, for the signatures that repeat them.
  Consulta consultar(Vista certificado, Vista emisor, std::span<const Bytes> ocsps,
                     std::span<const Bytes> crls) const;

  struct Leidos;

 private:
  std::unique_ptr<Leidos> leidos_;
  mutable std::map<std::pair<Bytes, Bytes>, Consulta> hechas_;
};

// `almacen.consultar` with a signature's own items.
Consulta consultar(const Almacen& almacen, Vista certificado, Vista emisor, std::span<const Bytes> ocsps,
                   std::span<const Bytes> crls);

// Its issuer's name is its own: a root, which no revocation data concern.
bool autoemitido(Vista certificado);

// Seconds since 1970, 0 before then.
std::int64_t ahora();

}  // namespace qel_pdf_firma::ltv
