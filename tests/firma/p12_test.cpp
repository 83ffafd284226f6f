/*
 * Tests opening PKCS#12 files with ArchivoP12::abrir and signing digests with what it returns.
 * Most files come from the test PKI through `pki`; the rest are built on the spot with the openssl
 * command line and OpenSSL's API, or altered byte for byte with `cambiar` to reach one error type.
 * Opened files are checked for key algorithm, certificate and a chain of exactly intermediate then
 * root, and failures for error type and sometimes text. Signatures must repeat, verify with
 * openssl and match RFC 6979 values. The last test installs a global Secreto observer that feeds
 * `g_borrados` and `g_algo_sin_borrar`, and removes it at the end.
 */
#include "qel_pdf_firma/p12.hpp"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "ayuda.hpp"
#include "par.hpp"
#include "qel_pdf_firma/der.hpp"
#include "qel_pdf_firma/secreto.hpp"

namespace {

namespace der = qel_pdf_firma::der;
using pruebas::Carpeta;
using pruebas::firma::a_hex;
using pruebas::firma::Bytes;
using pruebas::firma::de_hex;
using pruebas::firma::openssl;
using pruebas::firma::Par;
using pruebas::firma::sha256;
using pruebas::firma::verifica_openssl;
using pruebas::firma::Vista;
using qel_pdf_firma::Secreto;
using qel_pdf_firma::firmante::AlgoritmoClave;
using qel_pdf_firma::p12::ArchivoP12;
using T = qel_pdf_firma::ErrorFirma::Tipo;

// Reads the named file from where Par::el().pki puts the test PKI.
Bytes pki(const std::string& archivo) { return pruebas::leer(Par::el().pki(archivo)); }

// The file with the last (or first) occurrence of `buscado` changed to `nuevo`.
Bytes cambiar(Bytes datos, const Bytes& buscado, const Bytes& nuevo, bool ultimo) {
  // find_end gives the last match and search the first; both compare the whole `buscado` sequence,
  // not single bytes.
  const auto it = ultimo ? std::find_end(datos.begin(), datos.end(), buscado.begin(), buscado.end())
                         : std::search(datos.begin(), datos.end(), buscado.begin(), buscado.end());
  // Throwing makes a fixture without the pattern fail the test loudly instead of handing back the
  // file unchanged.
  if (it == datos.end()) throw std::runtime_error("no está lo buscado");
  // Overwrites in place without resizing, so `nuevo` must fit in what follows the match; both
  // callers pass a replacement as long as `buscado`, which keeps every length and offset in the
  // file.
  std::copy(nuevo.begin(), nuevo.end(), it);
  return datos;
}

// A PKCS#12 file whose only key is Ed25519, with its certificate.
Bytes p12_ed25519(const Carpeta& c) {
  // The commands below read ed.der and ed.key from the folder, so this call must leave both there.
  pruebas::firma::autofirmado(c, "ed", "-algorithm ED25519", "/CN=Ed25519");
  openssl(c, "x509 -inform DER -in ed.der -out ed.pem");
  // pkcs12 -export takes the certificate in PEM, hence the conversion above.
  openssl(c, "pkcs12 -export -inkey ed.key -in ed.pem -passout pass:clave -out ed.p12");
  return pruebas::leer(c / "ed.p12");
}

// A PKCS#12 file whose RSA key has its certificate's public part but private
// exponents that are not its own: what it signs does not verify.
Bytes p12_rsa_ajena(const Carpeta& c) {
  // The key is written unencrypted as rsa.key, which is read back with no passphrase callback.
  pruebas::firma::autofirmado(c, "rsa", "-algorithm RSA -pkeyopt rsa_keygen_bits:2048", "/CN=RSA");
  openssl(c, "x509 -inform DER -in rsa.der -out rsa.pem");
  std::unique_ptr<FILE, decltype(&fclose)> leido(fopen((c / "rsa.key").c_str(), "r"), fclose);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> buena(
      PEM_read_PrivateKey(leido.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
  std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> bld(OSSL_PARAM_BLD_new(),
                                                                      OSSL_PARAM_BLD_free);
  // OSSL_PARAM_BLD_push_BN keeps a pointer to each BIGNUM until OSSL_PARAM_BLD_to_param, so
  // `numeros` owns them and must outlive that call.
  std::vector<std::unique_ptr<BIGNUM, decltype(&BN_free)>> numeros;
  for (const char* nombre :
       {OSSL_PKEY_PARAM_RSA_N, OSSL_PKEY_PARAM_RSA_E, OSSL_PKEY_PARAM_RSA_D, OSSL_PKEY_PARAM_RSA_FACTOR1,
        OSSL_PKEY_PARAM_RSA_FACTOR2, OSSL_PKEY_PARAM_RSA_EXPONENT1, OSSL_PKEY_PARAM_RSA_EXPONENT2,
        OSSL_PKEY_PARAM_RSA_COEFFICIENT1}) {
    BIGNUM* n = nullptr;
    // With `n` null, EVP_PKEY_get_bn_param allocates a fresh BIGNUM, so changing it leaves `buena`
    // as it was.
    EVP_PKEY_get_bn_param(buena.get(), nombre, &n);
    // Every private exponent moved: the CRT result and its fallback both go wrong.
    const std::string_view cual = nombre;
    // N and E are left alone, so the key's public part still matches the certificate; the test
    // expects abrir to give SinClave for it anyway.
    if (cual == OSSL_PKEY_PARAM_RSA_D || cual == OSSL_PKEY_PARAM_RSA_EXPONENT1 ||
        cual == OSSL_PKEY_PARAM_RSA_EXPONENT2)
      BN_add_word(n, 2);
    OSSL_PARAM_BLD_push_BN(bld.get(), nombre, n);
    numeros.emplace_back(n, BN_free);
  }
  // to_param copies the pushed values into one array; only after this may the BIGNUMs go.
  std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(OSSL_PARAM_BLD_to_param(bld.get()),
                                                                 OSSL_PARAM_free);
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
      EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr), EVP_PKEY_CTX_free);
  EVP_PKEY* ajena = nullptr;
  // A failure throws, so no case goes on with a null key.
  if (EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &ajena, EVP_PKEY_KEYPAIR, params.get()) != 1)
    throw std::runtime_error("no se pudo armar la clave");
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> guardada(ajena, EVP_PKEY_free);
  std::unique_ptr<FILE, decltype(&fclose)> escrito(fopen((c / "ajena.key").c_str(), "w"), fclose);
  PEM_write_PrivateKey(escrito.get(), guardada.get(), nullptr, nullptr, 0, nullptr, nullptr);
  // Closing the file here flushes the PEM before the openssl command below reads ajena.key.
  escrito.reset();
  // The altered key is paired with the original certificate, rsa.pem.
  openssl(c, "pkcs12 -export -inkey ajena.key -in rsa.pem -passout pass:clave -out ajena.p12");
  return pruebas::leer(c / "ajena.p12");
}

// Each file must open, give its key algorithm and the PKI certificate in DER, and a chain of
// exactly two entries in the order intermediate, root.
TEST(ArchivoP12, ArchivosQueAbren) {
  struct Caso {
    const char* archivo;
    const char* contrasena;
    AlgoritmoClave algoritmo;
    const char* certificado;  // of the PKI
  };
  const Caso casos[] = {
      {"firmante.p12", "clave", AlgoritmoClave::Rsa, "firmante"},  // AES and HMAC-SHA-256
      {"firmante256.p12", "clave", AlgoritmoClave::EcdsaP256, "firmante256"},
      {"firmante384.p12", "clave", AlgoritmoClave::EcdsaP384, "firmante384"},
      {"firmante-legado.p12", "clave", AlgoritmoClave::Rsa, "firmante"},  // RC2-40
      {"firmante-sin-mac.p12", "clave", AlgoritmoClave::Rsa, "firmante"},
      {"firmante-vacia.p12", "", AlgoritmoClave::Rsa, "firmante"},
      // The first key has no certificate in the file; the second has.
      {"dos-claves.p12", "clave", AlgoritmoClave::Rsa, "firmante"},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.archivo);
    // The result holds a pointer on success, hence `(*r)->`.
    const auto r = ArchivoP12::abrir(pki(caso.archivo), caso.contrasena);
    ASSERT_TRUE(r) << r.error().mensaje();
    EXPECT_EQ((*r)->algoritmo(), caso.algoritmo);
    // ranges::equal lets certificado() be any range of bytes, whereas the chain entries are
    // compared with EXPECT_EQ.
    EXPECT_TRUE(std::ranges::equal((*r)->certificado(), Par::el().der(caso.certificado)));
    ASSERT_EQ((*r)->cadena().size(), 2u);
    EXPECT_EQ((*r)->cadena()[0], Par::el().der("intermedia"));
    EXPECT_EQ((*r)->cadena()[1], Par::el().der("raiz"));
  }
}

// Each case builds its file only when run, through its lambda; the two generated files go into the
// shared folder `c`.
TEST(ArchivoP12, ArchivosQueNoAbren) {
  Carpeta c;
  struct Caso {
    const char* que;
    std::function<Bytes()> archivo;
    const char* contrasena;
    T error;
    std::string detalle;
  };
  // Exact error texts; a case with an empty `detalle` checks only the error type.
  const std::string no_es = "no es un archivo .p12/.pfx";
  const std::string cifrado = "cifrado del .p12";
  // These byte sequences are searched for and overwritten with ones of equal length that differ
  // only in the final byte, which abrir must not recognise.
  const Bytes sha256_oid = de_hex("0609608648016503040201");
  const Bytes aes256_oid = de_hex("060960864801650304012a");
  // A password given for a file made with an empty one fails as Contrasena, like a wrong or a
  // missing one.
  const Caso casos[] = {
      {"contraseña errónea", [] { return pki("firmante.p12"); }, "otra", T::Contrasena, ""},
      {"vacía donde hay contraseña", [] { return pki("firmante.p12"); }, "", T::Contrasena, ""},
      {"contraseña donde no la hay", [] { return pki("firmante-vacia.p12"); }, "clave", T::Contrasena, ""},
      {"legado, contraseña errónea", [] { return pki("firmante-legado.p12"); }, "otra", T::Contrasena, ""},
      {"sin MAC, contraseña errónea", [] { return pki("firmante-sin-mac.p12"); }, "otra", T::Contrasena, ""},
      {"solo certificados", [] { return pki("solo-certificados.p12"); }, "clave", T::SinClave, ""},
      {"clave Ed25519", [&] { return p12_ed25519(c); }, "clave", T::SinClave, ""},
      {"clave RSA que no es la de su certificado", [&] { return p12_rsa_ajena(c); }, "clave", T::SinClave,
       ""},
      {"PEM", [] { return pki("firmante.crt"); }, "clave", T::Formato, no_es},
      {"ZIP", [] { return Bytes{'P', 'K', 3, 4, 20, 0, 0, 0, 8, 0}; }, "clave", T::Formato, no_es},
      {"vacío", [] { return Bytes{}; }, "clave", T::Formato, no_es},
      {"bytes tras el PFX",
       [] {
         // One zero byte after a complete PFX is enough to reject the file as Formato.
         auto b = pki("firmante.p12");
         b.push_back(0);
         return b;
       },
       "clave", T::Formato, no_es},
      {"MAC con un resumen desconocido",
       [&] { return cambiar(pki("firmante.p12"), sha256_oid, de_hex("060960864801650304027f"), true); },
       "clave", T::Algoritmo, cifrado},
      {"cifrado desconocido",
       [&] {
         // The first match in the file without a MAC is changed, and the case expects Algoritmo
         // with the cipher text rather than a password error.
         return cambiar(pki("firmante-sin-mac.p12"), aes256_oid, de_hex("060960864801650304017f"), false);
       },
       "clave", T::Algoritmo, cifrado},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.que);
    const auto r = ArchivoP12::abrir(caso.archivo(), caso.contrasena);
    // ASSERT_FALSE stops the case before r.error() could be reached on a file that opened.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().tipo(), caso.error) << r.error().mensaje();
    if (!caso.detalle.empty()) {
      EXPECT_EQ(r.error().texto(), caso.detalle);
    }
  }
}

// Signing the same digest twice must give identical bytes, openssl must accept the signature for
// that digest and refuse it for another.
TEST(ArchivoP12, FirmasQueOpensslVerificaYSeRepiten) {
  Carpeta c;
  const Bytes resumen = sha256("un documento");
  for (const char* nombre : {"firmante", "firmante256", "firmante384", "firmante-legado"}) {
    SCOPED_TRACE(nombre);
    auto f = ArchivoP12::abrir(pki(std::string(nombre) + ".p12"), "clave");
    ASSERT_TRUE(f) << f.error().mensaje();
    const auto primera = (*f)->firmar_resumen(resumen);
    const auto segunda = (*f)->firmar_resumen(resumen);
    ASSERT_TRUE(primera) << primera.error().mensaje();
    ASSERT_TRUE(segunda);
    EXPECT_EQ(*primera, *segunda);
    EXPECT_TRUE(verifica_openssl(c, (*f)->certificado(), resumen, *primera));
    EXPECT_FALSE(verifica_openssl(c, (*f)->certificado(), sha256("otro documento"), *primera));
  }
}

// A PKCS#12 file for the EC private scalar `x` on `curva` (an OID).
Bytes p12_de_escalar(const Carpeta& c, const std::string& x, std::string_view curva) {
  // An EC private key as version 1, the scalar's octets and the curve OID under tag [0]; openssl
  // turns it into PEM below.
  const Bytes clave = der::secuencia(
      {der::entero(std::uint64_t{1}), der::octetos(de_hex(x)), der::explicito(0, *der::oid(curva))});
  pruebas::escribir(c / "rfc.der", clave);
  openssl(c, "ec -inform DER -in rfc.der -out rfc.key");
  // The certificate is made again on each run and is valid for 30 days, so it never ages out.
  openssl(c, "req -x509 -new -key rfc.key -subj /CN=RFC6979 -days 30 -out rfc.crt");
  openssl(c, "pkcs12 -export -inkey rfc.key -in rfc.crt -passout pass:clave -out rfc.p12");
  return pruebas::leer(c / "rfc.p12");
}

// r and s of a DER ECDSA-Sig-Value, in upper-case hexadecimal.
std::pair<std::string, std::string> r_s(const Bytes& firma) {
  // When the bytes are not an ECDSA-Sig-Value this returns an empty pair, which then fails the
  // comparison in the test.
  const unsigned char* p = firma.data();
  std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> sig(
      d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(firma.size())), ECDSA_SIG_free);
  if (!sig) return {};
  const auto texto = [](const BIGNUM* n) {
    // BN_bn2hex gives upper-case digits in memory from OpenSSL's allocator, hence OPENSSL_free.
    char* h = BN_bn2hex(n);
    std::string t(h);
    OPENSSL_free(h);
    return t;
  };
  return {texto(ECDSA_SIG_get0_r(sig.get())), texto(ECDSA_SIG_get0_s(sig.get()))};
}

// RFC 6979 A.2.5 (P-256 with SHA-256, message "sample"); and P-384 signing a
// SHA-256 digest with HMAC-SHA-384 nonces for the key of A.2.6, whose answer
// was computed independently with libgcrypt's RFC 6979 mode.
TEST(ArchivoP12, NoncesDeRfc6979) {
  struct Caso {
    const char* que;
    const char* x;
    std::string_view curva;
    const char* r;
    const char* s;
  };
  // `x` is the private scalar in hex; `r` and `s` are in the upper-case form r_s returns.
  const Caso casos[] = {
      {"A.2.5", "C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721", "1.2.840.10045.3.1.7",
       "EFD48B2AACB6A8FD1140DD9CD45E81D69D2C877B56AAF991C34D0EA84EAF3716",
       "F7CB1C942D657C41D436C7A1B6E29F65F3E900DBB9AFF4064DC4AB2F843ACDA8"},
      {"P-384 con SHA-256",
       "6B9D3DAD2E1B8C1C05B19875B6659F4DE23C3B667BF297BA9AA47740787137D896D5724E4C70A825F872C9EA60D2EDF5",
       "1.3.132.0.34",
       "E454A531A5674FD24DBF9503F732782C50E93EF0FD188A6FE41AF1F30C9451330FF226D61E89CB0B11E62FDC501E76A4",
       "6243D35650CBA065F0A4001AD0CA4EF03160665E9237815C1BB2A576150446E5622228984B84F41827DB839B6BE132AD"},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.que);
    Carpeta c;
    auto f = ArchivoP12::abrir(p12_de_escalar(c, caso.x, caso.curva), "clave");
    ASSERT_TRUE(f) << f.error().mensaje();
    // Both curves sign the SHA-256 digest of "sample"; fixed r and s are only possible when the
    // nonce is deterministic.
    const auto firma = (*f)->firmar_resumen(sha256("sample"));
    ASSERT_TRUE(firma) << firma.error().mensaje();
    EXPECT_EQ(r_s(*firma), std::make_pair(std::string(caso.r), std::string(caso.s)));
    EXPECT_TRUE(verifica_openssl(c, (*f)->certificado(), sha256("sample"), *firma));
  }
}

// Every secret made while a file is opened, used and closed ends as zeros,
// whatever the outcome.
bool g_algo_sin_borrar = false;
std::size_t g_borrados = 0;

// Secreto calls this with a secret's bytes; a single non-zero byte marks the case as failed.
void observar(Vista borrado) {
  ++g_borrados;
  if (std::any_of(borrado.begin(), borrado.end(), [](std::uint8_t b) { return b != 0; }))
    g_algo_sin_borrar = true;
}

TEST(ArchivoP12, LosSecretosAcabanBorrados) {
  struct Caso {
    const char* archivo;
    const char* contrasena;
  };
  // Wrong passwords and a file with only certificates are included, so the failing paths must wipe
  // their secrets too.
  const Caso casos[] = {{"firmante.p12", "clave"},       {"firmante256.p12", "clave"},
                        {"firmante384.p12", "clave"},    {"firmante.p12", "otra"},
                        {"dos-claves.p12", "clave"},     {"firmante-vacia.p12", ""},
                        {"firmante-legado.p12", "otra"}, {"solo-certificados.p12", "clave"}};
  // The observer is global; it is removed at the end so other tests do not write into these
  // variables.
  Secreto::observar(observar);
  for (const Caso& caso : casos) {
    SCOPED_TRACE(std::string(caso.archivo) + " " + caso.contrasena);
    // The count of live secrets before the case; all secrets made inside the block must be gone
    // after it.
    const std::size_t antes = Secreto::vivos();
    g_borrados = 0;
    g_algo_sin_borrar = false;
    {
      // The inner block destroys `f`, and with it its secrets, before the checks.
      auto f = ArchivoP12::abrir(pki(caso.archivo), caso.contrasena);
      if (f) {
        EXPECT_TRUE((*f)->firmar_resumen(sha256("x")));
      }
    }
    EXPECT_EQ(Secreto::vivos(), antes);
    // At least one secret must be wiped per case, even for files that do not open, so the checks
    // are not empty.
    EXPECT_GT(g_borrados, 0u);
    EXPECT_FALSE(g_algo_sin_borrar);
  }
  Secreto::observar(nullptr);
}

}  // namespace
