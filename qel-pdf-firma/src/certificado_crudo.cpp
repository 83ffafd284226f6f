/*
 * Splits a certificate's DER into the raw slices `Certificado` declares, and breaks a
 * distinguished name into its attributes for a byte-exact comparison. `certificado` requires an
 * outer element of three parts whose first is a SEQUENCE, then indexes the fields of
 * tbsCertificate past an optional version. `entradas` walks Name, then each RDN SET, then each
 * AttributeTypeAndValue. `nombres_iguales` compares two such walks position by position.
 */
#include "certificado_crudo.hpp"

#include <algorithm>
#include <vector>

#include "qel_pdf_firma/der.hpp"
#include "qel_pdf_firma/der_crudo.hpp"

namespace qel_pdf_firma::crudo {

namespace {

using der_crudo::Elemento;

// The tag of the tbsCertificate's explicit [0] version field, which a certificate may leave out.
constexpr std::uint8_t kVersion = 0xA0;

// The elements inside the element read by `cabeza`: for a certificate, tbsCertificate,
// signatureAlgorithm and signatureValue.
std::optional<std::vector<Elemento>> partes(Vista der) {
  auto e = der_crudo::cabeza(der);
  if (!e) return std::nullopt;
  auto p = der_crudo::elementos(e->contenido);
  if (!p) return std::nullopt;
  return std::move(*p);
}

bool iguales(Vista a, Vista b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }

}  // namespace

std::optional<std::vector<std::vector<Entrada>>> entradas(Vista nombre) {
  const auto n = der_crudo::unico(nombre);
  if (!n || n->etiqueta != der::kSecuencia) return std::nullopt;
  const auto rdns = der_crudo::elementos(n->contenido);
  if (!rdns) return std::nullopt;
  std::vector<std::vector<Entrada>> salida;
  for (const auto& rdn : *rdns) {
    const auto atavs = der_crudo::elementos(rdn.contenido);
    if (rdn.etiqueta != der::kConjunto || !atavs) return std::nullopt;
    auto& grupo = salida.emplace_back();
    for (const auto& atav : *atavs) {
      const auto tv = der_crudo::elementos(atav.contenido);
      // Each attribute must be a SEQUENCE of exactly two elements, the first an OID; the value's
      // tag is kept but not checked.
      if (atav.etiqueta != der::kSecuencia || !tv || tv->size() != 2 || (*tv)[0].etiqueta != der::kOid) {
        return std::nullopt;
      }
      grupo.push_back({(*tv)[0].contenido, (*tv)[1].etiqueta, (*tv)[1].contenido});
    }
  }
  return salida;
}

std::optional<Certificado> certificado(Vista der) {
  const auto cert = partes(der);
  if (!cert || cert->size() != 3 || (*cert)[0].etiqueta != der::kSecuencia) return std::nullopt;
  const auto tbs = der_crudo::elementos((*cert)[0].contenido);
  if (!tbs) return std::nullopt;
  // With a version present, every later field sits one further on. For example, a v3 certificate
  // gives base 1, so it needs at least 7 fields: serial at 1, issuer at 3, subject at 5, key at 6.
  const std::size_t base = (!tbs->empty() && (*tbs)[0].etiqueta == kVersion) ? 1 : 0;
  if (tbs->size() < base + 6) return std::nullopt;
  const auto& t = *tbs;
  if (t[base].etiqueta != der::kEntero || t[base + 2].etiqueta != der::kSecuencia ||
      t[base + 4].etiqueta != der::kSecuencia || t[base + 5].etiqueta != der::kSecuencia) {
    return std::nullopt;
  }
  // `tbs` takes the whole element, because that is the part that is signed; issuer, subject and
  // key are likewise whole elements, and the serial is given both whole and as content octets.
  return Certificado{(*cert)[0].entero,  t[base].entero,     t[base].contenido,
                     t[base + 2].entero, t[base + 4].entero, t[base + 5].entero};
}

bool nombres_iguales(Vista a, Vista b) {
  const auto ea = entradas(a);
  const auto eb = entradas(b);
  // An unreadable name on either side, or a different count of RDNs, makes the names unequal.
  if (!ea || !eb || ea->size() != eb->size()) return false;
  for (std::size_t i = 0; i < ea->size(); ++i) {
    const auto& ra = (*ea)[i];
    const auto& rb = (*eb)[i];
    if (ra.size() != rb.size()) return false;
    for (std::size_t k = 0; k < ra.size(); ++k) {
      if (!iguales(ra[k].tipo, rb[k].tipo) || ra[k].etiqueta != rb[k].etiqueta ||
          !iguales(ra[k].valor, rb[k].valor)) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace qel_pdf_firma::crudo
