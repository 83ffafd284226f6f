/*
 * Tests the certificate helpers of the signer module against openssl's own output and against
 * certificates generated on the spot. It covers certificate info and signing usage, key algorithm
 * detection, short names and attribute lookup on hand-built DER names, chain ordering from leaf to
 * root, raw-to-DER ECDSA conversion and the fixed SHA-256 DigestInfo. The fixed PKI comes from
 * Par::el(). Temporary certificates are made in a Carpeta with the openssl command line, so these
 * tests need that tool.
 */
#include "qel_pdf_firma/firmante.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>

#include "ayuda.hpp"
#include "par.hpp"
#include "qel_pdf_firma/der.hpp"
#include "qel_pdf_firma/oid.hpp"

namespace {

namespace der = qel_pdf_firma::der;
namespace oid = qel_pdf_firma::oid;
using namespace qel_pdf_firma::firmante;
using pruebas::Carpeta;
using pruebas::firma::a_hex;
using pruebas::firma::Bytes;
using pruebas::firma::de_hex;
using pruebas::firma::openssl;
using pruebas::firma::Par;
using pruebas::firma::Vista;
using T = qel_pdf_firma::ErrorFirma::Tipo;

// openssl x509's own reading of a certificate of the PKI.
std::string x509(const std::string& nombre, const std::string& que) {
  // Keeps the text after the first '=' of openssl's one-line output and drops trailing newlines.
  const auto s = pruebas::ejecutar(
      "openssl x509 -in " + pruebas::citar(Par::el().pki(nombre + ".crt").string()) + " -noout " + que);
  EXPECT_EQ(s.estado, 0) << s.texto;
  std::string t = s.texto.substr(s.texto.find('=') + 1);
  t.erase(t.find_last_not_of('\n') + 1);
  return t;
}

// "Dec 14 17:13:26 2026 GMT" as 2026-12-14T17:13:26Z.
std::string iso_de_openssl(const std::string& fecha) {
  std::tm tm{};
  // The GMT suffix is matched literally, so the fields are copied into the ISO form with no time
  // zone conversion.
  strptime(fecha.c_str(), "%b %d %H:%M:%S %Y GMT", &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::string huella_de_openssl(const std::string& nombre) {
  // openssl prints the fingerprint as colon-separated uppercase hex. Removing the colons and
  // lowering the case gives the form info_certificado returns.
  std::string h = x509(nombre, "-fingerprint -sha256");
  h.erase(std::remove(h.begin(), h.end(), ':'), h.end());
  std::transform(h.begin(), h.end(), h.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
  return h;
}

TEST(InfoCertificado, CoincideConOpensslX509) {
  struct Caso {
    const char* nombre;
    const char* sujeto;
    std::optional<std::string> identificador;
    bool uso_firma;
  };
  const Caso casos[] = {
      {"firmante", "Firmante RSA", "12345678Z", true},
      {"firmante384", "Firmante P-384", std::nullopt, true},
      {"tsa", "QEL Pruebas TSA", std::nullopt, false},    // its extended key usage is timeStamping only
      {"raiz", "QEL Pruebas Raiz", std::nullopt, false},  // keyCertSign and cRLSign only
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto info = info_certificado(Par::el().der(c.nombre));
    ASSERT_TRUE(info) << info.error().mensaje();
    EXPECT_EQ(info->nombre, c.sujeto);
    // Only the root is self-issued; every other certificate of the PKI is issued by the
    // intermediate.
    EXPECT_EQ(info->emisor, std::string(c.nombre) == "raiz" ? "QEL Pruebas Raiz" : "QEL Pruebas Intermedia");
    EXPECT_EQ(info->identificador, c.identificador);
    EXPECT_EQ(info->huella, huella_de_openssl(c.nombre));
    EXPECT_EQ(info->desde, iso_de_openssl(x509(c.nombre, "-startdate")));
    EXPECT_EQ(info->hasta, iso_de_openssl(x509(c.nombre, "-enddate")));
    EXPECT_EQ(info->uso_firma, c.uso_firma);
  }
}

TEST(InfoCertificado, LaSerieConservaElCeroDelContenido) {
  // openssl prints the value, 8A01; its DER content is 00 8A 01.
  EXPECT_EQ(x509("firmante", "-serial"), "8A01");
  // The serial is the hex of the INTEGER's content octets, so it keeps the leading zero that makes
  // 8A01 positive.
  EXPECT_EQ(info_certificado(Par::el().der("firmante"))->serie, "008a01");
}

TEST(InfoCertificado, JsonEnElOrdenDeLosCampos) {
  InfoCertificado info{"Ana", "CA", std::nullopt, "01", "2026-01-31T09:05:00Z", "2027-01-31T09:05:00Z",
                       "ab",  true};
  // The keys follow the struct's field order, not alphabetical order, and an absent identifier is
  // written as null.
  EXPECT_EQ(
      info.a_json().dump(),
      R"({"nombre":"Ana","emisor":"CA","identificador":null,"serie":"01","desde":"2026-01-31T09:05:00Z",)"
      R"("hasta":"2027-01-31T09:05:00Z","huella":"ab","uso_firma":true})");
  info.identificador = "X1";
  EXPECT_EQ(info.a_json()["identificador"], "X1");
}

// The key usage must allow digitalSignature or nonRepudiation; the extended
// key usage, when there is one, a purpose for signing documents.
TEST(InfoCertificado, UsoDeClaveSegunKeyUsage) {
  Carpeta carpeta;
  // Each certificate is a self-signed P-256 end-entity one with only the extra extensions. With
  // neither extension the usage is accepted, and a timeStamping extended usage rejects it even
  // beside digitalSignature.
  const std::pair<const char*, bool> casos[] = {
      {"", true},
      {"-addext keyUsage=keyEncipherment", false},
      {"-addext keyUsage=nonRepudiation", true},
      {"-addext keyUsage=digitalSignature,keyEncipherment", true},
      {"-addext extendedKeyUsage=serverAuth", false},
      {"-addext extendedKeyUsage=serverAuth,emailProtection", true},
      {"-addext extendedKeyUsage=1.3.6.1.5.5.7.3.36", true},
      {"-addext extendedKeyUsage=1.2.840.113583.1.1.5", true},
      {"-addext extendedKeyUsage=anyExtendedKeyUsage", true},
      {"-addext keyUsage=digitalSignature -addext extendedKeyUsage=timeStamping", false},
  };
  int n = 0;
  for (const auto& [extra, uso] : casos) {
    const std::string nombre = "c" + std::to_string(n++);
    const Bytes der =
        pruebas::firma::autofirmado(carpeta, nombre, "-algorithm EC -pkeyopt ec_paramgen_curve:P-256",
                                    "/CN=x", std::string("-addext basicConstraints=CA:false ") + extra);
    EXPECT_EQ(info_certificado(der)->uso_firma, uso) << extra;
  }
}

TEST(InfoCertificado, BytesQueNoSonUnCertificadoSonFormato) {
  Bytes con_cola = Par::el().der("firmante");
  con_cola.push_back(0);
  // An empty input, a truncated SEQUENCE, a certificate with one trailing byte and a CRL are all
  // rejected as Formato by both functions.
  for (const Bytes& malo :
       {Bytes{}, de_hex("300100"), con_cola, pruebas::leer(Par::el().pki("intermedia.crl"))}) {
    const auto r = info_certificado(malo);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().tipo(), T::Formato);
    EXPECT_EQ(algoritmo_de(malo).error().tipo(), T::Formato);
  }
}

TEST(AlgoritmoDe, ClavesYCurvas) {
  EXPECT_EQ(algoritmo_de(Par::el().der("firmante")), AlgoritmoClave::Rsa);
  EXPECT_EQ(algoritmo_de(Par::el().der("firmante256")), AlgoritmoClave::EcdsaP256);
  EXPECT_EQ(algoritmo_de(Par::el().der("firmante384")), AlgoritmoClave::EcdsaP384);

  Carpeta carpeta;
  // A key with explicit curve parameters has no named curve OID, and the error detail reports this
  // as None.
  openssl(carpeta, "ecparam -name prime256v1 -param_enc explicit -genkey -noout -out explicita.key");
  openssl(carpeta, "req -x509 -key explicita.key -subj /CN=x -days 1 -outform DER -out explicita.der");
  const std::pair<Bytes, const char*> casos[] = {
      {pruebas::firma::autofirmado(carpeta, "p521", "-algorithm EC -pkeyopt ec_paramgen_curve:P-521",
                                   "/CN=x"),
       "curva Some(ObjectIdentifier(1.3.132.0.35))"},
      {pruebas::leer(carpeta / "explicita.der"), "curva None"},
      {pruebas::firma::autofirmado(carpeta, "ed", "-algorithm ED25519", "/CN=x"), "1.3.101.112"},
  };
  for (const auto& [cert, detalle] : casos) {
    const auto r = algoritmo_de(cert);
    ASSERT_FALSE(r) << detalle;
    EXPECT_EQ(r.error().tipo(), T::Algoritmo);
    // texto() is the bare detail; mensaje() adds the prefix, as the last check shows.
    EXPECT_EQ(r.error().texto(), detalle);
  }
  EXPECT_EQ(algoritmo_de(casos[0].first).error().mensaje(),
            "algoritmo no soportado: curva Some(ObjectIdentifier(1.3.132.0.35))");
}

// A distinguished name built attribute by attribute: each inner list is one
// relative distinguished name of (type, string tag, value octets).
struct Atv {
  std::string_view tipo;
  std::uint8_t etiqueta;
  std::string valor;
};

// Each inner list is encoded as one SET OF, and the sets are concatenated in order inside the
// outer SEQUENCE. Every attribute must be accepted by agregar.
Bytes nombre(const std::vector<std::vector<Atv>>& rdns) {
  Bytes contenido;
  for (const auto& rdn : rdns) {
    der::ConjuntoDe set;
    for (const auto& a : rdn) {
      EXPECT_TRUE(set.agregar(
          der::secuencia({*der::oid(a.tipo), der::elemento(a.etiqueta, qel_pdf_firma::vista(a.valor))})));
    }
    const Bytes s = set.codificar();
    contenido.insert(contenido.end(), s.begin(), s.end());
  }
  return der::elemento(der::kSecuencia, contenido);
}

// Universal tags for the string types the names are built with.
constexpr std::uint8_t kUtf8 = 0x0C, kPrintable = 0x13, kTeletex = 0x14, kUniversal = 0x1C, kBmp = 0x1E;
const Atv kPais{"2.5.4.6", kPrintable, "ES"};

TEST(NombreCorto, CnLuegoOLuegoElNombreEntero) {
  // The first CN in encoded order wins; without a CN the organization is used. Without either, the
  // whole name is rendered last RDN first, with + and , escaped. BMP and Universal strings are
  // read as big-endian UTF-16 and UTF-32.
  const std::pair<Bytes, std::string> casos[] = {
      {nombre({{kPais}, {{oid::kOrganizacion, kUtf8, "QEL"}}, {{oid::kNombreComun, kUtf8, "Ana"}}}), "Ana"},
      {nombre({{kPais}, {{oid::kOrganizacion, kUtf8, "QEL"}}}), "QEL"},
      {nombre({{kPais}, {{oid::kNumeroSerie, kPrintable, "123"}}}), "serialNumber=123,C=ES"},
      {nombre({{kPais}, {{oid::kNumeroSerie, kPrintable, "1+2"}}}), "serialNumber=1\\+2,C=ES"},
      {nombre({{{oid::kNombreComun, kUtf8, "Primero"}}, {{oid::kNombreComun, kUtf8, "Segundo"}}}), "Primero"},
      // An empty CN is the name; it does not fall through to O.
      {nombre({{{oid::kOrganizacion, kUtf8, "QEL"}}, {{oid::kNombreComun, kUtf8, ""}}}), ""},
      // Inside a multi-valued RDN too.
      {nombre({{{oid::kOrganizacion, kUtf8, "A"}, {oid::kNombreComun, kUtf8, "B"}}}), "B"},
      // Wide strings are converted to UTF-8.
      {nombre({{{oid::kNombreComun, kBmp, std::string("\x00\xD1\x00\x61\x00\x6E\x00\x64\x00\xFA", 10)}}}),
       "Ñandú"},
      {nombre({{{oid::kNombreComun, kUniversal, std::string("\x00\x00\x00\xE9\x00\x01\xF6\x00", 8)}}}), "é😀"},
      // Other string types: their octets as UTF-8, invalid sequences replaced.
      {nombre({{{oid::kNombreComun, kTeletex, "caf\xE9"}}}), "caf\xEF\xBF\xBD"},
      {nombre({{{oid::kNombreComun, kUtf8, "a\xFF"}}}), "a\xEF\xBF\xBD"},
      {nombre({{kPais}, {{oid::kOrganizacion, kUtf8, "Pérez"}}, {{"2.5.4.11", kUtf8, "Unidad"}}}), "Pérez"},
  };
  for (const auto& [der_nombre, esperado] : casos)
    EXPECT_EQ(nombre_corto(der_nombre), esperado) << a_hex(der_nombre);
  // An empty name and a lone tag byte that cannot be parsed both give an empty string, not an
  // error.
  EXPECT_EQ(nombre_corto(de_hex("3000")), "");
  EXPECT_EQ(nombre_corto(de_hex("31")), "");
}

TEST(NombreCorto, ElNombreEnteroDejaElUtf8Legible) {
  const Bytes n = nombre({{kPais}, {{"2.5.4.11", kUtf8, "Dirección, Sur"}}});
  // Non-ASCII characters in the full rendering stay as UTF-8 instead of being hex-escaped; only
  // the comma gets a backslash.
  EXPECT_EQ(nombre_corto(n), "OU=Dirección\\, Sur,C=ES");
}

TEST(Atributo, PrimeroDelTipoEnOrdenCodificado) {
  const Bytes n =
      nombre({{kPais}, {{oid::kNumeroSerie, kPrintable, "X1"}}, {{oid::kNumeroSerie, kPrintable, "X2"}}});
  // With two serialNumber attributes the first one encoded is returned. An OID string that does
  // not parse gives nullopt, not an error.
  EXPECT_EQ(atributo(n, oid::kNumeroSerie), "X1");
  EXPECT_EQ(atributo(n, "2.5.4.6"), "ES");
  EXPECT_EQ(atributo(n, oid::kNombreComun), std::nullopt);
  EXPECT_EQ(atributo(n, "no es un oid"), std::nullopt);
}

class OrdenarCadena : public ::testing::Test {
 protected:
  Bytes hoja = Par::el().der("firmante");
  Bytes inter = Par::el().der("intermedia");
  Bytes raiz = Par::el().der("raiz");
};

TEST_F(OrdenarCadena, DeLaHojaHaciaLaRaiz) {
  using L = std::vector<Bytes>;
  // The result never holds the leaf, never repeats a certificate, and leaves out unparseable bytes
  // and certificates off the leaf's issuer path, such as the TSA's. A leaf with no issuer in the
  // pool gives an empty chain.
  const std::pair<L, L> casos[] = {
      {{raiz, hoja, inter}, {inter, raiz}},
      {{inter, raiz}, {inter, raiz}},
      {{inter}, {inter}},
      {{hoja}, {}},
      {{}, {}},
      {{inter, inter, raiz, hoja, raiz}, {inter, raiz}},
      {{de_hex("3000"), Bytes{}, raiz, inter}, {inter, raiz}},
      {{Par::el().der("tsa"), raiz, inter}, {inter, raiz}},
  };
  for (const auto& [reserva, esperada] : casos) EXPECT_EQ(ordenar_cadena(hoja, reserva), esperada);
  // A self-signed leaf ends the chain at once, and a leaf that does not parse gives nothing.
  EXPECT_EQ(ordenar_cadena(raiz, std::vector<Bytes>{inter, raiz}), std::vector<Bytes>{});
  EXPECT_EQ(ordenar_cadena(de_hex("3000"), std::vector<Bytes>{inter, raiz}), std::vector<Bytes>{});
}

// X509_NAME_cmp would take these for the intermediate: it folds case and
// string types. The chain compares names exactly.
TEST_F(OrdenarCadena, LosNombresSeComparanExactamente) {
  Carpeta carpeta;
  pruebas::escribir(carpeta / "imprimible.cnf",
                    std::string("[ req ]\ndistinguished_name = dn\nstring_mask = nombstr\n[ dn ]\n"));
  const Bytes minusculas =
      pruebas::firma::autofirmado(carpeta, "minusculas", "-algorithm EC -pkeyopt ec_paramgen_curve:P-256",
                                  "/C=ES/O=QEL Pruebas/CN=qel pruebas intermedia");
  const Bytes imprimible =
      pruebas::firma::autofirmado(carpeta, "imprimible", "-algorithm EC -pkeyopt ec_paramgen_curve:P-256",
                                  "/C=ES/O=QEL Pruebas/CN=QEL Pruebas Intermedia", "-config imprimible.cnf");
  EXPECT_NE(pruebas::firma::openssl(carpeta, "asn1parse -inform DER -in imprimible.der")
                .find("PRINTABLESTRING   :QEL Pruebas Intermedia"),
            std::string::npos);
  // The two candidates' names differ from the intermediate's only in case or in string type, so
  // neither is taken and only the real intermediate is.
  EXPECT_EQ(ordenar_cadena(hoja, std::vector<Bytes>{minusculas, imprimible}), std::vector<Bytes>{});
  EXPECT_EQ(ordenar_cadena(hoja, std::vector<Bytes>{minusculas, imprimible, inter}),
            std::vector<Bytes>{inter});
}

TEST_F(OrdenarCadena, NuncaMasDeDiezNiDosVecesElMismo) {
  Carpeta carpeta;
  const std::string ec = "-algorithm EC -pkeyopt ec_paramgen_curve:P-256";
  std::vector<Bytes> linea{pruebas::firma::autofirmado(carpeta, "ca0", ec, "/CN=CA 0",
                                                       "-addext basicConstraints=critical,CA:true")};
  // Builds CA 0 to CA 12, each issued by the one before, so the leaf's full path has thirteen CAs.
  for (int i = 1; i <= 12; ++i) {
    const std::string n = std::to_string(i);
    linea.push_back(
        pruebas::firma::emitido(carpeta, "ca" + n, ec, "/CN=CA " + n, "ca" + std::to_string(i - 1)));
  }
  const Bytes hoja12 = pruebas::firma::emitido(carpeta, "hoja", ec, "/CN=Hoja", "ca12");
  const auto cadena = ordenar_cadena(hoja12, linea);
  // The walk stops after ten: CA 12 down to CA 3.
  ASSERT_EQ(cadena.size(), 10u);
  EXPECT_EQ(cadena.front(), linea[12]);
  EXPECT_EQ(cadena.back(), linea[3]);

  // Two CAs that issue each other: each once, then no candidate is left.
  const Bytes a = pruebas::firma::autofirmado(carpeta, "a0", ec, "/CN=A");
  const Bytes b = pruebas::firma::emitido(carpeta, "b", ec, "/CN=B", "a0");
  // Reissues A under B with A's key, so A and B issue each other. From hoja_a the walk takes
  // a_de_b, then b, and stops because b's issuer A is already used.
  openssl(carpeta, "req -new -key a0.key -subj /CN=A -out a.csr");
  openssl(carpeta,
          "x509 -req -in a.csr -CA b.der -CAform DER -CAkey b.key -days 30 -set_serial 9 -outform DER -out "
          "a.der");
  const Bytes a_de_b = pruebas::leer(carpeta / "a.der");
  const Bytes hoja_a = pruebas::firma::emitido(carpeta, "hoja_a", ec, "/CN=Hoja A", "a0");
  EXPECT_EQ(ordenar_cadena(hoja_a, std::vector<Bytes>{a_de_b, b}), (std::vector<Bytes>{a_de_b, b}));
}

TEST(EcdsaCrudoADer, EnterosMinimosConSigno) {
  // r starts with 0x80, so its INTEGER gets a 00 pad and becomes 33 bytes (21). s loses its two
  // leading zero bytes and becomes 30 bytes (1e). A zero value encodes as a single 00, and 0xff
  // needs a pad while 0x7f does not.
  const std::string r80 = "80" + std::string(62, '1');
  const std::string s00 = "0000" + std::string(60, '2');
  const std::pair<std::string, std::string> casos[] = {
      {r80 + std::string(64, '3'), "3045022100" + r80 + "0220" + std::string(64, '3')},
      {std::string(64, '1') + s00,
       "3042"
       "0220" +
           std::string(64, '1') + "021e" + std::string(60, '2')},
      {"0000"
       "0000",
       "3006020100020100"},
      {"017f",
       "3006020101"
       "02017f"},
      {"01ff",
       "3007020101"
       "020200ff"},
  };
  for (const auto& [crudo, der_hex] : casos) {
    const auto r = ecdsa_crudo_a_der(de_hex(crudo));
    ASSERT_TRUE(r) << crudo;
    EXPECT_EQ(a_hex(*r), der_hex);
  }
  // Two 48-byte halves with the high bit set become 49-byte INTEGERs: 2 × (2 + 49) = 102 = 0x66,
  // still a short-form length.
  const Bytes p384(96, 0xC3);
  const auto largo = ecdsa_crudo_a_der(p384);
  ASSERT_TRUE(largo);
  EXPECT_EQ(a_hex(Vista(*largo).first(3)), "306602");
  // An empty or odd-length input cannot be split into equal r and s halves and is rejected as
  // Formato.
  for (const Bytes& malo : {Bytes{}, Bytes(63, 1)}) {
    const auto r = ecdsa_crudo_a_der(malo);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().mensaje(), "formato no reconocido: firma ECDSA");
  }
}

TEST(DigestInfoYHex, FormasFijas) {
  const Bytes d = digest_info_sha256(Bytes(32, 0xAB));
  // A 19-byte fixed prefix followed by the 32-byte digest.
  ASSERT_EQ(d.size(), 51u);
  std::string esperado = "3031300d060960864801650304020105000420";
  for (int i = 0; i < 32; ++i) esperado += "ab";
  EXPECT_EQ(a_hex(d), esperado);
  // hex keeps leading zeros and writes lowercase.
  EXPECT_EQ(hex(de_hex("000fff")), "000fff");
  EXPECT_EQ(hex(Bytes{}), "");
}

}  // namespace
