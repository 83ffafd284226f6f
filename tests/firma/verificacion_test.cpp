// Verification of whole documents beyond the attacks (ataques_test.cpp):
// files signed here that must stay valid after the validation data the
// application adds, the level and the store, records a reader could not
// check, the sub-filters that are verified, and a file MuPDF repairs.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>

#include "ayuda.hpp"
#include "banco.hpp"
#include "firmante_prueba.hpp"
#include "par.hpp"
#include "pdf_a_mano.hpp"
#include "qel_pdf_firma/verificar.hpp"

namespace {

namespace fs = std::filesystem;
using pruebas::Carpeta;
using pruebas::firma::Bytes;
using pruebas::firma::FirmantePrueba;
using pruebas::firma::Par;
using qel_pdf_core::types::FirmaCruda;
using qel_pdf_firma::plataforma::Confianza;
using qel_pdf_firma::verificar::EstadoFirma;
using qel_pdf_firma::verificar::Integridad;

std::string correr(const std::string& orden) {
  const auto s = pruebas::ejecutar(orden);
  if (s.estado != 0 && s.estado != 3) throw std::runtime_error(orden + "\n" + s.texto);
  return s.texto;
}

// One page, a catalog with an indirect /AcroForm, as qpdf writes it; with
// object streams the catalog is compressed, so a later revision finds no
// earlier catalog in plain text.
Bytes documento(const Carpeta& c, bool flujos) {
  pruebas::escribir(c / "crudo.pdf",
                    std::string("%PDF-1.7\n1 0 obj<</Type/Catalog/Pages 2 0 R/AcroForm 4 0 R>>endobj\n"
                                "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
                                "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>>endobj\n"
                                "4 0 obj<</Fields[]>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n"));
  const std::string destino = (c / "doc.pdf").string();
  correr(fmt::format("qpdf {} {} {}", flujos ? "--object-streams=generate" : "--object-streams=disable",
                     (c / "crudo.pdf").string(), destino));
  return pruebas::leer(destino);
}

class Verificacion : public pruebas::firma::Banco {
 protected:
  Bytes firmar(const Bytes& pdf, bool sello = false, const std::string& clave = "") {
    return Banco::firmar(pdf, firmante_, sello, clave);
  }

  // The revocation data of firmante256's chain: the intermediate and both CRLs.
  Bytes con_dss(const Bytes& pdf, const std::string& clave = "") {
    std::optional<std::string> contrasena;
    if (!clave.empty()) contrasena = clave;
    auto r = motor_.agregar_dss(
        pdf, contrasena, {Par::el().der("intermedia")}, {},
        {pruebas::leer(Par::el().pki("intermedia.crl")), pruebas::leer(Par::el().pki("raiz.crl"))});
    if (!r) throw std::runtime_error(r.error().mensaje());
    return *r;
  }

  std::vector<FirmaCruda> crudas(const Bytes& pdf) { return *motor_.firmas_crudas(abrir(pdf)); }

  FirmantePrueba firmante_{"firmante256"};
};

struct Despues {
  std::uint32_t firmas, validacion, otros;
  bool operator==(const Despues&) const = default;
};
Despues despues(const EstadoFirma& e) {
  return {e.firmas_despues, e.validacion_despues, e.otros_cambios_despues};
}

TEST_F(Verificacion, UnaFirmaIntactaQueCubreTodo) {
  const Bytes firmado = firmar(documento(carpeta_, false));
  const auto estados = verificar(firmado);
  ASSERT_EQ(estados.size(), 1u);
  const EstadoFirma& e = estados[0];
  ASSERT_TRUE(e.firmante);
  EXPECT_EQ(e.integridad, Integridad::Intacta);
  EXPECT_TRUE(e.cubre_todo);
  EXPECT_EQ(despues(e), (Despues{0, 0, 0}));
  EXPECT_EQ(e.nivel, "B-B");
  EXPECT_EQ(e.firmante->nombre, "Firmante P-256");
  EXPECT_EQ(e.nombre_declarado, "Firmante");
  EXPECT_EQ(e.hora_declarada, "2026-01-01T12:00:00Z");
  EXPECT_EQ(e.sello_valido, std::nullopt);
  EXPECT_FALSE(e.visible);
  EXPECT_EQ(e.confianza.estado, Confianza::Estado::Confiable);
  EXPECT_FALSE(e.certificacion || e.incumplida || e.revocado || e.uso_indebido || e.no_soportada);
  const auto id = abrir(firmado);
  EXPECT_EQ(
      qel_pdf_firma::verificar::verificar(firmado, *motor_.firmas_crudas(id), {}, {})[0].confianza.estado,
      Confianza::Estado::NoConfiable);
  const std::string sig = pdfsig(firmado);
  EXPECT_NE(sig.find("Signature is Valid."), std::string::npos) << sig;
  EXPECT_NE(sig.find("Total document signed"), std::string::npos) << sig;
  const auto j = e.a_json();
  std::vector<std::string> claves;
  for (const auto& [k, v] : j.items()) claves.push_back(k);
  EXPECT_EQ(claves, (std::vector<std::string>{"campo",
                                              "firmante",
                                              "nombre_declarado",
                                              "hora_declarada",
                                              "hora_sello",
                                              "sello_valido",
                                              "sello_confiable",
                                              "integridad",
                                              "cubre_todo",
                                              "firmas_despues",
                                              "validacion_despues",
                                              "otros_cambios_despues",
                                              "confianza",
                                              "nivel",
                                              "sub_filter",
                                              "pagina",
                                              "visible",
                                              "sello_documento",
                                              "certificacion",
                                              "incumplida",
                                              "revocado",
                                              "uso_indebido",
                                              "no_soportada",
                                              "varios_firmantes",
                                              "cambios_sin_comprobar",
                                              "firmas_visibles_despues",
                                              "contenido_cambiado",
                                              "paginas_cambiadas",
                                              "cubierto_despues",
                                              "anotaciones_despues",
                                              "formularios_despues"}));
  EXPECT_EQ(j["integridad"], "intacta");
}

// Validation data added after a time-stamped signature, with the catalog in
// plain text and inside an object stream.
TEST_F(Verificacion, LosDatosDeValidacionDespuesDejanNivelBLt) {
  for (const bool flujos : {false, true}) {
    SCOPED_TRACE(flujos ? "object streams" : "plain objects");
    const Bytes firmado = con_dss(firmar(documento(carpeta_, flujos), true));
    const EstadoFirma e = verificar(firmado)[0];
    EXPECT_EQ(e.integridad, Integridad::Intacta);
    EXPECT_FALSE(e.cubre_todo);
    EXPECT_EQ(despues(e), (Despues{0, 1, 0}));
    EXPECT_EQ(e.sello_valido, true);
    EXPECT_EQ(e.sello_confiable, true);
    EXPECT_TRUE(e.hora_sello && e.hora_sello->ends_with("Z"));
    EXPECT_EQ(e.nivel, "B-LT");
  }
}

// A store that lacks the data of one certificate of the chain, or holds bytes
// that are not revocation data, leaves the level at B-T.
TEST_F(Verificacion, SinDatosDeTodaLaCadenaNoHayBLt) {
  const Bytes sellado = firmar(documento(carpeta_, false), true);
  const struct {
    const char* caso;
    std::vector<Bytes> ocsps, crls;
    const char* nivel;
  } casos[] = {
      {"both CRLs",
       {},
       {pruebas::leer(Par::el().pki("intermedia.crl")), pruebas::leer(Par::el().pki("raiz.crl"))},
       "B-LT"},
      {"the signer's CRL only", {}, {pruebas::leer(Par::el().pki("intermedia.crl"))}, "B-T"},
      {"an OCSP store of bytes that are no answer",
       {Bytes{0x30, 0x03, 0x0A, 0x01, 0x00}},
       {pruebas::leer(Par::el().pki("raiz.crl"))},
       "B-T"},
      {"a CRL of another issuer in place of the signer's",
       {},
       {pruebas::leer(Par::el().pki("raiz.crl")), pruebas::leer(Par::el().pki("raiz.crl"))},
       "B-T"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caso);
    const auto con =
        motor_.agregar_dss(sellado, std::nullopt, {Par::el().der("intermedia")}, c.ocsps, c.crls);
    ASSERT_TRUE(con);
    EXPECT_EQ(verificar(*con)[0].nivel, c.nivel);
  }
}

// Validation data the application adds after signatures whose documents
// used to make a text comparison see other changes.
TEST_F(Verificacion, NuestrosDatosDeValidacionSonSoloEso) {
  const std::string marcas = pruebas::firma::marcas_de_firma();
  // Signed by hand: the signature's hex digits are lower case, and so is a
  // hex string of the catalog that our update writes again.
  const Bytes a_mano = pruebas::firma::firmar_marcas(
      pruebas::firma::pdf_de(
          {"<</Type/Catalog/Pages 2 0 R/AcroForm<</Fields[4 0 R]>>/Lang<6573>>>",
           "<</Type/Pages/Kids[3 0 R]/Count 1>>",
           "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]/Annots[4 0 R]>>",
           "<</FT/Sig/T(Mano)/Type/Annot/Subtype/Widget/Rect[0 0 0 0]/P 3 0 R/V 5 0 R>>",
           "<</Type/Sig/Filter/Adobe.PPKLite/SubFilter/ETSI.CAdES.detached" + marcas + ">>"}),
      firmante_);
  // A store another program wrote, with a /VRI entry named by a SHA-1.
  const Bytes sellado =
      firmar(pruebas::firma::pdf_de({"<</Type/Catalog/Pages 2 0 R>>", "<</Type/Pages/Kids[3 0 R]/Count 1>>",
                                     "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>>"}),
             true);
  const Bytes intermedia = Par::el().der("intermedia");
  std::string catalogo = pruebas::firma::cuerpo_de(sellado, 1);
  catalogo.insert(catalogo.rfind(">>"), "/DSS 100 0 R");
  const Bytes con_vri = pruebas::firma::anexar(
      sellado, {{1, catalogo},
                {100, "<</Type/DSS/Certs[101 0 R]/VRI<</" + std::string(40, 'A') + "<</Cert[101 0 R]>>>>>>"},
                {101, pruebas::firma::flujo(std::string(intermedia.begin(), intermedia.end()))}});
  const struct {
    const char* caso;
    std::function<Bytes()> archivo;
    Despues despues;
  } casos[] = {
      {"an AES-256 document",
       [&] {
         return con_dss(firmar(pruebas::leer(pruebas::fixture("aes256.pdf")), true, "usuario"), "usuario");
       },
       {0, 1, 0}},
      {"lower-case hex in the signed revision", [&] { return con_dss(a_mano); }, {0, 1, 0}},
      {"another program's store with /VRI", [&] { return con_vri; }, {0, 1, 0}},
      // Ours replaces the earlier store and keeps what it held: the
      // certificate the other program wrote is still shown, so both
      // revisions added validation data.
      {"a store that already held /VRI", [&] { return con_dss(con_vri); }, {0, 2, 0}},
      // A revision that only adds an entry to the store's /VRI, as a signer
      // that records when it checked a signature writes it, with
      // Acrobat's /Type /VRI: validation data, counted as such.
      {"a revision that only changes /VRI",
       [&] {
         return pruebas::firma::anexar(con_vri,
                                       {{100, "<</Type/DSS/Certs[101 0 R]/VRI<</" + std::string(40, 'A') +
                                                  "<</Type/VRI/Cert[101 0 R]/TU(D:20270101000000Z)>>>>>>"}});
       },
       {0, 2, 0}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caso);
    const Bytes pdf = c.archivo();
    const std::string clave = std::string(c.caso).starts_with("an AES") ? "usuario" : "";
    const EstadoFirma e = verificar(pdf, clave)[0];
    EXPECT_EQ(e.integridad, Integridad::Intacta);
    EXPECT_EQ(despues(e), c.despues);
  }
}

TEST_F(Verificacion, UnByteCambiadoAltera) {
  Bytes firmado = firmar(documento(carpeta_, false));
  // The binary comment on the second line: the file still opens.
  firmado[11] ^= 0x01;
  const EstadoFirma e = verificar(firmado)[0];
  EXPECT_EQ(e.integridad, Integridad::Alterada);
  EXPECT_EQ(e.nivel, std::nullopt);
  const std::string sig = pdfsig(firmado);
  EXPECT_NE(sig.find("Digest Mismatch"), std::string::npos) << sig;
}

// Records as a crafted file would give them, judged one by one. Only
// adbe.pkcs7.detached, ETSI.CAdES.detached and ETSI.RFC3161 are verified:
// other sub-filters are not read as a detached CMS, whatever they hold.
TEST_F(Verificacion, FirmasQueNoSePuedenComprobar) {
  const Bytes firmado = firmar(documento(carpeta_, false));
  const FirmaCruda buena = crudas(firmado)[0];
  const auto r = buena.rango;
  const struct {
    const char* caso;
    std::function<void(FirmaCruda&)> cambio;
    bool con_firmante;
    Integridad integridad = Integridad::Ilegible;
    bool no_soportada = false;
  } casos[] = {
      {"a range not from 0",
       [&](FirmaCruda& f) {
         f.rango = {1, r[1], r[2], r[3]};
       },
       false},
      {"overlapping ranges",
       [&](FirmaCruda& f) {
         f.rango = {0, r[2] + 1, r[2], r[3]};
       },
       false},
      {"a range past the end",
       [&](FirmaCruda& f) {
         f.rango = {0, r[1], r[2], r[3] + 1};
       },
       false},
      {"three values",
       [&](FirmaCruda& f) {
         f.rango = {0, r[1], r[2]};
       },
       false},
      {"no CMS", [](FirmaCruda& f) { f.contenido.clear(); }, false},
      {"a CMS cut short", [](FirmaCruda& f) { f.contenido.resize(f.contenido.size() / 2); }, false},
      {"adbe.pkcs7.sha1", [](FirmaCruda& f) { f.sub_filter = "adbe.pkcs7.sha1"; }, true, Integridad::Ilegible,
       true},
      {"adbe.x509.rsa_sha1 holding a CMS", [](FirmaCruda& f) { f.sub_filter = "adbe.x509.rsa_sha1"; }, true,
       Integridad::Ilegible, true},
      {"no sub-filter", [](FirmaCruda& f) { f.sub_filter.clear(); }, true, Integridad::Ilegible, true},
      {"a document time stamp with a CMS sub-filter", [](FirmaCruda& f) { f.sello_documento = true; }, true,
       Integridad::Ilegible, true},
      {"a time-stamp sub-filter over a CMS that is no token",
       [](FirmaCruda& f) { f.sub_filter = "ETSI.RFC3161"; }, true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caso);
    FirmaCruda f = buena;
    c.cambio(f);
    const EstadoFirma e = qel_pdf_firma::verificar::una(firmado, f, {}, {});
    EXPECT_EQ(e.integridad, c.integridad);
    EXPECT_EQ(e.no_soportada, c.no_soportada);
    EXPECT_EQ(e.firmante.has_value(), c.con_firmante);
    EXPECT_EQ(e.nivel, std::nullopt);
    EXPECT_EQ(despues(e), (Despues{0, 0, 0}));
  }
  // Later revisions that could not be analysed say nothing of the signed
  // bytes: the signature stays intact, with that warning.
  FirmaCruda f = buena;
  f.revisiones_legibles = false;
  const EstadoFirma e = qel_pdf_firma::verificar::una(firmado, f, {}, {});
  EXPECT_EQ(e.integridad, Integridad::Intacta);
  EXPECT_TRUE(e.cambios_sin_comprobar);
}

// A file whose base cross-reference stream is broken: MuPDF rebuilds it and
// takes the form from the old object stream, which predates the signature's
// field. The signature is still the file's and is listed and verified.
TEST_F(Verificacion, UnArchivoReparadoListaSusFirmas) {
  std::string base = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  const auto objeto = [&](int n, const std::string& cuerpo) {
    base += fmt::format("{} 0 obj\n{}\nendobj\n", n, cuerpo);
  };
  objeto(1, "<</Type/Catalog/Pages 2 0 R/AcroForm 4 0 R>>");
  objeto(2, "<</Type/Pages/Kids[3 0 R]/Count 1>>");
  objeto(3, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>>");
  objeto(5, pruebas::firma::flujo("4 0 <</Fields[]>>", "/Type/ObjStm/N 1/First 4"));
  const std::size_t xref = base.size();
  objeto(6, pruebas::firma::flujo("RUINA", "/Type/XRef/W[1 2 1]/Size 7/Root 1 0 R"));
  base += fmt::format("startxref\n{}\n%%EOF\n", xref);
  const Bytes roto(base.begin(), base.end());
  const Bytes firmado = pruebas::firma::firmar_marcas(
      pruebas::firma::anexar(
          roto, {{4, "<</Fields[7 0 R]/SigFlags 3>>"},
                 {7, "<</FT/Sig/T(Firma)/Type/Annot/Subtype/Widget/Rect[0 0 0 0]/P 3 0 R/V 8 0 R>>"},
                 {8, "<</Type/Sig/Filter/Adobe.PPKLite/SubFilter/ETSI.CAdES.detached" +
                         pruebas::firma::marcas_de_firma() + ">>"}}),
      firmante_);
  const auto id = abrir(firmado);
  EXPECT_TRUE(motor_.info(id)->firmas_digitales);
  const auto estados = verificar(firmado);
  ASSERT_EQ(estados.size(), 1u);
  EXPECT_EQ(estados[0].campo, "Firma");
  EXPECT_EQ(estados[0].integridad, Integridad::Intacta);
  EXPECT_TRUE(estados[0].cubre_todo);
}

}  // namespace
