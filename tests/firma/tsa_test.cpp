// The time-stamp client against the loopback TSA (openssl ts -reply), its
// tokens checked with openssl ts -verify.
#include "qel_pdf_firma/tsa.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "ayuda.hpp"
#include "par.hpp"
#include "redes.hpp"

namespace pruebas::firma {
namespace {

namespace tsa = qel_pdf_firma::tsa;
using qel_pdf_firma::ErrorFirma;

// sellar stamps these bytes. The verification below hashes them again, because the token's imprint
// is the SHA-256 of this value.
const Bytes kFirma = sha256("una firma cualquiera");

TEST(Tsa, ElSelloPasaOpensslTsVerifyYElPedidoLlevaUnNonceDeOchoOctetos) {
  Carpeta c;
  RedGrabada red;
  const auto token = tsa::sellar(red, Par::el().url("/tsa"), kFirma);
  ASSERT_TRUE(token) << token.error().mensaje();
  escribir(c / "tok.der", *token);
  const auto v = ejecutar("openssl ts -verify -token_in -in " + citar((c / "tok.der").string()) +
                          " -digest " + a_hex(sha256(std::string(kFirma.begin(), kFirma.end()))) +
                          " -CAfile " + citar(Par::el().pki("raiz.crt").string()) + " -untrusted " +
                          citar(Par::el().pki("cadena.pem").string()));
  EXPECT_NE(v.texto.find("Verification: OK"), std::string::npos) << v.texto;

  // Exactly one request is made per stamp, and it carries the RFC 3161 query type.
  ASSERT_EQ(red.pedidos().size(), 1u);
  EXPECT_EQ(red.pedidos()[0].tipo, "application/timestamp-query");
  escribir(c / "q.der", red.pedidos()[0].cuerpo);
  const auto q = ejecutar("openssl ts -query -in " + citar((c / "q.der").string()) + " -text");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(q.texto, m, std::regex("Nonce: 0x([0-9A-F]+)"))) << q.texto;
  const std::string nonce = m[1].str();
  // Sixteen hex digits are eight octets.
  ASSERT_EQ(nonce.size(), 16u) << nonce;
  const int primero = std::stoi(nonce.substr(0, 2), nullptr, 16);
  // The first octet is odd and below 0x80. In DER that keeps the INTEGER positive with no leading
  // zero octet, so all sixteen digits are the nonce's own.
  EXPECT_EQ(primero % 2, 1);
  EXPECT_LT(primero, 0x80);
  // The query asks the TSA to include its certificate in the token.
  EXPECT_NE(q.texto.find("Certificate required: yes"), std::string::npos) << q.texto;

  // The peer answers the same query as real services do, with the RFC 3161
  // content type.
  const auto tipo = ejecutar(
      "python3 -c \"import sys, urllib.request as u; r = u.build_opener(u.ProxyHandler({})).open(u.Request("
      "sys.argv[1], open(sys.argv[2], 'rb').read(), {'Content-Type': 'application/timestamp-query'})); "
      "print(r.headers['Content-Type'])\" " +
      citar(Par::el().url("/tsa")) + " " + citar((c / "q.der").string()));
  // Python's urllib, with proxies disabled, posts the saved query; print adds the trailing
  // newline.
  EXPECT_EQ(tipo.texto, "application/timestamp-reply\n");
}

TEST(Tsa, UnGenTimeConFraccionSeAceptaYLaHoraLaDescarta) {
  RedGrabada red;
  const auto token = tsa::sellar(red, Par::el().url("/tsa-fraccion"), kFirma);
  ASSERT_TRUE(token) << token.error().mensaje();
  const auto leido = tsa::leer_token(*token);
  ASSERT_TRUE(leido);
  EXPECT_NE(leido->second.hora_der.find('.'), std::string::npos);
  // "2025-01-02T03:04:05Z" has 20 characters, so the fraction kept in hora_der is dropped from the
  // formatted time.
  EXPECT_EQ(tsa::hora(leido->second).size(), 20u);
  EXPECT_EQ(tsa::hora(leido->second).back(), 'Z');
}

struct CasoTsa {
  std::string ruta;
  // The closing "…" marks a prefix match.
  std::string mensaje;  // the whole display text, or its beginning when it ends in "…"
};

void PrintTo(const CasoTsa& c, std::ostream* os) { *os << c.ruta; }

class TsaRechaza : public testing::TestWithParam<CasoTsa> {};

TEST_P(TsaRechaza, ConElTextoDeLaFalla) {
  const auto& caso = GetParam();
  RedGrabada red;
  const auto token = tsa::sellar(red, Par::el().url(caso.ruta), kFirma);
  ASSERT_FALSE(token);
  const std::string texto = token.error().mensaje();
  if (caso.mensaje.ends_with("…")) {
    // "…" takes three bytes in UTF-8, so size() - 3 removes exactly the marker. "/404" expects
    // just "…": an empty prefix, so only the failure itself is checked.
    EXPECT_TRUE(texto.starts_with(caso.mensaje.substr(0, caso.mensaje.size() - 3))) << texto;
  } else {
    EXPECT_EQ(texto, caso.mensaje);
  }
}

constexpr std::string_view kInvalido = "el sello de tiempo no es válido: ";

INSTANTIATE_TEST_SUITE_P(
    Par, TsaRechaza,
    testing::Values(CasoTsa{"/tsa-rechazo",
                            std::string(kInvalido) +
                                "la TSA rechazó el pedido (2) [Utf8String(\"Message digest algorithm is not "
                                "supported.\")]"},
                    CasoTsa{"/tsa-otro-nonce", std::string(kInvalido) + "nonce distinto"},
                    CasoTsa{"/tsa-sin-nonce", std::string(kInvalido) + "nonce distinto"},
                    CasoTsa{"/tsa-otro-dato", std::string(kInvalido) + "el sello no corresponde a la firma"},
                    CasoTsa{"/basura", std::string(kInvalido) + "respuesta ilegible: …"},
                    CasoTsa{"/truncado/tsa", std::string(kInvalido) + "respuesta ilegible: …"},
                    CasoTsa{"/404", "…"}),
    [](const auto& info) {
      std::string n = info.param.ruta.substr(1);
      // Test names may only hold letters, digits and underscores, so "/truncado/tsa" becomes
      // "truncado_tsa".
      for (char& ch : n)
        if (ch == '-' || ch == '/') ch = '_';
      return n;
    });

TEST(Tsa, SinRedNoSeEnviaNada) {
  qel_pdf_firma::red::SinRed red;
  const auto token = tsa::sellar(red, Par::el().url("/tsa"), kFirma);
  ASSERT_FALSE(token);
  // With SinRed the stamp fails with a Red error.
  EXPECT_EQ(token.error().tipo(), ErrorFirma::Tipo::Red);
}

TEST(Tsa, EsDeSellado) {
  EXPECT_TRUE(tsa::es_de_sellado(Par::el().der("tsa")));
  EXPECT_FALSE(tsa::es_de_sellado(Par::el().der("firmante")));
  EXPECT_FALSE(tsa::es_de_sellado(Par::el().der("ocsp")));
  // Two bytes that form an empty SEQUENCE, which is no certificate, are rejected, as are the
  // signer and OCSP certificates.
  EXPECT_FALSE(tsa::es_de_sellado(Bytes{0x30, 0x00}));
}

TEST(Tsa, Hora) {
  tsa::TstInfo t;
  t.hora = 1735787045;  // 2025-01-02 03:04:05 UTC
  EXPECT_EQ(tsa::hora(t), "2025-01-02T03:04:05Z");
}

}  // namespace
}  // namespace pruebas::firma
