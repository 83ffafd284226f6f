// CRLs read by walking their DER: one of a million entries written here byte
// by byte and signed with the test PKI's intermediate key, then asked about
// a certificate it lists and one it does not, and forged in the ways that
// must make it answer for nothing.
#include "qel_pdf_firma/crl.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

#include "ayuda.hpp"
#include "par.hpp"
#include "qel_pdf_firma/der.hpp"
#include "qel_pdf_firma/ltv.hpp"

namespace pruebas::firma {
namespace {

namespace ltv = qel_pdf_firma::ltv;
namespace crl = qel_pdf_firma::crl;
namespace der = qel_pdf_firma::der;

// sha256WithRSAEncryption, NULL parameters.
const Bytes kAlgoritmo = de_hex("300d06092a864886f70d01010b0500");
// The revocation time of every generated entry. Its 13 characters are what make each generated
// entry 23 bytes long.
constexpr std::string_view kHora = "260101000000Z";
constexpr std::int64_t kHoraRevocado = 1'767'225'600;  // 2026-01-01T00:00:00Z, the listed one's date

// Parses DER into an OpenSSL X509 freed through the unique_ptr. If parsing fails, x stays null.
struct Certificado {
  std::unique_ptr<X509, decltype(&X509_free)> x{nullptr, &X509_free};

  explicit Certificado(const Bytes& d) {
    const unsigned char* p = d.data();
    x.reset(d2i_X509(nullptr, &p, static_cast<long>(d.size())));
  }
  // The content octets of its serial's INTEGER.
  Bytes serie() const {
    unsigned char* d = nullptr;
    const int n = i2d_ASN1_INTEGER(X509_get0_serialNumber(x.get()), &d);
    // Skips the INTEGER's tag and its single length octet, keeping the content octets that CRL
    // entries compare against.
    Bytes salida(d + 2, d + n);
    OPENSSL_free(d);
    return salida;
  }
  // The subject name's DER. It serves as the CRL issuer, so the CRL matches certificates issued by
  // this certificate.
  Bytes sujeto() const {
    const unsigned char* p = nullptr;
    std::size_t n = 0;
    X509_NAME_get0_der(X509_get_subject_name(x.get()), &p, &n);
    return Bytes(p, p + n);
  }
};

// Signs with SHA-256 using a PEM private key from the test PKI. The first EVP_DigestSign call only
// reports a maximum length, the second writes the signature, and resize keeps the length that call
// reports.
Bytes firmar(const std::string& clave_pem, const Bytes& datos) {
  const std::string pem = leer_texto(Par::el().pki(clave_pem));
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                &BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> clave(
      PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  std::size_t largo = 0;
  // A key that fails to load, or a failed setup, throws and so fails the test.
  if (!clave || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, clave.get()) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &largo, datos.data(), datos.size()) != 1)
    throw std::runtime_error("no se pudo firmar con " + clave_pem);
  Bytes firma(largo);
  EVP_DigestSign(ctx.get(), firma.data(), &largo, datos.data(), datos.size());
  firma.resize(largo);
  return firma;
}

// `cuantas` entries with serials 0x10000000 + k, then one for `listada`
// when given. Written straight into one buffer: 23 bytes an entry.
Bytes entradas(std::size_t cuantas, const Bytes* listada) {
  Bytes salida;
  salida.reserve(cuantas * 23 + 64);
  for (std::size_t k = 0; k < cuantas; ++k) {
    // Starting at 0x10000000 keeps the top byte at 0x10, below 0x80, so four content octets are
    // minimal with no leading zero. The last serial, 0x10000000 + 999999 = 0x100F423F, still fits
    // in four bytes.
    const auto v = static_cast<std::uint32_t>(0x10000000U + k);
    // SEQUENCE of length 0x15 (21), INTEGER of 4 octets, then UTCTime of length 0x0d (13). That is
    // 2 + 6 + 2 + 13 = 23 bytes per entry, with 21 of them as content.
    const std::uint8_t cabeza[] = {0x30,
                                   0x15,
                                   0x02,
                                   0x04,
                                   static_cast<std::uint8_t>(v >> 24),
                                   static_cast<std::uint8_t>(v >> 16),
                                   static_cast<std::uint8_t>(v >> 8),
                                   static_cast<std::uint8_t>(v),
                                   0x17,
                                   0x0d};
    salida.insert(salida.end(), std::begin(cabeza), std::end(cabeza));
    salida.insert(salida.end(), kHora.begin(), kHora.end());
  }
  // The listed serial is encoded through der::entero and goes last, after all the generated
  // entries.
  if (listada != nullptr) {
    const Bytes e = der::secuencia(
        {der::entero(*listada),
         der::elemento(0x17, Vista(reinterpret_cast<const std::uint8_t*>(kHora.data()), kHora.size()))});
    salida.insert(salida.end(), e.begin(), e.end());
  }
  return salida;
}

Bytes hora(std::string_view t) {
  return der::elemento(0x17, Vista(reinterpret_cast<const std::uint8_t*>(t.data()), t.size()));
}

// TBSCertList: version INTEGER 1 (v2), signature algorithm, issuer, thisUpdate, nextUpdate, and
// the entries as one SEQUENCE.
Bytes tbs_de(const Bytes& emisor, const Bytes& lista) {
  return der::secuencia({der::entero(Bytes{0x01}), kAlgoritmo, emisor, hora("250101000000Z"),
                         hora("300101000000Z"), der::elemento(der::kSecuencia, lista)});
}

Bytes crl_de(const Bytes& tbs, const Bytes& firma) {
  // The first BIT STRING content octet is the unused-bit count, zero here.
  Bytes bits{0x00};
  bits.insert(bits.end(), firma.begin(), firma.end());
  return der::secuencia({tbs, kAlgoritmo, der::elemento(der::kBits, bits)});
}

TEST(Crl, UnMillonDeEntradasSeLeeSinConstruirlaEntera) {
  const Bytes intermedia = Par::el().der("intermedia");
  const Bytes revocado = Par::el().der("revocado");
  const Bytes firmante = Par::el().der("firmante");
  const Bytes serie_revocado = Certificado(revocado).serie();
  const Bytes emisor = Certificado(intermedia).sujeto();
  const Bytes lista = entradas(1'000'000, &serie_revocado);
  const Bytes tbs = tbs_de(emisor, lista);
  const Bytes buena = crl_de(tbs, firmar("intermedia.key", tbs));

  // The same entries with the listed one's serial changed after signing, and
  // the same list signed by another key under the intermediate's name.
  Bytes cambiada = buena;
  // Flipping the last bit of the serial's content changes the signed bytes without changing any
  // length, so the frame still parses but the signature no longer matches.
  const auto donde = std::ranges::search(cambiada, serie_revocado);
  ASSERT_FALSE(donde.empty());
  donde.back() ^= 0x01;
  // Same TBS and same issuer name, but signed with the root key, so the signature does not verify
  // against the intermediate's key.
  const Bytes otra_clave = crl_de(tbs, firmar("raiz.key", tbs));

  const struct {
    const char* que;
    const Bytes& crl;
    bool cubierto;
  } casos[] = {
      {"signed by the issuer", buena, true},
      {"an entry changed after signing", cambiada, false},
      {"signed by another key", otra_clave, false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.que);
    const std::vector<Bytes> crls{c.crl};
    // The store is built once, with an empty first list and the one CRL, and then queried
    // repeatedly.
    const ltv::Almacen almacen({}, crls);
    // Asked twice each, through the store read once, and alone.
    for (int vez = 0; vez < 2; ++vez) {
      const auto listado = almacen.consultar(revocado, intermedia);
      const auto ausente = almacen.consultar(firmante, intermedia);
      // A CRL that verifies covers both certificates: the listed one with the entry's date, the
      // absent one with no date. A CRL that does not verify covers neither.
      EXPECT_EQ(listado.cubierto, c.cubierto);
      EXPECT_EQ(ausente.cubierto, c.cubierto);
      EXPECT_EQ(listado.revocado_en, c.cubierto ? std::optional<std::int64_t>(kHoraRevocado) : std::nullopt);
      EXPECT_EQ(ausente.revocado_en, std::nullopt);
    }
    // A one-off query gives the same date as the store.
    EXPECT_EQ(ltv::consultar(revocado, intermedia, {}, crls).revocado_en,
              almacen.consultar(revocado, intermedia).revocado_en);
  }
  // Nor does a CRL answer for a certificate of another issuer.
  const std::vector<Bytes> crls{buena};
  EXPECT_FALSE(ltv::consultar(intermedia, Par::el().der("raiz"), {}, crls).cubierto);
}

// The frame and the entries, each malformed in one way; the search of a
// serial absent from a well formed list, and present twice.
TEST(Crl, ElMarcoYLasEntradas) {
  const Bytes emisor = Certificado(Par::el().der("intermedia")).sujeto();
  const Bytes lista = entradas(3, nullptr);
  const Bytes tbs = tbs_de(emisor, lista);
  // A 256-byte filler. crl::leer accepts it, so reading the frame does not depend on the signature
  // being valid.
  const Bytes firma(256, 0x55);
  ASSERT_TRUE(crl::leer(crl_de(tbs, firma)));

  // An unused-bit count of 3 in front of the signature bytes.
  Bytes bits_sobrantes{0x03};
  bits_sobrantes.insert(bits_sobrantes.end(), firma.begin(), firma.end());
  // Differs from kAlgoritmo in one byte, so the outer algorithm no longer matches the one inside
  // the TBS.
  const Bytes otro_algoritmo = de_hex("300d06092a864886f70d01010c0500");
  // Each frame breaks one rule. The version 3 case uses INTEGER 2 and has no nextUpdate. The last
  // two TBS cases also lack a version.
  const struct {
    const char* que;
    Bytes der;
  } marcos[] = {
      {"unused bits in the signature", der::secuencia({tbs, kAlgoritmo, der::elemento(der::kBits, bits_sobrantes)})},
      {"inner and outer algorithms differ", der::secuencia({tbs, otro_algoritmo, der::elemento(der::kBits, Bytes{0x00, 0x01})})},
      {"version 3", crl_de(der::secuencia({der::entero(Bytes{0x02}), kAlgoritmo, emisor, hora("250101000000Z"),
                                           der::elemento(der::kSecuencia, lista)}),
                           firma)},
      {"no thisUpdate", crl_de(der::secuencia({kAlgoritmo, emisor, der::elemento(der::kSecuencia, lista)}), firma)},
      {"something after the extensions",
       crl_de(der::secuencia({kAlgoritmo, emisor, hora("250101000000Z"), der::explicito(0, der::secuencia({})),
                              der::entero(Bytes{0x01})}),
              firma)},
      {"bytes after the CRL", [&] {
         Bytes b = crl_de(tbs, firma);
         b.push_back(0);
         return b;
       }()},
  };
  for (const auto& m : marcos) {
    SCOPED_TRACE(m.que);
    EXPECT_FALSE(crl::leer(m.der));
  }

  // The entries: the one pass and the index read them alike.
  const Bytes serie{0x10, 0x00, 0x00, 0x01};
  const Bytes fecha = hora(kHora);
  const Bytes otra_fecha = hora("270101000000Z");
  const auto lista_de = [](std::initializer_list<Bytes> entradas) {
    Bytes salida;
    for (const Bytes& e : entradas) salida.insert(salida.end(), e.begin(), e.end());
    return salida;
  };
  // A well-formed entry holding the serial. It is placed first in each malformed list, so the
  // malformation comes after a readable match.
  const Bytes bien = der::secuencia({der::entero(serie), fecha});
  // The last entry loses the final byte of its time.
  const Bytes truncada = [&] {
    Bytes b = entradas(3, nullptr);
    b.pop_back();
    return b;
  }();
  // legible says whether the whole list parsed. A list that fails reports not listed and date 0,
  // even when an earlier well-formed entry holds the serial.
  const struct {
    const char* que;
    Bytes lista;
    bool legible;
    bool listado;
    std::int64_t revocado_en;
  } listas[] = {
      {"listed among others", entradas(3, nullptr), true, true, kHoraRevocado},
      {"absent", entradas(1, nullptr), true, false, 0},
      {"an empty list", {}, true, false, 0},
      {"listed twice: the first entry's date",
       lista_de(
           {der::secuencia({der::entero(serie), fecha}), der::secuencia({der::entero(serie), otra_fecha})}),
       true, true, kHoraRevocado},
      {"with extensions", lista_de({der::secuencia({der::entero(serie), fecha, der::secuencia({})})}), true,
       true, kHoraRevocado},
      // 00 10 00 00 01 is the same number written with a needless octet.
      {"a serial not in its minimal form",
       lista_de({bien, der::secuencia({der::entero(Bytes{0x00, 0x10, 0x00, 0x00, 0x01}), fecha})}), false,
       false, 0},
      {"an entry of four parts",
       lista_de({bien, der::secuencia({der::entero(serie), fecha, der::secuencia({}), der::nulo()})}), false,
       false, 0},
      {"no time", lista_de({bien, der::secuencia({der::entero(serie), der::octetos(Bytes{1})})}), false,
       false, 0},
      {"extensions that are not a list",
       lista_de({bien, der::secuencia({der::entero(serie), fecha, der::nulo()})}), false, false, 0},
      {"cut short", truncada, false, false, 0},
  };
  for (const auto& l : listas) {
    SCOPED_TRACE(l.que);
    // buscar walks the list once, while Indice is built first and then searched. Both must give
    // the same result in every case.
    const crl::Busqueda una = crl::buscar(l.lista, serie);
    crl::Indice indice(l.lista);
    const crl::Busqueda indexada = indice.buscar(serie);
    for (const crl::Busqueda& b : {una, indexada}) {
      EXPECT_EQ(b.legible, l.legible);
      EXPECT_EQ(b.listado, l.listado);
      EXPECT_EQ(b.revocado_en, l.revocado_en);
    }
  }
}

}  // namespace
}  // namespace pruebas::firma
