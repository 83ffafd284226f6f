/*
 * Collects and judges certificate revocation data for long-term validation. recolectar walks a
 * chain: for each certificate that is not self-issued it finds the issuer by name among the same
 * certificates, asks the OCSP responders named in its AIA, falls back to its CRL distribution
 * points, and gathers the accepted answers, CRLs and carried certificates into a Revocacion.
 * Almacen judges stored OCSP answers and CRLs without requiring freshness; Leidos decodes each
 * distinct item once, and consultar caches verdicts per certificate-issuer pair. Both paths run
 * the same juzgar_ocsp and juzgar_crl checks and differ only in Frescura.
 */
#include "qel_pdf_firma/ltv.hpp"

#include <openssl/err.h>
#include <openssl/ocsp.h>
#include <openssl/sha.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "openssl.hpp"
#include "qel_pdf_firma/crl.hpp"
#include "qel_pdf_firma/der.hpp"
#include "qel_pdf_firma/der_crudo.hpp"
#include "qel_pdf_firma/firmante.hpp"
#include "qel_pdf_firma/oid.hpp"
#include "qel_pdf_firma/verificar.hpp"

namespace qel_pdf_firma::ltv {

namespace {

using ossl::X509Ptr;

// Deleter that binds an OpenSSL free function at compile time, so the pointer aliases below need
// no stored function pointer.
template <class T, void (*F)(T*)>
struct Soltar {
  void operator()(T* p) const { F(p); }
};
using RespuestaPtr = std::unique_ptr<OCSP_RESPONSE, Soltar<OCSP_RESPONSE, OCSP_RESPONSE_free>>;
using BasicaPtr = std::unique_ptr<OCSP_BASICRESP, Soltar<OCSP_BASICRESP, OCSP_BASICRESP_free>>;
using CrlPtr = std::unique_ptr<X509_CRL, Soltar<X509_CRL, X509_CRL_free>>;

// Content type of the body POSTed to OCSP responders.
constexpr std::string_view kTipoOcsp = "application/ocsp-request";

Bytes sha1(Vista datos) {
  Bytes salida(SHA_DIGEST_LENGTH);
  SHA1(datos.data(), datos.size(), salida.data());
  return salida;
}

// The name's DER encoding as a borrowed view; empty when it cannot be produced, which the callers
// below treat as no match.
Vista der_de_nombre(const X509_NAME* nombre) {
  const unsigned char* p = nullptr;
  std::size_t n = 0;
  if (X509_NAME_get0_der(nombre, &p, &n) != 1) return {};
  return {p, n};
}

// Names are equal when their encodings are: the same names, attributes,
// types and values in the same order, with no folding.
bool mismo_nombre(const X509_NAME* a, const X509_NAME* b) {
  const Vista x = der_de_nombre(a);
  const Vista y = der_de_nombre(b);
  // A name that cannot be encoded matches nothing, not even another such name.
  return !x.empty() && std::ranges::equal(x, y);
}

bool mismo_nombre_der(Vista der, const X509_NAME* nombre) {
  const Vista y = der_de_nombre(nombre);
  return !y.empty() && std::ranges::equal(der, y);
}

// The subjectPublicKey BIT STRING's bytes, without tag, length or unused-bits octet, which is what
// CertID and ResponderID key hashes cover.
Vista clave_publica(X509* x) {
  const ASN1_BIT_STRING* bits = X509_get0_pubkey_bitstr(x);
  if (bits == nullptr) return {};
  return {bits->data, static_cast<std::size_t>(bits->length)};
}

// The content octets of an INTEGER.
Bytes octetos_de_entero(const ASN1_INTEGER* entero) {
  unsigned char* der = nullptr;
  const int n = i2d_ASN1_INTEGER(entero, &der);
  if (n <= 0) return {};
  std::unique_ptr<unsigned char, void (*)(unsigned char*)> guardia(der,
                                                                   [](unsigned char* p) { OPENSSL_free(p); });
  const auto e = der_crudo::cabeza(Vista(der, static_cast<std::size_t>(n)));
  if (!e) return {};
  return Bytes(e->contenido.begin(), e->contenido.end());
}

// Dotted numeric form only (last argument 1), never a short name; empty when conversion fails or
// the text would not fit the 128-byte buffer.
std::string texto_de_oid(const ASN1_OBJECT* o) {
  char buffer[128];
  const int n = OBJ_obj2txt(buffer, sizeof buffer, o, 1);
  return n > 0 && n < static_cast<int>(sizeof buffer) ? std::string(buffer, static_cast<std::size_t>(n)) : "";
}

// A signature BIT STRING with unused bits is no signature at all.
Vista bits_de_firma(const ASN1_BIT_STRING* firma) {
  // The low three flag bits hold the unused-bit count when ASN1_STRING_FLAG_BITS_LEFT is set. A
  // null string also gives an empty view.
  if (firma == nullptr || ((firma->flags & ASN1_STRING_FLAG_BITS_LEFT) != 0 && (firma->flags & 0x07) != 0))
    return {};
  return {firma->data, static_cast<std::size_t>(firma->length)};
}

// Seconds since the Unix epoch, read from the DER form. With solo_generalizada only a 15-character
// GeneralizedTime (YYYYMMDDHHMMSSZ, no fractions) is accepted; a UTCTime or fractional seconds
// yield none.
std::optional<std::int64_t> segundos(const ASN1_TIME* t, bool solo_generalizada) {
  if (t == nullptr) return std::nullopt;
  unsigned char* der = nullptr;
  const int n = i2d_ASN1_TIME(t, &der);
  if (n <= 0) return std::nullopt;
  const Bytes copia(der, der + n);
  OPENSSL_free(der);
  if (solo_generalizada && (t->type != V_ASN1_GENERALIZEDTIME || t->length != 15)) return std::nullopt;
  return verificar::unix_de_hora_der(copia);
}

// Within the validity window with kHolgura of slack each way: with slack H and now T, thisUpdate
// T+H passes and T+H+1 fails, and nextUpdate T-H passes. A missing nextUpdate never expires.
bool a_tiempo_en(std::int64_t esta, std::optional<std::int64_t> siguiente) {
  const std::int64_t t = ahora();
  if (esta > t + kHolgura) return false;
  return !siguiente || *siguiente >= t - kHolgura;
}

// The same test on ASN.1 times: an unreadable thisUpdate fails, and an absent nextUpdate passes
// but an unreadable one fails.
bool a_tiempo(const ASN1_TIME* desde, const ASN1_TIME* hasta, bool solo_generalizada) {
  const auto este = segundos(desde, solo_generalizada);
  if (!este) return false;
  const std::int64_t t = ahora();
  if (*este > t + kHolgura) return false;
  if (hasta == nullptr) return true;
  const auto siguiente = segundos(hasta, solo_generalizada);
  return siguiente && *siguiente >= t - kHolgura;
}

// A certificate kept both as the caller's DER and parsed by OpenSSL; the caches below key on the
// DER.
struct Certificado {
  Bytes der;
  X509Ptr x;
};

enum class Estado { Bueno, Revocado };

// An accepted answer as collected: its verdict, the exact bytes to embed and, for OCSP, the
// certificates it carried.
struct Resultado {
  Estado estado = Estado::Bueno;
  Bytes cuerpo;
  std::vector<Bytes> certificados;
  std::optional<std::int64_t> revocado_en;  // for Revocado; 0 when the date cannot be read
};

// Collected answers must be fresh; stored ones are judged for what they say,
// however old.
enum class Frescura { Pedida, NoPedida };

// The OCSP request about `c`, issued by `i`: one CertID by SHA-1, no nonce.
std::optional<Bytes> pedido_ocsp(X509* c, X509* i) {
  auto sha1_oid = der::oid(oid::kSha1);
  if (!sha1_oid) return std::nullopt;
  const Vista nombre = der_de_nombre(X509_get_subject_name(i));
  if (nombre.empty()) return std::nullopt;
  const Bytes hash_clave = sha1(clave_publica(i));
  // Inner to outer: CertID {AlgorithmIdentifier {SHA-1, NULL}, SHA-1 of the issuer name DER, SHA-1
  // of the issuer key, serial}, then a Request holding it, the requestList, tbsRequest and
  // OCSPRequest. No version, extension or signature is added.
  const Bytes id =
      der::secuencia({der::secuencia({*sha1_oid, der::nulo()}), der::octetos(sha1(nombre)),
                      der::octetos(hash_clave), der::entero(octetos_de_entero(X509_get0_serialNumber(c)))});
  const Bytes lista = der::secuencia({der::secuencia({id})});
  return der::secuencia({der::secuencia({lista})});
}

// The raw tbsResponseData of an OCSPResponse body, as received.
std::optional<Vista> tbs_de_respuesta(Vista cuerpo) {
  // OCSPResponse is {responseStatus, [0] responseBytes}; [0] wraps ResponseBytes {responseType,
  // response OCTET STRING}, whose octets hold BasicOCSPResponse with tbsResponseData first. The
  // raw bytes are kept so the signature is checked over what the responder signed, not over a
  // re-encoding.
  const auto partes = der_crudo::hijos(cuerpo);
  if (!partes || partes->size() < 2) return std::nullopt;
  const auto bytes = der_crudo::primero((*partes)[1]);
  if (!bytes) return std::nullopt;
  const auto campos = der_crudo::hijos(*bytes);
  if (!campos || campos->size() < 2) return std::nullopt;
  const auto octetos = der_crudo::cabeza((*campos)[1]);
  if (!octetos) return std::nullopt;
  return der_crudo::primero(octetos->contenido);
}

// The certificate that signed the response, as its ResponderID names it: by subject name or by
// SHA-1 of its key. The issuer is tried first, then the certificates the response carries; the
// pointer is borrowed from emisor or basica. Null when nothing matches.
X509* respondedor(OCSP_BASICRESP* basica, X509* emisor) {
  const ASN1_OCTET_STRING* clave = nullptr;
  const X509_NAME* nombre = nullptr;
  if (OCSP_resp_get0_id(basica, &clave, &nombre) != 1) return nullptr;
  const auto coincide = [&](X509* x) {
    if (nombre != nullptr) return mismo_nombre(nombre, X509_get_subject_name(x));
    return clave != nullptr && std::ranges::equal(Vista(clave->data, static_cast<std::size_t>(clave->length)),
                                                  sha1(clave_publica(x)));
  };
  if (coincide(emisor)) return emisor;
  const STACK_OF(X509)* certs = OCSP_resp_get0_certs(basica);
  for (int k = 0; k < sk_X509_num(certs); ++k) {
    if (coincide(sk_X509_value(certs, k))) return sk_X509_value(certs, k);
  }
  return nullptr;
}

// The DER of a parsed certificate; empty on failure.
Bytes der_de(X509* x) {
  unsigned char* der = nullptr;
  const int n = i2d_X509(x, &der);
  if (n <= 0) return {};
  Bytes salida(der, der + n);
  OPENSSL_free(der);
  return salida;
}

// The digest of `datos` with the hash algorithm `algoritmo` names; none for
// an algorithm that is not supported.
std::optional<Bytes> resumen_con(const ASN1_OBJECT* algoritmo, Vista datos) {
  auto r = verificar::resumir(texto_de_oid(algoritmo), datos);
  if (!r) return std::nullopt;
  return std::move(*r);
}

// The single response of `basica` about `c`, issued by `i`: its CertID names
// the issuer by the digests of its name and key, with any hash algorithm,
// and the serial of `c`.
OCSP_SINGLERESP* respuesta_sobre(OCSP_BASICRESP* basica, const Certificado& c, const Certificado& i) {
  // Serials are compared first, as content octets, so entries about other certificates are skipped
  // before any hashing.
  const Bytes serie = octetos_de_entero(X509_get0_serialNumber(c.x.get()));
  for (int k = 0; k < OCSP_resp_count(basica); ++k) {
    OCSP_SINGLERESP* una = OCSP_resp_get0(basica, k);
    ASN1_OCTET_STRING* nombre = nullptr;
    ASN1_OBJECT* algoritmo = nullptr;
    ASN1_OCTET_STRING* clave = nullptr;
    ASN1_INTEGER* numero = nullptr;
    if (OCSP_id_get0_info(&nombre, &algoritmo, &clave, &numero,
                          const_cast<OCSP_CERTID*>(OCSP_SINGLERESP_get0_id(una))) != 1 ||
        nombre == nullptr || clave == nullptr || octetos_de_entero(numero) != serie)
      continue;
    // The issuer's name and key are hashed with the algorithm each entry names, so any hash
    // verificar::resumir supports can match; with an unsupported one the entry never matches. The
    // first matching entry is returned.
    const auto hash_nombre = resumen_con(algoritmo, der_de_nombre(X509_get_subject_name(i.x.get())));
    const auto hash_clave = resumen_con(algoritmo, clave_publica(i.x.get()));
    const auto igual = [](const ASN1_OCTET_STRING* o, const std::optional<Bytes>& b) {
      return b && std::ranges::equal(Vista(o->data, static_cast<std::size_t>(o->length)), *b);
    };
    if (igual(nombre, hash_nombre) && igual(clave, hash_clave)) return una;
  }
  return nullptr;
}

// What a stored answer says about one certificate, once it passed every check.
struct Veredicto {
  Estado estado = Estado::Bueno;
  std::optional<std::int64_t> revocado_en;  // for Revocado; 0 when the date cannot be read
};

// An OCSP answer decoded once, whatever the number of certificates asked
// about: what its checks need, and the signatures already checked (by the
// DER of the certificate that verified them).
struct OcspLeida {
  RespuestaPtr respuesta;
  BasicaPtr basica;
  // tbs points into the body the answer was read from and firma into basica, so that body must
  // outlive this object.
  Vista tbs;
  std::string algoritmo;
  Vista firma;
  // Memo caches, mutable because answers are judged as const: firmada_por keyed by responder DER,
  // delegado_por by (responder DER, issuer DER).
  mutable std::map<Bytes, bool> firmada_por;
  mutable std::map<std::pair<Bytes, Bytes>, bool> delegado_por;
};

// None for bytes that do not parse, a status other than successful, no basic response, or a
// tbsResponseData that cannot be located.
std::optional<OcspLeida> leer_respuesta_ocsp(Vista cuerpo) {
  const unsigned char* p = cuerpo.data();
  RespuestaPtr respuesta(d2i_OCSP_RESPONSE(nullptr, &p, static_cast<long>(cuerpo.size())));
  // A failed parse leaves entries on OpenSSL's error queue; clearing keeps the queue empty after
  // an expected failure.
  ERR_clear_error();
  if (!respuesta || OCSP_response_status(respuesta.get()) != OCSP_RESPONSE_STATUS_SUCCESSFUL)
    return std::nullopt;
  BasicaPtr basica(OCSP_response_get1_basic(respuesta.get()));
  ERR_clear_error();
  if (!basica) return std::nullopt;
  const auto tbs = tbs_de_respuesta(cuerpo);
  if (!tbs) return std::nullopt;
  const ASN1_OBJECT* objeto = nullptr;
  X509_ALGOR_get0(&objeto, nullptr, nullptr, OCSP_resp_get0_tbs_sigalg(basica.get()));
  const Vista firma = bits_de_firma(OCSP_resp_get0_signature(basica.get()));
  std::string algoritmo = texto_de_oid(objeto);
  return OcspLeida{std::move(respuesta), std::move(basica), *tbs, std::move(algoritmo), firma, {}, {}};
}

// Runs comprobar only the first time a key is seen and returns the stored result afterwards, false
// results included.
bool una_vez(std::map<Bytes, bool>& hechas, const Bytes& clave, const auto& comprobar) {
  if (const auto it = hechas.find(clave); it != hechas.end()) return it->second;
  return hechas.emplace(clave, comprobar()).first->second;
}

// The checks a decoded OCSP answer must pass about `c`, issued by `i`, in
// order; none: refused.
std::optional<Veredicto> juzgar_ocsp(const OcspLeida& o, const Certificado& c, const Certificado& i,
                                     Frescura f) {
  X509* r = respondedor(o.basica.get(), i.x.get());
  if (r == nullptr) return std::nullopt;
  const Bytes der_respondedor = der_de(r);
  // A responder other than the issuer must be a delegated one: OCSP signing in its extended key
  // usage, issued under the issuer's subject name, and signed with the issuer's key. The outcome
  // is cached per pair, since one answer can be judged against many issuers.
  if (r != i.x.get()) {
    const auto clave = std::pair{der_respondedor, i.der};
    auto it = o.delegado_por.find(clave);
    if (it == o.delegado_por.end()) {
      const bool delegado = ossl::tiene_uso(r, NID_OCSP_sign) &&
                            mismo_nombre(X509_get_issuer_name(r), X509_get_subject_name(i.x.get())) &&
                            firmado_por(der_respondedor, i.der);
      it = o.delegado_por.emplace(clave, delegado).first;
    }
    if (!it->second) return std::nullopt;
  }
  // The answer's signature over tbs is checked once per responder certificate.
  if (!una_vez(o.firmada_por, der_respondedor,
               [&] { return verificar::firma_x509_valida(der_respondedor, o.algoritmo, o.tbs, o.firma); }))
    return std::nullopt;
  OCSP_SINGLERESP* una = respuesta_sobre(o.basica.get(), c, i);
  if (una == nullptr) return std::nullopt;
  ASN1_GENERALIZEDTIME *esta = nullptr, *siguiente = nullptr, *revocacion = nullptr;
  const int estado = OCSP_single_get0_status(una, nullptr, &revocacion, &esta, &siguiente);
  // Only collected answers must be current, and their times must then be strict GeneralizedTime.
  if (f == Frescura::Pedida && !a_tiempo(esta, siguiente, true)) return std::nullopt;
  if (estado == V_OCSP_CERTSTATUS_GOOD) return Veredicto{};
  // Any other status, unknown or a failed read, refuses the answer.
  if (estado != V_OCSP_CERTSTATUS_REVOKED) return std::nullopt;
  // An unreadable revocation date becomes 0, so the answer still counts as revoked.
  return Veredicto{Estado::Revocado, segundos(revocacion, false).value_or(0)};
}

// A fresh answer about `c` as collected: its verdict, its bytes and the
// certificates it carries.
std::optional<Resultado> respuesta_ocsp(Vista cuerpo, const Certificado& c, const Certificado& i,
                                        Frescura f) {
  // The decoded answer is dropped when this returns; only its body and carried certificates are
  // copied into the result.
  const auto o = leer_respuesta_ocsp(cuerpo);
  if (!o) return std::nullopt;
  const auto v = juzgar_ocsp(*o, c, i, f);
  if (!v) return std::nullopt;
  Resultado resultado{v->estado, Bytes(cuerpo.begin(), cuerpo.end()), {}, v->revocado_en};
  const STACK_OF(X509)* certs = OCSP_resp_get0_certs(o->basica.get());
  for (int m = 0; m < sk_X509_num(certs); ++m) {
    Bytes der = der_de(sk_X509_value(certs, m));
    if (!der.empty()) resultado.certificados.push_back(std::move(der));
  }
  return resultado;
}

std::optional<Resultado> leer_ocsp(const red::Red& red, const Certificado& c, const Certificado& i) {
  const auto pedido = pedido_ocsp(c.x.get(), i.x.get());
  if (!pedido) return std::nullopt;
  // Each OCSP URL of the certificate's AIA in order; a network failure or a refused answer moves
  // on, and the first accepted answer is returned.
  for (const std::string& url : urls_aia(c.der)) {
    const auto cuerpo = red.post(url, kTipoOcsp, *pedido);
    if (!cuerpo) continue;
    if (auto r = respuesta_ocsp(*cuerpo, c, i, Frescura::Pedida)) return r;
  }
  return std::nullopt;
}

std::vector<std::string> urls_crl(X509* x) {
  std::vector<std::string> salida;
  std::unique_ptr<CRL_DIST_POINTS, decltype(&CRL_DIST_POINTS_free)> puntos(
      static_cast<CRL_DIST_POINTS*>(X509_get_ext_d2i(x, NID_crl_distribution_points, nullptr, nullptr)),
      &CRL_DIST_POINTS_free);
  ERR_clear_error();
  if (!puntos) return salida;
  for (int k = 0; k < sk_DIST_POINT_num(puntos.get()); ++k) {
    const DIST_POINT* punto = sk_DIST_POINT_value(puntos.get(), k);
    // Only distribution points given as fullName (type 0) are used; names relative to the CRL
    // issuer and non-URI general names are skipped.
    if (punto->distpoint == nullptr || punto->distpoint->type != 0) continue;
    const GENERAL_NAMES* nombres = punto->distpoint->name.fullname;
    for (int m = 0; m < sk_GENERAL_NAME_num(nombres); ++m) {
      const GENERAL_NAME* n = sk_GENERAL_NAME_value(nombres, m);
      if (n->type == GEN_URI)
        salida.emplace_back(reinterpret_cast<const char*>(n->d.uniformResourceIdentifier->data),
                            static_cast<std::size_t>(n->d.uniformResourceIdentifier->length));
    }
  }
  return salida;
}

// A CRL read once: its frame, the issuers whose signature it was checked
// against, and its entries indexed on the first question.
struct CrlLeida {
  crl::Crl crl;
  mutable std::map<Bytes, bool> firmada_por;
  // Entries indexed once, so each lookup avoids a pass over the whole list.
  mutable crl::Indice indice;
};

// A CRL of `i` that passes its checks, and whether it lists `c`: one pass
// over its entries (`indice` none), or the index of a CRL read once.
std::optional<Veredicto> juzgar_crl(const crl::Crl& l, std::map<Bytes, bool>& firmada_por,
                                    crl::Indice* indice, const Certificado& c, const Certificado& i,
                                    Frescura f) {
  // The CRL must name the issuer exactly and verify with its key, checked once per issuer DER.
  if (!mismo_nombre_der(l.emisor, X509_get_subject_name(i.x.get()))) return std::nullopt;
  if (!una_vez(firmada_por, i.der, [&] { return crl::firmada_por(l, i.der); })) return std::nullopt;
  // Freshness only for collected CRLs, with the same slack as OCSP.
  if (f == Frescura::Pedida && !a_tiempo_en(*l.esta, l.siguiente)) return std::nullopt;
  const Bytes serie = octetos_de_entero(X509_get0_serialNumber(c.x.get()));
  // Without an index, a linear pass over the entries; entries that cannot be read refuse the CRL
  // rather than report good.
  const crl::Busqueda b = indice != nullptr ? indice->buscar(serie) : crl::buscar(l.revocados, serie);
  if (!b.legible) return std::nullopt;
  if (!b.listado) return Veredicto{};
  return Veredicto{Estado::Revocado, b.revocado_en};
}

std::optional<Resultado> respuesta_crl(Vista cuerpo, const Certificado& c, const Certificado& i, Frescura f) {
  const auto l = crl::leer(cuerpo);
  if (!l) return std::nullopt;
  // A memo of its own per call: a collected CRL is judged only once.
  std::map<Bytes, bool> firmada_por;
  const auto v = juzgar_crl(*l, firmada_por, nullptr, c, i, f);
  if (!v) return std::nullopt;
  return Resultado{v->estado, Bytes(cuerpo.begin(), cuerpo.end()), {}, v->revocado_en};
}

std::optional<Resultado> leer_crl(const red::Red& red, const Certificado& c, const Certificado& i) {
  // Each CRL distribution point URL in turn by GET; the first accepted CRL is returned.
  for (const std::string& url : urls_crl(c.x.get())) {
    const auto cuerpo = red.get(url);
    if (!cuerpo) continue;
    if (auto r = respuesta_crl(*cuerpo, c, i, Frescura::Pedida)) return r;
  }
  return std::nullopt;
}

// Keeps first-seen order; equality is on the whole bytes.
void agregar_sin_repetir(std::vector<Bytes>& lista, Bytes item) {
  if (std::ranges::find(lista, item) == lista.end()) lista.push_back(std::move(item));
}

std::string nombre_de(X509* x) { return firmante::nombre_corto(der_de_nombre(X509_get_subject_name(x))); }

}  // namespace

Revocacion recolectar(const red::Red& red, std::span<const Bytes> certificados) {
  Revocacion salida;
  std::vector<Certificado> leidos;
  // Every given DER goes into certs, even one OpenSSL cannot parse, but only parsed ones are
  // checked.
  for (const Bytes& der : certificados) {
    agregar_sin_repetir(salida.certs, der);
    if (auto x = ossl::certificado(der)) leidos.push_back(Certificado{der, std::move(*x)});
  }
  for (const Certificado& c : leidos) {
    // Self-issued certificates have no other issuer to ask and are skipped.
    if (mismo_nombre(X509_get_issuer_name(c.x.get()), X509_get_subject_name(c.x.get()))) continue;
    const std::string nombre = nombre_de(c.x.get());
    // The issuer is the first given certificate whose subject equals this certificate's issuer
    // name; no key identifier is compared. Without one, the certificate is reported incomplete.
    const auto emisor = std::ranges::find_if(leidos, [&](const Certificado& i) {
      return mismo_nombre(X509_get_subject_name(i.x.get()), X509_get_issuer_name(c.x.get()));
    });
    if (emisor == leidos.end()) {
      salida.incompletos.push_back(nombre);
      continue;
    }
    // OCSP first, a CRL only when no OCSP answer is accepted. OCSP bodies are appended as they
    // come; CRLs are deduplicated since one CRL can cover several certificates of the chain.
    if (auto r = leer_ocsp(red, c, *emisor)) {
      salida.ocsps.push_back(std::move(r->cuerpo));
      for (Bytes& der : r->certificados) agregar_sin_repetir(salida.certs, std::move(der));
      if (r->estado == Estado::Revocado) salida.revocados.push_back(nombre);
    } else if (auto crl = leer_crl(red, c, *emisor)) {
      agregar_sin_repetir(salida.crls, std::move(crl->cuerpo));
      if (crl->estado == Estado::Revocado) salida.revocados.push_back(nombre);
    } else {
      salida.incompletos.push_back(nombre);
    }
  }
  return salida;
}

// Merges b into a: items and incomplete names are deduplicated, while revoked names are appended
// even when repeated.
void unir(Revocacion& a, Revocacion b) {
  for (Bytes& x : b.certs) agregar_sin_repetir(a.certs, std::move(x));
  for (Bytes& x : b.ocsps) agregar_sin_repetir(a.ocsps, std::move(x));
  for (Bytes& x : b.crls) agregar_sin_repetir(a.crls, std::move(x));
  for (std::string& n : b.incompletos) {
    if (std::ranges::find(a.incompletos, n) == a.incompletos.end()) a.incompletos.push_back(std::move(n));
  }
  for (std::string& n : b.revocados) a.revocados.push_back(std::move(n));
}

std::vector<std::string> urls_aia(Vista certificado) {
  std::vector<std::string> salida;
  auto x = ossl::certificado(certificado);
  if (!x) return salida;
  std::unique_ptr<AUTHORITY_INFO_ACCESS, decltype(&AUTHORITY_INFO_ACCESS_free)> aia(
      static_cast<AUTHORITY_INFO_ACCESS*>(X509_get_ext_d2i(x->get(), NID_info_access, nullptr, nullptr)),
      &AUTHORITY_INFO_ACCESS_free);
  ERR_clear_error();
  if (!aia) return salida;
  for (int k = 0; k < sk_ACCESS_DESCRIPTION_num(aia.get()); ++k) {
    const ACCESS_DESCRIPTION* d = sk_ACCESS_DESCRIPTION_value(aia.get(), k);
    // Only OCSP access methods with a URI location; other methods, such as caIssuers, are skipped.
    if (OBJ_obj2nid(d->method) != NID_ad_OCSP || d->location->type != GEN_URI) continue;
    const ASN1_IA5STRING* uri = d->location->d.uniformResourceIdentifier;
    salida.emplace_back(reinterpret_cast<const char*>(uri->data), static_cast<std::size_t>(uri->length));
  }
  return salida;
}

// Whether emisor's key verifies certificado's signature over its raw tbsCertificate, the first
// child of the DER, so the bytes checked are exactly those signed.
bool firmado_por(Vista certificado, Vista emisor) {
  auto x = ossl::certificado(certificado);
  if (!x) return false;
  const auto hijos = der_crudo::hijos(certificado);
  if (!hijos || hijos->empty()) return false;
  const ASN1_BIT_STRING* firma = nullptr;
  const X509_ALGOR* algoritmo = nullptr;
  X509_get0_signature(&firma, &algoritmo, x->get());
  const ASN1_OBJECT* objeto = nullptr;
  X509_ALGOR_get0(&objeto, nullptr, nullptr, algoritmo);
  const Vista bits = bits_de_firma(firma);
  // Refused when the signature has unused bits, since bits_de_firma then returns fewer bytes than
  // the string's length.
  if (firma == nullptr || bits.size() != static_cast<std::size_t>(firma->length)) return false;
  return verificar::firma_x509_valida(emisor, texto_de_oid(objeto), (*hijos)[0], bits);
}

// The revocation data a verification reads, each item decoded once however
// many certificates ask about it and however many times it is given (a
// writer may store an item again for every signature): by the store, which
// is borrowed, and by the signatures, whose items are copied, since each
// signature's are gone when the next is verified.
struct Almacen::Leidos {
  struct Item {
    Vista bytes;
    std::unique_ptr<OcspLeida> ocsp;  // none when the bytes are not an answer
    std::unique_ptr<CrlLeida> crl;    // none when they are not a CRL
  };
  // Deques, not vectors: appending never moves existing elements, so views into copias and Item
  // pointers in vistos_* stay valid.
  std::deque<Bytes> copias;
  std::deque<Item> ocsps, crls;
  // Items by hash of their bytes; a multimap because different bytes can share a hash, so item()
  // also compares the bytes.
  std::unordered_multimap<std::size_t, const Item*> vistos_ocsp, vistos_crl;
  std::vector<const Item*> del_almacen_ocsp, del_almacen_crl;

  static std::size_t resumen(Vista b) {
    return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
  }

  // The item equal to `b`, read the first time it is seen; `prestado` when
  // `b` outlives this object.
  const Item& item(Vista b, bool es_ocsp, bool prestado) {
    auto& vistos = es_ocsp ? vistos_ocsp : vistos_crl;
    const std::size_t h = resumen(b);
    for (auto [it, fin] = vistos.equal_range(h); it != fin; ++it) {
      if (std::ranges::equal(it->second->bytes, b)) return *it->second;
    }
    // Borrowed bytes are used in place; others are copied into copias first.
    const Vista propio = prestado ? b : Vista(copias.emplace_back(b.begin(), b.end()));
    // An item that fails to decode is still recorded, with null pointers, so its bytes are never
    // decoded again.
    Item& nuevo = (es_ocsp ? ocsps : crls).emplace_back(Item{propio, nullptr, nullptr});
    if (es_ocsp) {
      if (auto o = leer_respuesta_ocsp(propio)) nuevo.ocsp = std::make_unique<OcspLeida>(std::move(*o));
    } else if (auto l = crl::leer(propio)) {
      nuevo.crl = std::make_unique<CrlLeida>(CrlLeida{*l, {}, crl::Indice(l->revocados)});
    }
    vistos.emplace(h, &nuevo);
    return nuevo;
  }

  // What the distinct items among `lista` say about `c`, issued by `i`.
  static Consulta juzgar(const std::vector<const Item*>& ocsps, const std::vector<const Item*>& crls,
                         const Certificado& c, const Certificado& i) {
    // cubierto is set by any item that passes its checks, good or revoked; revocado_en keeps the
    // earliest date. Example: CRLs listing the certificate at 200 and at 100 give 100, and an
    // unreadable date of 0 wins over any. Stored items are judged without freshness.
    Consulta salida;
    const auto anotar = [&](const std::optional<Veredicto>& v) {
      if (!v) return;
      salida.cubierto = true;
      if (v->estado == Estado::Revocado && (!salida.revocado_en || *v->revocado_en < *salida.revocado_en))
        salida.revocado_en = v->revocado_en;
    };
    for (const Item* o : ocsps) {
      if (o->ocsp) anotar(juzgar_ocsp(*o->ocsp, c, i, Frescura::NoPedida));
    }
    for (const Item* l : crls) {
      if (l->crl)
        anotar(juzgar_crl(l->crl->crl, l->crl->firmada_por, &l->crl->indice, c, i, Frescura::NoPedida));
    }
    return salida;
  }

  // The distinct items of a list, each once.
  std::vector<const Item*> distintos(std::span<const Bytes> lista, bool es_ocsp, bool prestado) {
    // First-appearance order; repeats resolve to the same Item pointer and are dropped.
    std::vector<const Item*> salida;
    for (const Bytes& b : lista) {
      const Item* x = &item(b, es_ocsp, prestado);
      if (std::ranges::find(salida, x) == salida.end()) salida.push_back(x);
    }
    return salida;
  }
};

namespace {

// Both parsed, with their DER copied; none if either fails.
std::optional<std::pair<Certificado, Certificado>> certificados(Vista certificado, Vista emisor) {
  auto xc = ossl::certificado(certificado);
  auto xi = ossl::certificado(emisor);
  if (!xc || !xi) return std::nullopt;
  return std::pair{Certificado{Bytes(certificado.begin(), certificado.end()), std::move(*xc)},
                   Certificado{Bytes(emisor.begin(), emisor.end()), std::move(*xi)}};
}

// Covered if either is; the earlier revocation date wins.
Consulta juntas(Consulta a, const Consulta& b) {
  a.cubierto = a.cubierto || b.cubierto;
  if (b.revocado_en && (!a.revocado_en || *b.revocado_en < *a.revocado_en)) a.revocado_en = b.revocado_en;
  return a;
}

}  // namespace

Consulta consultar(Vista certificado, Vista emisor, std::span<const Bytes> ocsps,
                   std::span<const Bytes> crls) {
  // A throwaway Almacen: nothing decoded here is reused by later calls.
  return Almacen(ocsps, crls).consultar(certificado, emisor);
}

Almacen::Almacen(std::span<const Bytes> ocsps, std::span<const Bytes> crls)
    : leidos_(std::make_unique<Leidos>()) {
  // Store spans are borrowed (prestado), so their bytes must outlive the Almacen.
  leidos_->del_almacen_ocsp = leidos_->distintos(ocsps, true, true);
  leidos_->del_almacen_crl = leidos_->distintos(crls, false, true);
}

Almacen::~Almacen() = default;

Consulta Almacen::consultar(Vista certificado, Vista emisor) const {
  // Store-only verdicts are cached per (certificate DER, issuer DER); an unparsable pair caches an
  // empty, uncovered Consulta.
  auto clave = std::pair{Bytes(certificado.begin(), certificado.end()), Bytes(emisor.begin(), emisor.end())};
  if (const auto it = hechas_.find(clave); it != hechas_.end()) return it->second;
  const auto par = certificados(certificado, emisor);
  const Consulta c =
      par ? Leidos::juzgar(leidos_->del_almacen_ocsp, leidos_->del_almacen_crl, par->first, par->second)
          : Consulta{};
  return hechas_.emplace(std::move(clave), c).first->second;
}

Consulta Almacen::consultar(Vista certificado, Vista emisor, std::span<const Bytes> ocsps,
                            std::span<const Bytes> crls) const {
  // The cached store verdict is merged with that of the signature's own items. The merged result
  // is not cached, but the decoded items stay in Leidos for reuse.
  const Consulta del_almacen = consultar(certificado, emisor);
  if (ocsps.empty() && crls.empty()) return del_almacen;
  const auto par = certificados(certificado, emisor);
  if (!par) return del_almacen;
  const auto propios_ocsp = leidos_->distintos(ocsps, true, false);
  const auto propios_crl = leidos_->distintos(crls, false, false);
  return juntas(del_almacen, Leidos::juzgar(propios_ocsp, propios_crl, par->first, par->second));
}

Consulta consultar(const Almacen& almacen, Vista certificado, Vista emisor, std::span<const Bytes> ocsps,
                   std::span<const Bytes> crls) {
  return almacen.consultar(certificado, emisor, ocsps, crls);
}

bool autoemitido(Vista certificado) {
  auto x = ossl::certificado(certificado);
  // Self-issued by name only; no signature is checked.
  return x && mismo_nombre(X509_get_issuer_name(x->get()), X509_get_subject_name(x->get()));
}

std::int64_t ahora() {
  const auto s =
      std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()).time_since_epoch().count();
  // Clamped to 0 so a clock set before the epoch never gives negative times.
  return std::max<std::int64_t>(s, 0);
}

}  // namespace qel_pdf_firma::ltv
