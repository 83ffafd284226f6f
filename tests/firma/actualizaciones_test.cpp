// Signed files of every honest layout take an update. A hybrid-reference file
// (a classic table whose trailer names a cross-reference stream through
// /XRefStm, as word processors write them, and updates in either style), and
// a file with a damaged object that nothing refers to, each signed by the
// test PKI's signer: hand signing, a mark and a second signature are written
// after them, and every signature stays valid to pdfsig and to ours; so too
// for a file signed after hundreds of one-object updates. And a
// long-term signature whose security store is refused when read back writes
// nothing.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <regex>
#include <set>
#include <sstream>

#include "ayuda.hpp"
#include "banco.hpp"
#include "firmante_prueba.hpp"
#include "par.hpp"
#include "pdf_a_mano.hpp"
#include "qel_pdf_core/limites.hpp"
#include "qel_pdf_firma/pades.hpp"
#include "redes.hpp"
#include "verificar_escrito.hpp"

namespace pruebas::firma {
namespace {

using qel_pdf_core::EngineError;
using qel_pdf_core::types::ModoFirma;
using qel_pdf_firma::firmante::Firmante;
using qel_pdf_firma::verificar::Integridad;

// One page with its text, a font and room for the objects tests add.
Bytes base() {
  return pdf_de(
      {"<</Type/Catalog/Pages 2 0 R>>", "<</Type/Pages/Kids[3 0 R]/Count 1>>",
       "<</Type/Page/Parent 2 0 R/MediaBox[0 0 300 300]/Contents 4 0 R/Resources<</Font<</F1 5 0 R>>>>>>",
       flujo("BT /F1 14 Tf 30 250 Td (FACTURA 42) Tj ET"), "<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>"},
      20);
}

// The signature revision: a field on the page, listed in the form, whose
// value is signed by the test PKI's signer. `como` spells the revision.
Bytes firmado(const Bytes& pdf, Firmante& firmante, Escritura como = {}) {
  return firmar_marcas(
      anexar(
          pdf,
          {{1, "<</Type/Catalog/Pages 2 0 R/AcroForm<</Fields[7 0 R]/SigFlags 3>>>>"},
           {3,
            "<</Type/Page/Parent 2 0 R/MediaBox[0 0 300 300]/Contents 4 0 R/Resources<</Font<</F1 5 0 R>>>>"
            "/Annots[7 0 R]>>"},
           {6, "<</Type/Sig/Filter/Adobe.PPKLite/SubFilter/ETSI.CAdES.detached" + marcas_de_firma() +
                   "/M(D:20260101000000Z)>>"},
           {7, "<</FT/Sig/T(Firma1)/Type/Annot/Subtype/Widget/Rect[0 0 0 0]/F 132/P 3 0 R/V 6 0 R>>"}},
          como),
      firmante);
}

struct Disposicion {
  const char* que;
  std::function<Bytes(Firmante&)> archivo;
};

class Actualizaciones : public Banco {
 protected:
  // qpdf's warnings on `pdf`, without the file's name.
  std::set<std::string> avisos_de_qpdf(const Bytes& pdf) {
    escribir(carpeta_ / "q.pdf", pdf);
    const auto qpdf = ejecutar("qpdf --check " + citar((carpeta_ / "q.pdf").string()));
    std::set<std::string> avisos;
    std::istringstream lineas(qpdf.texto);
    for (std::string l; std::getline(lineas, l);)
      if (l.starts_with("WARNING")) avisos.insert(l);
    EXPECT_TRUE(qpdf.estado == 0 || (qpdf.estado == 3 && !avisos.empty())) << qpdf.texto;
    return avisos;
  }

  // Every signature of `pdf` valid: its signed bytes intact to us, and
  // pdfsig's word for each; and no warning of qpdf's that `original` does
  // not give already.
  void validas(const Bytes& pdf, std::size_t firmas, const Bytes& original) {
    const auto estados = verificar(pdf);
    ASSERT_EQ(estados.size(), firmas);
    for (const auto& e : estados) EXPECT_EQ(e.integridad, Integridad::Intacta) << e.campo;
    const std::string sig = pdfsig(pdf);
    std::size_t validas = 0;
    for (auto d = sig.find("Signature is Valid."); d != std::string::npos;
         d = sig.find("Signature is Valid.", d + 1))
      ++validas;
    EXPECT_EQ(validas, firmas) << sig;
    const auto antes = avisos_de_qpdf(original);
    for (const std::string& aviso : avisos_de_qpdf(pdf)) EXPECT_TRUE(antes.contains(aviso)) << aviso;
  }

  FirmantePrueba firmante_{"firmante256"};
};

TEST_F(Actualizaciones, CadaDisposicionFirmadaAdmiteUnaActualizacion) {
  const Disposicion disposiciones[] = {
      {"an earlier hybrid section, then signed with a table",
       [](Firmante& f) {
         return firmado(
             anexar(base(), {{5, "<</Type/Font/Subtype/Type1/BaseFont/Courier>>"}}, {.hibrida = {5}}), f);
       }},
      {"signed in a hybrid section",
       [](Firmante& f) {
         return firmado(base(), f, {.hibrida = {3, 7}});
       }},
      {"signed in a cross-reference stream after a table",
       [](Firmante& f) { return firmado(base(), f, {.flujo_xref = true}); }},
      {"a damaged object nothing refers to, then signed",
       [](Firmante& f) {
         return firmado(anexar(base(), {}, {.otras = {{19, 5}}}), f);
       }},
      // More sections than MuPDF is left to walk alone: the core reads them
      // joined, and what it writes must still follow the signed bytes.
      {"signed after hundreds of updates of one object each",
       [](Firmante& f) {
         Bytes pdf = base();
         for (int k = 0; k < qel_pdf_core::limites::kSeccionesSinUnir + 44; ++k)
           pdf = anexar(pdf, {{10, "<</N " + std::to_string(k) + ">>"}});
         return firmado(pdf, f);
       }},
  };
  for (const Disposicion& d : disposiciones) {
    SCOPED_TRACE(d.que);
    const Bytes pdf = d.archivo(firmante_);
    validas(pdf, 1, pdf);
    const auto id = abrir(pdf);
    const auto png = leer(fixture("firma_roja.png"));
    const auto destino = carpeta_ / "salida.pdf";
    const auto estampado = motor_.estampar(id, {png}, {{0, 0, {50, 60, 150, 110}, 0}},
                                           {{0, 50, 150, 12, "16/12/2026"}}, destino.string());
    std::cout << d.que << " × hand signing: " << (estampado ? "ok" : estampado.error().mensaje()) << "\n";
    ASSERT_TRUE(estampado) << estampado.error().mensaje();
    EXPECT_EQ(*estampado, ModoFirma::Incremental);
    const Bytes a_mano = leer(destino);
    EXPECT_TRUE(std::equal(pdf.begin(), pdf.end(), a_mano.begin()));
    validas(a_mano, 1, pdf);
    qel_pdf_core::types::Ediciones marca;
    marca.marcas.push_back(qel_pdf_core::types::MarcaRectangulo{0, {40, 40, 200, 120}, {255, 0, 0}, 2, 1});
    const auto marcado = motor_.editar(id, marca, destino.string());
    std::cout << d.que << " × mark: " << (marcado ? "ok" : marcado.error().mensaje()) << "\n";
    ASSERT_TRUE(marcado) << marcado.error().mensaje();
    EXPECT_EQ(marcado->modo, ModoFirma::Incremental);
    validas(leer(destino), 1, pdf);
    const Bytes dos = firmar(pdf, firmante_);
    std::cout << d.que << " × second signature: ok\n";
    validas(dos, 2, pdf);
  }
}

// Two pages naming one /Annots array object that holds a link, signed with
// the widget in that array: hand signing, a mark and a second signature on
// the first page are the first page's alone (the second draws as it did),
// and every signature stays valid.
TEST_F(Actualizaciones, UnaListaDeAnotacionesCompartidaQuedaEnSuPagina) {
  const auto pagina = [](int n) {
    return fmt::format(
        "<</Type/Page/Parent 2 0 R/MediaBox[0 0 300 300]/Contents {} 0 R"
        "/Resources<</Font<</F1 5 0 R>>>>/Annots 9 0 R>>",
        n);
  };
  const Bytes sin_firma =
      pdf_de({"<</Type/Catalog/Pages 2 0 R>>", "<</Type/Pages/Kids[3 0 R 8 0 R]/Count 2>>", pagina(4),
              flujo("BT /F1 14 Tf 30 250 Td (PAGINA 1) Tj ET"),
              "<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>", "null", "null", pagina(11), "[10 0 R]",
              "<</Type/Annot/Subtype/Link/Rect[20 20 80 40]/Border[0 0 2]/C[0 0 "
              "1]/A<</S/URI/URI(https://example.org)>>>>",
              flujo("BT /F1 14 Tf 30 250 Td (PAGINA 2) Tj ET")},
             20);
  const Bytes pdf = firmar_marcas(
      anexar(sin_firma,
             {{1, "<</Type/Catalog/Pages 2 0 R/AcroForm<</Fields[7 0 R]/SigFlags 3>>>>"},
              {6, "<</Type/Sig/Filter/Adobe.PPKLite/SubFilter/ETSI.CAdES.detached" + marcas_de_firma() +
                      "/M(D:20260101000000Z)>>"},
              {7, "<</FT/Sig/T(Firma1)/Type/Annot/Subtype/Widget/Rect[0 0 0 0]/F 132/P 3 0 R/V 6 0 R>>"},
              {9, "[10 0 R 7 0 R]"}}),
      firmante_);
  validas(pdf, 1, pdf);
  const auto segunda = [&](const Bytes& archivo) {
    escribir(carpeta_ / "p2.pdf", archivo);
    return ejecutar("pdftoppm -r 36 -f 2 -l 2 " + citar((carpeta_ / "p2.pdf").string())).texto;
  };
  const std::string antes = segunda(pdf);
  const auto id = abrir(pdf);
  const auto destino = carpeta_ / "salida.pdf";
  const auto estampado =
      motor_.estampar(id, {leer(fixture("firma_roja.png"))}, {{0, 0, {50, 60, 150, 110}, 0}},
                      {{0, 50, 150, 12, "16/12/2026"}}, destino.string());
  ASSERT_TRUE(estampado) << estampado.error().mensaje();
  EXPECT_EQ(segunda(leer(destino)), antes) << "hand signing reached the second page";
  validas(leer(destino), 1, pdf);
  qel_pdf_core::types::Ediciones marca;
  marca.marcas.push_back(qel_pdf_core::types::MarcaRectangulo{0, {40, 40, 200, 120}, {255, 0, 0}, 2, 1});
  const auto marcado = motor_.editar(id, marca, destino.string());
  ASSERT_TRUE(marcado) << marcado.error().mensaje();
  EXPECT_EQ(marcado->modo, ModoFirma::Incremental);
  EXPECT_EQ(segunda(leer(destino)), antes) << "the mark reached the second page";
  validas(leer(destino), 1, pdf);
  const Bytes dos = firmar(pdf, firmante_);
  EXPECT_EQ(segunda(dos), antes) << "the second signature reached the second page";
  validas(dos, 2, pdf);
}

// A signed page whose own resources, written in the page, name a
// transparency by the empty name ("/ gs", legal PDF): every update the
// program writes after the signature rewrites that page (its /Annots), and
// the page keeps its transparency in poppler's drawing, the text under it
// keeps its font, and the signature stays valid.
TEST_F(Actualizaciones, UnaClaveVaciaDeLaPaginaFirmadaSeLeeIgualTrasCadaActualizacion) {
  const std::string pagina =
      "<</Type/Page/Parent 2 0 R/MediaBox[0 0 300 300]/Contents 4 0 R"
      "/Resources<</Font<</F1 5 0 R>>/ExtGState<</ 8 0 R>>>>";
  const Bytes sin_firma = pdf_de(
      {"<</Type/Catalog/Pages 2 0 R>>", "<</Type/Pages/Kids[3 0 R]/Count 1>>", pagina + ">>",
       flujo("q / gs 0 0 1 rg 210 180 80 100 re f Q BT /F1 14 Tf 180 30 Td (FACTURA 42) Tj ET"),
       "<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>", "null", "null", "<</Type/ExtGState/ca 0.4>>"},
      20);
  const Bytes pdf = firmar_marcas(
      anexar(sin_firma,
             {{1, "<</Type/Catalog/Pages 2 0 R/AcroForm<</Fields[7 0 R]/SigFlags 3>>>>"},
              {3, pagina + "/Annots[7 0 R]>>"},
              {6, "<</Type/Sig/Filter/Adobe.PPKLite/SubFilter/ETSI.CAdES.detached" + marcas_de_firma() +
                      "/M(D:20260101000000Z)>>"},
              {7, "<</FT/Sig/T(Firma1)/Type/Annot/Subtype/Widget/Rect[0 0 0 0]/F 132/P 3 0 R/V 6 0 R>>"}}),
      firmante_);
  validas(pdf, 1, pdf);
  // What poppler draws of the square and of the line of text, at 72 dpi
  // (one pixel a point, from the top): nothing written there.
  const auto fuera = [&](const Bytes& archivo) {
    escribir(carpeta_ / "f.pdf", archivo);
    const std::string ruta = citar((carpeta_ / "f.pdf").string());
    return ejecutar("pdftoppm -r 72 -gray -x 200 -y 10 -W 100 -H 120 " + ruta + " 2>/dev/null").texto +
           ejecutar("pdftoppm -r 72 -gray -x 170 -y 250 -W 130 -H 30 " + ruta + " 2>/dev/null").texto;
  };
  const std::string antes = fuera(pdf);
  ASSERT_FALSE(antes.empty());
  const auto id = abrir(pdf);
  const auto destino = carpeta_ / "salida.pdf";
  struct Caso {
    const char* que;
    std::function<Bytes()> escrito;
    std::size_t firmas;
  };
  const Caso casos[] = {
      {"hand signing",
       [&] {
         const auto r =
             motor_.estampar(id, {leer(fixture("firma_roja.png"))}, {{0, 0, {20, 60, 120, 110}, 0}},
                             {{0, 20, 150, 12, "16/12/2026"}}, destino.string());
         EXPECT_TRUE(r) << r.error().mensaje();
         return leer(destino);
       },
       1},
      {"a mark",
       [&] {
         qel_pdf_core::types::Ediciones marca;
         marca.marcas.push_back(
             qel_pdf_core::types::MarcaRectangulo{0, {20, 20, 160, 120}, {255, 0, 0}, 2, 1});
         const auto r = motor_.editar(id, marca, destino.string());
         EXPECT_TRUE(r) << r.error().mensaje();
         return leer(destino);
       },
       1},
      {"a second signature", [&] { return firmar(pdf, firmante_); }, 2},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.que);
    const Bytes escrito = c.escrito();
    ASSERT_TRUE(std::equal(pdf.begin(), pdf.end(), escrito.begin()));
    EXPECT_TRUE(fuera(escrito) == antes) << "poppler draws the page otherwise";
    validas(escrito, c.firmas, pdf);
  }
}

// The security store of a long-term signature is written and read back like
// any other file: refused there, the signing answers the refusal and leaves
// nothing for its caller to write; the signature before it passed its own.
TEST(AlmacenDeSeguridad, UnAlmacenRechazadoAlReleerloNoSeEntrega) {
  auto motor = qel_pdf_core::engine::Engine::start();
  const auto id = motor.open(fixture("plano.pdf").string()).value().id;
  FirmantePrueba firmante("firmante");
  RedGrabada red;
  qel_pdf_firma::pades::OpcionesFirma o;
  o.ltv = true;
  {
    const qel_pdf_core::verificar::FalloDePrueba rechazo(EngineError::escritura("prueba"), 1);
    const auto firmado = qel_pdf_firma::pades::firmar_documento(motor, id, firmante, red, o);
    ASSERT_FALSE(firmado);
    EXPECT_NE(firmado.error().mensaje().find("prueba"), std::string::npos) << firmado.error().mensaje();
    // The store was asked for: the refusal is its read-back's.
    EXPECT_FALSE(red.pedidos().empty());
  }
  EXPECT_TRUE(qel_pdf_firma::pades::firmar_documento(motor, id, firmante, red, o));
  motor.terminar();
}

}  // namespace
}  // namespace pruebas::firma
