// Signatures made by signers we did not write, and the facts of a signer's
// certificate that verification must tell: pdfsig signing with an NSS
// database (a BER CMS with indefinite lengths, as NSS-based signers write
// it), OpenSSL signing a file whose slot is then spelt in lower-case hex, a
// signer the store's OCSP answer says is revoked, certificates whose
// usages do not allow signing documents.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <openssl/cms.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cctype>

#include "ayuda.hpp"
#include "banco.hpp"
#include "firmante_prueba.hpp"
#include "par.hpp"
#include "pdf_a_mano.hpp"
#include "qel_pdf_firma/der.hpp"
#include "qel_pdf_firma/der_crudo.hpp"
#include "qel_pdf_firma/oid.hpp"
#include "qel_pdf_firma/pades.hpp"
#include "qel_pdf_firma/red.hpp"

namespace {

using pruebas::citar;
using pruebas::firma::Bytes;
using pruebas::firma::FirmantePrueba;
using pruebas::firma::Par;
using pruebas::firma::Vista;
using qel_pdf_firma::verificar::EstadoFirma;
using qel_pdf_firma::verificar::Integridad;

// A one-page document.
Bytes documento() {
  return pruebas::firma::pdf_de({"<</Type/Catalog/Pages 2 0 R>>", "<</Type/Pages/Kids[3 0 R]/Count 1>>",
                                 "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>>"});
}

class Ajenos : public pruebas::firma::Banco {
 protected:
  // The file's one signature is firmante's, intact over the whole file, with
  // nothing to say of its certificate.
  void firma_honesta_de_firmante(const Bytes& pdf) {
    const EstadoFirma e = verificar(pdf)[0];
    EXPECT_EQ(e.integridad, Integridad::Intacta);
    ASSERT_TRUE(e.firmante);
    EXPECT_EQ(e.firmante->nombre, "Firmante RSA");
    EXPECT_TRUE(e.cubre_todo);
    EXPECT_FALSE(e.no_soportada || e.uso_indebido || e.revocado);
  }
};

TEST_F(Ajenos, PdfsigFirmaEnBer) {
  const std::string base = base_nss();
  FirmantePrueba nuestro("firmante256");
  {
    const Bytes suya = con_pdfsig(documento(), base);
    const auto crudas = *motor_.firmas_crudas(abrir(suya));
    ASSERT_EQ(crudas.size(), 1u);
    // Indefinite lengths: the CMS ends with its end-of-contents octets.
    ASSERT_GE(crudas[0].contenido.size(), 4u);
    EXPECT_EQ(crudas[0].contenido[1], 0x80);
    EXPECT_EQ(crudas[0].contenido.back(), 0x00);
    firma_honesta_de_firmante(suya);
    EXPECT_NE(pdfsig(suya).find("Signature is Valid."), std::string::npos);
    // Our signature after theirs is a later signature and nothing else; so
    // is theirs after ours.
    const auto despues_de_ambas = verificar(firmar(suya, nuestro));
    ASSERT_EQ(despues_de_ambas.size(), 2u);
    EXPECT_EQ(despues_de_ambas[0].firmas_despues, 1u);
    EXPECT_EQ(despues_de_ambas[0].otros_cambios_despues, 0u);
    const auto la_suya_despues = verificar(con_pdfsig(firmar(documento(), nuestro), base));
    ASSERT_EQ(la_suya_despues.size(), 2u);
    EXPECT_EQ(la_suya_despues[0].integridad, Integridad::Intacta);
    EXPECT_EQ(la_suya_despues[0].firmas_despues, 1u);
    EXPECT_EQ(la_suya_despues[0].otros_cambios_despues, 0u);
    EXPECT_EQ(la_suya_despues[1].integridad, Integridad::Intacta);
  }
}

// OpenSSL as another signer, with attributes of its own (signingTime, S/MIME
// capabilities), its slot then spelt in lower-case hex, which changes no
// signed byte. (Streaming, OpenSSL would encapsulate the signed bytes in the
// CMS, which a detached sub-filter does not allow; pdfsig then digests the
// encapsulated copy and reports a mismatch.)
TEST_F(Ajenos, OpensslFirmaConHexEnMinusculas) {
  const std::string pki = Par::el().pki("").string();
  const Bytes pdf = pruebas::firma::pdf_de(
      {"<</Type/Catalog/Pages 2 0 R/AcroForm<</Fields[4 0 R]/SigFlags 3>>>>",
       "<</Type/Pages/Kids[3 0 R]/Count 1>>",
       "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]/Annots[4 0 R]>>",
       "<</FT/Sig/T(OpenSSL)/Type/Annot/Subtype/Widget/Rect[0 0 0 0]/F 132/P 3 0 R/V 5 0 R>>",
       "<</Type/Sig/Filter/Adobe.PPKLite/SubFilter/adbe.pkcs7.detached" + pruebas::firma::marcas_de_firma() +
           ">>"});
  Bytes cms;
  Bytes suya = pruebas::firma::firmar_marcas_con(pdf, [&](const Bytes& firmados) {
    pruebas::escribir(carpeta_ / "firmados.bin", firmados);
    pruebas::firma::openssl(carpeta_, "cms -sign -binary -in firmados.bin -signer " +
                                          citar(pki + "firmante.crt") + " -inkey " +
                                          citar(pki + "firmante.key") + " -certfile " +
                                          citar(pki + "cadena.pem") + " -outform DER -out firma.der");
    cms = pruebas::leer(carpeta_ / "firma.der");
    return cms;
  });
  const std::string texto(suya.begin(), suya.end());
  const std::size_t abre = texto.rfind("/Contents<") + std::string_view("/Contents<").size();
  std::transform(suya.begin() + static_cast<std::ptrdiff_t>(abre),
                 suya.begin() + static_cast<std::ptrdiff_t>(texto.find('>', abre)),
                 suya.begin() + static_cast<std::ptrdiff_t>(abre),
                 [](std::uint8_t b) { return static_cast<std::uint8_t>(std::tolower(b)); });
  const auto crudas = *motor_.firmas_crudas(abrir(suya));
  ASSERT_EQ(crudas.size(), 1u);
  EXPECT_EQ(crudas[0].contenido, cms);
  firma_honesta_de_firmante(suya);
  const std::string sig = pdfsig(suya);
  EXPECT_NE(sig.find("Signature is Valid."), std::string::npos) << sig;
}

// The loopback responder's answer about the signer, kept in the store, says
// "revoked" (the PKI revoked that certificate when it was made): the
// signature is revoked whether or not a time stamp vouches for its time.
TEST_F(Ajenos, UnFirmanteRevocadoSegunElAlmacen) {
  const struct {
    const char* firmante;
    bool sello;
    std::optional<std::string> revocado;
  } casos[] = {
      {"revocado", false, "Firmante revocado"},
      {"revocado", true, "Firmante revocado"},
      {"firmante", true, std::nullopt},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(fmt::format("{}{}", c.firmante, c.sello ? " with a time stamp" : ""));
    FirmantePrueba firmante(c.firmante);
    const Bytes firmado = firmar(documento(), firmante, c.sello);
    const auto con =
        motor_.agregar_dss(firmado, std::nullopt, {Par::el().der(c.firmante), Par::el().der("intermedia")},
                           {pruebas::firma::ocsp_del_par(carpeta_, c.firmante, "intermedia")}, {});
    ASSERT_TRUE(con);
    const EstadoFirma e = verificar(*con)[0];
    EXPECT_EQ(e.integridad, Integridad::Intacta);
    EXPECT_EQ(e.revocado, c.revocado);
    EXPECT_EQ(e.validacion_despues, 1u);
  }
}

// A B-LT file as other signers write it: the signature carries the chain
// without its root, and the store holds the certificates and OCSP answers
// up to the root but not the root, which the platform's trust holds. The
// level is read with the root taken from the platform (a bundle that
// SSL_CERT_FILE names, no anchors of our own): long-term when every
// certificate below the root has its answer, a time stamp only when the
// intermediate's is missing or the platform does not know the root.
TEST_F(Ajenos, UnBltSinLaRaizEnElArchivo) {
  const auto pki = [](const char* nombre) { return Par::el().der(nombre); };
  FirmantePrueba firmante(pki("firmante"), {pki("intermedia")}, Par::el().pki("firmante.key"));
  const Bytes firmado = firmar(documento(), firmante, true);
  const Bytes del_firmante = pruebas::firma::ocsp_del_par(carpeta_, "firmante", "intermedia");
  const Bytes de_la_intermedia = pruebas::firma::ocsp_del_par(carpeta_, "intermedia", "raiz", "/ocsp-raiz");
  const Bytes de_la_tsa = pruebas::firma::ocsp_del_par(carpeta_, "tsa", "intermedia");
  const struct {
    const char* caso;
    std::vector<Bytes> ocsps;
    const char* almacen;  // the certificates of the platform's bundle
    const char* nivel;
  } casos[] = {
      {"every answer, the root in the platform", {del_firmante, de_la_intermedia, de_la_tsa}, "raiz", "B-LT"},
      {"the intermediate's answer missing", {del_firmante, de_la_tsa}, "raiz", "B-T"},
      {"the root known to nobody", {del_firmante, de_la_intermedia, de_la_tsa}, "", "B-T"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caso);
    const pruebas::Carpeta plataforma;
    std::filesystem::create_directory(plataforma / "certs");
    pruebas::escribir(plataforma / "bundle.pem",
                      *c.almacen != 0 ? pruebas::leer_texto(Par::el().pki(std::string(c.almacen) + ".crt"))
                                      : std::string());
    const pruebas::firma::Entorno archivo("SSL_CERT_FILE", (plataforma / "bundle.pem").string());
    const pruebas::firma::Entorno carpeta("SSL_CERT_DIR", (plataforma / "certs").string());
    const pruebas::firma::Entorno home("HOME", plataforma.ruta().string());
    const auto con = motor_.agregar_dss(firmado, std::nullopt,
                                        {pki("firmante"), pki("intermedia"), pki("tsa")}, c.ocsps, {});
    ASSERT_TRUE(con);
    const auto id = abrir(*con);
    const auto estados =
        qel_pdf_firma::verificar::verificar(*con, *motor_.firmas_crudas(id), *motor_.dss_datos(id), {});
    ASSERT_EQ(estados.size(), 1u);
    const EstadoFirma& e = estados[0];
    EXPECT_EQ(e.integridad, Integridad::Intacta);
    EXPECT_EQ(e.validacion_despues, 1u);
    EXPECT_EQ(e.sello_valido, std::optional(true));
    EXPECT_EQ(e.nivel, std::optional<std::string>(c.nivel));
    EXPECT_EQ(e.confianza.estado, *c.almacen != 0
                                      ? qel_pdf_firma::plataforma::Confianza::Estado::Confiable
                                      : qel_pdf_firma::plataforma::Confianza::Estado::NoConfiable);
  }
}

// Key usage keyEncipherment only, or an extended key usage for servers: the
// signature verifies, with the reason it should not have been made; and the
// application refuses to make it.
TEST_F(Ajenos, CertificadosQueNoSirvenParaFirmar) {
  const struct {
    const char* nombre;
    const char* motivo;
  } casos[] = {
      {"cifrado", "el uso de la clave no incluye firma digital ni no repudio"},
      {"servidor", "el uso extendido de la clave no incluye la firma de documentos"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    FirmantePrueba firmante(c.nombre);
    const EstadoFirma e = verificar(firmar(documento(), firmante))[0];
    EXPECT_EQ(e.integridad, Integridad::Intacta);
    EXPECT_EQ(e.uso_indebido, c.motivo);
    ASSERT_TRUE(e.firmante);
    EXPECT_FALSE(e.firmante->uso_firma);
    const auto id = abrir(documento());
    const auto firmado =
        qel_pdf_firma::pades::firmar_documento(motor_, id, firmante, qel_pdf_firma::red::SinRed(), {});
    ASSERT_FALSE(firmado);
    EXPECT_EQ(firmado.error().tipo(), qel_pdf_firma::ErrorFirma::Tipo::UsoCertificado);
    EXPECT_EQ(firmado.error().mensaje(),
              std::string("el certificado no sirve para firmar documentos: ") + c.motivo);
  }
}

}  // namespace

namespace {

// OpenSSL signing with attributes of the test's choosing beside its own:
// `atributos` are (dotted OID, the DER of a SEQUENCE value).
Bytes cms_con_atributos(const Bytes& firmados, const std::vector<std::pair<std::string, Bytes>>& atributos) {
  const std::string pki = Par::el().pki("").string();
  BIO* b = BIO_new_file((pki + "firmante.crt").c_str(), "r");
  X509* cert = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
  BIO_free(b);
  b = BIO_new_file((pki + "firmante.key").c_str(), "r");
  EVP_PKEY* clave = PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr);
  BIO_free(b);
  constexpr unsigned kModo = CMS_BINARY | CMS_DETACHED | CMS_PARTIAL;
  CMS_ContentInfo* cms = CMS_sign(nullptr, nullptr, nullptr, nullptr, kModo);
  CMS_SignerInfo* si = CMS_add1_signer(cms, cert, clave, EVP_sha256(), kModo);
  for (const auto& [tipo, valor] : atributos)
    CMS_signed_add1_attr_by_txt(si, tipo.c_str(), V_ASN1_SEQUENCE, valor.data(),
                                static_cast<int>(valor.size()));
  BIO* datos = BIO_new_mem_buf(firmados.data(), static_cast<int>(firmados.size()));
  const bool bien = CMS_final(cms, datos, nullptr, kModo) == 1;
  unsigned char* der = nullptr;
  const int n = bien ? i2d_CMS_ContentInfo(cms, &der) : 0;
  Bytes salida(der, der + std::max(n, 0));
  OPENSSL_free(der);
  BIO_free(datos);
  CMS_ContentInfo_free(cms);
  EVP_PKEY_free(clave);
  X509_free(cert);
  if (!bien) throw std::runtime_error("CMS_final");
  return salida;
}

Bytes algoritmo(std::string_view punteado) {
  return qel_pdf_firma::der::secuencia({*qel_pdf_firma::der::oid(punteado)});
}

}  // namespace

// RFC 6211's attribute and the signing certificate's issuer and serial
// checked against the SignerInfo they sign for: naming another digest or
// signature algorithm, or another certificate, makes the signature invalid;
// naming the right ones changes nothing.
TEST_F(Ajenos, AtributosQueNombranOtroAlgoritmoUOtroCertificado) {
  namespace der = qel_pdf_firma::der;
  namespace oid = qel_pdf_firma::oid;
  const Bytes pdf = pruebas::firma::pdf_de(
      {"<</Type/Catalog/Pages 2 0 R/AcroForm<</Fields[4 0 R]/SigFlags 3>>>>",
       "<</Type/Pages/Kids[3 0 R]/Count 1>>",
       "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]/Annots[4 0 R]>>",
       "<</FT/Sig/T(OpenSSL)/Type/Annot/Subtype/Widget/Rect[0 0 0 0]/F 132/P 3 0 R/V 5 0 R>>",
       "<</Type/Sig/Filter/Adobe.PPKLite/SubFilter/adbe.pkcs7.detached" + pruebas::firma::marcas_de_firma() +
           ">>"});
  const auto proteccion = [&](std::string_view resumen, std::string_view firma) {
    return std::pair{std::string(oid::kProteccionAlgoritmos),
                     (der::secuencia({algoritmo(resumen), der::implicito(1, algoritmo(firma))}))};
  };
  // The signer certificate's issuer Name and serial, as the PKI made them.
  const Bytes cert = Par::el().der("firmante");
  const auto tbs = qel_pdf_firma::der_crudo::elementos(
      qel_pdf_firma::der_crudo::elementos(qel_pdf_firma::der_crudo::unico(cert)->contenido)
          ->front()
          .contenido);
  const Bytes serie((*tbs)[1].contenido.begin(), (*tbs)[1].contenido.end());
  Bytes otra = serie;
  otra.back() ^= 1;
  const Bytes emisor((*tbs)[3].entero.begin(), (*tbs)[3].entero.end());
  const Bytes huella = *qel_pdf_firma::verificar::resumir(oid::kSha256, cert);
  // signingCertificateV2 with the certificate's hash and an IssuerSerial.
  const auto ess = [&](const Bytes& s) {
    const Bytes emisor_serie =
        der::secuencia({der::secuencia({der::elemento(0xA4, emisor)}), der::entero(Vista(s))});
    return std::pair{
        std::string(oid::kCertificadoFirmanteV2),
        (der::secuencia({der::secuencia({der::secuencia({der::octetos(huella), emisor_serie})})}))};
  };
  const struct {
    const char* caso;
    std::vector<std::pair<std::string, Bytes>> atributos;
    Integridad integridad;
  } casos[] = {
      {"the algorithms it uses protected", {proteccion(oid::kSha256, oid::kRsa)}, Integridad::Intacta},
      {"another digest protected", {proteccion(oid::kSha384, oid::kRsa)}, Integridad::Alterada},
      {"another signature algorithm protected",
       {proteccion(oid::kSha256, oid::kSha384ConRsa)},
       Integridad::Alterada},
      {"its issuer and serial in the signing certificate", {ess(serie)}, Integridad::Intacta},
      {"another serial in the signing certificate", {ess(otra)}, Integridad::Alterada},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caso);
    const Bytes firmado = pruebas::firma::firmar_marcas_con(
        pdf, [&](const Bytes& firmados) { return cms_con_atributos(firmados, c.atributos); });
    EXPECT_EQ(verificar(firmado)[0].integridad, c.integridad);
  }
}
