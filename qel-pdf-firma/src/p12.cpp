// EVP_PKEY_get1_EC_KEY is deprecated in OpenSSL 3.0; the deterministic ECDSA
// of rfc6979.cpp needs the legacy key it returns.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "qel_pdf_firma/p12.hpp"

#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "openssl.hpp"
#include "qel_pdf_firma/der_crudo.hpp"
#include "qel_pdf_firma/secreto.hpp"
#include "rfc6979.hpp"

namespace qel_pdf_firma::p12 {

namespace {

using firmante::AlgoritmoClave;

constexpr std::string_view kNoEsP12 = "no es un archivo .p12/.pfx";
constexpr std::string_view kCifrado = "cifrado del .p12";

struct Borrar {
  void operator()(PKCS12* p) const { PKCS12_free(p); }
  void operator()(STACK_OF(PKCS7) * p) const { sk_PKCS7_pop_free(p, PKCS7_free); }
  void operator()(STACK_OF(PKCS12_SAFEBAG) * p) const { sk_PKCS12_SAFEBAG_pop_free(p, PKCS12_SAFEBAG_free); }
  // Freeing a PrivateKeyInfo clears its key octets.
  void operator()(PKCS8_PRIV_KEY_INFO* p) const { PKCS8_PRIV_KEY_INFO_free(p); }
  void operator()(EC_KEY* p) const { EC_KEY_free(p); }
};

// A password as the PKCS#12 functions take it. An empty password has two
// encodings in the wild (no bytes at all, or the BMPString terminator alone),
// told apart by a null text.
struct Pase {
  const char* texto;
  int largo;
};

bool es_motivo(unsigned long e, int biblioteca, std::initializer_list<int> motivos) {
  return ERR_GET_LIB(e) == biblioteca &&
         std::find(motivos.begin(), motivos.end(), ERR_GET_REASON(e)) != motivos.end();
}

bool sin_soporte(unsigned long e) {
  return ERR_GET_REASON(e) == ERR_R_UNSUPPORTED ||
         es_motivo(e, ERR_LIB_PKCS12,
                   {PKCS12_R_UNKNOWN_DIGEST_ALGORITHM, PKCS12_R_UNSUPPORTED_PKCS12_MODE}) ||
         es_motivo(e, ERR_LIB_EVP,
                   {EVP_R_UNKNOWN_PBE_ALGORITHM, EVP_R_UNSUPPORTED_CIPHER, EVP_R_UNKNOWN_CIPHER,
                    EVP_R_UNKNOWN_DIGEST, EVP_R_UNSUPPORTED_KEY_DERIVATION_FUNCTION, EVP_R_UNSUPPORTED_PRF,
                    EVP_R_UNSUPPORTED_KEYLENGTH, EVP_R_UNSUPPORTED_ALGORITHM, EVP_R_CIPHER_PARAMETER_ERROR});
}

// Signs that data was decrypted with the wrong key: the padding of the last
// block is wrong, or what came out does not decode.
bool contrasena_erronea(unsigned long e, bool descifrando) {
  if (es_motivo(e, ERR_LIB_EVP, {EVP_R_BAD_DECRYPT})) return true;
  if (es_motivo(e, ERR_LIB_PKCS12, {PKCS12_R_MAC_VERIFY_FAILURE, PKCS12_R_PKCS12_CIPHERFINAL_ERROR}))
    return true;
  return descifrando && es_motivo(e, ERR_LIB_PKCS12, {PKCS12_R_DECODE_ERROR});
}

// The reader's failure, from OpenSSL's error queue (which is left empty).
ErrorFirma error_del_lector(bool descifrando) {
  std::vector<unsigned long> errores;
  while (const unsigned long e = ERR_get_error()) errores.push_back(e);
  const auto alguno = [&](auto&& prueba) { return std::any_of(errores.begin(), errores.end(), prueba); };
  if (alguno(sin_soporte)) return ErrorFirma::algoritmo(kCifrado);
  if (alguno([&](unsigned long e) { return contrasena_erronea(e, descifrando); }))
    return ErrorFirma(ErrorFirma::Tipo::Contrasena);
  if (alguno([](unsigned long e) { return es_motivo(e, ERR_LIB_PKCS12, {PKCS12_R_CONTENT_TYPE_NOT_DATA}); }))
    return ErrorFirma::formato(kNoEsP12);
  std::string texto = "PKCS#12";
  if (!errores.empty()) {
    std::array<char, 256> buf{};
    ERR_error_string_n(errores.back(), buf.data(), buf.size());
    texto = texto + ": " + buf.data();
  }
  return ErrorFirma::formato(texto);
}

// A PFX begins with its version, 3. The outer SEQUENCE may come with a BER
// indefinite length, which OpenSSL reads and older exporters wrote.
bool version_3(Vista archivo) {
  if (archivo.size() < 2 || archivo[0] != 0x30) return false;
  std::size_t cabeza = 2;
  if (archivo[1] > 0x80) cabeza += archivo[1] & 0x7F;
  static constexpr std::uint8_t kVersion[] = {0x02, 0x01, 0x03};
  return archivo.size() >= cabeza + 3 &&
         std::equal(std::begin(kVersion), std::end(kVersion), archivo.begin() + cabeza);
}

// OpenSSL's "default" and "legacy" providers, loaded the first time a PKCS#12
// file is read and kept until the process ends: files exported by older tools
// are encrypted with RC2-40 or triple DES, which OpenSSL 3 keeps in the legacy
// provider; without it those files would read as an unsupported algorithm.
// Loading any provider by hand stops OpenSSL from loading "default" by itself,
// so "default" goes first: another thread using OpenSSL meanwhile finds it
// loaded either way.
class Proveedores {
 public:
  static void cargar() { static const Proveedores proveedores; }

  Proveedores(const Proveedores&) = delete;
  Proveedores& operator=(const Proveedores&) = delete;

 private:
  Proveedores()
      : normal_(OSSL_PROVIDER_load(nullptr, "default")), legado_(OSSL_PROVIDER_load(nullptr, "legacy")) {
    ERR_clear_error();
  }
  // Before OpenSSL's own clean-up at exit, which came first.
  ~Proveedores() {
    if (legado_ != nullptr) OSSL_PROVIDER_unload(legado_);
    if (normal_ != nullptr) OSSL_PROVIDER_unload(normal_);
  }

  OSSL_PROVIDER* normal_;
  OSSL_PROVIDER* legado_;
};

Res<std::unique_ptr<PKCS12, Borrar>> decodificar(Vista archivo) {
  Proveedores::cargar();
  const unsigned char* p = archivo.data();
  std::unique_ptr<PKCS12, Borrar> p12(d2i_PKCS12(nullptr, &p, static_cast<long>(archivo.size())));
  ERR_clear_error();
  if (!p12 || p != archivo.data() + archivo.size() || !version_3(archivo))
    return fallo(ErrorFirma::formato(kNoEsP12));
  return p12;
}

// What the walk collects: the certificates as stored and every private key
// as PKCS#8 DER, in file order.
struct Contenido {
  std::vector<Bytes> certificados;
  std::vector<Secreto> claves;
};

Secreto a_secreto(const PKCS8_PRIV_KEY_INFO* p8) {
  const int largo = i2d_PKCS8_PRIV_KEY_INFO(p8, nullptr);
  if (largo <= 0) return {};
  Secreto salida(static_cast<std::size_t>(largo));
  unsigned char* p = salida.data();
  i2d_PKCS8_PRIV_KEY_INFO(p8, &p);
  return salida;
}

// The certificate of an X.509 certificate bag exactly as stored. OpenSSL
// hands it out only decoded, so the bag is written back to DER (its octet
// string is kept as read) and walked: SafeBag { bagId, [0] CertBag { certId,
// [0] OCTET STRING } }.
std::optional<Bytes> certificado_de_bolsa(const PKCS12_SAFEBAG* b) {
  unsigned char* der = nullptr;
  const int largo = i2d_PKCS12_SAFEBAG(b, &der);
  if (largo <= 0) return std::nullopt;
  const std::unique_ptr<unsigned char, decltype([](unsigned char* p) { OPENSSL_free(p); })> libre(der);
  const auto segundo_hijo = [](Vista elemento) -> std::optional<Vista> {
    auto hijos = der_crudo::hijos(elemento);
    if (!hijos || hijos->size() < 2) return std::nullopt;
    return der_crudo::primero((*hijos)[1]);
  };
  const auto cert_bag = segundo_hijo(Vista(der, static_cast<std::size_t>(largo)));
  const auto octetos = cert_bag ? segundo_hijo(*cert_bag) : std::nullopt;
  const auto e = octetos ? der_crudo::cabeza(*octetos) : std::unexpected(std::string());
  if (!e || e->etiqueta != 0x04) return std::nullopt;
  return Bytes(e->contenido.begin(), e->contenido.end());
}

Res<void> recorrer(const STACK_OF(PKCS12_SAFEBAG) * bolsas, Pase pase, Contenido& c);

Res<void> bolsa(const PKCS12_SAFEBAG* b, Pase pase, Contenido& c) {
  switch (PKCS12_SAFEBAG_get_nid(b)) {
    case NID_keyBag:
      c.claves.push_back(a_secreto(PKCS12_SAFEBAG_get0_p8inf(b)));
      return {};
    case NID_pkcs8ShroudedKeyBag: {
      std::unique_ptr<PKCS8_PRIV_KEY_INFO, Borrar> p8(PKCS12_decrypt_skey(b, pase.texto, pase.largo));
      if (!p8) return fallo(error_del_lector(true));
      c.claves.push_back(a_secreto(p8.get()));
      return {};
    }
    case NID_certBag:
      if (PKCS12_SAFEBAG_get_bag_nid(b) == NID_x509Certificate) {
        if (auto certificado = certificado_de_bolsa(b)) c.certificados.push_back(std::move(*certificado));
      }
      return {};
    case NID_safeContentsBag:
      // No depth limit of our own: OpenSSL's decoder already refused any
      // nesting deeper than 30 constructed levels (ASN1_R_NESTED_TOO_DEEP)
      // when it read these bags, so this recursion stays shallow.
      return recorrer(PKCS12_SAFEBAG_get0_safes(b), pase, c);
    default:
      return {};
  }
}

Res<void> recorrer(const STACK_OF(PKCS12_SAFEBAG) * bolsas, Pase pase, Contenido& c) {
  for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bolsas); ++i) {
    if (auto r = bolsa(sk_PKCS12_SAFEBAG_value(bolsas, i), pase, c); !r) return r;
  }
  return {};
}

// The authenticated safe: plain and password-encrypted contents; contents
// encrypted to a public key are not ours to open and are passed over.
Res<Contenido> leer(PKCS12* p12, Pase pase) {
  std::unique_ptr<STACK_OF(PKCS7), Borrar> seguros(PKCS12_unpack_authsafes(p12));
  if (!seguros) return fallo(error_del_lector(false));
  Contenido c;
  for (int i = 0; i < sk_PKCS7_num(seguros.get()); ++i) {
    PKCS7* p7 = sk_PKCS7_value(seguros.get(), i);
    std::unique_ptr<STACK_OF(PKCS12_SAFEBAG), Borrar> bolsas;
    if (PKCS7_type_is_data(p7)) {
      bolsas.reset(PKCS12_unpack_p7data(p7));
      if (!bolsas) return fallo(error_del_lector(false));
    } else if (PKCS7_type_is_encrypted(p7)) {
      bolsas.reset(PKCS12_unpack_p7encdata(p7, pase.texto, pase.largo));
      if (!bolsas) return fallo(error_del_lector(true));
    } else {
      continue;
    }
    if (auto r = recorrer(bolsas.get(), pase, c); !r) return fallo(r.error());
  }
  return c;
}

// The integrity MAC, then the contents. An empty password is tried in both
// encodings, as OpenSSL's own parser does: the one the MAC accepts, or, in a
// file without a MAC, the one that decrypts.
Res<Contenido> abrir_contenido(PKCS12* p12, const Secreto& contrasena) {
  const int largo = static_cast<int>(contrasena.size());
  std::vector<Pase> pases{{contrasena.c_str(), largo}};
  if (largo == 0) pases = {{nullptr, 0}, {contrasena.c_str(), 0}};
  if (!PKCS12_mac_present(p12)) {
    Res<Contenido> c = leer(p12, pases.front());
    if (!c && c.error().tipo() == ErrorFirma::Tipo::Contrasena && pases.size() > 1)
      c = leer(p12, pases.back());
    return c;
  }
  for (const Pase& pase : pases) {
    if (PKCS12_verify_mac(p12, pase.texto, pase.largo)) return leer(p12, pase);
    // A MAC that does not match raises nothing; one that cannot be computed
    // (an unknown digest) leaves its reason in the queue.
    if (ERR_peek_error() != 0) return fallo(error_del_lector(false));
  }
  return fallo(ErrorFirma(ErrorFirma::Tipo::Contrasena));
}

// The curve named by a PrivateKeyInfo's algorithm parameters, or NID_undef.
int curva_declarada(const PKCS8_PRIV_KEY_INFO* p8) {
  const X509_ALGOR* alg = nullptr;
  if (!PKCS8_pkey_get0(nullptr, nullptr, nullptr, &alg, p8)) return NID_undef;
  int tipo = 0;
  const void* valor = nullptr;
  X509_ALGOR_get0(nullptr, &tipo, &valor, alg);
  return tipo == V_ASN1_OBJECT ? OBJ_obj2nid(static_cast<const ASN1_OBJECT*>(valor)) : NID_undef;
}

int curva_de(EVP_PKEY* clave) {
  const EC_KEY* ec = EVP_PKEY_get0_EC_KEY(clave);
  const EC_GROUP* grupo = ec != nullptr ? EC_KEY_get0_group(ec) : nullptr;
  return grupo != nullptr ? EC_GROUP_get_curve_name(grupo) : NID_undef;
}

Res<Bytes> firmar_rsa(EVP_PKEY* clave, Vista resumen) {
  const ossl::ContextoClavePtr ctx(EVP_PKEY_CTX_new(clave, nullptr));
  std::size_t largo = 0;
  if (!ctx || EVP_PKEY_sign_init(ctx.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0 ||
      EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) <= 0 ||
      EVP_PKEY_sign(ctx.get(), nullptr, &largo, resumen.data(), resumen.size()) <= 0)
    return fallo(ErrorFirma::interno(ossl::error_openssl("signature error")));
  Bytes firma(largo);
  if (EVP_PKEY_sign(ctx.get(), firma.data(), &largo, resumen.data(), resumen.size()) <= 0)
    return fallo(ErrorFirma::interno(ossl::error_openssl("signature error")));
  firma.resize(largo);
  return firma;
}

// Whether the RSA key's own public part verifies what its private part signs.
// OpenSSL's full check of an RSA key tests both primes for primality, which
// takes tens of milliseconds for 2048 bits and far longer for larger keys;
// signing needs only private exponents that belong to the public key, and
// one signature shows it.
bool firma_lo_que_verifica(EVP_PKEY* clave) {
  const Bytes resumen = ossl::sha256(Vista());
  const auto firma = firmar_rsa(clave, resumen);
  if (!firma) return false;
  const ossl::ContextoClavePtr ctx(EVP_PKEY_CTX_new(clave, nullptr));
  return ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
         EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) > 0 &&
         EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) > 0 &&
         EVP_PKEY_verify(ctx.get(), firma->data(), firma->size(), resumen.data(), resumen.size()) == 1;
}

// An RSA key whose signatures its public part verifies, or a P-256 or P-384
// key that passes OpenSSL's own checks (the scalar in range, the embedded
// public key equal to the derived one, the curve inside the key the one its
// algorithm names); anything else is no key.
ossl::ClavePtr clave_de(Vista pkcs8) {
  const unsigned char* p = pkcs8.data();
  std::unique_ptr<PKCS8_PRIV_KEY_INFO, Borrar> p8(
      d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(pkcs8.size())));
  if (!p8) return nullptr;
  const ASN1_OBJECT* tipo = nullptr;
  PKCS8_pkey_get0(&tipo, nullptr, nullptr, nullptr, p8.get());
  const int nid = OBJ_obj2nid(tipo);
  const int curva = curva_declarada(p8.get());
  if (nid != NID_rsaEncryption &&
      !(nid == NID_X9_62_id_ecPublicKey && (curva == NID_X9_62_prime256v1 || curva == NID_secp384r1)))
    return nullptr;
  ossl::ClavePtr clave(EVP_PKCS82PKEY(p8.get()));
  if (!clave) return nullptr;
  if (nid == NID_rsaEncryption ? EVP_PKEY_get_base_id(clave.get()) != EVP_PKEY_RSA
                               : curva_de(clave.get()) != curva)
    return nullptr;
  if (nid == NID_rsaEncryption) return firma_lo_que_verifica(clave.get()) ? std::move(clave) : nullptr;
  const ossl::ContextoClavePtr ctx(EVP_PKEY_CTX_new(clave.get(), nullptr));
  if (!ctx || EVP_PKEY_check(ctx.get()) != 1) return nullptr;
  return clave;
}

Bytes spki_de_clave(EVP_PKEY* clave) {
  const int largo = i2d_PUBKEY(clave, nullptr);
  if (largo <= 0) return {};
  Bytes salida(static_cast<std::size_t>(largo));
  unsigned char* p = salida.data();
  i2d_PUBKEY(clave, &p);
  return salida;
}

Bytes spki_de_certificado(const X509* x) {
  const X509_PUBKEY* pk = X509_get_X509_PUBKEY(x);
  const int largo = i2d_X509_PUBKEY(pk, nullptr);
  if (largo <= 0) return {};
  Bytes salida(static_cast<std::size_t>(largo));
  unsigned char* p = salida.data();
  i2d_X509_PUBKEY(pk, &p);
  return salida;
}

// The first certificate of the pool whose public key is the key's.
const Bytes* certificado_de(EVP_PKEY* clave, const std::vector<Bytes>& reserva) {
  const Bytes spki = spki_de_clave(clave);
  if (spki.empty()) return nullptr;
  for (const Bytes& c : reserva) {
    const auto x = ossl::certificado(c);
    if (x && spki_de_certificado(x->get()) == spki) return &c;
  }
  return nullptr;
}

}  // namespace

Res<std::unique_ptr<ArchivoP12>> ArchivoP12::abrir(Vista archivo, std::string_view contrasena) {
  ERR_clear_error();
  auto p12 = decodificar(archivo);
  if (!p12) return fallo(p12.error());
  auto contenido = abrir_contenido(p12->get(), Secreto::de_texto(contrasena));
  if (!contenido) return fallo(contenido.error());
  for (const Secreto& pkcs8 : contenido->claves) {
    ossl::ClavePtr clave = clave_de(pkcs8.vista());
    ERR_clear_error();
    if (!clave) continue;
    const Bytes* certificado = certificado_de(clave.get(), contenido->certificados);
    if (certificado == nullptr) continue;
    auto algoritmo = firmante::algoritmo_de(*certificado);
    if (!algoritmo) return fallo(algoritmo.error());
    auto cadena = firmante::ordenar_cadena(*certificado, contenido->certificados);
    return std::unique_ptr<ArchivoP12>(
        new ArchivoP12(clave.release(), *certificado, std::move(cadena), *algoritmo));
  }
  return fallo(ErrorFirma(ErrorFirma::Tipo::SinClave));
}

ArchivoP12::~ArchivoP12() { EVP_PKEY_free(clave_); }

Res<Bytes> ArchivoP12::firmar_resumen(Vista resumen) {
  ERR_clear_error();
  if (algoritmo_ == AlgoritmoClave::Rsa) return firmar_rsa(clave_, resumen);
  const std::unique_ptr<EC_KEY, Borrar> ec(EVP_PKEY_get1_EC_KEY(clave_));
  if (!ec) return fallo(ErrorFirma::interno(ossl::error_openssl("signature error")));
  // P-384 keys sign the same SHA-256 digest; the nonce generator's HMAC
  // follows the curve's size.
  const EVP_MD* hmac = algoritmo_ == AlgoritmoClave::EcdsaP384 ? EVP_sha384() : EVP_sha256();
  return rfc6979::firmar(ec.get(), hmac, resumen);
}

}  // namespace qel_pdf_firma::p12
