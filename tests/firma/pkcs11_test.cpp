/*
 * Tests the PKCS#11 layer: listing tokens, listing certificates and opening a signer. It runs them
 * against a fake module whose answers come from a configuration file beside each copy, and against
 * a SoftHSM2 token that command-line tools build once per process. ModuloFalso gives each case a
 * fresh, unloaded copy of the fake module, and resultado turns one operation into a value that can
 * be compared. The tests also check that live Secreto copies return to their earlier count, that a
 * failed C_Initialize is not kept, and that two threads reaching one module by different paths
 * initialise it once. They cover how bibliotecas_en gathers module paths from fixed places and
 * .module files.
 */
#include "qel_pdf_firma/pkcs11.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "ayuda.hpp"
#include "par.hpp"
#include "qel_pdf_firma/secreto.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qel_pdf_firma::pkcs11;
using pruebas::Carpeta;
using pruebas::citar;
using pruebas::firma::Bytes;
using pruebas::firma::de_hex;
using pruebas::firma::Par;
using pruebas::firma::sha256;
using pruebas::firma::verifica_openssl;
using qel_pdf_firma::ErrorFirma;
using qel_pdf_firma::Res;
using qel_pdf_firma::Secreto;
using qel_pdf_firma::firmante::AlgoritmoClave;
using T = ErrorFirma::Tipo;

// A copy of the test module in a folder of its own, with its answers: each
// copy is a file the process has not loaded yet, so it starts afresh.
class ModuloFalso {
 public:
  // The copy must exist before the configuration is written beside it, because the fake module
  // reads "<library>.conf" from its own folder.
  explicit ModuloFalso(const std::string& ajustes) {
    fs::copy_file(QEL_P11_FALSO, ruta());
    ajustar(ajustes);
  }
  std::string ruta() const { return (carpeta_ / "p11_falso.so").string(); }
  // Rewrites the whole file on every call, always naming the P-256 signer's certificate under id
  // 0102 before the case's own lines. A later call can therefore change the answers of a module
  // that is already loaded, as UnInicioFallidoNoQuedaGuardado does between listings.
  void ajustar(const std::string& ajustes) const {
    pruebas::escribir(
        carpeta_ / "p11_falso.so.conf",
        "certificado " + Par::el().pki("firmante256.der").string() + "\nid 0102\n" + ajustes + "\n");
  }
  unsigned long inicializaciones() const {
    // RTLD_NOLOAD returns a handle only if this copy is already in the process, so asking never
    // loads it. A module nobody opened counts 0.
    void* h = dlopen(ruta().c_str(), RTLD_NOLOAD | RTLD_LAZY);
    if (h == nullptr) return 0;
    // The counter is a symbol the fake module exports; a copy without it also counts 0.
    auto contar = reinterpret_cast<unsigned long (*)()>(dlsym(h, "p11_falso_inicializaciones"));
    const unsigned long n = contar != nullptr ? contar() : 0;
    // Releases the reference that dlopen added, leaving the loaded copy as it was.
    dlclose(h);
    return n;
  }

 private:
  Carpeta carpeta_;
};

// What one operation on the module gave: a failure, or a short account of
// what it listed or signed.
std::variant<ErrorFirma, std::string> resultado(const std::string& modulo, const std::string& que) {
  // For one token in slot 1 labelled Falso, this gives "1:Falso;". The certificate branch uses
  // slot 1 with PIN 1234 and gives "id:token:name;" for each certificate.
  if (que == "tokens") {
    auto r = tokens(modulo);
    if (!r) return r.error();
    std::string texto;
    for (const Token& t : *r) texto += std::to_string(t.ranura) + ":" + t.nombre + ";";
    return texto;
  }
  if (que == "certificados") {
    auto r = certificados(modulo, 1, "1234");
    if (!r) return r.error();
    std::string texto;
    for (const CertToken& c : *r) texto += c.id + ":" + c.token + ":" + c.info.nombre + ";";
    return texto;
  }
  // Any other value of que opens key 0102 in slot 1 and signs the SHA-256 of "x". The signature is
  // returned as hex so it compares as text.
  auto f = TokenPkcs11::abrir(modulo, 1, "0102", "1234");
  if (!f) return f.error();
  auto firma = (*f)->firmar_resumen(sha256("x"));
  if (!firma) return firma.error();
  return pruebas::firma::a_hex(*firma);
}

TEST(ModuloFalso, RespuestasDelModulo) {
  // The hex text of the fixed signature the fake module returns, built from a fixed prefix
  // followed by 64 '1' characters.
  const std::string firma_falsa =
      "3044022011111111111111111111111111111111111111111111111111111111111111110220" + std::string(64, '1');
  struct Caso {
    const char* ajustes;
    const char* que;
    std::variant<ErrorFirma, std::string> esperado;
  };
  // A failing token-info query drops the token from the listing without an error, and only blanks
  // the token name among the certificates. Login codes map to Pin or PinBloqueado, except 0x100,
  // which counts as success. An unnamed code such as 0x80000001 appears bare in the message.
  const Caso casos[] = {
      {"", "tokens", std::string("1:Falso;")},
      {"", "certificados", std::string("0102:Falso:Firmante P-256;")},
      {"", "firmar", firma_falsa},
      {"etiqueta Tarjeta1", "tokens", std::string("1:Tarjeta1;")},
      {"etiqueta  Mi tarjeta ", "certificados", std::string("0102:Mi tarjeta:Firmante P-256;")},
      {"inicializar 0x191", "tokens", std::string("1:Falso;")},
      {"inicializar 0x5", "tokens", ErrorFirma::dispositivo("C_Initialize: CKR_GENERAL_ERROR (0x5)")},
      {"ranuras 0x30", "tokens", ErrorFirma::dispositivo("C_GetSlotList: CKR_DEVICE_ERROR (0x30)")},
      {"info_token 0x30", "tokens", std::string()},
      {"sin_inicializar 1", "tokens", std::string()},
      {"info_token 0x30", "certificados", std::string("0102::Firmante P-256;")},
      {"login 0xA0", "certificados", ErrorFirma(T::Pin)},
      {"login 0xA1", "certificados", ErrorFirma(T::Pin)},
      {"login 0xA2", "firmar", ErrorFirma(T::Pin)},
      {"login 0xA3", "certificados", ErrorFirma::dispositivo("C_Login: CKR_PIN_EXPIRED (0xa3)")},
      {"login 0xA4", "certificados", ErrorFirma(T::PinBloqueado)},
      {"login 0xA4", "firmar", ErrorFirma(T::PinBloqueado)},
      {"login 0x100", "certificados", std::string("0102:Falso:Firmante P-256;")},
      {"login 0x100", "firmar", firma_falsa},
      {"valor_enorme 1", "certificados", std::string()},
      {"valor_enorme 1", "firmar", ErrorFirma(T::SinClave)},
      {"sin_fin 1", "certificados", ErrorFirma::dispositivo("C_FindObjects: la búsqueda no termina")},
      {"firmar 0x30", "firmar", ErrorFirma::dispositivo("C_Sign: CKR_DEVICE_ERROR (0x30)")},
      {"firmar 0x80000001", "firmar", ErrorFirma::dispositivo("C_Sign: 0x80000001")},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(std::string(caso.ajustes) + " / " + caso.que);
    // A new copy for each case, so no initialisation or login state carries over from the previous
    // case.
    const ModuloFalso modulo(caso.ajustes);
    // Taken after the module exists and before the operation, so only secrets made by the
    // operation itself affect the comparison.
    const std::size_t secretos = Secreto::vivos();
    EXPECT_EQ(resultado(modulo.ruta(), caso.que), caso.esperado);
    // The PIN's copies are gone, whatever the outcome.
    EXPECT_EQ(Secreto::vivos(), secretos);
  }
}

// A failed C_Initialize must not be remembered as the module's state: once the configuration is
// cleared, the same path lists normally.
TEST(ModuloFalso, UnInicioFallidoNoQuedaGuardado) {
  const ModuloFalso modulo("inicializar 0x30");
  EXPECT_EQ(resultado(modulo.ruta(), "tokens"),
            (std::variant<ErrorFirma, std::string>(
                ErrorFirma::dispositivo("C_Initialize: CKR_DEVICE_ERROR (0x30)"))));
  modulo.ajustar("");
  EXPECT_EQ(resultado(modulo.ruta(), "tokens"),
            (std::variant<ErrorFirma, std::string>(std::string("1:Falso;"))));
  EXPECT_EQ(resultado(modulo.ruta(), "tokens"),
            (std::variant<ErrorFirma, std::string>(std::string("1:Falso;"))));
  // Two initialisations over three listings: the failure was retried, and the third listing reused
  // the start that had succeeded.
  EXPECT_EQ(modulo.inicializaciones(), 2u);
}

// Two threads ask for the same module, once through a path written with a
// doubled separator, while its initialisation is slow: it runs once.
TEST(ModuloFalso, SeCargaUnaVezDesdeDosHilos) {
  const ModuloFalso modulo("espera_ms 300");
  // Puts a second '/' before the file name, e.g. "/x/p11_falso.so" becomes "/x//p11_falso.so". The
  // text differs but names the same file.
  const std::string otra = modulo.ruta().insert(modulo.ruta().rfind('/'), "/");
  // Each thread writes only its own index, so the vector needs no lock once it is sized
  // beforehand.
  std::vector<Res<std::vector<Token>>> resultados(2, std::vector<Token>{});
  std::vector<std::thread> hilos;
  for (std::size_t i = 0; i < 2; ++i) {
    hilos.emplace_back([&, i] {
      pthread_setname_np(pthread_self(), "prueba-pkcs11");
      resultados[i] = tokens(i == 0 ? modulo.ruta() : otra);
    });
  }
  for (auto& h : hilos) h.join();
  for (const auto& r : resultados) {
    ASSERT_TRUE(r) << r.error().mensaje();
    EXPECT_EQ(r->size(), 1u);
  }
  // Despite the 300 ms wait and the two spellings of the path, one initialisation means the second
  // caller used the first load instead of starting its own.
  EXPECT_EQ(modulo.inicializaciones(), 1u);
}

// Covers a missing file, a directory, a file that is not a shared object, and real libraries
// without the PKCS#11 entry point. A directory is reported just like a missing path.
TEST(Pkcs11, RutasQueNoSonModulos) {
  Carpeta c;
  pruebas::escribir(c / "texto.so", std::string("no soy una biblioteca"));
  const std::string falta = (c / "falta.so").string();
  const auto r1 = tokens(falta);
  ASSERT_FALSE(r1);
  EXPECT_EQ(r1.error(), ErrorFirma::dispositivo("no existe " + falta));
  const auto r2 = tokens(c.ruta().string());
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error(), ErrorFirma::dispositivo("no existe " + c.ruta().string()));
  const auto r3 = tokens((c / "texto.so").string());
  ASSERT_FALSE(r3);
  EXPECT_EQ(r3.error().tipo(), T::Dispositivo);
  EXPECT_TRUE(r3.error().texto().starts_with("no se pudo cargar la biblioteca: ")) << r3.error().texto();
  // A library that is not a module, alone or depending on one.
  for (const char* biblioteca : {QEL_LIBCRYPTO, QEL_P11_DEPENDIENTE}) {
    const auto r4 = tokens(biblioteca);
    ASSERT_FALSE(r4) << biblioteca;
    EXPECT_EQ(r4.error(), ErrorFirma::dispositivo("la biblioteca no ofrece C_GetFunctionList"));
  }
}

// Only a.so, b.so and c.so come out. The missing and directory fixed paths are dropped, and
// enlace.so, a link to a.so, adds no second entry. Relative module names resolve inside
// carpeta_modulos, while p11-kit-trust.so, falta.so, b.conf and the absent config folder add
// nothing. The order follows the fixed paths first, then the .module files by name.
TEST(Pkcs11, BibliotecasEn) {
  Carpeta c;
  for (const char* f : {"a.so", "modulos/b.so", "modulos/p11-kit-trust.so", "c.so"}) {
    fs::create_directories((c / f).parent_path());
    // The files only need to exist; listing paths never loads them, so "ELF" as content is enough.
    pruebas::escribir(c / f, std::string("ELF"));
  }
  fs::create_directory(c / "carpeta.so");
  fs::create_symlink(c / "a.so", c / "enlace.so");
  fs::create_directory(c / "config");
  pruebas::escribir(c / "config/1-b.module", std::string("# relativo\nmodule: b.so\n"));
  pruebas::escribir(c / "config/2-c.module", "module: " + (c / "c.so").string() + "\ncritical: yes\n");
  pruebas::escribir(c / "config/3-confianza.module", std::string("module: p11-kit-trust.so\n"));
  pruebas::escribir(c / "config/4-falta.module", std::string("module: falta.so\n"));
  pruebas::escribir(c / "config/b.conf", std::string("module: b.so\n"));
  Lugares lugares;
  lugares.fijos = {c / "a.so", c / "falta.so", c / "carpeta.so", c / "enlace.so"};
  lugares.configuraciones = {c / "config", c / "no-existe"};
  lugares.carpeta_modulos = c / "modulos";
  EXPECT_EQ(bibliotecas_en(lugares),
            (std::vector<std::string>{(c / "a.so").string(), (c / "modulos/b.so").string(),
                                      (c / "c.so").string()}));
  EXPECT_TRUE(bibliotecas_en(Lugares{}).empty());
}

// A SoftHSM2 token made once per test process in a folder of its own: the
// RSA, P-256 and P-384 signers of the PKI (identifiers 01, 02, 03) with their
// certificates, the intermediate and the root without keys, and a P-256 key
// made on the token that asks for the PIN before every signature (04), whose
// certificate may only agree keys, so that it is not offered for signing.
class TokenSoftHsm {
 public:
  // A function-local static: it is built on first use, once, with thread-safe initialisation. If
  // the constructor throws, the next call tries again.
  static const TokenSoftHsm& el() {
    static const TokenSoftHsm token;
    return token;
  }
  std::uint64_t ranura() const { return ranura_; }
  // The certificate of the key that asks for the PIN every time (04).
  Bytes siempre() const { return pruebas::leer(carpeta_ / "siempre.der"); }

 private:
  // Order matters here. The configuration and SOFTHSM2_CONF must be in place before anything loads
  // SoftHSM, and each certificate is written with its key's id so the two pair up. The CA
  // certificates get no id.
  TokenSoftHsm() {
    pruebas::escribir(carpeta_ / "softhsm2.conf", "directories.tokendir = " + (carpeta_ / "tokens").string() +
                                                      "\nobjectstore.backend = file\n");
    fs::create_directory(carpeta_ / "tokens");
    // SoftHSM reads it when the module is initialised, once in the process.
    setenv("SOFTHSM2_CONF", (carpeta_ / "softhsm2.conf").string().c_str(), 1);
    const std::string p11 =
        "pkcs11-tool --module " + citar(QEL_SOFTHSM) + " --token-label 'Prueba QEL' --login --pin 1234 ";
    correr("softhsm2-util --init-token --free --label 'Prueba QEL' --so-pin 0000 --pin 1234");
    for (const auto& [nombre, id] :
         {std::pair{"firmante", "01"}, {"firmante256", "02"}, {"firmante384", "03"}}) {
      // Converts each PEM key to unencrypted PKCS#8 in k.pem, the form the import step reads. Each
      // iteration overwrites the previous file.
      correr("openssl pkcs8 -topk8 -nocrypt -in " +
             citar(Par::el().pki(std::string(nombre) + ".key").string()) + " -out k.pem");
      correr("softhsm2-util --import k.pem --token 'Prueba QEL' --pin 1234 --label " + std::string(nombre) +
             " --id " + id);
      correr(p11 + "--write-object " + citar(Par::el().pki(std::string(nombre) + ".der").string()) +
             " --type cert --id " + id + " --label " + nombre);
    }
    for (const char* ca : {"intermedia", "raiz"}) {
      correr(p11 + "--write-object " + citar(Par::el().pki(std::string(ca) + ".der").string()) +
             " --type cert --label " + ca);
    }
    // Key 04 is generated on the token, so its private half never leaves it. Only its public key
    // is read back to build a certificate.
    correr(p11 + "--keypairgen --key-type EC:prime256v1 --id 04 --label siempre --always-auth --usage-sign");
    correr(p11 + "--read-object --type pubkey --id 04 -o pub.der");
    correr("openssl pkey -pubin -inform DER -in pub.der -out pub.pem");
    // The certificate request needs some private key to sign it. A throwaway key does that, and
    // -force_pubkey then puts key 04's public key in the issued certificate.
    correr("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out relleno.key");
    correr("openssl req -new -key relleno.key -subj '/CN=Firmante tarjeta' -out t.csr");
    pruebas::escribir(carpeta_ / "ext", std::string("keyUsage=critical,keyAgreement\n"));
    correr("openssl x509 -req -in t.csr -CA " + citar(Par::el().pki("intermedia.crt").string()) + " -CAkey " +
           citar(Par::el().pki("intermedia.key").string()) +
           " -force_pubkey pub.pem -extfile ext -days 30 -set_serial 4 -outform DER -out siempre.der");
    correr(p11 + "--write-object siempre.der --type cert --id 04 --label siempre");
    // Slot numbers are assigned by SoftHSM when the token is initialised, so the slot is learned
    // by listing. Any count other than one aborts the setup.
    auto lista = tokens(QEL_SOFTHSM);
    if (!lista || lista->size() != 1) throw std::runtime_error("SoftHSM2 no muestra el token de prueba");
    ranura_ = lista->front().ranura;
  }

  void correr(const std::string& orden) const {
    // Runs each command inside the token's folder, so k.pem, pub.der and the other intermediate
    // files land there. A non-zero exit throws with the command's output.
    const auto s = pruebas::ejecutar("cd " + citar(carpeta_.ruta().string()) + " && " + orden);
    if (s.estado != 0) throw std::runtime_error(orden + ":\n" + s.texto);
  }

  Carpeta carpeta_;
  std::uint64_t ranura_ = 0;
};

TEST(TokenSoftHsm, UnTokenTresCertificadosYFirmasQueVerifican) {
  const auto& t = TokenSoftHsm::el();
  const auto lista = tokens(QEL_SOFTHSM);
  ASSERT_TRUE(lista) << lista.error().mensaje();
  EXPECT_EQ(*lista, (std::vector<Token>{{t.ranura(), "Prueba QEL"}}));

  // Key 04 is missing from this list because its certificate only agrees keys. The list is sorted
  // because token order is not part of the expectation.
  const auto certs = certificados(QEL_SOFTHSM, t.ranura(), "1234");
  ASSERT_TRUE(certs) << certs.error().mensaje();
  std::vector<std::string> vistos;
  for (const CertToken& c : *certs) {
    EXPECT_EQ(c.token, "Prueba QEL");
    vistos.push_back(c.id + " " + c.info.nombre);
  }
  std::ranges::sort(vistos);
  EXPECT_EQ(vistos, (std::vector<std::string>{"01 Firmante RSA", "02 Firmante P-256", "03 Firmante P-384"}));

  Carpeta c;
  const std::size_t antes = Secreto::vivos();
  struct Caso {
    const char* id;
    Bytes certificado;
    AlgoritmoClave algoritmo;
  };
  const Caso casos[] = {{"01", Par::el().der("firmante"), AlgoritmoClave::Rsa},
                        {"02", Par::el().der("firmante256"), AlgoritmoClave::EcdsaP256},
                        {"03", Par::el().der("firmante384"), AlgoritmoClave::EcdsaP384},
                        {"04", t.siempre(), AlgoritmoClave::EcdsaP256}};
  // Key 04 is opened by id even though it is not listed. Signing twice with it checks that the PIN
  // given to abrir serves each signature although the key asks for it every time.
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.id);
    auto f = TokenPkcs11::abrir(QEL_SOFTHSM, t.ranura(), caso.id, "1234");
    ASSERT_TRUE(f) << f.error().mensaje();
    EXPECT_EQ((*f)->algoritmo(), caso.algoritmo);
    EXPECT_TRUE(std::ranges::equal((*f)->certificado(), caso.certificado));
    // The token holds the CA certificates.
    EXPECT_EQ(std::vector<Bytes>((*f)->cadena().begin(), (*f)->cadena().end()),
              (std::vector<Bytes>{Par::el().der("intermedia"), Par::el().der("raiz")}));
    for (const char* texto : {"uno", "dos"}) {
      const Bytes resumen = sha256(texto);
      const auto firma = (*f)->firmar_resumen(resumen);
      ASSERT_TRUE(firma) << firma.error().mensaje();
      EXPECT_TRUE(verifica_openssl(c, caso.certificado, resumen, *firma));
    }
  }
  // Compared after all signers have gone out of scope, so every PIN copy they held must be
  // released.
  EXPECT_EQ(Secreto::vivos(), antes);
}

TEST(TokenSoftHsm, PinErroneoEIdentificadorDesconocido) {
  const auto& t = TokenSoftHsm::el();
  const auto certs = certificados(QEL_SOFTHSM, t.ranura(), "0000");
  ASSERT_FALSE(certs);
  EXPECT_EQ(certs.error().tipo(), T::Pin);
  const auto f = TokenPkcs11::abrir(QEL_SOFTHSM, t.ranura(), "01", "9999");
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().tipo(), T::Pin);
  // None of these spellings matches the stored id 01. Each is reported as a missing key rather
  // than as a device error.
  for (const char* id : {"99", "", "1", "0x01"}) {
    const auto g = TokenPkcs11::abrir(QEL_SOFTHSM, t.ranura(), id, "1234");
    ASSERT_FALSE(g) << id;
    EXPECT_EQ(g.error().tipo(), T::SinClave) << id;
  }
}

// A listing logs in on a token where the application is already logged in,
// and ends without logging out: the open signer goes on signing.
TEST(TokenSoftHsm, UnListadoDejaFirmarAlFirmanteAbierto) {
  const auto& t = TokenSoftHsm::el();
  // f stays logged in on the token while the listing and the second signer log in again.
  auto f = TokenPkcs11::abrir(QEL_SOFTHSM, t.ranura(), "04", "1234");
  ASSERT_TRUE(f) << f.error().mensaje();
  const auto certs = certificados(QEL_SOFTHSM, t.ranura(), "1234");
  ASSERT_TRUE(certs) << certs.error().mensaje();
  EXPECT_EQ(certs->size(), 3u);
  auto g = TokenPkcs11::abrir(QEL_SOFTHSM, t.ranura(), "01", "1234");
  ASSERT_TRUE(g) << g.error().mensaje();
  // Destroys g, another signer on the same token, before f signs, so f must survive g's teardown
  // as well as the listing.
  g->reset();
  Carpeta c;
  const Bytes resumen = sha256("después del listado");
  const auto firma = (*f)->firmar_resumen(resumen);
  ASSERT_TRUE(firma) << firma.error().mensaje();
  EXPECT_TRUE(verifica_openssl(c, t.siempre(), resumen, *firma));
}

}  // namespace
