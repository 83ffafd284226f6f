// The fields of a certificate as raw slices of its DER, read with the raw
// walker: what is copied into a CMS (issuer, serial) or compared (names) is
// used exactly as the certificate stores it, never re-encoded by OpenSSL.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "qel_pdf_firma/bytes.hpp"

namespace qel_pdf_firma::crudo {

struct Certificado {
  Vista tbs;            // tbsCertificate, the signed part
  Vista serie;          // serialNumber INTEGER, whole element
  Vista serie_octetos;  // its content octets, a leading 00 included
  Vista emisor;         // issuer Name, whole element
  Vista sujeto;         // subject Name, whole element
  Vista clave;          // subjectPublicKeyInfo, whole element
};

// The fields of a certificate, or nothing when its structure is not that of one.
std::optional<Certificado> certificado(Vista der);

// One attribute of a distinguished name: the type OID's content octets, the
// value's tag and content octets.
struct Entrada {
  Vista tipo;
  std::uint8_t etiqueta;
  Vista valor;
};

// The attributes of a distinguished name (its DER) grouped by relative
// distinguished name, both in encoded order; nothing when it is malformed.
std::optional<std::vector<std::vector<Entrada>>> entradas(Vista nombre);

// Names compared entry by entry: the same number of relative distinguished
// names, each holding the same attributes in the same order, with equal type
// OIDs and equal values (tag and octets). No case folding, no whitespace or
// string-type normalisation; a malformed name equals nothing.
bool nombres_iguales(Vista a, Vista b);

}  // namespace qel_pdf_firma::crudo
