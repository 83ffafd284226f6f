/*
 * Tests the platform layer: identities held in the user's NSS database, found through HOME, and
 * trust evaluation against the system store as OpenSSL finds it through SSL_CERT_FILE and
 * SSL_CERT_DIR. Each test builds its own HOME, NSS database and environment (through Entorno), so
 * results depend only on what the test creates. Identities are addressed by the hex SHA-256 of
 * their DER certificate. evaluar_confianza's verdicts are compared as the exact text of their
 * JSON.
 */
#include "qel_pdf_firma/plataforma.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "ayuda.hpp"
#include "par.hpp"

namespace {

using namespace qel_pdf_firma::plataforma;
using pruebas::Carpeta;
using pruebas::citar;
using pruebas::firma::Bytes;
using pruebas::firma::Entorno;
using pruebas::firma::Par;
using pruebas::firma::sha256;
using pruebas::firma::verifica_openssl;
using qel_pdf_firma::firmante::AlgoritmoClave;
using qel_pdf_firma::firmante::hex;
using T = qel_pdf_firma::ErrorFirma::Tipo;

// A failed ASSERT_EQ here returns only from this helper; the calling test goes on running.
void correr(const std::string& orden) {
  const auto s = pruebas::ejecutar(orden);
  ASSERT_EQ(s.estado, 0) << orden << "\n" << s.texto;
}

// A user's NSS database in HOME/.pki/nssdb, made as users make theirs: an
// empty password (or `clave_base`), then .p12 files imported with pk12util.
void base_nss(const Carpeta& home, const std::vector<std::string>& p12s, const std::string& clave_base = "") {
  // The sql: prefix makes certutil and pk12util use the cert9.db/key4.db format inside this
  // folder.
  const std::string base = (home / ".pki/nssdb").string();
  std::filesystem::create_directories(base);
  std::string orden = "certutil -N -d sql:" + citar(base);
  if (clave_base.empty()) {
    orden += " --empty-password";
  } else {
    // The password goes to a file because certutil -f and pk12util -k read it from a file, not
    // from the command line.
    pruebas::escribir(home / "clave-base", clave_base + "\n");
    orden += " -f " + citar((home / "clave-base").string());
  }
  correr(orden);
  for (const std::string& p12 : p12s) {
    // "-W clave" is the .p12 password, matching the pass:clave that cifra.p12 is exported with.
    std::string importar = "pk12util -i " + citar(p12) + " -d sql:" + citar(base) + " -W clave";
    if (!clave_base.empty()) importar += " -k " + citar((home / "clave-base").string());
    correr(importar);
  }
}

std::string pki(const std::string& archivo) { return Par::el().pki(archivo).string(); }

// The key that identidades reports and LlaveroNss::abrir looks up. The upper-case case in
// IdentidadesQueFirman shows the lookup takes only this exact text.
std::string huella(const Bytes& der) {
  return hex(sha256(std::string_view(reinterpret_cast<const char*>(der.data()), der.size())));
}

// No database, an empty folder and an empty database all give an empty list, not an error, and a
// lookup there reports SinClave.
TEST(LlaveroNss, SinBaseOVaciaNoHayIdentidades) {
  Carpeta sin_base;
  Carpeta carpeta_vacia;
  std::filesystem::create_directories(carpeta_vacia / ".pki/nssdb");
  Carpeta vacia;
  base_nss(vacia, {});
  for (const Carpeta* home : {&sin_base, &carpeta_vacia, &vacia}) {
    Entorno e("HOME", home->ruta().string());
    const auto lista = identidades();
    ASSERT_TRUE(lista) << lista.error().mensaje();
    EXPECT_TRUE(lista->empty());
    const auto f = LlaveroNss::abrir(huella(Par::el().der("firmante")));
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().tipo(), T::SinClave);
  }
}

// A database whose files NSS cannot open is a device error that says so,
// not an empty list that hides the user's identities.
TEST(LlaveroNss, UnaBaseDanadaEsUnErrorDelDispositivo) {
  Carpeta home;
  base_nss(home, {});
  for (const char* archivo : {"cert9.db", "key4.db"})
    pruebas::escribir(home / ".pki/nssdb" / archivo, std::string(4096, 'x'));
  Entorno e("HOME", home.ruta().string());
  const auto lista = identidades();
  ASSERT_FALSE(lista);
  EXPECT_EQ(lista.error().tipo(), T::Dispositivo);
  EXPECT_NE(lista.error().texto().find("dañada"), std::string::npos) << lista.error().texto();
}

TEST(LlaveroNss, IdentidadesQueFirman) {
  Carpeta home;
  // An identity whose certificate may only encipher keys: not offered, but
  // still opened by its fingerprint.
  pruebas::firma::autofirmado(home, "cifra", "-algorithm EC -pkeyopt ec_paramgen_curve:P-256",
                              "/CN=Solo cifrado", "-addext keyUsage=keyAgreement");
  pruebas::firma::openssl(home, "x509 -inform DER -in cifra.der -out cifra.pem");
  pruebas::firma::openssl(home,
                          "pkcs12 -export -inkey cifra.key -in cifra.pem -passout pass:clave -out cifra.p12");
  // Each PKI .p12 brings its signer with the intermediate and root, which is why the chains below
  // have two certificates.
  base_nss(home, {pki("firmante.p12"), pki("firmante256.p12"), pki("firmante384.p12"),
                  (home / "cifra.p12").string()});
  Entorno e("HOME", home.ruta().string());

  const auto lista = identidades();
  ASSERT_TRUE(lista) << lista.error().mensaje();
  std::vector<std::string> nombres;
  for (const auto& i : *lista) {
    nombres.push_back(i.info.nombre);
    // The fingerprint used as the identity's key must be the same one its certificate info
    // carries.
    EXPECT_EQ(i.huella, i.info.huella);
  }
  std::ranges::sort(nombres);
  EXPECT_EQ(nombres, (std::vector<std::string>{"Firmante P-256", "Firmante P-384", "Firmante RSA"}));

  struct Caso {
    const char* nombre;
    AlgoritmoClave algoritmo;
  };
  for (const Caso& caso :
       {Caso{"firmante", AlgoritmoClave::Rsa}, Caso{"firmante256", AlgoritmoClave::EcdsaP256},
        Caso{"firmante384", AlgoritmoClave::EcdsaP384}}) {
    SCOPED_TRACE(caso.nombre);
    const Bytes der = Par::el().der(caso.nombre);
    auto f = LlaveroNss::abrir(huella(der));
    ASSERT_TRUE(f) << f.error().mensaje();
    EXPECT_EQ((*f)->algoritmo(), caso.algoritmo);
    EXPECT_TRUE(std::ranges::equal((*f)->certificado(), der));
    // The database holds the CA certificates the .p12 files brought.
    ASSERT_EQ((*f)->cadena().size(), 2u);
    EXPECT_EQ((*f)->cadena()[0], Par::el().der("intermedia"));
    EXPECT_EQ((*f)->cadena()[1], Par::el().der("raiz"));
    const Bytes resumen = sha256(caso.nombre);
    const auto firma = (*f)->firmar_resumen(resumen);
    ASSERT_TRUE(firma) << firma.error().mensaje();
    EXPECT_TRUE(verifica_openssl(home, der, resumen, *firma));
  }

  auto cifra = LlaveroNss::abrir(huella(pruebas::leer(home / "cifra.der")));
  ASSERT_TRUE(cifra) << cifra.error().mensaje();
  EXPECT_TRUE((*cifra)->firmar_resumen(sha256("x")));

  // Only letter case differs from a valid fingerprint, yet it finds nothing.
  std::string mayusculas = huella(Par::el().der("firmante"));
  std::ranges::transform(mayusculas, mayusculas.begin(),
                         [](char c) { return static_cast<char>(std::toupper(c)); });
  const auto f = LlaveroNss::abrir(mayusculas);
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().tipo(), T::SinClave);
}

// The page has no field for the database's password: the identity is offered,
// and signing says why it cannot go on.
TEST(LlaveroNss, UnaBaseConContrasenaNoFirma) {
  Carpeta home;
  base_nss(home, {pki("firmante.p12")}, "secreta");
  Entorno e("HOME", home.ruta().string());
  const auto lista = identidades();
  ASSERT_TRUE(lista) << lista.error().mensaje();
  ASSERT_EQ(lista->size(), 1u);
  // Opening succeeds without the database password; the failure only shows when signing.
  auto f = LlaveroNss::abrir((*lista)[0].huella);
  ASSERT_TRUE(f) << f.error().mensaje();
  const auto firma = (*f)->firmar_resumen(sha256("x"));
  ASSERT_FALSE(firma);
  EXPECT_EQ(firma.error(),
            qel_pdf_firma::ErrorFirma::dispositivo("la base de certificados NSS pide contraseña"));
}

// The system's trust store as OpenSSL finds it, pointed at a test bundle.
class AlmacenDePrueba {
 public:
  explicit AlmacenDePrueba(const std::vector<std::string>& certificados) {
    std::string bundle;
    // Concatenates the PEM .crt files; an empty list leaves an empty bundle, a store that trusts
    // nothing.
    for (const auto& c : certificados) bundle += pruebas::leer_texto(Par::el().pki(c + ".crt"));
    pruebas::escribir(carpeta_ / "bundle.pem", bundle);
    std::filesystem::create_directory(carpeta_ / "certs");
  }

 private:
  Carpeta carpeta_;
  // Depends on declaration order: carpeta_ is built before these Entorno members read its path.
  Entorno archivo_{"SSL_CERT_FILE", (carpeta_ / "bundle.pem").string()};
  Entorno carpeta_certs_{"SSL_CERT_DIR", (carpeta_ / "certs").string()};
  // An empty HOME keeps any user NSS database from adding certificates to the chain lookups.
  Carpeta home_;
  Entorno home_env_{"HOME", home_.ruta().string()};
};

TEST(Confianza, EvaluadaContraElAlmacen) {
  const Bytes firmante = Par::el().der("firmante");
  const std::vector<Bytes> intermedia{Par::el().der("intermedia")};
  const std::vector<Bytes> raiz{Par::el().der("raiz")};
  const std::vector<Bytes> nada;
  const std::vector<Bytes> intermedia_y_raiz{Par::el().der("intermedia"), Par::el().der("raiz")};
  const std::int64_t ahora = std::time(nullptr);
  struct Caso {
    const char* que;
    std::vector<std::string> almacen;
    Bytes certificado;
    const std::vector<Bytes>& cadena;
    const std::vector<Bytes>& anclas;
    std::optional<std::int64_t> hora;
    const char* json;
  };
  // A missing intermediate is emisor_desconocido, while a chain reaching a root the store lacks is
  // raiz_desconocida. A lone self-signed root is autofirmado, and anchors are trusted even with an
  // empty store. Bytes that are no certificate give no_comprobada with no motivo.
  const Caso casos[] = {
      {"raíz del sistema", {"raiz"}, firmante, intermedia, nada, std::nullopt, R"({"estado":"confiable"})"},
      {"a una hora dada", {"raiz"}, firmante, intermedia, nada, ahora, R"({"estado":"confiable"})"},
      {"antes de su validez",
       {"raiz"},
       firmante,
       intermedia,
       nada,
       1'000'000'000,
       R"({"estado":"no_confiable","motivo":"aun_no_valido"})"},
      {"después de su validez",
       {"raiz"},
       firmante,
       intermedia,
       nada,
       4'102'444'800,
       R"({"estado":"no_confiable","motivo":"vencido"})"},
      {"sin la intermedia",
       {"raiz"},
       firmante,
       nada,
       nada,
       std::nullopt,
       R"({"estado":"no_confiable","motivo":"emisor_desconocido"})"},
      {"raíz desconocida",
       {},
       firmante,
       intermedia,
       nada,
       std::nullopt,
       R"({"estado":"no_confiable","motivo":"emisor_desconocido"})"},
      {"raíz desconocida que viene en la cadena",
       {},
       firmante,
       intermedia_y_raiz,
       nada,
       std::nullopt,
       R"({"estado":"no_confiable","motivo":"raiz_desconocida"})"},
      {"firmado por sí mismo",
       {},
       Par::el().der("raiz"),
       nada,
       nada,
       std::nullopt,
       R"({"estado":"no_confiable","motivo":"autofirmado"})"},
      {"raíz como ancla", {}, firmante, intermedia, raiz, std::nullopt, R"({"estado":"confiable"})"},
      {"intermedia como ancla", {}, firmante, nada, intermedia, std::nullopt, R"({"estado":"confiable"})"},
      {"basura", {"raiz"}, Bytes{1, 2, 3}, intermedia, nada, std::nullopt, R"({"estado":"no_comprobada"})"},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.que);
    // A fresh store per case, set before evaluation because the store is read when
    // evaluar_confianza runs.
    AlmacenDePrueba almacen(caso.almacen);
    EXPECT_EQ(evaluar_confianza(caso.certificado, caso.cadena, caso.anclas, caso.hora).a_json().dump(),
              caso.json);
  }
}

TEST(Confianza, CadenaConocida) {
  AlmacenDePrueba almacen({"raiz"});
  // With the root in the store, the intermediate's chain is just the root.
  EXPECT_EQ(cadena_conocida(Par::el().der("intermedia")), std::vector<Bytes>{Par::el().der("raiz")});
  // A root has nothing above it, and two bytes that form no certificate give nothing either.
  EXPECT_TRUE(cadena_conocida(Par::el().der("raiz")).empty());
  EXPECT_TRUE(cadena_conocida(Bytes{0x30, 0x00}).empty());
  // The intermediate is nowhere to be found: the chain stops at the leaf.
  EXPECT_TRUE(cadena_conocida(Par::el().der("firmante")).empty());
  // The user's database offers it.
  Carpeta home;
  // firmante256.p12 brings the intermediate and root into the user's database.
  base_nss(home, {pki("firmante256.p12")});
  // Declared after almacen, so this HOME overrides the empty one that AlmacenDePrueba set.
  Entorno e("HOME", home.ruta().string());
  EXPECT_EQ(cadena_conocida(Par::el().der("firmante")),
            (std::vector<Bytes>{Par::el().der("intermedia"), Par::el().der("raiz")}));
}

}  // namespace
