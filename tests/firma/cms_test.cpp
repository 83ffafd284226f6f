/*
 * Tests building and reading CMS SignedData. cms::armar signs the SHA-256 of a fixed content
 * through a FirmantePrueba, a_der serialises the result, and cms::leer parses it back into fields
 * that the tests compare with what went in. The openssl command line checks the same bytes
 * independently: it verifies the detached signature and prints the signed attributes.
 * agregar_sello is tried on a CMS already built, adding timestamp tokens made over its signature
 * value. Other tests take a built CMS apart with der_crudo, splice in changed pieces and rebuild
 * it with rearmar, to see how leer handles duplicates, missing certificates, BER, archived
 * revocation data and reordered attributes.
 */
#include "qel_pdf_firma/cms.hpp"

#include <gtest/gtest.h>

#include <openssl/sha.h>
#include <set>

#include <algorithm>
#include <regex>

#include "ayuda.hpp"
#include "firmante_prueba.hpp"
#include "par.hpp"
#include "qel_pdf_firma/der.hpp"
#include "qel_pdf_firma/der_crudo.hpp"
#include "qel_pdf_firma/oid.hpp"
#include "qel_pdf_firma/verificar.hpp"

namespace {

namespace cms = qel_pdf_firma::cms;
namespace der = qel_pdf_firma::der;
namespace der_crudo = qel_pdf_firma::der_crudo;
namespace oid = qel_pdf_firma::oid;
using pruebas::Carpeta;
using pruebas::firma::a_hex;
using pruebas::firma::Bytes;
using pruebas::firma::de_hex;
using pruebas::firma::FirmantePrueba;
using pruebas::firma::openssl;
using pruebas::firma::Par;
using pruebas::firma::Vista;
using T = qel_pdf_firma::ErrorFirma::Tipo;

// The content is never embedded in the CMS. Signatures cover its SHA-256, and openssl is given the
// same bytes as a separate file.
const std::string kContenido = "Los dos tramos firmados de un PDF, aquí de una vez.\n";

// Returns a 32-byte digest. The buffer is sized to SHA256_DIGEST_LENGTH before the one-shot
// OpenSSL call writes into it.
Bytes sha256(Vista datos) {
  Bytes salida(SHA256_DIGEST_LENGTH);
  SHA256(datos.data(), datos.size(), salida.data());
  return salida;
}

// Builds a CMS over the digest of kContenido and returns its DER. A failed build is recorded as a
// non-fatal test failure that carries the library's error message.
Bytes firmar(FirmantePrueba& firmante) {
  auto c = cms::armar(firmante, sha256(qel_pdf_firma::vista(kContenido)));
  EXPECT_TRUE(c) << c.error().mensaje();
  return *c->a_der();
}

// `openssl cms -verify` over the detached content, trusting the test root.
pruebas::Salida verificar_con_openssl(const Carpeta& carpeta, const Bytes& firma) {
  // Both files go into the test folder, and the command first changes into that folder so the
  // relative names resolve. -binary keeps the content bytes unchanged, -purpose any relaxes
  // certificate purpose checks, and the verified content is thrown away to /dev/null.
  pruebas::escribir(carpeta / "firma.der", firma);
  pruebas::escribir(carpeta / "contenido.bin", kContenido);
  return pruebas::ejecutar(
      "cd " + pruebas::citar(carpeta.ruta().string()) +
      " && openssl cms -verify -binary -inform DER -in firma.der -content contenido.bin -CAfile " +
      pruebas::citar(Par::el().pki("raiz.crt").string()) + " -purpose any -out /dev/null");
}

// The blocks openssl prints for the signed attributes and the signature algorithm.
std::string imprimir(const Carpeta& carpeta, const Bytes& firma) {
  // The printed text is what atributos_impresos and the assertions on algorithm, parameter and
  // unsigned attributes search.
  pruebas::escribir(carpeta / "imprimir.der", firma);
  return openssl(carpeta, "cms -cmsout -print -inform DER -in imprimir.der");
}

// Keeps only the text between signedAttrs: and signatureAlgorithm:. It collects, in print order,
// what follows each "object: " up to the line end, for example "contentType
// (1.2.840.113549.1.9.3)".
std::vector<std::string> atributos_impresos(const std::string& texto) {
  const auto inicio = texto.find("signedAttrs:");
  const auto fin = texto.find("signatureAlgorithm:", inicio);
  std::vector<std::string> objetos;
  const std::regex objeto(R"(object: ([^\n]+))");
  const std::string bloque = texto.substr(inicio, fin - inicio);
  for (std::sregex_iterator it(bloque.begin(), bloque.end(), objeto), end; it != end; ++it)
    objetos.push_back((*it)[1]);
  return objetos;
}

// One test parameter: the name of a test key pair, plus the signatureAlgorithm and parameter text
// that openssl is expected to print for that key.
struct PorFirmante {
  const char* nombre;
  const char* algoritmo;
  const char* parametro;
};

class ArmarCon : public ::testing::TestWithParam<PorFirmante> {};

// openssl must verify the signature. The signed attributes must be exactly contentType,
// messageDigest and signingCertificateV2, in that order, with no signingTime and no unsigned
// attributes.
TEST_P(ArmarCon, OpensslVerificaLaFirmaYVeSoloTresAtributos) {
  Carpeta carpeta;
  FirmantePrueba firmante(GetParam().nombre);
  const Bytes firma = firmar(firmante);
  const auto v = verificar_con_openssl(carpeta, firma);
  EXPECT_EQ(v.estado, 0) << v.texto;
  EXPECT_NE(v.texto.find("Verification successful"), std::string::npos) << v.texto;

  const std::string impreso = imprimir(carpeta, firma);
  EXPECT_EQ(
      atributos_impresos(impreso),
      (std::vector<std::string>{"contentType (1.2.840.113549.1.9.3)", "messageDigest (1.2.840.113549.1.9.4)",
                                "id-smime-aa-signingCertificateV2 (1.2.840.113549.1.9.16.2.47)"}));
  EXPECT_EQ(impreso.find("signingTime"), std::string::npos);
  // The algorithm and parameter searches start at the signatureAlgorithm block, so a match in the
  // digest algorithm printed earlier does not count.
  const auto alg = impreso.find("signatureAlgorithm:");
  EXPECT_NE(impreso.find(std::string("algorithm: ") + GetParam().algoritmo, alg), std::string::npos);
  EXPECT_NE(impreso.find(std::string("parameter: ") + GetParam().parametro, alg), std::string::npos);
  // The spacing copies openssl's print layout. A match means the signer info was written with no
  // unsigned attributes.
  EXPECT_NE(impreso.find("unsignedAttrs:\n          <ABSENT>"), std::string::npos);
}

// Round trip: each field that leer returns is compared with the input to armar, with the signer's
// certificate, or with what the signer was asked to sign.
TEST_P(ArmarCon, LeerDevuelveLoQueSeEscribio) {
  FirmantePrueba firmante(GetParam().nombre);
  auto c = cms::armar(firmante, sha256(qel_pdf_firma::vista(kContenido)));
  ASSERT_TRUE(c);
  const auto leido = cms::leer(*c->a_der());
  ASSERT_TRUE(leido) << leido.error().mensaje();
  const Bytes cert(firmante.certificado().begin(), firmante.certificado().end());
  EXPECT_EQ(leido->certificado_firmante, cert);
  EXPECT_EQ(leido->resumen, sha256(qel_pdf_firma::vista(kContenido)));
  EXPECT_EQ(leido->tipo_contenido, oid::kDatos);
  EXPECT_FALSE(leido->con_hora_firma);
  EXPECT_TRUE(leido->con_ess);
  // ess pairs the hash algorithm OID with the SHA-256 of the signer's certificate DER, as
  // signingCertificateV2 carries it.
  EXPECT_EQ(leido->ess, (std::pair{std::string(oid::kSha256), sha256(cert)}));
  EXPECT_TRUE(leido->sellos.empty());
  EXPECT_EQ(leido->algoritmo_resumen, oid::kSha256);
  // The signature algorithm follows the key type: RSA gives sha256WithRSA, anything else ECDSA
  // with SHA-256.
  EXPECT_EQ(leido->algoritmo_firma, firmante.algoritmo() == pruebas::firma::AlgoritmoClave::Rsa
                                        ? oid::kSha256ConRsa
                                        : oid::kEcdsaSha256);
  EXPECT_EQ(leido->firma, Bytes(c->firma().begin(), c->firma().end()));
  EXPECT_EQ(leido->tipo_encapsulado, oid::kDatos);
  EXPECT_EQ(leido->contenido_encapsulado, std::nullopt);
  // The attributes read are the SET whose digest the signer was given.
  ASSERT_TRUE(leido->atributos);
  // 0x31 is the universal SET tag. Inside the SignerInfo the attributes sit under [0] (0xA0), but
  // leer returns them in the SET form that the signature is computed over.
  EXPECT_EQ(leido->atributos->front(), 0x31);
  // The signer is called exactly once, and what it received is the SHA-256 of those SET bytes.
  ASSERT_EQ(firmante.pedidos().size(), 1u);
  EXPECT_EQ(sha256(*leido->atributos), firmante.pedidos()[0]);
  // The certificate set: leaf, intermediate and root, in DER order.
  auto esperados = std::vector<Bytes>{cert, Par::el().der("intermedia"), Par::el().der("raiz")};
  // Sorting the expected certificates by their bytes reproduces the SET OF order in which
  // certificados_cms comes back.
  std::sort(esperados.begin(), esperados.end());
  EXPECT_EQ(leido->certificados_cms, esperados);
}

// Three signers: one RSA and two elliptic-curve keys. Both elliptic-curve cases expect
// ecdsa-with-SHA256 and absent parameters. The test name suffix is the key name.
INSTANTIATE_TEST_SUITE_P(Claves, ArmarCon,
                         ::testing::Values(PorFirmante{"firmante", "sha256WithRSAEncryption", "NULL"},
                                           PorFirmante{"firmante256", "ecdsa-with-SHA256", "<ABSENT>"},
                                           PorFirmante{"firmante384", "ecdsa-with-SHA256", "<ABSENT>"}),
                         [](const auto& info) { return std::string(info.param.nombre); });

// The chain handed to the signer holds the leaf and the intermediate twice. The certificate set
// comes out with three distinct members in sorted order, and openssl still verifies it.
TEST(Armar, LaCadenaQueRepiteCertificadosDejaCadaUnoUnaVez) {
  const Bytes hoja = Par::el().der("firmante256");
  const Bytes inter = Par::el().der("intermedia");
  const Bytes raiz = Par::el().der("raiz");
  FirmantePrueba firmante(hoja, {hoja, inter, raiz, inter}, Par::el().pki("firmante256.key"));
  const Bytes firma = firmar(firmante);
  const auto leido = cms::leer(firma);
  ASSERT_TRUE(leido);
  EXPECT_EQ(leido->certificados_cms.size(), 3u);
  EXPECT_TRUE(std::is_sorted(leido->certificados_cms.begin(), leido->certificados_cms.end()));
  Carpeta carpeta;
  EXPECT_EQ(verificar_con_openssl(carpeta, firma).estado, 0);
}

// The second chain member is not a readable certificate. This is only detected after the signer
// has been called once (pedidos has one entry), and armar then fails with Formato.
TEST(Armar, UnaCadenaIlegibleFallaDespuesDeFirmar) {
  const Bytes hoja = Par::el().der("firmante256");
  FirmantePrueba firmante(hoja, {Par::el().der("intermedia"), de_hex("300100")},
                          Par::el().pki("firmante256.key"));
  const auto r = cms::armar(firmante, Bytes(32, 1));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().tipo(), T::Formato);
  EXPECT_EQ(firmante.pedidos().size(), 1u);
}

// An unreadable leaf certificate stops armar before the signer is asked anything, so pedidos stays
// empty. The key algorithm is given explicitly here.
TEST(Armar, UnCertificadoIlegibleNoLlegaAFirmar) {
  FirmantePrueba firmante(de_hex("300100"), {}, Par::el().pki("firmante256.key"),
                          pruebas::firma::AlgoritmoClave::EcdsaP256);
  const auto r = cms::armar(firmante, Bytes(32, 1));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().tipo(), T::Formato);
  EXPECT_TRUE(firmante.pedidos().empty());
}

TEST(AgregarSello, NoTocaLaFirmaYOpensslAceptaElToken) {
  Carpeta carpeta;
  FirmantePrueba firmante("firmante");
  auto c = cms::armar(firmante, sha256(qel_pdf_firma::vista(kContenido)));
  ASSERT_TRUE(c);
  const auto antes = *cms::leer(*c->a_der());
  // The token is requested over the signature value c->firma(), which is what a signature
  // timestamp covers.
  const Bytes token = pruebas::firma::sello_del_par(carpeta, c->firma());
  ASSERT_TRUE(c->agregar_sello(token));
  const Bytes sellado = *c->a_der();
  const auto despues = cms::leer(sellado);
  ASSERT_TRUE(despues);
  // Neither the signature value nor the signed attributes change after sealing. The token is the
  // only entry in sellos.
  EXPECT_EQ(despues->firma, antes.firma);
  EXPECT_EQ(despues->atributos, antes.atributos);
  EXPECT_EQ(despues->sellos, std::vector<Bytes>{token});
  EXPECT_EQ(verificar_con_openssl(carpeta, sellado).estado, 0);

  pruebas::escribir(carpeta / "sello.der", despues->sellos.front());
  // openssl ts checks the token's imprint against the SHA-256 of the signature value. It trusts
  // the test root and takes the chain file as untrusted intermediates.
  const std::string ts =
      openssl(carpeta, "ts -verify -token_in -in sello.der -digest " + a_hex(sha256(despues->firma)) +
                           " -CAfile " + pruebas::citar(Par::el().pki("raiz.crt").string()) + " -untrusted " +
                           pruebas::citar(Par::el().pki("cadena.pem").string()));
  EXPECT_NE(ts.find("Verification: OK"), std::string::npos) << ts;

  // Read back, the token is a CMS of its own with its TSTInfo inside.
  const auto token_leido = cms::leer(despues->sellos.front());
  ASSERT_TRUE(token_leido) << token_leido.error().mensaje();
  EXPECT_EQ(token_leido->tipo_encapsulado, "1.2.840.113549.1.9.16.1.4");
  // Unlike a signature from armar, the token carries its content inside, so contenido_encapsulado
  // is set.
  EXPECT_TRUE(token_leido->contenido_encapsulado);
  EXPECT_EQ(token_leido->certificado_firmante, Par::el().der("tsa"));
}

// Two tokens over the same signature are different byte strings, so both are kept. Adding the
// first one again is refused as Formato. sellos is compared as a set because the test does not fix
// the order of the two.
TEST(AgregarSello, OtroSelloVaAlLadoYElMismoDosVecesNo) {
  Carpeta carpeta;
  FirmantePrueba firmante("firmante256");
  auto c = cms::armar(firmante, Bytes(32, 7));
  ASSERT_TRUE(c);
  const Bytes primero = pruebas::firma::sello_del_par(carpeta, c->firma());
  const Bytes segundo = pruebas::firma::sello_del_par(carpeta, c->firma());
  ASSERT_TRUE(c->agregar_sello(primero));
  const auto repetido = c->agregar_sello(primero);
  ASSERT_FALSE(repetido);
  EXPECT_EQ(repetido.error().tipo(), T::Formato);
  ASSERT_TRUE(c->agregar_sello(segundo));
  const auto leido = cms::leer(*c->a_der());
  ASSERT_TRUE(leido);
  EXPECT_EQ(std::set<Bytes>(leido->sellos.begin(), leido->sellos.end()), (std::set<Bytes>{primero, segundo}));
  // Empty bytes and two malformed DER strings are each refused as Formato.
  for (const Bytes& malo : {Bytes{}, de_hex("3003020105ff"), de_hex("3080")}) {
    const auto r = c->agregar_sello(malo);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().tipo(), T::Formato);
  }
}

// The same CMS with its header bytes changed: each malformation is Formato
// with the walker's text, and so is anything after the element.
TEST(Leer, DerMalFormadoEsFormato) {
  FirmantePrueba firmante("firmante256");
  const Bytes bueno = firmar(firmante);
  ASSERT_EQ(bueno[1], 0x82);  // a two-byte length, as a signature with certificates has
  // Copies the good DER and applies one change, so each case differs from a valid CMS in a single
  // place.
  const auto con = [&](auto cambio) {
    Bytes b = bueno;
    cambio(b);
    return b;
  };
  // BER allows a length in more bytes than it needs: that is read.
  EXPECT_TRUE(cms::leer(con([](Bytes& b) {
    // 0x85 announces five length octets. The three inserted zeros followed by the original two
    // octets keep the same length value, and leer accepts it.
    b[1] = 0x85;
    b.insert(b.begin() + 2, {0, 0, 0});
  })));
  // Each change hits the outer element. Tag 0x3F asks for the high-tag-number form; 0x80 makes the
  // length indefinite with no end-of-contents; dropping the last byte leaves the content short; an
  // appended byte trails the element. The exact walker text is compared.
  const std::pair<Bytes, const char*> casos[] = {
      {con([](Bytes& b) { b[0] = 0x3F; }), "DER: etiqueta de número alto"},
      {con([](Bytes& b) { b[1] = 0x80; }), "DER: longitud indefinida"},
      {con([](Bytes& b) { b.pop_back(); }), "DER: el elemento excede los datos"},
      {con([](Bytes& b) { b.push_back(0); }), "DER: bytes de más tras el elemento"},
      {Bytes(), "DER: elemento incompleto"},
  };
  for (const auto& [malo, texto] : casos) {
    const auto r = cms::leer(malo);
    ASSERT_FALSE(r) << texto;
    EXPECT_EQ(r.error().tipo(), T::Formato);
    EXPECT_EQ(r.error().texto(), texto);
  }
}

// Callers pass only the library's OID constants, which der::oid encodes.
Bytes oid_der(std::string_view punteado) { return *der::oid(punteado); }

TEST(Leer, OtrosTiposYSinFirmante) {
  // A ContentInfo of type data is refused by its content type alone.
  const Bytes datos = der::secuencia({oid_der(oid::kDatos), der::explicito(0, der::octetos(de_hex("01")))});
  EXPECT_EQ(cms::leer(datos).error().texto(), "no es un SignedData");
  // Built by hand: version 1, an empty digestAlgorithms SET, an encapContentInfo holding only the
  // data type, and an empty signerInfos SET.
  const Bytes vacio = der::secuencia(
      {oid_der(oid::kSignedData),
       der::explicito(
           0, der::secuencia({der::entero(std::uint64_t{1}), der::elemento(der::kConjunto, {}),
                              der::secuencia({oid_der(oid::kDatos)}), der::elemento(der::kConjunto, {})}))});
  const auto r = cms::leer(vacio);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().mensaje(), "formato no reconocido: sin firmante");
}

// The parts of a SignedData, to put one back together with something changed.
struct Partes {
  std::vector<Vista> campos;  // version, digestAlgorithms, encapContentInfo, [0] certificates, signerInfos
};

// The ContentInfo's second child is the [0] wrapper, and its first child is the SignedData
// SEQUENCE, whose children become the fields. The views point into firma, so firma must outlive
// the result.
Partes partes(const Bytes& firma) {
  const auto info = der_crudo::hijos(firma);
  const auto sd = der_crudo::primero((*info)[1]);
  return {*der_crudo::hijos(*sd)};
}

// Joins the fields as they are and wraps them again as SEQUENCE, [0] and a ContentInfo of type
// SignedData. Nothing is re-signed, so the result only tests reading.
Bytes rearmar(const std::vector<Vista>& campos) {
  Bytes contenido;
  for (auto c : campos) contenido.insert(contenido.end(), c.begin(), c.end());
  return der::secuencia(
      {oid_der(oid::kSignedData), der::explicito(0, der::elemento(der::kSecuencia, contenido))});
}

TEST(Leer, UnCertificadoRepetidoEnElConjuntoSeLeeUnaVez) {
  FirmantePrueba firmante("firmante");
  const Bytes firma = firmar(firmante);
  auto p = partes(firma);
  // cabeza splits an element into its whole encoding (entero) and its content. The new [0] is the
  // old content plus the first certificate's full encoding again.
  const auto certs = der_crudo::cabeza(p.campos[3]);
  Bytes duplicados(certs->contenido.begin(), certs->contenido.end());
  const Vista primero = der_crudo::cabeza(certs->contenido)->entero;
  duplicados.insert(duplicados.end(), primero.begin(), primero.end());
  const Bytes nuevo_set = der::elemento(0xA0, duplicados);
  p.campos[3] = nuevo_set;
  const auto leido = cms::leer(rearmar(p.campos));
  ASSERT_TRUE(leido) << leido.error().mensaje();
  // leer drops the duplicate and still finds the signer's certificate.
  EXPECT_EQ(leido->certificados_cms, cms::leer(firma)->certificados_cms);
  EXPECT_EQ(leido->certificado_firmante, Par::el().der("firmante"));
}

TEST(Leer, SinElCertificadoDelFirmanteSeLeeIgual) {
  FirmantePrueba firmante("firmante");
  const Bytes firma = firmar(firmante);
  auto p = partes(firma);
  // Removing index 3, the [0] certificates, shifts signerInfos into that index. leer still
  // succeeds, with no certificates and no signer certificate.
  p.campos.erase(p.campos.begin() + 3);
  const auto leido = cms::leer(rearmar(p.campos));
  ASSERT_TRUE(leido) << leido.error().mensaje();
  EXPECT_TRUE(leido->certificados_cms.empty());
  EXPECT_EQ(leido->certificado_firmante, std::nullopt);
}

// openssl's own signature: subjectKeyIdentifier as sid, signingTime present.
TEST(Leer, FirmaDeOpensslConIdentificadorDeClave) {
  Carpeta carpeta;
  pruebas::escribir(carpeta / "contenido.bin", kContenido);
  const std::string pki = Par::el().pki("").string();
  // -keyid makes openssl identify the signer by subject key identifier rather than by issuer and
  // serial. leer still picks out the matching certificate from the set.
  openssl(carpeta, "cms -sign -binary -keyid -in contenido.bin -signer " + pki + "firmante384.crt -inkey " +
                       pki + "firmante384.key -certfile " + pki + "cadena.pem -outform DER -out firma.der");
  const Bytes firma = pruebas::leer(carpeta / "firma.der");
  const auto leido = cms::leer(firma);
  ASSERT_TRUE(leido) << leido.error().mensaje();
  EXPECT_EQ(leido->certificado_firmante, Par::el().der("firmante384"));
  EXPECT_TRUE(leido->con_hora_firma);
  EXPECT_FALSE(leido->con_ess);
  EXPECT_EQ(leido->ess, std::nullopt);
  // The raw signed attributes taken by der_crudo agree with what leer returns.
  EXPECT_EQ(leido->atributos, der_crudo::atributos_firmados(firma));
}

// NSS-based signers, and OpenSSL when it streams, write BER with indefinite
// lengths: read as its DER, with the whole element consumed.
TEST(Leer, UnCmsEnBerSeLeeComoSuDer) {
  Carpeta carpeta;
  pruebas::escribir(carpeta / "contenido.bin", kContenido);
  const std::string pki = Par::el().pki("").string();
  openssl(carpeta, "cms -sign -binary -stream -in contenido.bin -signer " + pki + "firmante.crt -inkey " +
                       pki + "firmante.key -certfile " + pki + "cadena.pem -outform DER -out firma.ber");
  const Bytes ber = pruebas::leer(carpeta / "firma.ber");
  // -stream makes openssl write indefinite lengths, and byte 1 being 0x80 confirms this before
  // reading.
  ASSERT_EQ(ber[1], 0x80);
  const auto leido = cms::leer(ber);
  ASSERT_TRUE(leido) << leido.error().mensaje();
  EXPECT_EQ(leido->certificado_firmante, Par::el().der("firmante"));
  EXPECT_EQ(leido->resumen, sha256(qel_pdf_firma::vista(kContenido)));
  // The signature covers the attributes as the DER encoding holds them.
  const std::vector<Vista> datos{qel_pdf_firma::vista(kContenido)};
  // The content goes in as a single piece. The result holds an error on failure and false for a
  // mismatched signature, so both are asserted.
  const auto valida = qel_pdf_firma::verificar::firma_cms_valida_tramos(*leido, datos);
  ASSERT_TRUE(valida) << valida.error().mensaje();
  EXPECT_TRUE(*valida);
  // A byte after the complete BER element is refused, just as it is for DER.
  Bytes con_cola = ber;
  con_cola.push_back(0x00);
  EXPECT_FALSE(cms::leer(con_cola));
}

// Revocation data the signer archived in a signed attribute
// (adbe-revocationInfoArchival): CRLs in [0], OCSP responses in [1].
TEST(Leer, LaRevocacionArchivadaPorElFirmante) {
  FirmantePrueba firmante("firmante256");
  const Bytes firma = firmar(firmante);
  auto p = partes(firma);
  // Field 4 is signerInfos. The children of its first SignerInfo are taken so that index 3, the
  // [0] signed attributes, can be replaced.
  const auto infos = der_crudo::hijos(p.campos[4]);
  auto info = *der_crudo::hijos((*infos)[0]);
  const Bytes crl = pruebas::leer(Par::el().pki("intermedia.crl"));
  // The OCSP bytes are opaque to the test; leer is only expected to return them unchanged as
  // archived.
  const Bytes ocsp{0x30, 0x03, 0x0A, 0x01, 0x00};
  const Bytes archivo =
      der::secuencia({der::explicito(0, der::secuencia({crl})), der::explicito(1, der::secuencia({ocsp}))});
  // The new attribute is appended after the existing ones and rewrapped under [0], and the
  // SignerInfo and its SET are rebuilt around it. The signature is not redone.
  Bytes atributos(info[3].begin(), info[3].end());
  const Bytes extra = *cms::atributo(qel_pdf_firma::oid::kRevocacionArchivada, archivo);
  Bytes contenido(der_crudo::cabeza(atributos)->contenido.begin(),
                  der_crudo::cabeza(atributos)->contenido.end());
  contenido.insert(contenido.end(), extra.begin(), extra.end());
  const Bytes firmados = der::elemento(0xA0, contenido);
  info[3] = firmados;
  Bytes contenido_info;
  for (auto c : info) contenido_info.insert(contenido_info.end(), c.begin(), c.end());
  const Bytes nuevo_set = der::elemento(der::kConjunto, der::elemento(der::kSecuencia, contenido_info));
  p.campos[4] = nuevo_set;
  const auto leido = cms::leer(rearmar(p.campos));
  ASSERT_TRUE(leido) << leido.error().mensaje();
  EXPECT_EQ(leido->crls_archivados, std::vector<Bytes>{crl});
  EXPECT_EQ(leido->ocsps_archivados, std::vector<Bytes>{ocsp});
}

// Signed attributes stored out of DER order: the bytes the signature covers
// are returned as stored, and only their first byte changes.
TEST(Leer, AtributosEnElOrdenGuardado) {
  FirmantePrueba firmante("firmante256");
  const Bytes firma = firmar(firmante);
  auto p = partes(firma);
  const auto infos = der_crudo::hijos(p.campos[4]);
  auto info =
      *der_crudo::hijos((*infos)[0]);  // version, sid, digestAlgorithm, [0], signatureAlgorithm, signature
  // The attributes are written back in reverse order, which is not the DER SET order, still under
  // the [0] tag.
  const auto atributos = *der_crudo::hijos(info[3]);
  Bytes invertidos;
  for (auto it = atributos.rbegin(); it != atributos.rend(); ++it)
    invertidos.insert(invertidos.end(), it->begin(), it->end());
  const Bytes firmados = der::elemento(0xA0, invertidos);
  info[3] = firmados;
  Bytes contenido_info;
  for (auto c : info) contenido_info.insert(contenido_info.end(), c.begin(), c.end());
  const Bytes nuevo_set = der::elemento(der::kConjunto, der::elemento(der::kSecuencia, contenido_info));
  p.campos[4] = nuevo_set;
  const Bytes cambiado = rearmar(p.campos);

  // Only the tag changes, from [0] to SET. The stored order is kept, so the result differs from
  // the attributes of the unaltered signature.
  Bytes esperado = firmados;
  esperado[0] = 0x31;
  EXPECT_EQ(der_crudo::atributos_firmados(cambiado), esperado);
  const auto leido = cms::leer(cambiado);
  ASSERT_TRUE(leido) << leido.error().mensaje();
  EXPECT_EQ(leido->atributos, esperado);
  EXPECT_EQ(leido->resumen, sha256(qel_pdf_firma::vista(kContenido)));
  EXPECT_NE(leido->atributos, cms::leer(firma)->atributos);
}

// An attribute is a SEQUENCE of the type OID and a SET holding its one value. A text that is not a
// dotted OID fails as Formato.
TEST(Atributo, UnValorEnSuConjunto) {
  EXPECT_EQ(a_hex(*cms::atributo(oid::kResumenMensaje, der::octetos(de_hex("aa")))),
            "301006092a864886f70d01090431030401aa");
  EXPECT_EQ(cms::atributo("x", der::nulo()).error().tipo(), T::Formato);
}

}  // namespace
