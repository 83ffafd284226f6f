/*
 * Checks the verificar helpers: digests over split byte ranges, RSA and ECDSA signatures checked
 * against a certificate's key, CMS signatures over document ranges, signatures on OCSP responses,
 * CRLs and certificates, and three time conversions. Certificates and served URLs come from
 * Par::el(), FirmantePrueba signs, and openssl run in a temporary Carpeta gives independent
 * reference values. The cases keep two kinds of failure apart: a result holding false, and an
 * error whose tipo() and texto() are pinned.
 */
#include "qel_pdf_firma/verificar.hpp"

#include <gtest/gtest.h>

#include <ctime>

#include "ayuda.hpp"
#include "firmante_prueba.hpp"
#include "par.hpp"
#include "qel_pdf_firma/cms.hpp"
#include "qel_pdf_firma/der.hpp"
#include "qel_pdf_firma/der_crudo.hpp"
#include "qel_pdf_firma/oid.hpp"
#include "qel_pdf_firma/red.hpp"

namespace {

namespace cms = qel_pdf_firma::cms;
namespace der = qel_pdf_firma::der;
namespace der_crudo = qel_pdf_firma::der_crudo;
namespace oid = qel_pdf_firma::oid;
using namespace qel_pdf_firma::verificar;
using pruebas::Carpeta;
using pruebas::firma::a_hex;
using pruebas::firma::Bytes;
using pruebas::firma::de_hex;
using pruebas::firma::FirmantePrueba;
using pruebas::firma::openssl;
using pruebas::firma::Par;
using pruebas::firma::Vista;
using T = qel_pdf_firma::ErrorFirma::Tipo;

// resumir over two views must equal one digest of the joined bytes, which openssl dgst computes
// from the joined file for each algorithm; with -r it prints the digest before a space, so the
// text up to that space is compared.
TEST(Resumir, DosTramosComoUnoSoloIgualQueOpenssl) {
  Carpeta carpeta;
  const std::string a = "%PDF-1.7 primer tramo <", b = "> segundo tramo %%EOF\n";
  pruebas::escribir(carpeta / "unido.bin", a + b);
  const std::pair<std::string_view, const char*> algoritmos[] = {
      {oid::kSha1, "sha1"}, {oid::kSha256, "sha256"}, {oid::kSha384, "sha384"}, {oid::kSha512, "sha512"}};
  for (const auto& [algoritmo, nombre] : algoritmos) {
    const Vista tramos[] = {qel_pdf_firma::vista(a), qel_pdf_firma::vista(b)};
    const auto r = resumir(algoritmo, tramos);
    ASSERT_TRUE(r);
    const std::string dgst = openssl(carpeta, std::string("dgst -") + nombre + " -r unido.bin");
    EXPECT_EQ(a_hex(*r), dgst.substr(0, dgst.find(' '))) << nombre;
  }
  const auto sha256sum = pruebas::ejecutar("sha256sum " + pruebas::citar((carpeta / "unido.bin").string()));
  // A single view is accepted too; the first 64 hex characters are the 32 bytes of a SHA-256
  // digest.
  EXPECT_EQ(a_hex(*resumir(oid::kSha256, qel_pdf_firma::vista(a + b))), sha256sum.texto.substr(0, 64));
  const auto r = resumir("1.2.3", qel_pdf_firma::vista(a));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().tipo(), T::Algoritmo);
  EXPECT_EQ(r.error().texto(), "resumen 1.2.3");
}

Bytes sha256(std::string_view texto) { return *resumir(oid::kSha256, qel_pdf_firma::vista(texto)); }

// The P-384 signer is also paired with ecdsa-with-SHA256, so the curve comes from the
// certificate's key and the OID only names the digest.
TEST(VerificarFirma, RsaYEcdsaSobreElResumen) {
  const std::pair<const char*, std::string_view> casos[] = {{"firmante", oid::kSha256ConRsa},
                                                            {"firmante256", oid::kEcdsaSha256},
                                                            {"firmante384", oid::kEcdsaSha256}};
  for (const auto& [nombre, algoritmo] : casos) {
    SCOPED_TRACE(nombre);
    FirmantePrueba firmante(nombre);
    const Bytes resumen = sha256("datos");
    Bytes firma = *firmante.firmar_resumen(resumen);
    const Bytes cert = Par::el().der(nombre);
    // EXPECT_EQ against a bool demands a result holding that value, so a wrong digest, a flipped
    // bit, an unrelated short value and an empty signature must each be answered false, not turned
    // into an error.
    EXPECT_EQ(verificar_firma(cert, algoritmo, oid::kSha256, resumen, firma), true);
    EXPECT_EQ(verificar_firma(cert, algoritmo, oid::kSha256, sha256("otros"), firma), false);
    firma[firma.size() / 2] ^= 0x01;
    EXPECT_EQ(verificar_firma(cert, algoritmo, oid::kSha256, resumen, firma), false);
    EXPECT_EQ(verificar_firma(cert, algoritmo, oid::kSha256, resumen, de_hex("3003020101")), false);
    EXPECT_EQ(verificar_firma(cert, algoritmo, oid::kSha256, resumen, Bytes{}), false);
  }
  // The RSA group accepts the bare key OID too.
  FirmantePrueba rsa("firmante");
  const Bytes resumen = sha256("datos");
  EXPECT_EQ(verificar_firma(Par::el().der("firmante"), oid::kRsa, oid::kSha256, resumen,
                            *rsa.firmar_resumen(resumen)),
            true);
}

// The 64 bytes of 0x01 passed as signature are never examined: a mismatch between key, signature
// OID and digest OID is reported first. A P-521 key fails as "curva" even with ecdsa-with-SHA512,
// and an EC key under an RSA OID is a Formato error, as is a certificate that does not parse.
TEST(VerificarFirma, AlgoritmosYClavesQueNoCasan) {
  Carpeta carpeta;
  const Bytes p521 =
      pruebas::firma::autofirmado(carpeta, "p521", "-algorithm EC -pkeyopt ec_paramgen_curve:P-521", "/CN=x");
  const Bytes rsa = Par::el().der("firmante");
  const Bytes ec = Par::el().der("firmante256");
  const Bytes d = sha256("datos");
  struct Caso {
    Bytes cert;
    std::string_view firma;
    std::string_view resumen;
    T tipo;
    const char* texto;
  };
  const Caso casos[] = {
      {rsa, oid::kEcdsaSha256, oid::kSha256, T::Algoritmo, "curva"},
      {p521, oid::kEcdsaSha512, oid::kSha256, T::Algoritmo, "curva"},
      {rsa, "1.2.3.4", oid::kSha256, T::Algoritmo, "firma 1.2.3.4"},
      {rsa, oid::kSha256ConRsa, "1.2.3", T::Algoritmo, "resumen 1.2.3"},
      {ec, oid::kSha256ConRsa, oid::kSha256, T::Formato, "la clave del certificado no es RSA"},
  };
  for (const auto& c : casos) {
    const auto r = verificar_firma(c.cert, c.firma, c.resumen, d, Bytes(64, 1));
    ASSERT_FALSE(r) << c.texto;
    EXPECT_EQ(r.error().tipo(), c.tipo);
    EXPECT_EQ(r.error().texto(), c.texto);
  }
  EXPECT_EQ(verificar_firma(de_hex("300100"), oid::kSha256ConRsa, oid::kSha256, d, Bytes(1)).error().tipo(),
            T::Formato);
}

const std::string kDocumento = "%PDF-1.7 antes de la firma<>después de la firma %%EOF";

TEST(FirmaCmsValidaTramos, NuestraFirmaSobreLosDosTramos) {
  // a holds bytes 0 to 25 and b starts at byte 28, so the two ranges skip exactly the "<>" pair of
  // kDocumento.
  const std::string a = kDocumento.substr(0, 26), b = kDocumento.substr(28);
  FirmantePrueba firmante("firmante384");
  const Bytes der = *cms::armar(firmante, sha256(a + b))->a_der();
  const auto leido = *cms::leer(der);
  const Vista tramos[] = {qel_pdf_firma::vista(a), qel_pdf_firma::vista(b)};
  EXPECT_EQ(firma_cms_valida_tramos(leido, tramos), true);
  const Vista otros[] = {qel_pdf_firma::vista(b), qel_pdf_firma::vista(a)};
  // Swapped ranges change the digested bytes, so messageDigest no longer matches.
  EXPECT_EQ(firma_cms_valida_tramos(leido, otros), false);

  // A wrong messageDigest is not valid before any key is used: even without
  // the signer's certificate the answer is false, not an error.
  auto sin_certificado = leido;
  sin_certificado.certificado_firmante.reset();
  EXPECT_EQ(firma_cms_valida_tramos(sin_certificado, otros), false);
  // With the right ranges the digest matches, the key is needed, and its absence is an error.
  const auto r = firma_cms_valida_tramos(sin_certificado, tramos);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().mensaje(), "formato no reconocido: sin certificado del firmante");

  auto firma_tocada = leido;
  // This keeps the digest check passing and makes the key check answer false.
  firma_tocada.firma.back() ^= 0x40;
  EXPECT_EQ(firma_cms_valida_tramos(firma_tocada, tramos), false);
}

// openssl signs the whole document as one range: -keyid names the signer by key identifier,
// -noattr leaves out signed attributes so the signature covers the content itself, and -md sha512
// changes the digest.
TEST(FirmaCmsValidaTramos, FirmasDeOpensslConYSinAtributos) {
  Carpeta carpeta;
  pruebas::escribir(carpeta / "doc.bin", kDocumento);
  const std::string pki = Par::el().pki("").string();
  for (const char* extra : {"-keyid", "-noattr", "-md sha512"}) {
    SCOPED_TRACE(extra);
    openssl(carpeta, std::string("cms -sign -binary ") + extra + " -in doc.bin -signer " + pki +
                         "firmante.crt -inkey " + pki + "firmante.key -outform DER -out f.der");
    const auto leido = cms::leer(pruebas::leer(carpeta / "f.der"));
    ASSERT_TRUE(leido) << leido.error().mensaje();
    const Vista doc[] = {qel_pdf_firma::vista(kDocumento)};
    EXPECT_EQ(firma_cms_valida_tramos(*leido, doc), true);
  }
}

// The signed part, algorithm and signature value of a CertificateList,
// Certificate or BasicOCSPResponse, as the raw walker finds them.
struct Firmado {
  Vista tbs;
  std::string algoritmo;
  // Signature bytes, without the BIT STRING's leading unused-bits count.
  Vista firma;
};

// Splits a three-part SEQUENCE into views that point into estructura, which must outlive the
// result; the OID is the first child of the algorithm part.
Firmado firmado(Vista estructura) {
  const auto partes = *der_crudo::hijos(estructura);
  const auto bits = der_crudo::cabeza(partes[2]);
  return {partes[0], *der::texto_oid(*der_crudo::primero(partes[1])), bits->contenido.subspan(1)};
}

// OCSPResponse → responseBytes → response OCTET STRING → BasicOCSPResponse.
Vista basica(Vista respuesta) {
  const auto partes = *der_crudo::hijos(respuesta);
  // partes[1] is the explicit tag around responseBytes, whose second child is the OCTET STRING
  // holding the BasicOCSPResponse.
  const auto bytes = *der_crudo::primero(partes[1]);
  return der_crudo::cabeza((*der_crudo::hijos(bytes))[1])->contenido;
}

// Each signature must check with its own issuer's key and fail with another's; "/ocsp-firma-mala"
// serves a response whose signature does not match, and de_raiz is about the intermediate, signed
// by the root.
TEST(FirmaX509Valida, RespuestasOcspCrlYCertificadosReales) {
  Carpeta carpeta;
  const Bytes ocsp = pruebas::firma::ocsp_del_par(carpeta, "firmante", "intermedia");
  const Bytes mala = pruebas::firma::ocsp_del_par(carpeta, "firmante", "intermedia", "/ocsp-firma-mala");
  const Bytes de_raiz = pruebas::firma::ocsp_del_par(carpeta, "intermedia", "raiz", "/ocsp-raiz");
  const auto crl = qel_pdf_firma::red::RedHttp().get(Par::el().url("/intermedia.crl"));
  ASSERT_TRUE(crl);
  const Bytes cert = Par::el().der("firmante");

  const auto o = firmado(basica(ocsp));
  EXPECT_EQ(o.algoritmo, oid::kSha256ConRsa);
  EXPECT_TRUE(firma_x509_valida(Par::el().der("ocsp"), o.algoritmo, o.tbs, o.firma));
  EXPECT_FALSE(firma_x509_valida(Par::el().der("intermedia"), o.algoritmo, o.tbs, o.firma));
  const auto m = firmado(basica(mala));
  EXPECT_FALSE(firma_x509_valida(Par::el().der("ocsp"), m.algoritmo, m.tbs, m.firma));
  const auto r = firmado(basica(de_raiz));
  EXPECT_TRUE(firma_x509_valida(Par::el().der("raiz"), r.algoritmo, r.tbs, r.firma));

  const auto l = firmado(*crl);
  EXPECT_TRUE(firma_x509_valida(Par::el().der("intermedia"), l.algoritmo, l.tbs, l.firma));
  EXPECT_FALSE(firma_x509_valida(Par::el().der("raiz"), l.algoritmo, l.tbs, l.firma));

  const auto c = firmado(cert);
  EXPECT_TRUE(firma_x509_valida(Par::el().der("intermedia"), c.algoritmo, c.tbs, c.firma));
  // Here the bare RSA key OID does not verify, unlike in verificar_firma.
  EXPECT_FALSE(firma_x509_valida(Par::el().der("intermedia"), oid::kRsa, c.tbs, c.firma));
  EXPECT_FALSE(firma_x509_valida(de_hex("3000"), c.algoritmo, c.tbs, c.firma));
  Bytes otro_tbs(c.tbs.begin(), c.tbs.end());
  otro_tbs.back() ^= 1;
  EXPECT_FALSE(firma_x509_valida(Par::el().der("intermedia"), c.algoritmo, otro_tbs, c.firma));

  // An EC issuer: the P-256 signer's own self-check against a certificate it issued.
  Carpeta ec;
  pruebas::firma::autofirmado(ec, "ca", "-algorithm EC -pkeyopt ec_paramgen_curve:P-384", "/CN=CA EC");
  const Bytes hoja =
      pruebas::firma::emitido(ec, "hoja", "-algorithm EC -pkeyopt ec_paramgen_curve:P-256", "/CN=H", "ca");
  const auto h = firmado(hoja);
  EXPECT_EQ(h.algoritmo, oid::kEcdsaSha256);
  EXPECT_TRUE(firma_x509_valida(pruebas::leer(ec / "ca.der"), h.algoritmo, h.tbs, h.firma));
}

// Year, month and day are required as digits; "D:" and surrounding spaces are optional, missing
// time fields become 00, Z is kept and +01'00' becomes +01:00. Values are not range-checked,
// digits after the seconds and unknown text are skipped, and a short offset is padded, so "-0"
// gives -00:00 and "+053" gives +05:00.
TEST(FechaPdfAIso, Tabla) {
  const std::pair<const char*, std::optional<std::string>> casos[] = {
      {"D:20240131090500+01'00'", "2024-01-31T09:05:00+01:00"},
      {"D:202401310905Z", "2024-01-31T09:05:00Z"},
      {"D:20240131", "2024-01-31T00:00:00"},
      {"  D:20240131090500  ", "2024-01-31T09:05:00"},
      {"20240131090500-05", "2024-01-31T09:05:00-05:00"},
      {"D:20240131090500-0", "2024-01-31T09:05:00-00:00"},
      {"D:20240131090500+053", "2024-01-31T09:05:00+05:00"},
      {"D:2024013109", "2024-01-31T09:00:00"},
      {"D:20241399996199Z", "2024-13-99T99:61:99Z"},
      {"D:2024013109050099+01", "2024-01-31T09:05:00+01:00"},
      {"D:20240131090500x", "2024-01-31T09:05:00"},
      {"D:2024", std::nullopt},
      {"", std::nullopt},
      {"D:2024-01-31", std::nullopt},
  };
  for (const auto& [texto, iso] : casos) EXPECT_EQ(fecha_pdf_a_iso(texto), iso) << texto;
}

// The time is read as UTC and any offset is ignored, so "+05:00" still gives 0 and 09:05 with no
// zone is 1706691900. Each field must be digits, or a sign and digits, of full width; month 13
// rolls into January of the next year.
TEST(UnixDeIso, Tabla) {
  const std::pair<const char*, std::optional<std::int64_t>> casos[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"1970-01-01T00:00:00+05:00", 0},
      {"2024-01-31T09:05:00", 1706691900},
      {"2000-02-29T23:59:59Z", 951868799},
      {"1969-12-31T23:59:59Z", -1},
      {"2024-13-01T00:00:00Z", 1735689600},   // out of range passes through
      {"+024-01-01T00:00:00", -61409836800},  // a field may carry a sign
      {"1970-+1-01T00:00:00", 0},
      {"1970-01-01T00:00:0", std::nullopt},
      {"1970-xx-01T00:00:00", std::nullopt},
  };
  for (const auto& [texto, segundos] : casos) EXPECT_EQ(unix_de_iso(texto), segundos) << texto;
}

// 0x17 is the UTCTime tag and 0x18 GeneralizedTime; the 0x04 case below is an OCTET STRING and
// must be refused.
Bytes hora(std::uint8_t etiqueta, std::string_view texto) {
  return der::elemento(etiqueta, qel_pdf_firma::vista(texto));
}

// Two-digit UTCTime years from 50 up fall in the 1900s and those below 50 in the 2000s, hence the
// positive 49 case and the negative 50 case. Fractions are truncated, but a bare dot, no Z, an
// offset, missing seconds or month 13 give nullopt: unlike unix_de_iso, fields are range-checked.
TEST(UnixDeHoraDer, UtcYGeneralizadaConFraccionTruncada) {
  const std::pair<Bytes, std::optional<std::int64_t>> casos[] = {
      {hora(0x17, "700101000000Z"), 0},
      {hora(0x17, "491231235959Z"), 2524607999},
      {hora(0x17, "500101000000Z"), -631152000},
      {hora(0x18, "20240131090500Z"), 1706691900},
      {hora(0x18, "20240131090500.628Z"), 1706691900},
      {hora(0x18, "20240131090500.9Z"), 1706691900},
      {hora(0x18, "20240131090500.Z"), std::nullopt},
      {hora(0x18, "20240131090500"), std::nullopt},
      {hora(0x18, "20240131090500+0100"), std::nullopt},
      {hora(0x18, "202401310905Z"), std::nullopt},
      {hora(0x17, "2401310905Z"), std::nullopt},
      {hora(0x18, "20241331090500Z"), std::nullopt},
      {hora(0x04, "20240131090500Z"), std::nullopt},
  };
  for (const auto& [elemento, segundos] : casos)
    EXPECT_EQ(unix_de_hora_der(elemento), segundos) << a_hex(elemento);
}

// "Time stamp: Dec 14 17:13:31.492 2026 GMT" as openssl ts prints it.
std::int64_t unix_de_openssl(const std::string& texto) {
  std::tm tm{};
  const auto inicio = texto.find("Time stamp: ") + 12;
  strptime(texto.substr(inicio, 6).c_str(), "%b %d", &tm);
  strptime(texto.substr(inicio + 7, 8).c_str(), "%H:%M:%S", &tm);
  tm.tm_year = std::stoi(texto.substr(texto.find(' ', inicio + 15) + 1, 4)) - 1900;
  return timegm(&tm);
}

// This TSA endpoint puts a fraction in genTime; openssl's reading of the same reply file is the
// reference.
TEST(UnixDeHoraDer, LaHoraDeUnSelloConMilisegundos) {
  Carpeta carpeta;
  const Bytes token = pruebas::firma::sello_del_par(carpeta, qel_pdf_firma::vista("firma"), "/tsa-fraccion");
  const auto leido = cms::leer(token);
  ASSERT_TRUE(leido && leido->contenido_encapsulado);
  const auto campos = *der_crudo::hijos(*leido->contenido_encapsulado);
  const Vista gen_time = campos[4];  // version, policy, messageImprint, serialNumber, genTime
  ASSERT_EQ(gen_time[0], 0x18);
  const std::string texto = openssl(carpeta, "ts -reply -in r.tsr -text");
  EXPECT_EQ(unix_de_hora_der(gen_time), unix_de_openssl(texto)) << texto;
}

}  // namespace
