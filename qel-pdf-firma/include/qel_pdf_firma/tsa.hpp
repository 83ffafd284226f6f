// The RFC 3161 time-stamp client: a token over a CMS signature value from a
// time-stamp authority, checked before it is accepted, and tokens read back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "qel_pdf_firma/bytes.hpp"
#include "qel_pdf_firma/cms.hpp"
#include "qel_pdf_firma/error.hpp"
#include "qel_pdf_firma/red.hpp"

namespace qel_pdf_firma::tsa {

// The TSTInfo of a token, decoded; the fields a reader needs as values, the
// others as the DER elements they were stored as.
struct TstInfo {
  std::int64_t version = 0;
  std::string politica;        // dotted OID
  std::string algoritmo;       // messageImprint.hashAlgorithm, dotted OID
  Bytes resumen;               // messageImprint.hashedMessage
  Bytes serie;                 // content octets of serialNumber
  std::string hora_der;        // genTime as written, YYYYMMDDHHMMSS[.f]Z
  std::int64_t hora = 0;       // genTime in whole seconds since 1970
  std::optional<Bytes> nonce;  // content octets
};

// A token (ContentInfo, DER) for `firma`, the octets of a SignerInfo's
// signature value. Every failure is an ErrorFirma: the network's, or
// SelloInvalido with what was wrong with the answer.
Res<Bytes> sellar(const red::Red& red, std::string_view url, Vista firma);

// The token's CMS record and its TSTInfo.
Res<std::pair<cms::CmsLeido, TstInfo>> leer_token(Vista der);

// The certificate lists id-kp-timeStamping in its extended key usage.
bool es_de_sellado(Vista certificado);

// genTime as YYYY-MM-DDTHH:MM:SSZ.
std::string hora(const TstInfo& tstinfo);

}  // namespace qel_pdf_firma::tsa
