/*
 * Builds a CMS SignedData for a PDF signature and reads one back. To build, `armar` encodes three
 * signed attributes as a SET, signs their SHA-256 through the firmante, and fills a `Cms` with one
 * SignerInfo and with the signer's certificate followed by its chain. `agregar_sello` adds a time
 * stamp to the first SignerInfo in DER order, and `a_der` writes the ContentInfo. To read, `leer`
 * parses the DER strictly, field by field with `Campos`, into a `CmsLeido`, using the first
 * SignerInfo in DER order. When that fails, it reads again after OpenSSL re-encodes the input from
 * BER.
 */
#include "qel_pdf_firma/cms.hpp"

#include <fmt/format.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <memory>

#include "certificado_crudo.hpp"
#include "openssl.hpp"
#include "qel_pdf_firma/der_crudo.hpp"
#include "qel_pdf_firma/oid.hpp"

namespace qel_pdf_firma::cms {

namespace {

using der_crudo::Elemento;

// [4] constructed is the directoryName choice of GeneralName; it wraps the issuer inside
// IssuerSerial.
constexpr std::uint8_t kDirectorio = der::contexto(4, true);
constexpr std::uint8_t kContexto0 = der::contexto(0, true);
constexpr std::uint8_t kContexto1 = der::contexto(1, true);
// [0] primitive is the subjectKeyIdentifier choice of SignerIdentifier, an implicitly tagged OCTET
// STRING.
constexpr std::uint8_t kClaveSujeto = der::contexto(0, false);

// Only for identifiers this file names itself, which are well formed.
Bytes oid_fijo(std::string_view punteado) { return *der::oid(punteado); }

ErrorFirma formato(std::string_view texto) { return ErrorFirma::formato(texto); }

bool iguales(Vista a, Vista b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }

// Byte-wise order of whole encodings, in which a prefix sorts before any longer encoding it
// begins; `conjunto` sorts by it.
bool menor(const Elemento& a, const Elemento& b) {
  return std::lexicographical_compare(a.entero.begin(), a.entero.end(), b.entero.begin(), b.entero.end());
}

// ---------------------------------------------------------------------------
// Writing.

Bytes certificado_firmante_v2(Vista certificado, const crudo::Certificado& c) {
  // GeneralNames holding one directoryName, whose issuer is copied as the certificate stores it,
  // followed by the whole serial INTEGER.
  const Bytes emisor = der::secuencia({der::elemento(kDirectorio, c.emisor)});
  const Bytes emisor_serie = der::secuencia({emisor, c.serie});
  // hashAlgorithm is left out: SHA-256 is its default.
  const Bytes id = der::secuencia({der::octetos(ossl::sha256(certificado)), emisor_serie});
  // SigningCertificateV2 with a single ESSCertIDv2 in certs and no policies field.
  return der::secuencia({der::secuencia({id})});
}

// contentType, messageDigest and signingCertificateV2, and nothing else: the
// signing time of a PDF signature is its /M, trusted time comes from a stamp.
Res<Bytes> armar_atributos(Vista certificado, const crudo::Certificado& c, Vista resumen) {
  // Any attribute that fails to build, or any `agregar` that fails, ends the build with that
  // error.
  der::ConjuntoDe atributos;
  for (auto a : {atributo(oid::kTipoContenido, oid_fijo(oid::kDatos)),
                 atributo(oid::kResumenMensaje, der::octetos(resumen)),
                 atributo(oid::kCertificadoFirmanteV2, certificado_firmante_v2(certificado, c))}) {
    if (!a) return fallo(a.error());
    if (auto r = atributos.agregar(std::move(*a)); !r) return fallo(r.error());
  }
  // The result is the encoding tagged as a SET, because that form is what gets hashed and signed.
  // `InfoFirmante::codificar` later retags it as [0].
  return atributos.codificar();
}

// RSA gets sha256WithRSAEncryption with NULL parameters. Every other key algorithm gets
// ecdsa-with-SHA256 with no parameters at all.
Bytes algoritmo_firma(firmante::AlgoritmoClave algoritmo) {
  if (algoritmo == firmante::AlgoritmoClave::Rsa) {
    return der::secuencia({oid_fijo(oid::kSha256ConRsa), der::nulo()});
  }
  return der::secuencia({oid_fijo(oid::kEcdsaSha256)});
}

// ---------------------------------------------------------------------------
// Reading.

// The fields of one constructed element, taken in order.
class Campos {
 public:
  // Fails, naming `que`, when the parent's content does not split into elements.
  static Res<Campos> de(const Elemento& padre, std::string_view que) {
    auto partes = der_crudo::elementos(padre.contenido);
    if (!partes) return fallo(formato(fmt::format("{} en {}", partes.error(), que)));
    return Campos(std::move(*partes), que);
  }

  // Advances only when the tag matches. Optional fields must therefore be tried in their encoded
  // order, and an unmatched field waits for the next call.
  std::optional<Elemento> opcional(std::uint8_t etiqueta) {
    if (i_ < partes_.size() && partes_[i_].etiqueta == etiqueta) return partes_[i_++];
    return std::nullopt;
  }

  // The next field whatever its tag, if any is left.
  std::optional<Elemento> cualquiera() {
    if (i_ < partes_.size()) return partes_[i_++];
    return std::nullopt;
  }

  // A required field; the error message carries the expected tag in hex and the structure's name.
  Res<Elemento> tomar(std::uint8_t etiqueta) {
    if (auto e = opcional(etiqueta)) return *e;
    return fallo(formato(fmt::format("DER: se esperaba la etiqueta {:02x} en {}", etiqueta, que_)));
  }

  // Any field left unread rejects the structure, so unknown extra fields never pass silently.
  Res<void> fin() const {
    if (i_ != partes_.size()) return fallo(formato(fmt::format("DER: campos de más en {}", que_)));
    return {};
  }

 private:
  // `que_` is held as a view; every caller shown passes a string literal.
  Campos(std::vector<Elemento> partes, std::string_view que) : partes_(std::move(partes)), que_(que) {}
  std::vector<Elemento> partes_;
  std::size_t i_ = 0;
  std::string_view que_;
};

// The members of a SET OF in DER order. Equal members fail, except where the
// caller skips them.
Res<std::vector<Elemento>> conjunto(const Elemento& set, std::string_view que,
                                    bool saltar_repetidos = false) {
  auto partes = der_crudo::elementos(set.contenido);
  if (!partes) return fallo(formato(fmt::format("{} en {}", partes.error(), que)));
  // A stable sort puts equal members next to each other, so one comparison with the last kept
  // member finds every duplicate. For example, members B, A, B sort to A, B, B, and the third
  // member is the repeat.
  std::stable_sort(partes->begin(), partes->end(), menor);
  std::vector<Elemento> salida;
  for (const auto& p : *partes) {
    if (!salida.empty() && iguales(salida.back().entero, p.entero)) {
      if (saltar_repetidos) continue;
      return fallo(formato(fmt::format("DER: miembro repetido en {}", que)));
    }
    salida.push_back(p);
  }
  return salida;
}

Res<std::string> oid_de(const Elemento& e, std::string_view que) {
  // A non-OID tag fails with the same message as an OID that does not decode.
  auto texto = e.etiqueta == der::kOid ? der::texto_oid(e.entero) : std::nullopt;
  if (!texto) return fallo(formato(fmt::format("DER: identificador de objeto ilegible en {}", que)));
  return *texto;
}

// AlgorithmIdentifier: the OID; the parameters, one element of any kind, are dropped.
Res<std::string> algoritmo(const Elemento& e, std::string_view que) {
  if (e.etiqueta != der::kSecuencia)
    return fallo(formato(fmt::format("DER: se esperaba un algoritmo en {}", que)));
  auto campos = Campos::de(e, que);
  if (!campos) return fallo(campos.error());
  auto id = campos->tomar(der::kOid);
  if (!id) return fallo(id.error());
  // Whatever parameters follow are skipped. A third field still makes `fin` fail.
  campos->cualquiera();
  if (auto f = campos->fin(); !f) return fallo(f.error());
  return oid_de(*id, que);
}

struct Atributo {
  std::string tipo;
  std::vector<Elemento> valores;  // DER order
};

// `repetidos`: an attribute or a value given twice is read once, as the
// unsigned attributes may hold them (the signature does not cover them, and
// signers append time stamps as they come).
Res<std::vector<Atributo>> atributos(const Elemento& set, std::string_view que, bool repetidos = false) {
  // The `repetidos` choice applies both to the attributes and to each attribute's values.
  auto miembros = conjunto(set, que, repetidos);
  if (!miembros) return fallo(miembros.error());
  std::vector<Atributo> salida;
  for (const auto& m : *miembros) {
    if (m.etiqueta != der::kSecuencia)
      return fallo(formato(fmt::format("DER: atributo mal formado en {}", que)));
    auto campos = Campos::de(m, que);
    if (!campos) return fallo(campos.error());
    auto tipo = campos->tomar(der::kOid);
    if (!tipo) return fallo(tipo.error());
    auto valores = campos->tomar(der::kConjunto);
    if (!valores) return fallo(valores.error());
    if (auto f = campos->fin(); !f) return fallo(f.error());
    auto texto = oid_de(*tipo, que);
    if (!texto) return fallo(texto.error());
    // Values come back in DER order, so the "first value" used below is the smallest encoding, not
    // the first one stored.
    auto v = conjunto(*valores, que, repetidos);
    if (!v) return fallo(v.error());
    salida.push_back({std::move(*texto), std::move(*v)});
  }
  return salida;
}

// Returns the first attribute with that type. Where repeats are refused, it is the only one.
const Atributo* buscar(const std::vector<Atributo>& lista, std::string_view tipo) {
  const auto it = std::find_if(lista.begin(), lista.end(), [&](const Atributo& a) { return a.tipo == tipo; });
  return it == lista.end() ? nullptr : &*it;
}

const Elemento* primer_valor(const std::vector<Atributo>& lista, std::string_view tipo) {
  const Atributo* a = buscar(lista, tipo);
  // An attribute present with an empty value set counts as absent here.
  return (a == nullptr || a->valores.empty()) ? nullptr : &a->valores.front();
}

// An ESSCertID or ESSCertIDv2 as read: hash algorithm (SHA-1 in the first,
// SHA-256 when left out of the second), certHash, and the issuer and serial
// of its IssuerSerial when present.
struct IdEss {
  std::pair<std::string, Bytes> huella;
  std::optional<std::pair<Bytes, Bytes>> emisor_serie;
};

// IssuerSerial: the first directory name of its GeneralNames (empty when it
// holds none) and the serial's content octets.
std::optional<std::pair<Bytes, Bytes>> emisor_serie(const Elemento& e) {
  if (e.etiqueta != der::kSecuencia) return std::nullopt;
  auto campos = Campos::de(e, "IssuerSerial");
  if (!campos) return std::nullopt;
  auto nombres = campos->tomar(der::kSecuencia);
  auto serie = campos->tomar(der::kEntero);
  if (!nombres || !serie || !campos->fin()) return std::nullopt;
  const auto lista = der_crudo::elementos(nombres->contenido);
  if (!lista) return std::nullopt;
  // The same tag as `kDirectorio`: directoryName [4] wrapping a Name.
  constexpr std::uint8_t kNombreDirectorio = 0xA4;
  Bytes emisor;
  for (const Elemento& n : *lista) {
    // Other GeneralName choices are skipped. Only the first directoryName counts, and its content
    // must read as a single element.
    if (n.etiqueta != kNombreDirectorio) continue;
    const auto nombre = der_crudo::unico(n.contenido);
    if (!nombre) return std::nullopt;
    emisor.assign(nombre->entero.begin(), nombre->entero.end());
    break;
  }
  // The serial's content octets are kept with any leading 00, the same form as `serie_octetos`.
  return std::pair{emisor, Bytes(serie->contenido.begin(), serie->contenido.end())};
}

std::optional<IdEss> id_ess(const Elemento& e, bool v2) {
  if (e.etiqueta != der::kSecuencia) return std::nullopt;
  auto campos = Campos::de(e, "ESSCertID");
  if (!campos) return std::nullopt;
  // The default is SHA-1 for ESSCertID. For ESSCertIDv2 it is SHA-256 when hashAlgorithm is left
  // out.
  std::string hash(v2 ? oid::kSha256 : oid::kSha1);
  // Only v2 has the optional hashAlgorithm SEQUENCE; in v1 the first field must be the certHash
  // OCTET STRING.
  if (auto alg = v2 ? campos->opcional(der::kSecuencia) : std::nullopt) {
    auto texto = algoritmo(*alg, "ESSCertIDv2");
    if (!texto) return std::nullopt;
    hash = *texto;
  }
  auto huella = campos->tomar(der::kOctetos);
  if (!huella) return std::nullopt;
  IdEss id{{hash, Bytes(huella->contenido.begin(), huella->contenido.end())}, std::nullopt};
  // Any third field, whatever its tag, is taken as the IssuerSerial.
  if (auto serie = campos->cualquiera()) {
    id.emisor_serie = emisor_serie(*serie);
    // An IssuerSerial that cannot be read names no certificate.
    if (!id.emisor_serie) id.emisor_serie = std::pair{Bytes{}, Bytes{}};
  }
  // A fourth field rejects the whole entry.
  if (!campos->fin()) return std::nullopt;
  return id;
}

// The first entry of a SigningCertificate or SigningCertificateV2 value;
// nothing when any part of the value is malformed or certs is empty.
std::optional<IdEss> primer_ess(const Elemento& valor, bool v2) {
  if (valor.etiqueta != der::kSecuencia) return std::nullopt;
  auto campos = Campos::de(valor, "signingCertificate");
  if (!campos) return std::nullopt;
  auto certs = campos->tomar(der::kSecuencia);
  if (!certs) return std::nullopt;
  // policies, one element of any kind, is skipped.
  campos->cualquiera();
  if (!campos->fin()) return std::nullopt;
  const auto lista = der_crudo::elementos(certs->contenido);
  if (!lista) return std::nullopt;
  std::optional<IdEss> primero;
  // Every entry must read even though only the first is returned, so one malformed entry rejects
  // the value.
  for (const auto& e : *lista) {
    auto id = id_ess(e, v2);
    if (!id) return std::nullopt;
    if (!primero) primero = std::move(id);
  }
  return primero;
}

// The certificate a SignerInfo's sid names, from the certificate set in order.
std::optional<Bytes> buscar_firmante(const Elemento& sid, const std::vector<Bytes>& certificados) {
  // issuerAndSerialNumber: the issuer is compared as a name, entry by entry, and the serial byte
  // for byte on content octets. Any other sid is the [0] key identifier, which is matched against
  // each certificate's subjectKeyIdentifier extension.
  if (sid.etiqueta == der::kSecuencia) {
    const auto partes = der_crudo::elementos(sid.contenido);
    if (!partes || partes->size() != 2 || (*partes)[1].etiqueta != der::kEntero) return std::nullopt;
    for (const auto& c : certificados) {
      const auto crudo = crudo::certificado(c);
      if (crudo && crudo::nombres_iguales(crudo->emisor, (*partes)[0].entero) &&
          iguales(crudo->serie_octetos, (*partes)[1].contenido)) {
        return c;
      }
    }
    return std::nullopt;
  }
  for (const auto& c : certificados) {
    auto x = ossl::certificado(c);
    if (!x) continue;
    const ASN1_OCTET_STRING* ski = X509_get0_subject_key_id(x->get());
    if (ski != nullptr &&
        iguales(Vista(ASN1_STRING_get0_data(ski), static_cast<std::size_t>(ASN1_STRING_length(ski))),
                sid.contenido)) {
      return c;
    }
  }
  // Extensions that do not decode leave their complaints behind.
  ERR_clear_error();
  return std::nullopt;
}

// The Certificate choices of the certificate set, in DER order; a certificate
// given twice is read once.
Res<std::vector<Bytes>> certificados(const std::optional<Elemento>& set) {
  std::vector<Bytes> salida;
  // With no certificate set, the result is an empty list, not an error.
  if (!set) return salida;
  auto miembros = conjunto(*set, "certificates", true);
  if (!miembros) return fallo(miembros.error());
  for (const auto& m : *miembros) {
    // Only SEQUENCE members that OpenSSL parses as certificates are kept. Other
    // CertificateChoices, and certificates that do not parse, are dropped without error.
    if (m.etiqueta == der::kSecuencia && ossl::certificado(m.entero))
      salida.emplace_back(m.entero.begin(), m.entero.end());
  }
  return salida;
}

struct SignedData {
  Elemento encap_tipo;
  std::optional<Elemento> encap_contenido;
  std::optional<Elemento> certificados;
  Elemento firmantes;
};

// ContentInfo must be a SEQUENCE of the content type and [0], with nothing after them. The element
// inside [0] is returned only when the type is signedData.
Res<Elemento> contenido_signed_data(Vista der) {
  auto info = der_crudo::unico(der);
  if (!info) return fallo(formato(info.error()));
  if (info->etiqueta != der::kSecuencia) return fallo(formato("DER: ContentInfo no es una SEQUENCE"));
  auto campos = Campos::de(*info, "ContentInfo");
  if (!campos) return fallo(campos.error());
  auto tipo = campos->tomar(der::kOid);
  if (!tipo) return fallo(tipo.error());
  auto envoltura = campos->tomar(kContexto0);
  if (!envoltura) return fallo(envoltura.error());
  if (auto f = campos->fin(); !f) return fallo(f.error());
  auto contenido = der_crudo::unico(envoltura->contenido);
  if (!contenido) return fallo(formato(fmt::format("{} en ContentInfo", contenido.error())));
  auto texto = oid_de(*tipo, "ContentInfo");
  if (!texto) return fallo(texto.error());
  if (*texto != oid::kSignedData) return fallo(formato("no es un SignedData"));
  return *contenido;
}

Res<SignedData> signed_data(const Elemento& e) {
  if (e.etiqueta != der::kSecuencia) return fallo(formato("DER: SignedData no es una SEQUENCE"));
  auto campos = Campos::de(e, "SignedData");
  if (!campos) return fallo(campos.error());
  // The version must be an INTEGER; its value is not checked.
  if (auto v = campos->tomar(der::kEntero); !v) return fallo(v.error());
  auto resumenes = campos->tomar(der::kConjunto);
  if (!resumenes) return fallo(resumenes.error());
  // digestAlgorithms may not repeat a member, and each must be a readable AlgorithmIdentifier; the
  // OIDs themselves are not kept.
  auto lista = conjunto(*resumenes, "digestAlgorithms");
  if (!lista) return fallo(lista.error());
  for (const auto& a : *lista) {
    if (auto alg = algoritmo(a, "digestAlgorithms"); !alg) return fallo(alg.error());
  }
  auto encap = campos->tomar(der::kSecuencia);
  if (!encap) return fallo(encap.error());
  // certificates [0] is kept. crls [1] is consumed and dropped; the order of these calls follows
  // the encoded order.
  auto certs = campos->opcional(kContexto0);
  campos->opcional(kContexto1);
  auto firmantes = campos->tomar(der::kConjunto);
  if (!firmantes) return fallo(firmantes.error());
  if (auto f = campos->fin(); !f) return fallo(f.error());

  auto encap_campos = Campos::de(*encap, "encapContentInfo");
  if (!encap_campos) return fallo(encap_campos.error());
  auto encap_tipo = encap_campos->tomar(der::kOid);
  if (!encap_tipo) return fallo(encap_tipo.error());
  // eContent is optional; a detached signature, like the one `a_der` writes, has none.
  auto encap_contenido = encap_campos->opcional(kContexto0);
  if (auto f = encap_campos->fin(); !f) return fallo(f.error());
  std::optional<Elemento> contenido;
  if (encap_contenido) {
    auto uno = der_crudo::unico(encap_contenido->contenido);
    if (!uno) return fallo(formato(fmt::format("{} en encapContentInfo", uno.error())));
    contenido = *uno;
  }
  return SignedData{*encap_tipo, contenido, certs, *firmantes};
}

struct SignerInfo {
  Elemento sid;
  std::string algoritmo_resumen;
  std::optional<Elemento> firmados;
  std::string algoritmo_firma;
  Elemento firma;
  std::optional<Elemento> sin_firmar;
};

Res<SignerInfo> signer_info(const Elemento& e) {
  if (e.etiqueta != der::kSecuencia) return fallo(formato("DER: SignerInfo no es una SEQUENCE"));
  auto campos = Campos::de(e, "SignerInfo");
  if (!campos) return fallo(campos.error());
  if (auto v = campos->tomar(der::kEntero); !v) return fallo(v.error());
  // sid is tried first as issuerAndSerialNumber, then as the primitive [0] key identifier.
  auto sid = campos->opcional(der::kSecuencia);
  if (!sid) sid = campos->opcional(kClaveSujeto);
  if (!sid) return fallo(formato("DER: sid ilegible en SignerInfo"));
  auto alg_resumen = campos->tomar(der::kSecuencia);
  if (!alg_resumen) return fallo(alg_resumen.error());
  auto firmados = campos->opcional(kContexto0);
  auto alg_firma = campos->tomar(der::kSecuencia);
  if (!alg_firma) return fallo(alg_firma.error());
  auto firma = campos->tomar(der::kOctetos);
  if (!firma) return fallo(firma.error());
  auto sin_firmar = campos->opcional(kContexto1);
  if (auto f = campos->fin(); !f) return fallo(f.error());
  // Both algorithm identifiers are read only after the field layout has passed `fin`.
  auto resumen = algoritmo(*alg_resumen, "SignerInfo");
  if (!resumen) return fallo(resumen.error());
  auto firmado = algoritmo(*alg_firma, "SignerInfo");
  if (!firmado) return fallo(firmado.error());
  return SignerInfo{*sid, std::move(*resumen), firmados, std::move(*firmado), *firma, sin_firmar};
}

// RevocationInfoArchival: [0] CRLs, [1] OCSP responses, [2] others (not read).
void leer_archivo_revocacion(const Elemento& valor, CmsLeido& salida) {
  // A value that is not a readable SEQUENCE adds nothing, and does so without an error.
  const auto partes = der_crudo::elementos(valor.contenido);
  if (valor.etiqueta != der::kSecuencia || !partes) return;
  for (const Elemento& parte : *partes) {
    std::vector<Bytes>* destino = parte.etiqueta == kContexto0   ? &salida.crls_archivados
                                  : parte.etiqueta == kContexto1 ? &salida.ocsps_archivados
                                                                 : nullptr;
    // Each [0] or [1] part must hold a SEQUENCE. Its items are copied whole, and an unreadable
    // part is skipped.
    const auto lista = der_crudo::unico(parte.contenido);
    if (destino == nullptr || !lista || lista->etiqueta != der::kSecuencia) continue;
    const auto items = der_crudo::elementos(lista->contenido);
    if (!items) continue;
    for (const Elemento& item : *items) destino->emplace_back(item.entero.begin(), item.entero.end());
  }
}

// CMSAlgorithmProtection: digestAlgorithm, [1] signatureAlgorithm, [2]
// macAlgorithm (IMPLICIT, so each holds an AlgorithmIdentifier's fields). A
// MAC, or a value that does not read, protects nothing a signature uses:
// read as naming no algorithm, which matches none.
CmsLeido::ProteccionAlgoritmos proteccion(const Elemento& valor) {
  // [1] constructed, the signatureAlgorithm field.
  constexpr std::uint8_t kFirma = 0xA1;
  CmsLeido::ProteccionAlgoritmos p;
  if (valor.etiqueta != der::kSecuencia) return p;
  auto campos = Campos::de(valor, "CMSAlgorithmProtection");
  if (!campos) return p;
  auto resumen = campos->tomar(der::kSecuencia);
  if (!resumen) return p;
  // macAlgorithm [2] is never taken, so a value carrying it fails `fin` and yields an empty `p`.
  auto firma = campos->opcional(kFirma);
  if (!campos->fin()) return p;
  auto texto = algoritmo(*resumen, "CMSAlgorithmProtection");
  if (!texto) return p;
  if (firma) {
    // Retagged as a SEQUENCE so that `algoritmo`, which requires that tag, can read the implicit
    // fields.
    Elemento como_secuencia = *firma;
    como_secuencia.etiqueta = der::kSecuencia;
    auto f = algoritmo(como_secuencia, "CMSAlgorithmProtection");
    if (!f) return p;
    p.firma = *f;
  }
  // The digest is stored last, so any failure above leaves both algorithms empty.
  p.resumen = *texto;
  return p;
}

Res<void> leer_firmados(const Elemento& firmados, CmsLeido& salida) {
  // Signed attributes are read strictly: a repeated attribute or value rejects the whole CMS.
  auto lista = atributos(firmados, "signedAttrs");
  if (!lista) return fallo(lista.error());
  // The message digest is taken only when its first value is an OCTET STRING.
  if (const Elemento* v = primer_valor(*lista, oid::kResumenMensaje);
      v != nullptr && v->etiqueta == der::kOctetos) {
    salida.resumen = Bytes(v->contenido.begin(), v->contenido.end());
  }
  salida.con_hora_firma = buscar(*lista, oid::kHoraFirma) != nullptr;
  salida.con_ess = buscar(*lista, oid::kCertificadoFirmanteV2) != nullptr ||
                   buscar(*lista, oid::kCertificadoFirmante) != nullptr;
  const Elemento* v2 = primer_valor(*lista, oid::kCertificadoFirmanteV2);
  const Elemento* v1 = primer_valor(*lista, oid::kCertificadoFirmante);
  // SigningCertificateV2 wins when both are present. A malformed ESS value leaves `ess` unset
  // while `con_ess` stays true.
  if (const auto id = v2 != nullptr   ? primer_ess(*v2, true)
                      : v1 != nullptr ? primer_ess(*v1, false)
                                      : std::nullopt) {
    salida.ess = id->huella;
    salida.ess_emisor_serie = id->emisor_serie;
  }
  if (const Elemento* v = primer_valor(*lista, oid::kProteccionAlgoritmos))
    salida.proteccion = proteccion(*v);
  // Stores whatever `texto_oid` makes of the whole first value, which is nothing when it does not
  // read.
  if (const Elemento* v = primer_valor(*lista, oid::kTipoContenido))
    salida.tipo_contenido = der::texto_oid(v->entero);
  if (const Elemento* v = primer_valor(*lista, oid::kRevocacionArchivada))
    leer_archivo_revocacion(*v, salida);
  // The attributes exactly as stored: the signature covers these bytes, which
  // need not be in DER order.
  salida.atributos = Bytes(firmados.entero.begin(), firmados.entero.end());
  // The stored element carries the [0] IMPLICIT tag. The signature covers the SET form, so only
  // the first tag byte is swapped to SET; the length and content are unchanged.
  salida.atributos->front() = der::kConjunto;
  return {};
}

Res<void> leer_sin_firmar(const Elemento& sin_firmar, CmsLeido& salida) {
  // Unsigned attributes are read leniently, so time stamps that a signer appended twice do not
  // fail the read.
  auto lista = atributos(sin_firmar, "unsignedAttrs", true);
  if (!lista) return fallo(lista.error());
  for (const Atributo& a : *lista) {
    // Only time-stamp attributes are kept, each value as a whole element; all other types are
    // ignored.
    if (a.tipo != oid::kSelloTiempo) continue;
    for (const Elemento& v : a.valores) salida.sellos.emplace_back(v.entero.begin(), v.entero.end());
  }
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------

Res<Bytes> atributo(std::string_view tipo, Vista valor) {
  // Attribute ::= SEQUENCE { OID, SET { valor } }, with `valor` as the set's single member,
  // written as given.
  auto id = der::oid(tipo);
  if (!id) return fallo(id.error());
  return der::secuencia({*id, der::elemento(der::kConjunto, valor)});
}

Res<Cms> armar(firmante::Firmante& firmante, Vista resumen) {
  const Vista certificado = firmante.certificado();
  // OpenSSL must parse the certificate before the raw walk. A parse failure is returned as
  // OpenSSL's own error.
  if (auto x = ossl::certificado(certificado); !x) return fallo(x.error());
  const auto crudo = crudo::certificado(certificado);
  if (!crudo) return fallo(formato("certificado ilegible"));
  auto firmados = armar_atributos(certificado, *crudo, resumen);
  if (!firmados) return fallo(firmados.error());
  // The firmante signs the SHA-256 of the SET-tagged signed attributes, not the document digest
  // itself.
  auto firma = firmante.firmar_resumen(ossl::sha256(*firmados));
  if (!firma) return fallo(firma.error());

  Cms cms;
  Cms::InfoFirmante info;
  // issuerAndSerialNumber is built from the raw issuer and serial slices, so a reader comparing
  // them byte for byte finds this certificate.
  info.sid = der::secuencia({crudo->emisor, crudo->serie});
  info.atributos = std::move(*firmados);
  info.algoritmo_firma = algoritmo_firma(firmante.algoritmo());
  info.firma = std::move(*firma);
  cms.firmantes_.push_back(std::move(info));

  // The signer's certificate goes in first. Each chain certificate must parse, and one already
  // present is skipped, so a chain that repeats the signer's certificate writes it once.
  if (auto r = cms.certificados_.agregar(Bytes(certificado.begin(), certificado.end())); !r)
    return fallo(r.error());
  for (const Bytes& emisor : firmante.cadena()) {
    if (auto x = ossl::certificado(emisor); !x) return fallo(x.error());
    if (cms.certificados_.contiene(emisor)) continue;
    if (auto r = cms.certificados_.agregar(emisor); !r) return fallo(r.error());
  }
  return cms;
}

Bytes Cms::InfoFirmante::codificar() const {
  // The SET-tagged signed attributes are written under the [0] IMPLICIT tag.
  const Bytes firmados = der::implicito(0, atributos);
  const Bytes resumen = der::secuencia({oid_fijo(oid::kSha256)});
  // Version 1 fits an issuerAndSerialNumber sid; the digest algorithm is SHA-256 with its
  // parameters left out.
  Bytes contenido = der::concatenar(
      {der::entero(std::uint64_t{1}), sid, resumen, firmados, algoritmo_firma, der::octetos(firma)});
  // unsignedAttrs [1] appears only after a time stamp has been added.
  if (sin_firmar) {
    const Bytes extra = sin_firmar->codificar(kContexto1);
    contenido.insert(contenido.end(), extra.begin(), extra.end());
  }
  return der::elemento(der::kSecuencia, contenido);
}

// Picks the SignerInfo with the smallest encoding. That is the one `a_der` places first in the SET
// OF, and the one `leer_der` reads. Every signer is encoded on each call.
Cms::InfoFirmante* Cms::primer_firmante() {
  InfoFirmante* primero = nullptr;
  Bytes menor_codigo;
  for (auto& f : firmantes_) {
    Bytes codigo = f.codificar();
    if (primero == nullptr || std::lexicographical_compare(codigo.begin(), codigo.end(), menor_codigo.begin(),
                                                           menor_codigo.end())) {
      primero = &f;
      menor_codigo = std::move(codigo);
    }
  }
  return primero;
}

// The token must read as a DER element. The time stamp goes to the first SignerInfo in DER order,
// which is the one a reader takes.
Res<void> Cms::agregar_sello(Vista token) {
  if (auto e = der_crudo::unico(token); !e) return fallo(formato(fmt::format("sello: {}", e.error())));
  InfoFirmante* info = primer_firmante();
  if (info == nullptr) return fallo(ErrorFirma::interno("sin SignerInfo"));
  // Works on a copy and stores it only on success, so a failed `agregar` leaves the signer's
  // unsigned attributes unchanged.
  der::ConjuntoDe sin_firmar = info->sin_firmar.value_or(der::ConjuntoDe());
  auto a = atributo(oid::kSelloTiempo, token);
  if (!a) return fallo(a.error());
  if (auto r = sin_firmar.agregar(std::move(*a)); !r) return fallo(r.error());
  info->sin_firmar = std::move(sin_firmar);
  return {};
}

// Returns the first signer in insertion order, not DER order, and an empty view when there is
// none.
Vista Cms::firma() const { return firmantes_.empty() ? Vista() : Vista(firmantes_.front().firma); }

// Detached SignedData: only SHA-256 in digestAlgorithms, encapContentInfo with id-data and no
// eContent, certificates [0] only when any are present, and no crls.
Res<Bytes> Cms::a_der() const {
  der::ConjuntoDe resumenes;
  if (auto r = resumenes.agregar(der::secuencia({oid_fijo(oid::kSha256)})); !r) return fallo(r.error());
  der::ConjuntoDe firmantes;
  for (const auto& f : firmantes_) {
    if (auto r = firmantes.agregar(f.codificar()); !r) return fallo(r.error());
  }
  const Bytes encap = der::secuencia({oid_fijo(oid::kDatos)});
  Bytes contenido = der::concatenar({der::entero(std::uint64_t{1}), resumenes.codificar(), encap});
  if (!certificados_.miembros().empty()) {
    const Bytes certs = certificados_.codificar(kContexto0);
    contenido.insert(contenido.end(), certs.begin(), certs.end());
  }
  const Bytes infos = firmantes.codificar();
  contenido.insert(contenido.end(), infos.begin(), infos.end());
  const Bytes signed_data = der::elemento(der::kSecuencia, contenido);
  // The ContentInfo wraps the SignedData in [0] EXPLICIT.
  return der::secuencia({oid_fijo(oid::kSignedData), der::explicito(0, signed_data)});
}

namespace {

// The DER of a ContentInfo written in BER (indefinite lengths, as NSS-based
// signers write it), through OpenSSL's decoder, which must consume exactly
// the element; nothing when it does not read it.
std::optional<Bytes> ber_a_der(Vista ber) {
  // `d2i` advances `p`, so comparing it with the end afterwards rejects input that has trailing
  // bytes.
  const unsigned char* p = ber.data();
  std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> ci(
      d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(ber.size())), &CMS_ContentInfo_free);
  // OpenSSL's error queue is cleared on every path, so a failed decode leaves nothing behind for
  // later callers.
  ERR_clear_error();
  if (!ci || p != ber.data() + ber.size()) return std::nullopt;
  unsigned char* der = nullptr;
  // With a null output pointer, `i2d` allocates the buffer; it is copied out and then released
  // with `OPENSSL_free`.
  const int n = i2d_CMS_ContentInfo(ci.get(), &der);
  if (n <= 0) {
    ERR_clear_error();
    return std::nullopt;
  }
  Bytes salida(der, der + n);
  OPENSSL_free(der);
  return salida;
}

Res<CmsLeido> leer_der(Vista der) {
  auto contenido = contenido_signed_data(der);
  if (!contenido) return fallo(contenido.error());
  auto sd = signed_data(*contenido);
  if (!sd) return fallo(sd.error());
  CmsLeido salida;
  auto certs = certificados(sd->certificados);
  if (!certs) return fallo(certs.error());
  salida.certificados_cms = std::move(*certs);
  // signerInfos are sorted and may not repeat. Only the first in DER order is read; the count is
  // kept in `firmantes`.
  auto firmantes = conjunto(sd->firmantes, "signerInfos");
  if (!firmantes) return fallo(firmantes.error());
  if (firmantes->empty()) return fallo(formato("sin firmante"));
  salida.firmantes = firmantes->size();
  auto info = signer_info(firmantes->front());
  if (!info) return fallo(info.error());

  // Stays empty when the sid names no certificate in the set; that is not an error.
  salida.certificado_firmante = buscar_firmante(info->sid, salida.certificados_cms);
  if (info->firmados) {
    if (auto r = leer_firmados(*info->firmados, salida); !r) return fallo(r.error());
  }
  if (info->sin_firmar) {
    if (auto r = leer_sin_firmar(*info->sin_firmar, salida); !r) return fallo(r.error());
  }
  salida.algoritmo_resumen = std::move(info->algoritmo_resumen);
  salida.algoritmo_firma = std::move(info->algoritmo_firma);
  salida.firma.assign(info->firma.contenido.begin(), info->firma.contenido.end());
  auto encap = oid_de(sd->encap_tipo, "encapContentInfo");
  if (!encap) return fallo(encap.error());
  salida.tipo_encapsulado = std::move(*encap);
  // eContent is kept only when it is an OCTET STRING.
  if (sd->encap_contenido && sd->encap_contenido->etiqueta == der::kOctetos) {
    salida.contenido_encapsulado =
        Bytes(sd->encap_contenido->contenido.begin(), sd->encap_contenido->contenido.end());
  }
  return salida;
}

}  // namespace

// Reads strict DER first. If that fails and OpenSSL can re-encode the input, the re-encoded DER is
// read instead; if it cannot, the first error is returned.
Res<CmsLeido> leer(Vista der) {
  auto leido = leer_der(der);
  if (leido) return leido;
  const auto recodificado = ber_a_der(der);
  if (!recodificado) return leido;
  return leer_der(*recodificado);
}

}  // namespace qel_pdf_firma::cms
