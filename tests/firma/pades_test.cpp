// The signing sequence end to end: documents signed at B-B, B-T and B-LT and
// checked with tools we did not write (pdfsig, qpdf, openssl, mutool).
#include "qel_pdf_firma/pades.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <regex>

#include "ayuda.hpp"
#include "firmante_prueba.hpp"
#include "par.hpp"
#include "qel_pdf_core/firma_digital.hpp"
#include "qel_pdf_firma/cms.hpp"
#include "qel_pdf_firma/der_crudo.hpp"
#include "qel_pdf_firma/p12.hpp"
#include "qel_pdf_firma/verificar.hpp"
#include "redes.hpp"

namespace pruebas::firma {
namespace {

namespace pades = qel_pdf_firma::pades;
using qel_pdf_core::EngineError;
using qel_pdf_core::engine::Engine;
using qel_pdf_core::types::AparienciaFirma;
using qel_pdf_core::types::CampoDigital;
using qel_pdf_core::types::DocId;
using qel_pdf_firma::ErrorFirma;
using qel_pdf_firma::red::RedHttp;
using qel_pdf_firma::red::SinRed;

// An engine with one document open and, when given, unlocked.
struct Abierto {
  // Each Abierto starts its own engine and ends it in the destructor through terminar.
  Engine motor = Engine::start();
  DocId id{};

  // An empty `clave` skips unlocking; value_or(false) treats both an error and a refusal as a
  // wrong password.
  explicit Abierto(const fs::path& ruta, const std::string& clave = "") {
    const auto abierto = motor.open(ruta.string());
    if (!abierto) throw std::runtime_error("no abre " + ruta.string());
    id = abierto->id;
    if (!clave.empty() && !motor.unlock(id, clave).value_or(false)) throw std::runtime_error("clave");
  }
  ~Abierto() { motor.terminar(); }
};

// The /ByteRange of the last signature in a file, read as plain text.
std::array<std::uint64_t, 4> ultimo_rango(const Bytes& pdf) {
  const std::string texto(pdf.begin(), pdf.end());
  // Compiled once; it matches only four plain integers separated by spaces.
  static const std::regex patron(R"(/ByteRange *\[ *(\d+) +(\d+) +(\d+) +(\d+) *\])");
  std::array<std::uint64_t, 4> rango{};
  // All matches are walked and the last kept, so with several signatures the newest one wins; with
  // none the range is all zeros.
  for (auto it = std::sregex_iterator(texto.begin(), texto.end(), patron); it != std::sregex_iterator();
       ++it) {
    for (int i = 0; i < 4; ++i) rango[i] = std::stoull((*it)[i + 1].str());
  }
  return rango;
}

// The CMS of the last signature: the hexadecimal digits between the ranges.
Bytes cms_de(const Bytes& pdf) {
  // r[1] is where the `<` of /Contents begins and r[2] is just past its `>`, so +1 and -1 leave
  // only the digits: for {0, 1000, 9002, 500} that is bytes 1001 to 9000, 8000 digits, 4000 bytes.
  const auto r = ultimo_rango(pdf);
  const std::string hex(pdf.begin() + static_cast<std::ptrdiff_t>(r[1] + 1),
                        pdf.begin() + static_cast<std::ptrdiff_t>(r[2] - 1));
  // The bytes returned include the zero padding that fills the rest of the reserve.
  return de_hex(hex);
}

// Options that relax checks for particular files; the defaults ask for all of them.
struct Comprobacion {
  std::string clave;    // user password of an encrypted original
  bool prefijo = true;  // the original's bytes begin the signed file
  bool pdfsig = true;   // pdfsig can judge the file's other signatures
  bool total = true;    // the signature covers the whole file
};

// Every check a signed file must pass with outside tools.
void comprobar(const Carpeta& c, const fs::path& original, const Bytes& pdf, const Comprobacion& como = {}) {
  // Always the same name in `c`; one test reopens c / "firmado.pdf" after calling this.
  const fs::path salida = c / "firmado.pdf";
  escribir(salida, pdf);
  // Empty when there is no password; otherwise quoted and followed by a space so it joins the
  // command.
  const std::string upw = como.clave.empty() ? "" : "-upw " + citar(como.clave) + " ";
  if (como.pdfsig) {
    // pdfsig -nocert skips certificate validation; the CMS chain is checked with openssl below.
    const auto sig = ejecutar("pdfsig -nocert " + upw + citar(salida.string()));
    EXPECT_NE(sig.texto.find("Signature is Valid."), std::string::npos) << sig.texto;
    // A signature followed by a later revision, such as an added security store, is reported as
    // not covering the whole document.
    EXPECT_NE(sig.texto.find(como.total ? "Total document signed" : "Not total document signed"),
              std::string::npos)
        << sig.texto;
  }
  const std::string password = como.clave.empty() ? "" : "--password=" + citar(como.clave) + " ";
  const auto check = ejecutar("qpdf --check " + password + citar(salida.string()));
  EXPECT_EQ(check.estado, 0) << check.texto;
  if (como.prefijo) {
    // cmp -n compares only the original's length, so the signed file must keep the original's
    // bytes untouched at its start.
    const auto cmp = ejecutar(fmt::format("cmp -n {} {} {}", fs::file_size(original),
                                          citar(original.string()), citar(salida.string())));
    EXPECT_EQ(cmp.estado, 0) << cmp.texto;
  }
  const auto r = ultimo_rango(pdf);
  // The covered bytes are [0, r[1]) and [r[2], r[2] + r[3]); this assumes the first range starts
  // at zero.
  Bytes cubierto(pdf.begin(), pdf.begin() + static_cast<std::ptrdiff_t>(r[1]));
  cubierto.insert(cubierto.end(), pdf.begin() + static_cast<std::ptrdiff_t>(r[2]),
                  pdf.begin() + static_cast<std::ptrdiff_t>(r[2] + r[3]));
  escribir(c / "contenido.bin", cubierto);
  escribir(c / "firma.der", cms_de(pdf));
  // The cd lets the relative names resolve; -binary keeps the bytes unchanged, -purpose any keeps
  // the signer's key usages from failing it, and the output is discarded.
  const auto cms =
      ejecutar("cd " + citar(c.ruta().string()) +
               " && openssl cms -verify -binary -inform DER -in firma.der -content contenido.bin -CAfile " +
               citar(Par::el().pki("raiz.crt").string()) + " -purpose any -out /dev/null");
  EXPECT_EQ(cms.estado, 0) << cms.texto;
}

// Options with defaults for everything but the field.
pades::OpcionesFirma opciones(CampoDigital campo = {}) {
  pades::OpcionesFirma o;
  o.campo = std::move(campo);
  return o;
}

// The image is read when a test runs (`con_imagen`), not when the table of
// cases is made: gtest makes that table as the executable starts, also to
// list its tests at build time, where no fixture may be made.
AparienciaFirma apariencia_sin_imagen(std::uint32_t pagina = 0) {
  AparienciaFirma a;
  // The second line has non-ASCII letters, so the appearance text must carry them.
  a.lineas = {"Firmado por Firmante RSA", "José Núñez"};
  a.rect = {40, 40, 240, 100};
  a.pagina = pagina;
  return a;
}

CampoDigital con_imagen(CampoDigital campo) {
  // Only a new appearance gets the image; a field given by name alone is returned unchanged.
  if (campo.nuevo) campo.nuevo->imagen = leer(fixture("firma_azul.png"));
  return campo;
}

AparienciaFirma apariencia(std::uint32_t pagina = 0) {
  // The first member of CampoDigital is an existing field's name, empty here, and the second the
  // new appearance, which is taken back out with its image.
  return *con_imagen({std::nullopt, apariencia_sin_imagen(pagina)}).nuevo;
}

struct CasoDocumento {
  std::string nombre;
  std::string archivo;
  std::string clave;
  CampoDigital campo;
  Comprobacion como;
};

// gtest prints the case by its name instead of its raw bytes.
void PrintTo(const CasoDocumento& c, std::ostream* os) { *os << c.nombre; }

class PadesDocumento : public testing::TestWithParam<CasoDocumento> {};

// With no network and no TSA the result must be B-B and carry no warnings.
TEST_P(PadesDocumento, LasHerramientasAceptanLaFirmaBB) {
  const auto& caso = GetParam();
  Carpeta c;
  Abierto doc(fixture(caso.archivo), caso.clave);
  FirmantePrueba firmante("firmante");
  SinRed red;
  const auto firmado =
      pades::firmar_documento(doc.motor, doc.id, firmante, red, opciones(con_imagen(caso.campo)));
  ASSERT_TRUE(firmado) << firmado.error().mensaje();
  EXPECT_EQ(firmado->nivel, pades::Nivel::BB);
  EXPECT_TRUE(firmado->avisos.empty());
  auto como = caso.como;
  // The case's password is passed on so pdfsig and qpdf can open an encrypted original.
  como.clave = caso.clave;
  comprobar(c, fixture(caso.archivo), firmado->pdf.unido(), como);
}

// A field named as it is in the document, optionally with an appearance for it.
CampoDigital existente(std::string nombre, std::optional<AparienciaFirma> a = std::nullopt) {
  return CampoDigital{std::move(nombre), std::move(a)};
}

// The third argument turns each `nombre` into a test name suffix, so names must stay letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, PadesDocumento,
    testing::Values(
        CasoDocumento{"sin_acroform", "plano.pdf", "", {}, {}},
        CasoDocumento{"visible", "plano.pdf", "", {std::nullopt, apariencia_sin_imagen(1)}, {}},
        CasoDocumento{"campo_vacio", "campo_vacio.pdf", "", existente("Firma1"), {}},
        CasoDocumento{"girada_90", "estampar_giro_90.pdf", "", {std::nullopt, apariencia_sin_imagen()}, {}},
        CasoDocumento{
            "campo_girado", "firma_campo_girado.pdf", "", existente("Girada", apariencia_sin_imagen()), {}},
        CasoDocumento{"nombres_usados", "firma_nombres_usados.pdf", "", {}, {}},
        CasoDocumento{"aes256", "aes256.pdf", "usuario", {std::nullopt, apariencia_sin_imagen()}, {}},
        CasoDocumento{"rc4", "rc4.pdf", "usuario", {}, {}},
        CasoDocumento{"docmdp_3", "docmdp_3.pdf", "", {}, {.clave = "", .pdfsig = false}},
        CasoDocumento{"reparar", "firma_reparar.pdf", "", {}, {.clave = "", .prefijo = false}},
        CasoDocumento{"xref_flujo", "firma_xref_flujo.pdf", "", {}, {}}),
    [](const auto& info) { return info.param.nombre; });

// The real PKCS#12 signer in place of FirmantePrueba; `**firmante` unwraps the result and then the
// pointer it holds.
TEST(Pades, ConElArchivoP12) {
  Carpeta c;
  Abierto doc(fixture("plano.pdf"));
  auto firmante = qel_pdf_firma::p12::ArchivoP12::abrir(leer(Par::el().pki("firmante.p12")), "clave");
  ASSERT_TRUE(firmante);
  SinRed red;
  const auto firmado = pades::firmar_documento(doc.motor, doc.id, **firmante, red, opciones());
  ASSERT_TRUE(firmado) << firmado.error().mensaje();
  comprobar(c, fixture("plano.pdf"), firmado->pdf.unido());
}

struct CasoRechazo {
  std::string nombre;
  std::string archivo;
  CampoDigital campo;
  EngineError::Tipo tipo;
};

void PrintTo(const CasoRechazo& c, std::ostream* os) { *os << c.nombre; }

class PadesRechazo : public testing::TestWithParam<CasoRechazo> {};

// The error must come from the engine, be of the case's type, and the signer must never have been
// asked to sign.
TEST_P(PadesRechazo, ElMotorLoDiceYNadaSeFirma) {
  const auto& caso = GetParam();
  Abierto doc(fixture(caso.archivo));
  FirmantePrueba firmante("firmante");
  SinRed red;
  const auto firmado =
      pades::firmar_documento(doc.motor, doc.id, firmante, red, opciones(con_imagen(caso.campo)));
  ASSERT_FALSE(firmado);
  ASSERT_NE(firmado.error().motor(), nullptr) << firmado.error().mensaje();
  EXPECT_EQ(firmado.error().motor()->tipo(), caso.tipo);
  EXPECT_TRUE(firmante.pedidos().empty());
}

// Field names are matched exactly: "firma1" fails on the file whose field is "Firma1"; page 3 of
// plano.pdf is out of range, while pages 1 and 2 are signed elsewhere.
INSTANTIATE_TEST_SUITE_P(
    Casos, PadesRechazo,
    testing::Values(
        CasoRechazo{"certificado_1", "docmdp_1.pdf", {}, EngineError::Tipo::Certificado},
        CasoRechazo{"certificado_1_en_campo", "docmdp_1.pdf", existente("cert"),
                    EngineError::Tipo::Certificado},
        CasoRechazo{"certificado_2", "docmdp_sin_params.pdf", {}, EngineError::Tipo::CertificadoSoloCampos},
        CasoRechazo{"campo_inexistente", "campo_vacio.pdf", existente("firma1"),
                    EngineError::Tipo::CampoFirma},
        CasoRechazo{"campo_ya_firmado", "docmdp_3.pdf", existente("cert"), EngineError::Tipo::CampoFirma},
        CasoRechazo{"campo_de_texto", "firma_nombres_usados.pdf", existente("Firma 1"),
                    EngineError::Tipo::CampoFirma},
        CasoRechazo{"pagina_fuera",
                    "plano.pdf",
                    {std::nullopt, apariencia_sin_imagen(3)},
                    EngineError::Tipo::PageOutOfRange}),
    [](const auto& info) { return info.param.nombre; });

TEST(Pades, UnDocumentoBloqueadoNoSeFirma) {
  // The encrypted file is opened without its password, so the engine reports Locked.
  Abierto doc(fixture("aes256.pdf"));
  FirmantePrueba firmante("firmante");
  SinRed red;
  const auto firmado = pades::firmar_documento(doc.motor, doc.id, firmante, red, opciones());
  ASSERT_FALSE(firmado);
  ASSERT_NE(firmado.error().motor(), nullptr);
  EXPECT_EQ(firmado.error().motor()->tipo(), EngineError::Tipo::Locked);
}

// A reserve far too small: the second attempt sizes the slot from the CMS.
TEST(Pades, UnaReservaChicaSeRepiteConElTamanoReal) {
  Carpeta c;
  Abierto doc(fixture("plano.pdf"));
  FirmantePrueba firmante("firmante");
  SinRed red;
  // A 100-byte reserve is too small for any CMS, so the signer is asked twice.
  auto o = opciones();
  o.reserva = 100;
  const auto firmado = pades::firmar_documento(doc.motor, doc.id, firmante, red, o);
  ASSERT_TRUE(firmado) << firmado.error().mensaje();
  EXPECT_EQ(firmante.pedidos().size(), 2u);
  comprobar(c, fixture("plano.pdf"), firmado->pdf.unido());
  // The slot holds twice (2 × DER + 4096) digits; both attempts' CMS have
  // the same length, since only the digest they sign differs.
  Abierto leido(c / "firmado.pdf");
  const auto firmas = leido.motor.firmas_crudas(leido.id);
  ASSERT_TRUE(firmas && firmas->size() == 1);
  const auto r = ultimo_rango(firmado->pdf.unido());
  // r[2] - r[1] - 2 is the digits between the brackets, two per byte: a 3000-byte DER gives 2 ×
  // 3000 + 4096 = 10096 bytes, so 20192 digits.
  EXPECT_EQ(r[2] - r[1] - 2, 2 * (2 * firmas->front().contenido.size() + 4096));
}

// Prepared and completed files differ only inside the /Contents slot, and a
// DER exactly as long as the reserve fits where one more byte does not.
TEST(PadesPreparar, CompletarSoloEscribeDentroDeLaRanura) {
  Abierto doc(fixture("plano.pdf"));
  // A 64-byte reserve, hence 128 digits between hex_inicio and hex_fin.
  auto preparada = doc.motor.preparar_firma(doc.id, {}, "Ana", "D:20250307090502Z", 64);
  ASSERT_TRUE(preparada);
  const auto antes = preparada->archivo.unido();
  const std::string texto(antes.begin(), antes.end());
  const auto rango = texto.find("/ByteRange");
  ASSERT_NE(rango, std::string::npos);
  // The range is written as "[0 a b c" padded with spaces to 35 characters and closed by "]", 36
  // in all, so the written numbers must fit in 35.
  const std::string escrito =
      fmt::format("[0 {} {} {}", preparada->rango[1], preparada->rango[2], preparada->rango[3]);
  EXPECT_EQ(texto.substr(texto.find('[', rango), 36), escrito + std::string(35 - escrito.size(), ' ') + "]");
  EXPECT_EQ(preparada->hex_fin - preparada->hex_inicio, 128u);
  // One byte over the reserve must fail as ReservaChica and leave the prepared file exactly as it
  // was.
  const Bytes demasiado(65, 0xAB);
  const auto mal = qel_pdf_core::firma_digital::completar_firma(*preparada, demasiado);
  ASSERT_FALSE(mal);
  EXPECT_EQ(mal.error().tipo(), EngineError::Tipo::ReservaChica);
  EXPECT_EQ(preparada->archivo.unido(), antes);
  const Bytes justo(64, 0xAB);
  ASSERT_TRUE(qel_pdf_core::firma_digital::completar_firma(*preparada, justo));
  const auto despues = preparada->archivo.unido();
  ASSERT_EQ(despues.size(), antes.size());
  // Apart from the digit slot, every byte and the file's length must be unchanged.
  for (std::size_t i = 0; i < antes.size(); ++i) {
    if (i >= preparada->hex_inicio && i < preparada->hex_fin) continue;
    ASSERT_EQ(despues[i], antes[i]) << i;
  }
  // Each 0xAB byte is written as the upper-case digits "AB", and 64 of them fill the slot exactly.
  std::string esperado;
  for (int i = 0; i < 64; ++i) esperado += "AB";
  EXPECT_EQ(std::string(despues.begin() + static_cast<std::ptrdiff_t>(preparada->hex_inicio),
                        despues.begin() + static_cast<std::ptrdiff_t>(preparada->hex_fin)),
            esperado);
}

TEST(PadesLeer, LaFirmaLeidaEsElCmsEscrito) {
  Carpeta c;
  Abierto doc(fixture("plano.pdf"));
  FirmantePrueba firmante("firmante");
  SinRed red;
  // A new appearance, with the image, on page 2, read back below as the signature's page.
  auto o = opciones({std::nullopt, apariencia(2)});
  const auto firmado = pades::firmar_documento(doc.motor, doc.id, firmante, red, o);
  ASSERT_TRUE(firmado);
  escribir(c / "firmado.pdf", firmado->pdf.unido());
  Abierto leido(c / "firmado.pdf");
  const auto firmas = leido.motor.firmas_crudas(leido.id);
  ASSERT_TRUE(firmas);
  ASSERT_EQ(firmas->size(), 1u);
  const auto& f = firmas->front();
  // The name the first new field gets, as plano.pdf has none of its own.
  EXPECT_EQ(f.campo, "Firma 1");
  EXPECT_EQ(f.sub_filter, "ETSI.CAdES.detached");
  EXPECT_EQ(f.nombre, "Firmante RSA");
  EXPECT_EQ(f.pagina, 2u);
  EXPECT_TRUE(f.visible);
  EXPECT_FALSE(f.sello_documento);
  const auto r = ultimo_rango(firmado->pdf.unido());
  EXPECT_EQ(f.rango, (std::vector<std::uint64_t>{r[0], r[1], r[2], r[3]}));
  const Bytes cms = cms_de(firmado->pdf.unido());
  // The slot is larger than the CMS; what the reader returns must be its prefix, with only zeros
  // after it.
  ASSERT_GT(cms.size(), f.contenido.size());
  EXPECT_TRUE(std::equal(f.contenido.begin(), f.contenido.end(), cms.begin()));
  EXPECT_TRUE(std::all_of(cms.begin() + static_cast<std::ptrdiff_t>(f.contenido.size()), cms.end(),
                          [](std::uint8_t b) { return b == 0; }));
  EXPECT_TRUE(qel_pdf_firma::cms::leer(f.contenido));
}

// The time-stamp token inside a signed file passes openssl ts -verify.
void comprobar_sello(const Carpeta& c, const Bytes& pdf) {
  const Bytes cms = cms_de(pdf);
  // Taking the first DER element whole (`entero`) leaves the slot's zero padding out.
  const auto der = qel_pdf_firma::der_crudo::cabeza(cms);
  ASSERT_TRUE(der);
  const auto leido = qel_pdf_firma::cms::leer(der->entero);
  ASSERT_TRUE(leido);
  ASSERT_EQ(leido->sellos.size(), 1u);
  escribir(c / "tok.der", leido->sellos.front());
  // The token's digest is SHA-256 over the signature value; -untrusted supplies the intermediates
  // in cadena.pem.
  const auto v = ejecutar("openssl ts -verify -token_in -in " + citar((c / "tok.der").string()) +
                          " -digest " + a_hex(sha256(std::string(leido->firma.begin(), leido->firma.end()))) +
                          " -CAfile " + citar(Par::el().pki("raiz.crt").string()) + " -untrusted " +
                          citar(Par::el().pki("cadena.pem").string()));
  EXPECT_NE(v.texto.find("Verification: OK"), std::string::npos) << v.texto;
}

pades::OpcionesFirma con_tsa(const std::string& ruta, bool ltv = false) {
  auto o = opciones();
  // Blanks and a newline around the URL, which signing must trim before using it.
  o.tsa = "  " + Par::el().url(ruta) + "\n";
  o.ltv = ltv;
  return o;
}

TEST(Pades, BTConElSelloDelPar) {
  Carpeta c;
  Abierto doc(fixture("plano.pdf"));
  FirmantePrueba firmante("firmante");
  // RedGrabada records each request, so the tests can count them and read their paths.
  RedGrabada red;
  const auto firmado = pades::firmar_documento(doc.motor, doc.id, firmante, red, con_tsa("/tsa"));
  ASSERT_TRUE(firmado) << firmado.error().mensaje();
  EXPECT_EQ(firmado->nivel, pades::Nivel::BT);
  EXPECT_TRUE(firmado->avisos.empty());
  comprobar(c, fixture("plano.pdf"), firmado->pdf.unido());
  comprobar_sello(c, firmado->pdf.unido());
}

// Both attempts ask the TSA and fail; one warning is left.
TEST(Pades, UnaTsaQueFallaDejaUnSoloAvisoAunqueSeRepita) {
  Abierto doc(fixture("plano.pdf"));
  FirmantePrueba firmante("firmante");
  RedGrabada red;
  // The small reserve forces a second attempt, and each attempt asks the TSA.
  auto o = con_tsa("/tsa-rechazo");
  o.reserva = 100;
  const auto firmado = pades::firmar_documento(doc.motor, doc.id, firmante, red, o);
  ASSERT_TRUE(firmado) << firmado.error().mensaje();
  // Two requests to the TSA, yet only one TsaFallo warning and a fall to B-B.
  EXPECT_EQ(red.rutas(), (std::vector<std::string>{"/tsa-rechazo", "/tsa-rechazo"}));
  EXPECT_EQ(firmado->nivel, pades::Nivel::BB);
  ASSERT_EQ(firmado->avisos.size(), 1u);
  const auto* fallo = std::get_if<pades::aviso::TsaFallo>(&firmado->avisos[0]);
  ASSERT_NE(fallo, nullptr);
  EXPECT_TRUE(fallo->detalle.starts_with("el sello de tiempo no es válido: la TSA rechazó el pedido (2)"));
}

// The reserve follows the certificates, with room for a token only when a TSA is set.
TEST(Pades, LaReservaSaleDeLosCertificados) {
  FirmantePrueba firmante("firmante");
  // The reserve is counted from the signer's certificate plus every chain certificate.
  std::size_t certificados = firmante.certificado().size();
  for (const auto& c : firmante.cadena()) certificados += c.size();
  // Whitespace alone means no TSA: certificates + 5120 bytes and no request; any URL adds room for
  // a token, so with 3000 certificate bytes that is 8120 against 40888, even when the TSA fails.
  for (const auto& [tsa, reserva] : {std::pair{std::string(" \t "), certificados + 5120},
                                     std::pair{Par::el().url("/404"), certificados + 37888}}) {
    Abierto doc(fixture("plano.pdf"));
    RedGrabada red;
    auto o = opciones();
    o.tsa = tsa;
    const auto firmado = pades::firmar_documento(doc.motor, doc.id, firmante, red, o);
    ASSERT_TRUE(firmado) << firmado.error().mensaje();
    const auto r = ultimo_rango(firmado->pdf.unido());
    EXPECT_EQ(r[2] - r[1] - 2, 2 * reserva) << tsa;
    // The "/404" address is asked once and its failure gives one warning.
    EXPECT_EQ(red.pedidos().size(), tsa.starts_with("http") ? 1u : 0u) << tsa;
    EXPECT_EQ(firmado->avisos.size(), tsa.starts_with("http") ? 1u : 0u) << tsa;
  }
}

// What the security store of a signed file holds, opened afresh.
qel_pdf_core::types::DatosDss almacen(const Carpeta& c, const Bytes& pdf) {
  escribir(c / "contado.pdf", pdf);
  Abierto doc(c / "contado.pdf");
  // value() throws when the engine cannot read the store, failing the test.
  return doc.motor.dss_datos(doc.id).value();
}

TEST(Pades, BLTConSelloYDatosDeRevocacion) {
  Carpeta c;
  Abierto doc(fixture("plano.pdf"));
  FirmantePrueba firmante("firmante");
  RedGrabada red;
  const auto firmado = pades::firmar_documento(doc.motor, doc.id, firmante, red, con_tsa("/tsa", true));
  ASSERT_TRUE(firmado) << firmado.error().mensaje();
  EXPECT_EQ(firmado->nivel, pades::Nivel::BLT);
  EXPECT_TRUE(firmado->avisos.empty());
  // The store is added as a later revision, so the signature no longer covers the whole file.
  comprobar(c, fixture("plano.pdf"), firmado->pdf.unido(), {.clave = "", .total = false});
  comprobar_sello(c, firmado->pdf.unido());
  const auto n = almacen(c, firmado->pdf.unido());
  // Signer, intermediate, root, the TSA and the OCSP responder.
  EXPECT_EQ(n.certificados.size(), 5u);
  EXPECT_GE(n.ocsps.size(), 3u);
  EXPECT_EQ(n.crls.size(), 0u);
  // Each stored certificate and OCSP answer decodes with openssl (mutool counts from 1).
  for (std::size_t i = 0; i < n.certificados.size(); ++i) {
    // mutool show -b prints the stream's raw bytes, which openssl x509 must read as DER.
    const auto x =
        ejecutar(fmt::format("mutool show -b {} trailer/Root/DSS/Certs/{} | openssl x509 -inform DER -noout "
                             "-subject",
                             citar((c / "firmado.pdf").string()), i + 1));
    EXPECT_EQ(x.estado, 0) << x.texto;
  }
  // Only the first OCSP answer is read; -noverify skips checking its signature, and its status
  // must be good.
  const auto o = ejecutar(fmt::format(
      "mutool show -b {} trailer/Root/DSS/OCSPs/1 > {} && openssl ocsp -respin {} "
      "-resp_text -noverify",
      citar((c / "firmado.pdf").string()), citar((c / "r.der").string()), citar((c / "r.der").string())));
  EXPECT_NE(o.texto.find("Cert Status: good"), std::string::npos) << o.texto;
  // The reader finds the signature's own CMS below the new revision.
  Abierto leido(c / "firmado.pdf");
  const auto firmas = leido.motor.firmas_crudas(leido.id);
  // The added revision must not make the reader find a second signature.
  ASSERT_TRUE(firmas && firmas->size() == 1);
  const Bytes cms = cms_de(firmado->pdf.unido());
  EXPECT_TRUE(std::equal(firmas->front().contenido.begin(), firmas->front().contenido.end(), cms.begin()));
  EXPECT_TRUE(qel_pdf_firma::cms::leer(firmas->front().contenido));
}

TEST(Pades, LtvSinSelloAgregaElAlmacenYAvisa) {
  Carpeta c;
  Abierto doc(fixture("plano.pdf"));
  FirmantePrueba firmante("firmante");
  RedGrabada red;
  auto o = opciones();
  o.ltv = true;
  const auto firmado = pades::firmar_documento(doc.motor, doc.id, firmante, red, o);
  ASSERT_TRUE(firmado) << firmado.error().mensaje();
  // Without a time stamp the level stays B-B, with one LtvSinSello warning.
  EXPECT_EQ(firmado->nivel, pades::Nivel::BB);
  EXPECT_EQ(firmado->avisos, (std::vector<pades::Aviso>{pades::aviso::LtvSinSello{}}));
  // The store is still added: four certificates, one fewer than with a TSA.
  EXPECT_EQ(almacen(c, firmado->pdf.unido()).certificados.size(), 4u);
  comprobar(c, fixture("plano.pdf"), firmado->pdf.unido(), {.clave = "", .total = false});
}

TEST(Pades, LtvSinRedNoAgregaAlmacen) {
  Carpeta c;
  Abierto doc(fixture("plano.pdf"));
  FirmantePrueba firmante("firmante");
  SinRed red;
  auto o = opciones();
  o.tsa = Par::el().url("/tsa");
  o.ltv = true;
  const auto firmado = pades::firmar_documento(doc.motor, doc.id, firmante, red, o);
  ASSERT_TRUE(firmado) << firmado.error().mensaje();
  EXPECT_EQ(firmado->nivel, pades::Nivel::BB);
  // Three warnings in order: the TSA's failure, the certificates left without revocation data, and
  // the missing time stamp.
  ASSERT_EQ(firmado->avisos.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<pades::aviso::TsaFallo>(firmado->avisos[0]));
  EXPECT_EQ(firmado->avisos[1],
            pades::Aviso(pades::aviso::LtvIncompleto{{"Firmante RSA", "QEL Pruebas Intermedia"}}));
  EXPECT_EQ(firmado->avisos[2], pades::Aviso(pades::aviso::LtvSinSello{}));
  // Without answers no store is added, so the default full-coverage check holds.
  EXPECT_EQ(almacen(c, firmado->pdf.unido()), (qel_pdf_core::types::DatosDss{}));
  comprobar(c, fixture("plano.pdf"), firmado->pdf.unido());
}

TEST(Pades, UnFirmanteRevocadoNoFirma) {
  Abierto doc(fixture("plano.pdf"));
  FirmantePrueba firmante("revocado");
  RedGrabada red;
  auto o = opciones();
  o.ltv = true;
  const auto firmado = pades::firmar_documento(doc.motor, doc.id, firmante, red, o);
  ASSERT_FALSE(firmado);
  // A revoked signer stops signing with an error naming it, whereas a revoked TSA only gives a
  // warning.
  EXPECT_EQ(firmado.error(), ErrorFirma::revocado({"Firmante revocado"}));
}

// Signing and then verifying the same file tell the same level, the
// time-stamp authority's chain counted like the signer's: a signer or an
// authority whose certificate names no OCSP or CRL address, and an
// authority that is revoked, leave the signature at B-T both ways, with the
// certificates concerned named when signing. The store is still added, with
// the answer that tells the revocation.
TEST(Pades, FirmarYVerificarDanElMismoNivel) {
  using pades::aviso::LtvIncompleto;
  using pades::aviso::Revocado;
  const struct {
    const char* firmante;
    const char* tsa;  // none: no time stamp
    pades::Nivel nivel;
    std::vector<pades::Aviso> avisos;
  } casos[] = {
      {"firmante", "/tsa", pades::Nivel::BLT, {}},
      {"mudo", "/tsa", pades::Nivel::BT, {LtvIncompleto{{"Firmante sin direcciones"}}}},
      {"firmante", "/tsa-revocada", pades::Nivel::BT, {Revocado{{"QEL Pruebas TSA revocada"}}}},
      {"firmante", "/tsa-muda", pades::Nivel::BT, {LtvIncompleto{{"QEL Pruebas TSA sin direcciones"}}}},
      {"firmante", nullptr, pades::Nivel::BB, {pades::aviso::LtvSinSello{}}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(fmt::format("{} {}", c.firmante, c.tsa != nullptr ? c.tsa : "without a time stamp"));
    Carpeta carpeta;
    Abierto doc(fixture("plano.pdf"));
    FirmantePrueba firmante(c.firmante);
    RedGrabada red;
    // con_tsa sets `ltv` already; the line below sets it for the case without a TSA.
    auto o = c.tsa != nullptr ? con_tsa(c.tsa, true) : opciones();
    o.ltv = true;
    const auto firmado = pades::firmar_documento(doc.motor, doc.id, firmante, red, o);
    ASSERT_TRUE(firmado) << firmado.error().mensaje();
    EXPECT_EQ(firmado->nivel, c.nivel);
    EXPECT_EQ(firmado->avisos, c.avisos);
    const auto bytes = firmado->pdf.unido();
    escribir(carpeta / "firmado.pdf", bytes);
    Abierto leido(carpeta / "firmado.pdf");
    // Every case, B-B included, leaves OCSP answers in the store.
    EXPECT_FALSE(leido.motor.dss_datos(leido.id)->ocsps.empty());
    // Only the PKI's root is trusted for verification.
    const std::vector<Bytes> anclas{Par::el().der("raiz")};
    const auto estados = qel_pdf_firma::verificar::verificar(bytes, *leido.motor.firmas_crudas(leido.id),
                                                             *leido.motor.dss_datos(leido.id), anclas);
    ASSERT_EQ(estados.size(), 1u);
    EXPECT_EQ(estados[0].nivel, pades::texto(c.nivel));
    EXPECT_EQ(estados[0].validacion_despues, 1u);
    // The time stamp is judged valid even when the TSA is revoked; without a TSA there is nothing
    // to judge.
    EXPECT_EQ(estados[0].sello_valido, c.tsa != nullptr ? std::optional(true) : std::nullopt);
  }
}

TEST(Pades, ElFirmanteSinCertificadoLegibleFallaAntesDelMotor) {
  Abierto doc(fixture("plano.pdf"));
  // A few bytes that are not a readable certificate, with a real key, so the failure comes from
  // the certificate.
  FirmantePrueba firmante(Bytes{0x30, 0x03, 0x02, 0x01, 0x01}, {}, Par::el().pki("firmante.key"),
                          qel_pdf_firma::firmante::AlgoritmoClave::Rsa);
  SinRed red;
  const auto firmado = pades::firmar_documento(doc.motor, doc.id, firmante, red, opciones());
  ASSERT_FALSE(firmado);
  EXPECT_EQ(firmado.error().tipo(), ErrorFirma::Tipo::Formato);
  // Nothing was signed: the error came before any digest was prepared.
  EXPECT_TRUE(firmante.pedidos().empty());
}

TEST(PadesHora, SegundosEnteros) {
  using namespace std::chrono;
  // Milliseconds are dropped, not rounded: 09:05:02.800 gives 090502.
  EXPECT_EQ(pades::hora_pdf(sys_days{2025y / March / 7} + 9h + 5min + 2s + 800ms), "D:20250307090502Z");
  // A time before 1970 comes out as the epoch: 1969-12-31 23:00 gives 19700101000000Z.
  EXPECT_EQ(pades::hora_pdf(sys_days{1969y / December / 31} + 23h), "D:19700101000000Z");
}

TEST(PadesAviso, FormaJson) {
  // "tipo" names the warning; "detalle" is a string or a list of names, and LtvSinSello has none.
  EXPECT_EQ(pades::a_json(pades::aviso::TsaFallo{"x"}).dump(), R"({"tipo":"TsaFallo","detalle":"x"})");
  EXPECT_EQ(pades::a_json(pades::aviso::LtvSinSello{}).dump(), R"({"tipo":"LtvSinSello"})");
  EXPECT_EQ(pades::a_json(pades::aviso::LtvIncompleto{{"A", "B"}}).dump(),
            R"({"tipo":"LtvIncompleto","detalle":["A","B"]})");
  EXPECT_EQ(pades::a_json(pades::aviso::Revocado{{"T"}}).dump(), R"({"tipo":"Revocado","detalle":["T"]})");
}

}  // namespace
}  // namespace pruebas::firma
