// Revocation data against the loopback OCSP responders and CRLs of the test
// PKI (openssl ocsp, openssl ca -gencrl).
#include "qel_pdf_firma/ltv.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "ayuda.hpp"
#include "par.hpp"
#include "redes.hpp"

namespace pruebas::firma {
namespace {

namespace ltv = qel_pdf_firma::ltv;
using qel_pdf_firma::Res;

std::vector<Bytes> ders(std::initializer_list<const char*> nombres) {
  std::vector<Bytes> salida;
  for (const char* n : nombres) salida.push_back(Par::el().der(n));
  return salida;
}

bool contiene(const std::vector<Bytes>& lista, const Bytes& x) {
  return std::ranges::find(lista, x) != lista.end();
}

// The chain runs leaf, intermediate, root, and the checks below show that each certificate
// followed by its issuer is queried, except the root.
TEST(Ltv, LaCadenaEnteraSePideAlOcspSaltandoLaPrimeraDireccionYNuncaALaRaiz) {
  RedGrabada red;
  const auto r = ltv::recolectar(red, ders({"firmante", "intermedia", "raiz"}));
  // Routes are in request order. The leaf tries its two AIA addresses in the order urls_aia gives
  // them, then the intermediate goes to its own responder. Nothing is sent for the root.
  EXPECT_EQ(red.rutas(), (std::vector<std::string>{"/muerto", "/ocsp", "/ocsp-raiz"}));
  EXPECT_EQ(red.pedidos()[1].tipo, "application/ocsp-request");
  // The second address gets the same body as the first, so a retry reuses the request already
  // built for that certificate.
  EXPECT_EQ(red.pedidos()[1].cuerpo, red.pedidos()[0].cuerpo);
  // There is one kept answer each for the leaf and the intermediate.
  EXPECT_EQ(r.ocsps.size(), 2u);
  EXPECT_TRUE(r.crls.empty());
  EXPECT_TRUE(r.incompletos.empty());
  EXPECT_TRUE(r.revocados.empty());
  // The input first, then the responder's certificate the answer carried.
  ASSERT_GE(r.certs.size(), 4u);
  // The input certificates keep their order at the front, and anything the answers carry is
  // appended after them.
  EXPECT_EQ(std::vector<Bytes>(r.certs.begin(), r.certs.begin() + 3),
            ders({"firmante", "intermedia", "raiz"}));
  EXPECT_TRUE(contiene(r.certs, Par::el().der("ocsp")));
}

TEST(Ltv, LaPeticionOcspEsLaDeRfc6960SinNonce) {
  Carpeta c;
  RedGrabada red;
  // The leaf is queried first, so the first recorded request is the leaf's.
  ltv::recolectar(red, ders({"firmante", "intermedia"}));
  ASSERT_FALSE(red.pedidos().empty());
  escribir(c / "q.der", red.pedidos()[0].cuerpo);
  // The -req_text option makes openssl print the parsed request. The checks then find the SHA-1
  // CertID hash and the leaf's serial, and confirm there is no nonce extension.
  const auto t = ejecutar("openssl ocsp -reqin " + citar((c / "q.der").string()) + " -req_text");
  EXPECT_NE(t.texto.find("Hash Algorithm: sha1"), std::string::npos) << t.texto;
  EXPECT_NE(t.texto.find("Serial Number: 8A01"), std::string::npos) << t.texto;
  EXPECT_EQ(t.texto.find("Nonce"), std::string::npos) << t.texto;
}

TEST(Ltv, SinElEmisorQuedaIncompletoSinPreguntar) {
  RedGrabada red;
  // No certificate follows the leaf, so there is no issuer to build a request with. Nothing is
  // sent, and the leaf's subject name is reported instead.
  const auto r = ltv::recolectar(red, ders({"firmante"}));
  EXPECT_TRUE(red.pedidos().empty());
  EXPECT_EQ(r.incompletos, std::vector<std::string>{"Firmante RSA"});
}

TEST(Ltv, ElMismoCertificadoDosVecesSeListaUnaYSeConsultaDos) {
  RedGrabada red;
  // The duplicate is listed once in certs but queried on each occurrence, which gives two answers.
  // The intermediate comes last with no issuer after it, so it stays incomplete.
  const auto r = ltv::recolectar(red, ders({"firmante", "firmante", "intermedia"}));
  EXPECT_EQ(std::ranges::count(r.certs, Par::el().der("firmante")), 1);
  EXPECT_EQ(r.ocsps.size(), 2u);
  EXPECT_EQ(r.incompletos, std::vector<std::string>{"QEL Pruebas Intermedia"});
}

TEST(Ltv, UnRevocadoPorOcspNoPideLaCrl) {
  RedGrabada red;
  // The revoked status is reported by subject name. The intermediate has no issuer in the list, so
  // the revoked leaf's answer is the only one kept.
  const auto r = ltv::recolectar(red, ders({"revocado", "intermedia"}));
  EXPECT_EQ(r.revocados, std::vector<std::string>{"Firmante revocado"});
  EXPECT_EQ(r.ocsps.size(), 1u);
  // A CRL would be fetched with GET, so seeing no GET shows the CRL was never requested once OCSP
  // said revoked.
  EXPECT_TRUE(std::ranges::none_of(red.pedidos(), [](const Pedido& p) { return p.metodo == "GET"; }));
}

TEST(Ltv, SinRedTodoQuedaIncompleto) {
  // Every request fails here. The root is missing from incompletos, which shows it is never
  // checked at all.
  qel_pdf_firma::red::SinRed red;
  const auto r = ltv::recolectar(red, ders({"firmante", "intermedia", "raiz"}));
  EXPECT_EQ(r.incompletos, (std::vector<std::string>{"Firmante RSA", "QEL Pruebas Intermedia"}));
  EXPECT_TRUE(r.ocsps.empty());
  EXPECT_TRUE(r.crls.empty());
}

// Each case swaps /ocsp on the loopback server for ruta, and aceptada says whether that answer
// should be kept.
struct CasoOcsp {
  std::string ruta;
  bool aceptada;
};

// This lets gtest print the parameter as its route rather than as raw bytes.
void PrintTo(const CasoOcsp& c, std::ostream* os) { *os << c.ruta; }

class RespuestaOcsp : public testing::TestWithParam<CasoOcsp> {};

// Two leaves of one issuer: a refused answer falls back on the CRL, which
// is stored once for both; an accepted one needs no CRL.
TEST_P(RespuestaOcsp, AceptadaOConLaCrlEnSuLugar) {
  const auto& caso = GetParam();
  RedGrabada red({{"/ocsp", caso.ruta}});
  const auto r = ltv::recolectar(red, ders({"firmante", "firmante256", "intermedia"}));
  // Whether the OCSP answer is kept or refused, the leaves end up covered. Only the intermediate,
  // which lacks its issuer, stays incomplete.
  EXPECT_EQ(r.incompletos, std::vector<std::string>{"QEL Pruebas Intermedia"});
  EXPECT_TRUE(r.revocados.empty());
  if (caso.aceptada) {
    EXPECT_EQ(r.ocsps.size(), 2u);
    EXPECT_TRUE(r.crls.empty());
  } else {
    EXPECT_TRUE(r.ocsps.empty());
    // The stored CRL equals the file on disk byte for byte.
    EXPECT_EQ(r.crls, std::vector<Bytes>{leer(Par::el().pki("intermedia.crl"))});
  }
}

INSTANTIATE_TEST_SUITE_P(Par, RespuestaOcsp,
                         testing::Values(CasoOcsp{"/ocsp-clave", true}, CasoOcsp{"/ocsp-sin-certs", false},
                                         CasoOcsp{"/ocsp-firma-mala", false},
                                         CasoOcsp{"/ocsp-sin-uso", false}, CasoOcsp{"/basura", false},
                                         CasoOcsp{"/404", false}),
                         [](const auto& info) {
                           // Test names are the route without its leading slash and with hyphens
                           // turned to underscores. For example, "/ocsp-sin-certs" becomes
                           // "ocsp_sin_certs", since gtest names accept only letters, digits and
                           // underscores.
                           std::string n = info.param.ruta.substr(1);
                           std::ranges::replace(n, '-', '_');
                           return n;
                         });

// An answer made by the responder with its clock moved by `desfase`
// (faketime), about the request the collection sent.
RedGrabada::Respuesta desfasada(const std::string& desfase) {
  // desfase is captured by value, so the handler outlives this call. Each request gets its own
  // temporary folder.
  return [desfase](const Pedido& p) -> Res<Bytes> {
    Carpeta c;
    escribir(c / "q.der", p.cuerpo);
    // The command runs from the PKI directory so the relative index, CA, signer and key paths
    // resolve. The -ndays 1 option puts nextUpdate one day after thisUpdate.
    const auto r =
        ejecutar("cd " + citar(Par::el().pki("").string()) + " && faketime -f " + citar(desfase) +
                 " openssl ocsp -index intermedia/index.txt -CA intermedia.crt -rsigner ocsp.crt -rkey "
                 "ocsp.key -rmd sha256 -ndays 1 -reqin " +
                 citar((c / "q.der").string()) + " -respout " + citar((c / "r.der").string()));
    // A failing openssl run throws instead of returning an error, so a broken setup cannot pass as
    // a refused answer.
    if (r.estado != 0) throw std::runtime_error(r.texto);
    return leer(c / "r.der");
  };
}

struct CasoHora {
  std::string nombre;
  std::string desfase;
  bool aceptada;
};

void PrintTo(const CasoHora& c, std::ostream* os) { *os << c.nombre; }

class HoraOcsp : public testing::TestWithParam<CasoHora> {};

// thisUpdate may lie up to five minutes ahead; nextUpdate (one day after
// thisUpdate) up to five minutes behind. Margins well away from the edge.
TEST_P(HoraOcsp, DentroDeCincoMinutos) {
  const auto& caso = GetParam();
  // Only /muerto, the first address, gets the shifted responder, while the second address keeps
  // the normal one.
  RedGrabada red({}, {{"/muerto", desfasada(caso.desfase)}});
  const auto r = ltv::recolectar(red, ders({"firmante", "intermedia"}));
  // OCSP requests are POSTs, so this counts how many addresses were tried.
  const auto ocsp = std::ranges::count_if(red.pedidos(), [](const Pedido& p) { return p.metodo == "POST"; });
  if (caso.aceptada) {
    EXPECT_EQ(r.ocsps.size(), 1u);
    EXPECT_EQ(ocsp, 1);
  } else {
    // Refused, the second address answers with the right clock.
    EXPECT_EQ(ocsp, 2);
  }
}

// +250s puts thisUpdate 250 s ahead, inside the 300 s margin, while +400s goes past it. -86650s is
// one day (86400 s) plus 250 s back, so nextUpdate is 250 s in the past and accepted. -86800s
// leaves it 400 s past, so it is refused.
INSTANTIATE_TEST_SUITE_P(Faketime, HoraOcsp,
                         testing::Values(CasoHora{"adelantada_250", "+250s", true},
                                         CasoHora{"adelantada_400", "+400s", false},
                                         CasoHora{"vencida_250", "-86650s", true},
                                         CasoHora{"vencida_400", "-86800s", false}),
                         [](const auto& info) { return info.param.nombre; });

// A responder whose index does not know the certificate answers "unknown":
// the answer is refused and the CRL is used instead.
TEST(Ltv, UnEstadoDesconocidoPasaALaCrl) {
  // Each request gets a fresh empty index, so the responder knows no serial.
  const auto desconocido = [](const Pedido& p) -> Res<Bytes> {
    Carpeta c;
    escribir(c / "q.der", p.cuerpo);
    escribir(c / "index.txt", std::string());
    const auto r =
        ejecutar("cd " + citar(Par::el().pki("").string()) + " && openssl ocsp -index " +
                 citar((c / "index.txt").string()) +
                 " -CA intermedia.crt -rsigner ocsp.crt -rkey ocsp.key -rmd sha256 -ndays 1 -reqin " +
                 citar((c / "q.der").string()) + " -respout " + citar((c / "r.der").string()));
    if (r.estado != 0) throw std::runtime_error(r.texto);
    return leer(c / "r.der");
  };
  RedGrabada red({}, {{"/ocsp", desconocido}});
  const auto r = ltv::recolectar(red, ders({"firmante", "intermedia"}));
  EXPECT_TRUE(r.ocsps.empty());
  EXPECT_EQ(r.crls, std::vector<Bytes>{leer(Par::el().pki("intermedia.crl"))});
  // This shows the fallback order: both OCSP addresses, then the issuer's CRL.
  EXPECT_EQ(red.rutas(), (std::vector<std::string>{"/muerto", "/ocsp", "/intermedia.crl"}));
}

TEST(Ltv, UnirNoRepiteYAgregaLosRevocados) {
  // The fields in order are certs, ocsps, crls, incompletos and revocados.
  ltv::Revocacion a{{Bytes{1}}, {Bytes{2}}, {Bytes{3}}, {"A"}, {"R"}};
  // The byte lists and incompletos skip items already present, but revocados is appended as given,
  // so "R" ends up twice.
  ltv::unir(a, {{Bytes{1}, Bytes{4}}, {Bytes{2}}, {Bytes{3}, Bytes{5}}, {"A", "B"}, {"R"}});
  EXPECT_EQ(a.certs, (std::vector<Bytes>{Bytes{1}, Bytes{4}}));
  EXPECT_EQ(a.ocsps, std::vector<Bytes>{Bytes{2}});
  EXPECT_EQ(a.crls, (std::vector<Bytes>{Bytes{3}, Bytes{5}}));
  EXPECT_EQ(a.incompletos, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(a.revocados, (std::vector<std::string>{"R", "R"}));
}

// A store read once answers as reading all of its items and the
// signature's own would, asked again or for another certificate, whether
// the answer is in the store, among the signature's own items or in both,
// and whatever the store repeats.
TEST(Ltv, ElAlmacenAnotaLoMismoQueLeerloTodo) {
  // One CRL file serves every case.
  const Bytes crl = leer(Par::el().pki("intermedia.crl"));
  const std::vector<Bytes> nada;
  const struct {
    const char* nombre;
    std::vector<Bytes> almacen;
    std::vector<Bytes> propios;
  } casos[] = {
      {"in the store", {crl}, nada},
      {"the store repeating it", {crl, crl}, nada},
      {"the signature's own", nada, {crl}},
      {"both", {crl}, {crl}},
      {"nowhere", nada, nada},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    // The first constructor argument stays empty, and the store receives only the case's store
    // CRLs.
    const ltv::Almacen almacen({}, c.almacen);
    // The reference is everything read directly: the store's items followed by the signature's
    // own, passed to the overload without a store.
    std::vector<Bytes> todos = c.almacen;
    todos.insert(todos.end(), c.propios.begin(), c.propios.end());
    // A second round shows that asking the same store again gives the first answer.
    for (int vez = 0; vez < 2; ++vez) {
      for (const char* certificado : {"revocado", "firmante"}) {
        SCOPED_TRACE(certificado);
        const Bytes cert = Par::el().der(certificado), emisor = Par::el().der("intermedia");
        const auto leido = ltv::consultar(cert, emisor, {}, todos);
        const auto anotado = ltv::consultar(almacen, cert, emisor, {}, c.propios);
        // Coverage holds exactly when a CRL exists somewhere, and a revocation time appears only
        // for the revoked certificate.
        EXPECT_EQ(anotado.cubierto, !todos.empty());
        EXPECT_EQ(anotado.cubierto, leido.cubierto);
        EXPECT_EQ(anotado.revocado_en, leido.revocado_en);
        EXPECT_EQ(anotado.revocado_en.has_value(), !todos.empty() && certificado == std::string("revocado"));
      }
    }
  }
}

TEST(Ltv, DireccionesYFirmas) {
  // The addresses come back in the certificate's order, while the root carries none.
  EXPECT_EQ(ltv::urls_aia(Par::el().der("firmante")),
            (std::vector<std::string>{Par::el().url("/muerto"), Par::el().url("/ocsp")}));
  EXPECT_TRUE(ltv::urls_aia(Par::el().der("raiz")).empty());
  EXPECT_TRUE(ltv::firmado_por(Par::el().der("firmante"), Par::el().der("intermedia")));
  EXPECT_TRUE(ltv::firmado_por(Par::el().der("intermedia"), Par::el().der("raiz")));
  EXPECT_FALSE(ltv::firmado_por(Par::el().der("firmante"), Par::el().der("raiz")));
  // An empty DER SEQUENCE is not a certificate, and firmado_por returns false for it.
  EXPECT_FALSE(ltv::firmado_por(Bytes{0x30, 0x00}, Par::el().der("raiz")));
}

}  // namespace
}  // namespace pruebas::firma
