/*
 * Lists and opens signing identities kept in the NSS certificate database, and signs digests with
 * their private keys. identidades and LlaveroNss::abrir both open an nss::Contexto and walk the
 * database's certificates that have a private key. abrir keeps a duplicate of the certificate
 * whose SHA-256 fingerprint matches, inside an Nss holder that keeps the context open for as long
 * as the LlaveroNss lives. firmar_resumen then finds the private key through that certificate,
 * signs, and returns the signature in the form its key type needs.
 */
#include <cert.h>
#include <keyhi.h>
#include <pk11pub.h>

#include <algorithm>

#include "nss.hpp"
#include "openssl.hpp"
#include "qel_pdf_firma/plataforma.hpp"

namespace qel_pdf_firma::plataforma {

namespace {

using firmante::AlgoritmoClave;

// One deleter for three NSS handle types, chosen by overload, so each unique_ptr below frees its
// handle with the matching NSS call.
struct Borrar {
  void operator()(CERTCertList* p) const { CERT_DestroyCertList(p); }
  void operator()(SECKEYPrivateKey* p) const { SECKEY_DestroyPrivateKey(p); }
  void operator()(PK11SlotInfo* p) const { PK11_FreeSlot(p); }
};

// A view into the certificate's own DER bytes; valid only while the certificate is held.
Vista der_de(const CERTCertificate* c) { return {c->derCert.data, c->derCert.len}; }

// Hex of the SHA-256 of the whole DER encoding; abrir compares its huella argument against this
// string.
std::string huella_de(const CERTCertificate* c) { return firmante::hex(ossl::sha256(der_de(c))); }

// The certificates of the database that have their private key there.
std::unique_ptr<CERTCertList, Borrar> con_clave() {
  return std::unique_ptr<CERTCertList, Borrar>(PK11_ListCerts(PK11CertListUser, nullptr));
}

// Calls f on each certificate of the list in order until f returns false; a null list, as from a
// failed listing, is treated as empty.
template <class F>
void cada_uno(CERTCertList* lista, F&& f) {
  if (lista == nullptr) return;
  for (CERTCertListNode* n = CERT_LIST_HEAD(lista); !CERT_LIST_END(n, lista); n = CERT_LIST_NEXT(n)) {
    if (!f(n->cert)) return;
  }
}

}  // namespace

// Holds the NSS context together with a duplicated reference to the chosen certificate, which
// PK11_FindKeyByAnyCert needs each time a digest is signed.
struct LlaveroNss::Nss {
  std::unique_ptr<nss::Contexto> contexto;
  CERTCertificate* certificado = nullptr;

  ~Nss() {
    // Before the context: NSS shuts down only when nothing of it is held.
    if (certificado != nullptr) CERT_DestroyCertificate(certificado);
  }
};

nlohmann::ordered_json IdentidadLlavero::a_json() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["huella"] = huella;
  j["info"] = info.a_json();
  return j;
}

Res<std::vector<IdentidadLlavero>> identidades() {
  std::vector<IdentidadLlavero> salida;
  auto contexto = nss::Contexto::abrir();
  if (!contexto) return fallo(contexto.error());
  // A context that opens but tests false yields an empty list, not an error.
  if (!*contexto) return salida;
  const auto lista = con_clave();
  cada_uno(lista.get(), [&](const CERTCertificate* c) {
    auto info = firmante::info_certificado(der_de(c));
    // Skipped: certificates whose info cannot be read, that are not for signing, or whose key
    // algorithm is not supported.
    if (!info || !info->uso_firma || !firmante::algoritmo_de(der_de(c))) return true;
    // The same certificate can be listed more than once; only the first with a given fingerprint
    // is kept, so each identity appears once.
    const bool repetida = std::any_of(salida.begin(), salida.end(),
                                      [&](const IdentidadLlavero& i) { return i.huella == info->huella; });
    if (!repetida) salida.push_back({info->huella, std::move(*info)});
    return true;
  });
  return salida;
}

Res<std::unique_ptr<LlaveroNss>> LlaveroNss::abrir(std::string_view huella) {
  auto contexto = nss::Contexto::abrir();
  if (!contexto) return fallo(contexto.error());
  // Here the same empty context is an error, since no key can be opened from it.
  if (!*contexto) return fallo(ErrorFirma(ErrorFirma::Tipo::SinClave));
  auto nss = std::make_unique<Nss>();
  nss->contexto = std::move(*contexto);
  {
    const auto lista = con_clave();
    cada_uno(lista.get(), [&](CERTCertificate* c) {
      if (huella_de(c) != huella) return true;
      nss->certificado = CERT_DupCertificate(c);
      // Returning false stops the walk at the first match.
      return false;
    });
  }
  if (nss->certificado == nullptr) return fallo(ErrorFirma(ErrorFirma::Tipo::SinClave));
  const Vista der = der_de(nss->certificado);
  auto algoritmo = firmante::algoritmo_de(der);
  if (!algoritmo) return fallo(algoritmo.error());
  // The store's chain first, so that it wins over loose certificates of the
  // database with the same subject.
  std::vector<Bytes> reserva = cadena_conocida(der);
  for (Bytes& c : nss::certificados_de_la_base()) reserva.push_back(std::move(c));
  auto cadena = firmante::ordenar_cadena(der, reserva);
  return std::unique_ptr<LlaveroNss>(
      new LlaveroNss(std::move(nss), Bytes(der.begin(), der.end()), std::move(cadena), *algoritmo));
}

LlaveroNss::LlaveroNss(std::unique_ptr<Nss> nss, Bytes certificado, std::vector<Bytes> cadena,
                       AlgoritmoClave algoritmo)
    : nss_(std::move(nss)),
      certificado_(std::move(certificado)),
      cadena_(std::move(cadena)),
      algoritmo_(algoritmo) {}

LlaveroNss::~LlaveroNss() = default;

Res<Bytes> LlaveroNss::firmar_resumen(Vista resumen) {
  nss::Pregunta pregunta;
  // A slot that wants a password and is not yet logged in is refused up front with a device error,
  // before any key lookup.
  const std::unique_ptr<PK11SlotInfo, Borrar> ranura(PK11_GetInternalKeySlot());
  if (ranura && PK11_NeedLogin(ranura.get()) && !PK11_IsLoggedIn(ranura.get(), &pregunta))
    return fallo(ErrorFirma::dispositivo("la base de certificados NSS pide contraseña"));
  const std::unique_ptr<SECKEYPrivateKey, Borrar> clave(PK11_FindKeyByAnyCert(nss_->certificado, &pregunta));
  // If the password prompt ran (pregunta.hecha), a failure is reported as a cancellation;
  // otherwise as a device error carrying NSS's error text.
  const auto error = [&] {
    return pregunta.hecha ? ErrorFirma(ErrorFirma::Tipo::Cancelado)
                          : ErrorFirma::dispositivo(nss::texto_del_error());
  };
  if (!clave) return fallo(error());
  // RSA keys sign the DigestInfo with the PKCS#1 v1.5 block (CKM_RSA_PKCS);
  // EC keys give r and s side by side (CKM_ECDSA).
  Bytes datos = algoritmo_ == AlgoritmoClave::Rsa ? firmante::digest_info_sha256(resumen)
                                                  : Bytes(resumen.begin(), resumen.end());
  // The largest signature the key can give; the buffer is sized to it and then trimmed to the
  // length PK11_Sign reports.
  const int largo = PK11_SignatureLen(clave.get());
  if (largo <= 0) return fallo(error());
  Bytes firma(static_cast<std::size_t>(largo));
  SECItem entrada{siBuffer, datos.data(), static_cast<unsigned int>(datos.size())};
  SECItem salida{siBuffer, firma.data(), static_cast<unsigned int>(firma.size())};
  if (PK11_Sign(clave.get(), &salida, &entrada) != SECSuccess) return fallo(error());
  firma.resize(salida.len);
  // The RSA result is returned as signed; the EC one goes through ecdsa_crudo_a_der.
  if (algoritmo_ == AlgoritmoClave::Rsa) return firma;
  return firmante::ecdsa_crudo_a_der(firma);
}

}  // namespace qel_pdf_firma::plataforma
