/*
 * Describes X.509 certificates for signing. decodificar and info_certificado parse each
 * certificate with both OpenSSL (for validity dates, key-usage checks and the fingerprint) and the
 * raw crudo parser (for names, serial and key info), and refuse one that either parser rejects.
 * Names are read attribute by attribute, with each ASN.1 string type turned into UTF-8 and
 * bidirectional controls removed. The file also orders an issuer chain out of an unordered pool,
 * turns a raw ECDSA signature into DER, places a digest after a fixed DigestInfo prefix and writes
 * hex.
 */
#include "qel_pdf_firma/firmante.hpp"

#include <fmt/format.h>
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <array>
#include <ctime>

#include "certificado_crudo.hpp"
#include "openssl.hpp"
#include "qel_pdf_core/texto.hpp"
#include "qel_pdf_firma/der.hpp"
#include "qel_pdf_firma/der_crudo.hpp"
#include "qel_pdf_firma/oid.hpp"

namespace qel_pdf_firma::firmante {

namespace {

// Long enough for any real issuer chain; it also ends a crafted pool whose
// certificates issue each other in a circle.
constexpr std::size_t kMaxCadena = 10;

constexpr std::uint8_t kUtf8String = 0x0C;
constexpr std::uint8_t kPrintableString = 0x13;
constexpr std::uint8_t kIa5String = 0x16;
constexpr std::uint8_t kUniversalString = 0x1C;
constexpr std::uint8_t kBmpString = 0x1E;

// PrintableString's alphabet: letters, digits, space and ' ( ) + , - . / : = ?
bool es_printable(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::string_view(" '()+,-./:=?").find(c) != std::string_view::npos;
  });
}

bool es_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// BMPString (UCS-2) and UniversalString (UCS-4) through OpenSSL's converter.
std::optional<std::string> ancho_a_utf8(int tipo, Vista valor) {
  std::unique_ptr<ASN1_STRING, decltype(&ASN1_STRING_free)> s(ASN1_STRING_type_new(tipo), ASN1_STRING_free);
  if (!s || !ASN1_STRING_set(s.get(), valor.data(), static_cast<int>(valor.size()))) return std::nullopt;
  unsigned char* utf8 = nullptr;
  const int largo = ASN1_STRING_to_UTF8(&utf8, s.get());
  ERR_clear_error();
  if (largo < 0) return std::nullopt;
  std::string texto(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(largo));
  OPENSSL_free(utf8);
  return texto;
}

std::string texto_de_valor(std::uint8_t etiqueta, Vista valor) {
  // The bytes are taken as they are only when they keep their tag's alphabet. Otherwise, and for
  // any tag not handled here, they are repaired as UTF-8.
  const std::string_view crudo = como_texto(valor);
  if (etiqueta == kUtf8String && qel_pdf_core::texto::es_utf8(crudo)) return std::string(crudo);
  if (etiqueta == kPrintableString && es_printable(crudo)) return std::string(crudo);
  if (etiqueta == kIa5String && es_ascii(crudo)) return std::string(crudo);
  // OpenSSL converts the wide types; if that fails, the raw bytes fall through to repair.
  if (etiqueta == kBmpString || etiqueta == kUniversalString) {
    const int tipo = etiqueta == kBmpString ? V_ASN1_BMPSTRING : V_ASN1_UNIVERSALSTRING;
    if (auto t = ancho_a_utf8(tipo, valor)) return *t;
  }
  return qel_pdf_core::texto::reparar_utf8(crudo);
}

// RFC 2253 as OpenSSL writes it, but with UTF-8 left readable instead of
// escaped byte by byte.
std::string rfc2253(Vista nombre) {
  const auto n = ossl::nombre(nombre);
  if (!n) return {};
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!bio) return {};
  // Clearing ASN1_STRFLGS_ESC_MSB stops OpenSSL from escaping bytes at or above 0x80, so UTF-8
  // names stay readable; the result is still repaired.
  X509_NAME_print_ex(bio.get(), n.get(), 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
  char* datos = nullptr;
  const long largo = BIO_get_mem_data(bio.get(), &datos);
  return largo > 0
             ? qel_pdf_core::texto::reparar_utf8(std::string_view(datos, static_cast<std::size_t>(largo)))
             : std::string();
}

Res<std::string> hora_iso(const ASN1_TIME* t) {
  std::tm tm{};
  if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) {
    ERR_clear_error();
    return fallo(ErrorFirma::formato("fecha del certificado ilegible"));
  }
  // The format is YYYY-MM-DDThh:mm:ssZ. tm_year counts from 1900 and tm_mon from 0, hence the
  // offsets.
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// Without a KeyUsage extension any use is allowed; one that is there twice or
// does not decode allows none.
std::optional<std::string> uso_de_clave(const X509* x) {
  int critico = 0;
  std::unique_ptr<ASN1_BIT_STRING, ossl::Borrar> uso(
      static_cast<ASN1_BIT_STRING*>(X509_get_ext_d2i(x, NID_key_usage, &critico, nullptr)));
  ERR_clear_error();
  // OpenSSL sets critico to -1 when the extension is absent and to -2 when it occurs more than
  // once. Only absence allows any use; a repeated or undecodable extension reaches the next line.
  if (!uso && critico == -1) return std::nullopt;
  if (!uso) return "el uso de la clave no se puede leer";
  // Bit 0 is digitalSignature and bit 1 is nonRepudiation; either one is enough.
  if (ASN1_BIT_STRING_get_bit(uso.get(), 0) || ASN1_BIT_STRING_get_bit(uso.get(), 1)) return std::nullopt;
  return "el uso de la clave no incluye firma digital ni no repudio";
}

// Without an ExtendedKeyUsage extension any purpose is allowed; with one, a
// purpose for signing documents (or any purpose) must be listed.
std::optional<std::string> uso_extendido(const X509* x) {
  static constexpr std::string_view kPermitidos[] = {oid::kProteccionCorreo, oid::kFirmaDocumentos,
                                                     oid::kFirmaDocumentosMicrosoft,
                                                     oid::kDocumentosAutenticos, oid::kCualquierUso};
  int critico = 0;
  std::unique_ptr<EXTENDED_KEY_USAGE, decltype(&EXTENDED_KEY_USAGE_free)> uso(
      static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(x, NID_ext_key_usage, &critico, nullptr)),
      &EXTENDED_KEY_USAGE_free);
  ERR_clear_error();
  if (!uso && critico == -1) return std::nullopt;
  if (!uso) return "el uso extendido de la clave no se puede leer";
  for (int i = 0; i < sk_ASN1_OBJECT_num(uso.get()); ++i) {
    char texto[128];
    // OBJ_obj2txt returns the full length even when it truncates, so a dotted form of 128
    // characters or more becomes an empty view and matches nothing.
    const int n = OBJ_obj2txt(texto, sizeof texto, sk_ASN1_OBJECT_value(uso.get(), i), 1);
    const std::string_view punteado(
        texto, n > 0 && n < static_cast<int>(sizeof texto) ? static_cast<std::size_t>(n) : 0);
    // One listed purpose is enough for the whole extension to pass.
    if (std::find(std::begin(kPermitidos), std::end(kPermitidos), punteado) != std::end(kPermitidos))
      return std::nullopt;
  }
  return "el uso extendido de la clave no incluye la firma de documentos";
}

std::optional<std::string> uso_indebido_de(const X509* x) {
  // Key usage is checked first, so its reason is the one reported when both checks fail.
  if (auto motivo = uso_de_clave(x)) return motivo;
  return uso_extendido(x);
}

// The algorithm OID and its parameters of a subjectPublicKeyInfo.
struct AlgoritmoClavePublica {
  std::string oid;
  std::optional<std::string> curva;
};

std::optional<AlgoritmoClavePublica> algoritmo_publico(Vista spki) {
  // The first child of a subjectPublicKeyInfo is its AlgorithmIdentifier. A second part names the
  // curve when it is an OID; for any other parameter, curva stays empty.
  const auto algoritmo = der_crudo::primero(spki);
  if (!algoritmo) return std::nullopt;
  const auto partes = der_crudo::hijos(*algoritmo);
  if (!partes || partes->empty()) return std::nullopt;
  auto oid = der::texto_oid((*partes)[0]);
  if (!oid) return std::nullopt;
  AlgoritmoClavePublica salida{*oid, std::nullopt};
  if (partes->size() > 1) salida.curva = der::texto_oid((*partes)[1]);
  return salida;
}

Res<crudo::Certificado> decodificar(Vista der) {
  // OpenSSL must accept the certificate as well, and its error is passed on unchanged.
  auto x = ossl::certificado(der);
  if (!x) return fallo(x.error());
  auto c = crudo::certificado(der);
  if (!c) return fallo(ErrorFirma::formato("certificado ilegible"));
  return *c;
}

bool mismos_bytes(Vista a, Vista b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }

Bytes entero_sin_signo(Vista v) {
  std::size_t inicio = 0;
  while (inicio + 1 < v.size() && v[inicio] == 0) ++inicio;
  Bytes contenido(v.begin() + static_cast<std::ptrdiff_t>(inicio), v.end());
  if (contenido.front() & 0x80) contenido.insert(contenido.begin(), 0x00);
  return der::entero(contenido);
}

}  // namespace

nlohmann::ordered_json InfoCertificado::a_json() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["nombre"] = nombre;
  j["emisor"] = emisor;
  j["identificador"] =
      identificador ? nlohmann::ordered_json(*identificador) : nlohmann::ordered_json(nullptr);
  j["serie"] = serie;
  j["desde"] = desde;
  j["hasta"] = hasta;
  j["huella"] = huella;
  j["uso_firma"] = uso_firma;
  return j;
}

Res<InfoCertificado> info_certificado(Vista certificado) {
  auto x = ossl::certificado(certificado);
  if (!x) return fallo(x.error());
  const auto c = crudo::certificado(certificado);
  if (!c) return fallo(ErrorFirma::formato("certificado ilegible"));
  auto desde = hora_iso(X509_get0_notBefore(x->get()));
  if (!desde) return fallo(desde.error());
  auto hasta = hora_iso(X509_get0_notAfter(x->get()));
  if (!hasta) return fallo(hasta.error());
  InfoCertificado info;
  info.nombre = nombre_corto(c->sujeto);
  info.emisor = nombre_corto(c->emisor);
  info.identificador = atributo(c->sujeto, oid::kNumeroSerie);
  info.serie = hex(c->serie_octetos);
  info.desde = std::move(*desde);
  info.hasta = std::move(*hasta);
  info.huella = hex(ossl::sha256(certificado));
  // True when neither KeyUsage nor ExtendedKeyUsage gives a reason to refuse.
  info.uso_firma = !uso_indebido_de(x->get());
  return info;
}

std::optional<std::string> uso_indebido(Vista certificado) {
  auto x = ossl::certificado(certificado);
  if (!x) return std::string("el certificado no se puede leer");
  return uso_indebido_de(x->get());
}

Res<AlgoritmoClave> algoritmo_de(Vista certificado) {
  auto c = decodificar(certificado);
  if (!c) return fallo(c.error());
  const auto alg = algoritmo_publico(c->clave);
  if (!alg) return fallo(ErrorFirma::formato("clave pública ilegible"));
  if (alg->oid == oid::kClaveEc) {
    // Only the P-384 and P-256 curves are accepted for EC keys; any other curve, or none, is
    // reported in the error.
    if (alg->curva == oid::kP384) return AlgoritmoClave::EcdsaP384;
    if (alg->curva == oid::kP256) return AlgoritmoClave::EcdsaP256;
    return fallo(ErrorFirma::algoritmo(
        alg->curva ? fmt::format("curva Some(ObjectIdentifier({}))", *alg->curva) : "curva None"));
  }
  if (alg->oid == oid::kRsa) return AlgoritmoClave::Rsa;
  return fallo(ErrorFirma::algoritmo(alg->oid));
}

std::string nombre_corto(Vista nombre) {
  if (auto cn = atributo(nombre, oid::kNombreComun)) return *cn;
  if (auto o = atributo(nombre, oid::kOrganizacion)) return *o;
  // When neither attribute is present, the whole name is used in RFC 2253 form, with bidirectional
  // controls removed.
  return qel_pdf_core::texto::sin_controles_bidi(rfc2253(nombre));
}

std::optional<std::string> atributo(Vista nombre, std::string_view tipo) {
  const auto buscado = der::oid(tipo);
  if (!buscado) return std::nullopt;
  // der::oid gives the tag, one length octet and the content. Dropping two bytes leaves the
  // content to compare with each entry's type, which holds for OIDs whose content is under 128
  // bytes.
  const auto contenido = Vista(*buscado).subspan(2);
  const auto grupos = crudo::entradas(nombre);
  if (!grupos) return std::nullopt;
  // The first matching attribute, in the name's own order, is returned.
  for (const auto& grupo : *grupos) {
    for (const auto& e : grupo) {
      if (mismos_bytes(e.tipo, contenido))
        return qel_pdf_core::texto::sin_controles_bidi(texto_de_valor(e.etiqueta, e.valor));
    }
  }
  return std::nullopt;
}

std::vector<Bytes> ordenar_cadena(Vista hoja, std::span<const Bytes> reserva) {
  std::vector<Bytes> salida;
  auto actual = decodificar(hoja);
  // Empty when the leaf does not decode or the pool is empty.
  if (!actual || reserva.empty()) return salida;
  const auto ya_esta = [&](const Bytes& b) {
    return mismos_bytes(b, hoja) ||
           std::any_of(salida.begin(), salida.end(), [&](const Bytes& s) { return s == b; });
  };
  // Each step takes the first unused candidate, in pool order, whose subject equals the current
  // issuer; the leaf and already chosen certificates are skipped. The walk stops at a self-issued
  // certificate, when no candidate matches, or after kMaxCadena certificates.
  while (salida.size() < kMaxCadena && !crudo::nombres_iguales(actual->sujeto, actual->emisor)) {
    const Bytes* elegido = nullptr;
    crudo::Certificado datos;
    for (const Bytes& candidato : reserva) {
      if (ya_esta(candidato)) continue;
      auto c = decodificar(candidato);
      if (c && crudo::nombres_iguales(c->sujeto, actual->emisor)) {
        elegido = &candidato;
        datos = *c;
        break;
      }
    }
    if (elegido == nullptr) break;
    salida.push_back(*elegido);
    actual = datos;
  }
  return salida;
}

Res<Bytes> ecdsa_crudo_a_der(Vista crudo) {
  // The raw form is r followed by s, of equal length; a 64-byte input gives two 32-byte INTEGERs
  // inside a SEQUENCE.
  if (crudo.empty() || crudo.size() % 2 != 0) return fallo(ErrorFirma::formato("firma ECDSA"));
  const std::size_t mitad = crudo.size() / 2;
  return der::secuencia({entero_sin_signo(crudo.first(mitad)), entero_sin_signo(crudo.subspan(mitad))});
}

Bytes digest_info_sha256(Vista resumen) {
  static constexpr std::array<std::uint8_t, 19> kPrefijo{0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60,
                                                         0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02,
                                                         0x01, 0x05, 0x00, 0x04, 0x20};
  Bytes salida(kPrefijo.size() + resumen.size());
  // The inner copy returns the end of the prefix, and the digest is written from there.
  std::ranges::copy(resumen, std::ranges::copy(kPrefijo, salida.begin()).out);
  return salida;
}

std::string hex(Vista datos) {
  static constexpr char kDigitos[] = "0123456789abcdef";
  std::string salida;
  salida.reserve(datos.size() * 2);
  for (std::uint8_t b : datos) {
    // High nibble first, in lowercase digits: 0xAB becomes "ab".
    salida += kDigitos[b >> 4];
    salida += kDigitos[b & 0x0F];
  }
  return salida;
}

}  // namespace qel_pdf_firma::firmante
