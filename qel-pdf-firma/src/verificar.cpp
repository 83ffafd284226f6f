/*
 * Checks digital signatures and turns PDF, ISO 8601 and DER times into comparable forms, using
 * OpenSSL for digests and public-key operations. resumir feeds byte ranges through one digest
 * context. firma_cms_valida_tramos digests a signed document's ranges and compares the result with
 * the stored digest when signed attributes are present, then digests those attributes and hands
 * off to verificar_firma. verificar_firma picks RSA PKCS#1 v1.5 or ECDSA from the signature OID
 * and reads the key from the signer's certificate. The date helpers count days from a civil date
 * so that every path ends in Unix seconds.
 */
#include "qel_pdf_firma/verificar.hpp"

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <array>

#include "openssl.hpp"
#include "qel_pdf_core/texto.hpp"
#include "qel_pdf_firma/der_crudo.hpp"
#include "qel_pdf_firma/oid.hpp"

namespace qel_pdf_firma::verificar {

namespace {

// Maps a digest OID to its OpenSSL method; an unknown OID gives null, which each caller turns into
// an algorithm error.
const EVP_MD* resumen_de(std::string_view algoritmo) {
  if (algoritmo == oid::kSha1) return EVP_sha1();
  if (algoritmo == oid::kSha256) return EVP_sha256();
  if (algoritmo == oid::kSha384) return EVP_sha384();
  if (algoritmo == oid::kSha512) return EVP_sha512();
  return nullptr;
}

// Linear search of a short list of OIDs for an exact match.
bool es_de(std::string_view algoritmo, std::initializer_list<std::string_view> grupo) {
  return std::find(grupo.begin(), grupo.end(), algoritmo) != grupo.end();
}

// The digest a certificate, CRL or OCSP signature algorithm implies.
std::optional<std::string_view> resumen_de_firma(std::string_view algoritmo) {
  // RSA and ECDSA OIDs of the same size share a digest; SHA-1 is recognised only in its RSA form,
  // and any other OID gives nullopt, which firma_x509_valida reports as an invalid signature.
  if (es_de(algoritmo, {oid::kEcdsaSha256, oid::kSha256ConRsa})) return oid::kSha256;
  if (es_de(algoritmo, {oid::kEcdsaSha384, oid::kSha384ConRsa})) return oid::kSha384;
  if (es_de(algoritmo, {oid::kEcdsaSha512, oid::kSha512ConRsa})) return oid::kSha512;
  if (algoritmo == oid::kSha1ConRsa) return oid::kSha1;
  return std::nullopt;
}

// Verifies a PKCS#1 v1.5 signature over a digest already computed. Setting the signature digest
// makes OpenSSL check the DigestInfo inside the signature against that algorithm and against the
// length of `resumen`.
Res<bool> verificar_rsa(EVP_PKEY* clave, std::string_view algoritmo_resumen, Vista resumen, Vista firma) {
  if (EVP_PKEY_is_a(clave, "RSA") != 1)
    return fallo(ErrorFirma::formato("la clave del certificado no es RSA"));
  const EVP_MD* md = resumen_de(algoritmo_resumen);
  if (md == nullptr) return fallo(ErrorFirma::algoritmo(fmt::format("resumen {}", algoritmo_resumen)));
  ossl::ContextoClavePtr ctx(EVP_PKEY_CTX_new(clave, nullptr));
  if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_CTX_set_signature_md(ctx.get(), md) != 1) {
    return fallo(ErrorFirma::interno(ossl::error_openssl("verificación RSA")));
  }
  // Any result other than 1 is a rejected signature rather than an error.
  const int r = EVP_PKEY_verify(ctx.get(), firma.data(), firma.size(), resumen.data(), resumen.size());
  // Clearing here leaves nothing in OpenSSL's thread error queue after a rejected signature.
  ERR_clear_error();
  return r == 1;
}

// Only P-256 (named prime256v1 by OpenSSL) and P-384 are accepted. A group name that does not fit
// in 64 bytes fails the lookup and counts as unsupported.
bool curva_admitida(EVP_PKEY* clave) {
  if (EVP_PKEY_is_a(clave, "EC") != 1) return false;
  std::array<char, 64> nombre{};
  std::size_t largo = 0;
  if (EVP_PKEY_get_group_name(clave, nombre.data(), nombre.size(), &largo) != 1) return false;
  const std::string_view grupo(nombre.data(), largo);
  return grupo == "prime256v1" || grupo == "secp384r1";
}

// ECDSA over the digest as given (prehashed): no digest is set on the context,
// so a SHA-256 digest verifies on P-384 too.
Res<bool> verificar_ecdsa(EVP_PKEY* clave, Vista resumen, Vista firma) {
  if (!curva_admitida(clave)) return fallo(ErrorFirma::algoritmo("curva"));
  ossl::ContextoClavePtr ctx(EVP_PKEY_CTX_new(clave, nullptr));
  if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1) {
    return fallo(ErrorFirma::interno(ossl::error_openssl("verificación ECDSA")));
  }
  const int r = EVP_PKEY_verify(ctx.get(), firma.data(), firma.size(), resumen.data(), resumen.size());
  ERR_clear_error();
  return r == 1;
}

// UTF-8 text goes to the shared trimmer. Other bytes are trimmed only of ASCII space, tab, LF, VT,
// FF and CR.
std::string_view recortar(std::string_view t) {
  if (qel_pdf_core::texto::es_utf8(t)) return qel_pdf_core::texto::recortar(t);
  const auto espacio = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!t.empty() && espacio(t.front())) t.remove_prefix(1);
  while (!t.empty() && espacio(t.back())) t.remove_suffix(1);
  return t;
}

bool digito(char c) { return c >= '0' && c <= '9'; }

std::size_t digitos_al_inicio(std::string_view t) {
  std::size_t n = 0;
  while (n < t.size() && digito(t[n])) ++n;
  return n;
}

// A decimal integer with an optional sign, as a whole field.
std::optional<std::int64_t> entero(std::string_view t) {
  bool negativo = false;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    negativo = t[0] == '-';
    t.remove_prefix(1);
  }
  // 18 digits always fit in 64 bits; every caller needs far fewer.
  if (t.empty() || t.size() > 18 || digitos_al_inicio(t) != t.size()) return std::nullopt;
  std::int64_t v = 0;
  for (char c : t) v = v * 10 + (c - '0');
  return negativo ? -v : v;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t dias_desde_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
  // Treats January and February as the last months of the previous year, so a leap day falls at
  // the end of a year. For 1970-01-01: y=1969, era=4, yoe=369, doy=306, doe=135080, and
  // 4*146097+135080-719468=0.
  y -= m <= 2 ? 1 : 0;
  // Floor division, so negative years still land in the right 400-year era.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  // The day of the year counted from March 1 (March 1 gives 0); 153/5 averages the alternating 31-
  // and 30-day months.
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// No range checks are made here; an hour of 24 simply carries into the next day.
std::int64_t segundos(std::int64_t y, std::int64_t mes, std::int64_t d, std::int64_t h, std::int64_t min,
                      std::int64_t s) {
  return dias_desde_civil(y, mes, d) * 86400 + h * 3600 + min * 60 + s;
}

// Fixed-width unsigned digits.
std::optional<std::int64_t> digitos(std::string_view t, std::size_t desde, std::size_t n) {
  if (desde + n > t.size()) return std::nullopt;
  const std::string_view campo = t.substr(desde, n);
  if (digitos_al_inicio(campo) != n) return std::nullopt;
  return entero(campo);
}

}  // namespace

// The ranges are fed in order, so the result equals the digest of their concatenation; an empty
// span gives the digest of empty input.
Res<Bytes> resumir(std::string_view algoritmo, std::span<const Vista> tramos) {
  const EVP_MD* md = resumen_de(algoritmo);
  if (md == nullptr) return fallo(ErrorFirma::algoritmo(fmt::format("resumen {}", algoritmo)));
  ossl::ContextoResumenPtr ctx(EVP_MD_CTX_new());
  // The output buffer is sized from the method's digest length before any data is read.
  Bytes salida(static_cast<std::size_t>(EVP_MD_get_size(md)));
  bool bien = ctx && EVP_DigestInit_ex(ctx.get(), md, nullptr) == 1;
  for (const Vista& t : tramos) bien = bien && EVP_DigestUpdate(ctx.get(), t.data(), t.size()) == 1;
  unsigned int largo = 0;
  if (!bien || EVP_DigestFinal_ex(ctx.get(), salida.data(), &largo) != 1) {
    return fallo(ErrorFirma::interno(ossl::error_openssl("resumen")));
  }
  return salida;
}

Res<Bytes> resumir(std::string_view algoritmo, Vista tramo) {
  return resumir(algoritmo, std::span(&tramo, 1));
}

// Parses the DER certificate and dispatches on the signature OID. The bare rsaEncryption and EC
// key OIDs are accepted along with the combined ones. `algoritmo_resumen` matters only for RSA.
Res<bool> verificar_firma(Vista certificado, std::string_view algoritmo_firma,
                          std::string_view algoritmo_resumen, Vista resumen, Vista firma) {
  auto x = ossl::certificado(certificado);
  if (!x) return fallo(x.error());
  const bool rsa = es_de(algoritmo_firma, {oid::kRsa, oid::kSha1ConRsa, oid::kSha256ConRsa,
                                           oid::kSha384ConRsa, oid::kSha512ConRsa});
  const bool ecdsa =
      es_de(algoritmo_firma, {oid::kEcdsaSha256, oid::kEcdsaSha384, oid::kEcdsaSha512, oid::kClaveEc});
  if (!rsa && !ecdsa) return fallo(ErrorFirma::algoritmo(fmt::format("firma {}", algoritmo_firma)));
  // A get0 accessor: the key belongs to the certificate object `x` and stays valid only while `x`
  // lives.
  EVP_PKEY* clave = X509_get0_pubkey(x->get());
  if (clave == nullptr) return fallo(ErrorFirma::formato(ossl::error_openssl("clave pública ilegible")));
  return rsa ? verificar_rsa(clave, algoritmo_resumen, resumen, firma)
             : verificar_ecdsa(clave, resumen, firma);
}

// Returns false when the content does not match or the signature is rejected. Returns an error
// only for unsupported algorithms, OpenSSL failures or a missing signer certificate.
Res<bool> firma_cms_valida_tramos(const cms::CmsLeido& cms, std::span<const Vista> tramos) {
  auto datos = resumir(cms.algoritmo_resumen, tramos);
  if (!datos) return fallo(datos.error());
  Bytes resumen = std::move(*datos);
  if (cms.atributos) {
    // With signed attributes, the signature covers the attributes rather than the content. The
    // content is tied in only through the stored digest, so a missing or different digest is a
    // plain false.
    if (!cms.resumen || *cms.resumen != resumen) return false;
    auto firmados = resumir(cms.algoritmo_resumen, *cms.atributos);
    if (!firmados) return fallo(firmados.error());
    resumen = std::move(*firmados);
  }
  if (!cms.certificado_firmante) return fallo(ErrorFirma::formato("sin certificado del firmante"));
  return verificar_firma(*cms.certificado_firmante, cms.algoritmo_firma, cms.algoritmo_resumen, resumen,
                         cms.firma);
}

// Used for certificates, CRLs and OCSP responses. Every failure, including an unknown algorithm or
// an error, collapses into false.
bool firma_x509_valida(Vista emisor, std::string_view algoritmo_firma, Vista firmado, Vista firma) {
  const auto algoritmo_resumen = resumen_de_firma(algoritmo_firma);
  if (!algoritmo_resumen) return false;
  const auto resumen = resumir(*algoritmo_resumen, firmado);
  if (!resumen) return false;
  return verificar_firma(emisor, algoritmo_firma, *algoritmo_resumen, *resumen, firma).value_or(false);
}

// Turns a PDF date such as "D:" plus digits and an optional zone into ISO 8601 text without
// checking the ranges of the fields.
std::optional<std::string> fecha_pdf_a_iso(std::string_view texto) {
  std::string_view t = recortar(texto);
  if (t.starts_with("D:")) t.remove_prefix(2);
  const std::size_t n = digitos_al_inicio(t);
  // Needs at least eight digits: year, month and day.
  if (n < 8) return std::nullopt;
  const std::string_view d = t.substr(0, n);
  // Missing time fields become "00". With 12 digits, campo(12) needs n >= 14, so the seconds come
  // out as "00".
  const auto campo = [&](std::size_t desde) {
    return n >= desde + 2 ? d.substr(desde, 2) : std::string_view("00");
  };
  std::string zona;
  // Any character after the digits other than 'Z', '+' or '-' leaves the result without a zone.
  if (n < t.size()) {
    const char signo = t[n];
    if (signo == 'Z') {
      zona = "Z";
    } else if (signo == '+' || signo == '-') {
      std::string resto;
      // Keeps only the digits after the sign, so "+01'00'" gives "+01:00" and "-05" gives
      // "-05:00".
      for (char c : t.substr(n + 1))
        if (digito(c)) resto += c;
      const std::string horas = resto.size() >= 2 ? resto.substr(0, 2) : "00";
      const std::string minutos = resto.size() >= 4 ? resto.substr(2, 2) : "00";
      zona = fmt::format("{}{}:{}", signo, horas, minutos);
    }
  }
  return fmt::format("{}-{}-{}T{}:{}:{}{}", d.substr(0, 4), d.substr(4, 2), d.substr(6, 2), campo(8),
                     campo(10), campo(12), zona);
}

// Reads YYYY-MM-DDTHH:MM:SS at fixed offsets; anything after the 19th character, such as a zone,
// is not applied.
std::optional<std::int64_t> unix_de_iso(std::string_view texto) {
  if (texto.size() < 19) return std::nullopt;
  const auto y = entero(texto.substr(0, 4));
  const auto mes = entero(texto.substr(5, 2));
  const auto d = entero(texto.substr(8, 2));
  const auto h = entero(texto.substr(11, 2));
  const auto min = entero(texto.substr(14, 2));
  const auto s = entero(texto.substr(17, 2));
  if (!y || !mes || !d || !h || !min || !s) return std::nullopt;
  return segundos(*y, *mes, *d, *h, *min, *s);
}

// Accepts one DER element tagged UTCTime (0x17) or GeneralizedTime (0x18), in UTC with a trailing
// 'Z' only.
std::optional<std::int64_t> unix_de_hora_der(Vista elemento) {
  constexpr std::uint8_t kUtc = 0x17;
  constexpr std::uint8_t kGeneralizada = 0x18;
  const auto e = der_crudo::unico(elemento);
  if (!e || (e->etiqueta != kUtc && e->etiqueta != kGeneralizada)) return std::nullopt;
  std::string_view t = como_texto(e->contenido);
  if (!t.ends_with('Z')) return std::nullopt;
  t.remove_suffix(1);
  std::optional<std::int64_t> y;
  if (e->etiqueta == kUtc) {
    // UTCTime is YYMMDDHHMMSS.
    if (t.size() != 12) return std::nullopt;
    y = digitos(t, 0, 2);
    // Years 50–99 become 1950–1999 and 00–49 become 2000–2049, so "49" gives 2049 and "50" gives
    // 1950.
    if (y) *y += *y >= 50 ? 1900 : 2000;
    t.remove_prefix(2);
  } else {
    // Fractional seconds: a point and at least one digit, dropped.
    if (t.size() > 14) {
      // Past 14 characters there must be a '.', then one or more digits and nothing else. The
      // fraction is cut off, not rounded.
      if (t[14] != '.' || t.size() == 15 || digitos_al_inicio(t.substr(15)) != t.size() - 15)
        return std::nullopt;
      t = t.substr(0, 14);
    }
    if (t.size() != 14) return std::nullopt;
    y = digitos(t, 0, 4);
    t.remove_prefix(4);
  }
  const auto mes = digitos(t, 0, 2), d = digitos(t, 2, 2), h = digitos(t, 4, 2), min = digitos(t, 6, 2),
             s = digitos(t, 8, 2);
  if (!y || !mes || !d || !h || !min || !s) return std::nullopt;
  // The day is checked only against 1–31, whatever the month.
  if (*mes < 1 || *mes > 12 || *d < 1 || *d > 31 || *h > 23 || *min > 59 || *s > 59) return std::nullopt;
  return segundos(*y, *mes, *d, *h, *min, *s);
}

}  // namespace qel_pdf_firma::verificar
