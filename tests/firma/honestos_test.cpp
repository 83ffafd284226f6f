// Honest countersignatures, time stamps and bookkeeping on documents from
// real producers (pdflatex with hyperref, LibreOffice Writer, a tagged
// LibreOffice export, Ghostscript) and on a hand-made one: each points at
// its pages from an /OpenAction, outline items, destinations and links, and
// the tagged one reaches its widget and pages through its structure tree.
// Signed twice by us, by us then by pdfsig, certified (by hand, P=2) then
// signed by us in the field the certifier prepared, or certified P=1/2/3
// then time-stamped (by hand, as other signers write a document time stamp,
// updating /Info and the XMP stream's dates as they go): the first signature
// must stay valid with one later signature and nothing else, and its
// certification kept. A content change or a /Title change beside the same
// later signature still counts. pdfsig checks the first signature's bytes.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <regex>

#include "ayuda.hpp"
#include "banco.hpp"
#include "firmante_prueba.hpp"
#include "par.hpp"
#include "pdf_a_mano.hpp"
#include "qel_pdf_firma/verificar.hpp"

namespace {

using pruebas::citar;
using pruebas::firma::anexar;
using pruebas::firma::Bytes;
using pruebas::firma::Despues;
using pruebas::firma::FirmantePrueba;
using pruebas::firma::flujo;
using pruebas::firma::Objeto;
using qel_pdf_firma::verificar::EstadoFirma;
using qel_pdf_firma::verificar::Incumplimiento;
using qel_pdf_firma::verificar::Integridad;

// A one-page document made by hand with an /OpenAction, an outline item and
// a link whose /Dest all name its page.
Bytes a_mano() {
  return pruebas::firma::pdf_de({
      "<</Type/Catalog/Pages 2 0 R/OpenAction[3 0 R/Fit]/Outlines 9 0 R/PageMode/UseOutlines>>",
      "<</Type/Pages/Kids[3 0 R]/Count 1>>",
      "<</Type/Page/Parent 2 0 R/MediaBox[0 0 300 300]/Contents 4 0 R/Resources<</Font<</F1 5 0 R>>>>"
      "/Annots[6 0 R 7 0 R 8 0 R]>>",
      flujo("BT /F1 24 Tf 30 200 Td (PAGAR 100 EUR) Tj ET"),
      "<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>",
      "<</Type/Annot/Subtype/Link/Rect[30 190 250 230]/Border[0 0 0]/Dest[3 0 R/XYZ 0 300 null]>>",
      "<</Type/Annot/Subtype/Link/Rect[30 100 250 130]/Border[0 0 0]/A<</S/GoTo/D[3 0 R/Fit]>>>>",
      "<</Type/Annot/Subtype/Link/Rect[30 50 250 80]/Border[0 0 0]/Dest[3 0 R/Fit]>>",
      "<</Type/Outlines/First 10 0 R/Last 10 0 R/Count 1>>",
      "<</Title(Factura)/Parent 9 0 R/Dest[3 0 R/Fit]>>",
  });
}

struct Productor {
  const char* nombre;
  std::function<Bytes()> archivo;
};

void PrintTo(const Productor& p, std::ostream* os) { *os << p.nombre; }

class Honestos : public pruebas::firma::Banco, public testing::WithParamInterface<Productor> {
 protected:
  // qpdf's reading of an object of `pdf` ("trailer", or a number), as PDF
  // syntax; `datos` gives a stream's decoded data instead.
  std::string objeto(const Bytes& pdf, const std::string& que, bool datos = false) {
    pruebas::escribir(carpeta_ / "q.pdf", pdf);
    const auto s = pruebas::ejecutar(fmt::format("qpdf --show-object={} {} {}", que,
                                                 datos ? "--filtered-stream-data" : "",
                                                 citar((carpeta_ / "q.pdf").string())));
    if (s.estado != 0) throw std::runtime_error(s.texto);
    return s.texto;
  }

  static std::optional<std::uint32_t> referencia(const std::string& dict, const std::string& clave) {
    std::smatch m;
    if (!std::regex_search(dict, m, std::regex("/" + clave + " (\\d+) 0 R"))) return std::nullopt;
    return static_cast<std::uint32_t>(std::stoul(m[1]));
  }

  std::uint32_t pagina(const Bytes& pdf) {
    pruebas::escribir(carpeta_ / "q.pdf", pdf);
    const auto s = pruebas::ejecutar("qpdf --show-pages " + citar((carpeta_ / "q.pdf").string()));
    std::smatch m;
    if (!std::regex_search(s.texto, m, std::regex("page 1: (\\d+) 0 R"))) throw std::runtime_error(s.texto);
    return static_cast<std::uint32_t>(std::stoul(m[1]));
  }

  // `refs` added to the array `clave` of `dict` (direct, or an object of
  // its own, which `cambios` then gets), or a new array when there is none.
  void agregar_a(const Bytes& pdf, std::string& dict, const std::string& clave, const std::string& refs,
                 std::vector<Objeto>& cambios) {
    if (const auto num = referencia(dict, clave)) {
      std::string arreglo = objeto(pdf, std::to_string(*num));
      arreglo.insert(arreglo.rfind(']'), " " + refs + " ");
      cambios.push_back({*num, arreglo});
      return;
    }
    const std::size_t donde = dict.find("/" + clave + " [");
    if (donde != std::string::npos) {
      dict.insert(dict.find(']', donde), " " + refs + " ");
    } else {
      dict.insert(dict.rfind(">>"), "/" + clave + " [ " + refs + " ] ");
    }
  }

  // A revision listing the new signature fields `campos` (their objects
  // from `primero` on, with their values) in the form and on the first
  // page, with `mas` objects and `catalogo_extra` in the catalog.
  Bytes con_campos(const Bytes& pdf, const std::vector<std::string>& cuerpos, std::uint32_t primero,
                   const std::vector<std::uint32_t>& campos, std::vector<Objeto> mas = {},
                   const std::string& catalogo_extra = "") {
    const std::string trailer = objeto(pdf, "trailer");
    const std::uint32_t raiz = *referencia(trailer, "Root");
    const std::uint32_t pag = pagina(pdf);
    std::string refs;
    for (const std::uint32_t c : campos) refs += fmt::format(" {} 0 R", c);
    std::vector<Objeto> cambios = std::move(mas);
    std::string catalogo = objeto(pdf, std::to_string(raiz));
    if (const auto forma = referencia(catalogo, "AcroForm")) {
      std::string f = objeto(pdf, std::to_string(*forma));
      agregar_a(pdf, f, "Fields", refs, cambios);
      cambios.push_back({*forma, f});
    } else if (const std::size_t d = catalogo.find("/AcroForm <<"); d != std::string::npos) {
      catalogo.insert(catalogo.find(']', catalogo.find("/Fields [", d)), refs + " ");
    } else {
      catalogo.insert(catalogo.rfind(">>"), "/AcroForm << /Fields [" + refs + " ] /SigFlags 3 >> ");
    }
    catalogo.insert(catalogo.rfind(">>"), catalogo_extra);
    cambios.push_back({raiz, catalogo});
    std::string p = objeto(pdf, std::to_string(pag));
    agregar_a(pdf, p, "Annots", refs, cambios);
    cambios.push_back({pag, p});
    for (std::size_t i = 0; i < cuerpos.size(); ++i) {
      std::string c = cuerpos[i];
      c = std::regex_replace(c, std::regex("PAGINA"), std::to_string(pag));
      cambios.push_back({primero + static_cast<std::uint32_t>(i), c});
    }
    // A file whose cross-reference is a stream is updated with one, as
    // writers do: readers take no mix of the two kinds.
    const std::string_view texto(reinterpret_cast<const char*>(pdf.data()), pdf.size());
    const bool flujo_xref = texto.find("/XRef") != std::string_view::npos;
    const Bytes salida = anexar(pdf, cambios, {.flujo_xref = flujo_xref, .trailer = trailer_});
    trailer_.clear();
    return salida;
  }

  std::uint32_t libre(const Bytes& pdf) {
    std::smatch m;
    const std::string t = objeto(pdf, "trailer");
    std::regex_search(t, m, std::regex("/Size (\\d+)"));
    return static_cast<std::uint32_t>(std::stoul(m[1])) + 10;
  }

  // Certified by hand at level `p`, with an empty signature field "vacio"
  // prepared for a later signer.
  Bytes certificar(const Bytes& pdf, int p) {
    const std::uint32_t n = libre(pdf);
    const std::string widget = "/Type/Annot/Subtype/Widget/Rect[0 0 0 0]/F 132/P PAGINA 0 R";
    return pruebas::firma::firmar_marcas(
        con_campos(
            pdf,
            {fmt::format("<</FT/Sig/T(certificacion){}/V {} 0 R>>", widget, n + 1),
             fmt::format("<</Type/Sig/Filter/Adobe.PPKLite/SubFilter/ETSI.CAdES.detached/Reference[<</Type"
                         "/SigRef/TransformMethod/DocMDP/TransformParams<</Type/TransformParams/P {}/V/1.2>>"
                         ">>]{}/M(D:20260101000000Z)>>",
                         p, pruebas::firma::marcas_de_firma()),
             "<</FT/Sig/T(vacio)" + widget + ">>"},
            n, {n, n + 2}, {}, fmt::format("/Perms<</DocMDP {} 0 R>>", n + 1)),
        firmante_);
  }

  // A document time stamp in a new invisible field, with `mas` beside it.
  Bytes sellar(const Bytes& pdf, std::vector<Objeto> mas = {}) {
    const std::uint32_t n = libre(pdf) + 5;
    return pruebas::firma::sellar_marcas(
        con_campos(
            pdf,
            {fmt::format("<</FT/Sig/T(Sello)/Type/Annot/Subtype/Widget/Rect[0 0 0 0]/F 132/P PAGINA 0 R"
                         "/V {} 0 R>>",
                         n + 1),
             "<</Type/DocTimeStamp/Filter/Adobe.PPKLite/SubFilter/ETSI.RFC3161" +
                 pruebas::firma::marcas_de_firma() + ">>"},
            n, {n}, std::move(mas)),
        carpeta_);
  }

  // The document information updated as other signers update it: a new
  // /ModDate and /Producer, or (`titulo`) a new /Title as well; created
  // holding only those when there is none.
  std::vector<Objeto> informacion(const Bytes& pdf, bool titulo = false) {
    const std::string nuevo = "/ModDate (D:20270101000000Z) /Producer (Otro firmante 1.0)";
    const auto info = referencia(objeto(pdf, "trailer"), "Info");
    if (!info) {
      const std::uint32_t n = libre(pdf) + 20;
      trailer_ = fmt::format("/Info {} 0 R", n);
      return {{n, "<< " + nuevo + (titulo ? " /Title (Otra)" : "") + " >>"}};
    }
    std::string dict = objeto(pdf, std::to_string(*info));
    const std::string claves = titulo ? "ModDate|Producer|Title" : "ModDate|Producer";
    dict = std::regex_replace(dict, std::regex("/(" + claves + R"() (\([^)]*\)|<[^>]*>))"), "");
    dict.insert(dict.rfind(">>"), nuevo + (titulo ? " /Title (Otra)" : "") + " ");
    return {{*info, dict}};
  }

  // The XMP stream with its modify and metadata dates moved on; none
  // without one.
  std::vector<Objeto> xmp(const Bytes& pdf) {
    const std::string trailer = objeto(pdf, "trailer");
    const auto meta = referencia(objeto(pdf, std::to_string(*referencia(trailer, "Root"))), "Metadata");
    if (!meta) return {};
    std::string datos = objeto(pdf, std::to_string(*meta), true);
    const std::string antes = datos;
    datos = std::regex_replace(
        datos,
        std::regex(
            R"((<[\w.-]+:(ModifyDate|MetadataDate)>|\s[\w.-]+:(ModifyDate|MetadataDate)=['"])[^<'"]*)"),
        "$012027-01-01T00:00:00Z");
    EXPECT_NE(datos, antes);
    return {{*meta, flujo(datos, "/Type/Metadata/Subtype/XML")}};
  }

  // Another amount on the first page, in place of its first content stream.
  std::vector<Objeto> otro_contenido(const Bytes& pdf) {
    const std::string p = objeto(pdf, std::to_string(pagina(pdf)));
    std::smatch m;
    if (!std::regex_search(p, m, std::regex(R"(/Contents \[? ?(\d+) 0 R)"))) throw std::runtime_error(p);
    return {{static_cast<std::uint32_t>(std::stoul(m[1])),
             flujo("BT /Helvetica 24 Tf 30 200 Td (PAGAR 999999 EUR) Tj ET")}};
  }

  void comprobar(const char* caso, const Bytes& pdf, Despues esperado,
                 std::optional<Incumplimiento::Regla> regla = std::nullopt,
                 std::optional<std::uint8_t> certificacion = std::nullopt) {
    SCOPED_TRACE(caso);
    const auto estados = verificar(pdf);
    ASSERT_GE(estados.size(), 2u);
    const EstadoFirma& e = estados.front();
    EXPECT_EQ(e.integridad, Integridad::Intacta);
    EXPECT_EQ(Despues({e.firmas_despues, e.validacion_despues, e.otros_cambios_despues}), esperado);
    EXPECT_EQ(e.incumplida ? std::optional(e.incumplida->regla) : std::nullopt, regla);
    EXPECT_FALSE(e.cambios_sin_comprobar);
    EXPECT_EQ(e.certificacion, certificacion);
    // Only the first signature certifies: the later one claims nothing.
    EXPECT_FALSE(estados[1].certificacion);
    EXPECT_EQ(estados[1].integridad, Integridad::Intacta);
    const std::string sig = pdfsig(pdf);
    EXPECT_NE(sig.substr(0, sig.find("Signature #2")).find("Signature is Valid."), std::string::npos) << sig;
  }

  FirmantePrueba firmante_{"firmante256"};
  std::string trailer_;  // a document information created by `informacion`
};

TEST_P(Honestos, UnaFirmaPosteriorYNadaMas) {
  const Bytes doc = GetParam().archivo();
  const Bytes una = firmar(doc, firmante_);
  const Despues sola{1, 0, 0};
  comprobar("signed twice by us", firmar(una, firmante_), sola);
  comprobar("ours, then pdfsig", con_pdfsig(una, base_nss()), sola);
  comprobar("ours, then a document time stamp that updates /Info", sellar(una, informacion(una)), sola);
  const Bytes certificado = certificar(doc, 2);
  comprobar("certified P=2, then ours in the prepared field",
            firmar(certificado, firmante_, false, "", "vacio"), sola, std::nullopt, 2);
  for (const int p : {1, 2, 3}) {
    const Bytes c = p == 2 ? certificado : certificar(doc, p);
    const auto nivel = static_cast<std::uint8_t>(p);
    comprobar(fmt::format("certified P={}, then a document time stamp", p).c_str(), sellar(c), sola,
              std::nullopt, nivel);
    auto bitacora = informacion(c);
    for (Objeto& o : xmp(c)) bitacora.push_back(std::move(o));
    comprobar(fmt::format("certified P={}, then a time stamp updating /Info and XMP dates", p).c_str(),
              sellar(c, bitacora), sola, std::nullopt, nivel);
  }
  // What is not bookkeeping still counts.
  const Despues con_cambio{1, 0, 1};
  comprobar("a /Title changed beside a time stamp", sellar(una, informacion(una, true)), con_cambio);
  comprobar("the page's content changed beside a time stamp", sellar(una, otro_contenido(una)), con_cambio);
  comprobar("certified P=2, the page's content changed beside a time stamp",
            sellar(certificado, otro_contenido(certificado)), con_cambio,
            Incumplimiento::Regla::Certificacion, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Productores, Honestos,
    testing::Values(
        Productor{"pdflatex", [] { return pruebas::leer(pruebas::fixture("honesto_pdflatex.pdf")); }},
        Productor{"writer", [] { return pruebas::leer(pruebas::fixture("honesto_writer.pdf")); }},
        Productor{"etiquetado", [] { return pruebas::leer(pruebas::fixture("honesto_etiquetado.pdf")); }},
        Productor{"ghostscript", [] { return pruebas::leer(pruebas::fixture("honesto_ghostscript.pdf")); }},
        Productor{"a_mano", a_mano}),
    [](const auto& info) { return std::string(info.param.nombre); });

// What other honest writers put in the revisions they append, each on a
// one-page document made here and signed by this program: the first
// signature stays valid with nothing else changed.
class Escritores : public pruebas::firma::Banco {
 protected:
  // A page, its content and font, a form (4) that `forma` writes and the
  // page's /Annots (5), with `catalogo` in the catalog and `mas` after
  // them, from 8 on. Objects up to 19 stay free.
  static Bytes documento(const std::string& forma = "<</Fields[]>>", const std::string& catalogo = "",
                         const std::vector<std::string>& mas = {}) {
    std::vector<std::string> c = {
        "<</Type/Catalog/Pages 2 0 R/AcroForm 4 0 R" + catalogo + ">>",
        "<</Type/Pages/Kids[3 0 R]/Count 1>>",
        "<</Type/Page/Parent 2 0 R/MediaBox[0 0 300 300]/Contents 6 0 R/Resources<</Font<</F1 7 0 R>>>>"
        "/Annots 5 0 R>>",
        forma,
        "[]",
        flujo("BT /F1 24 Tf 30 200 Td (PAGAR 100 EUR) Tj ET"),
        "<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>"};
    c.insert(c.end(), mas.begin(), mas.end());
    return pruebas::firma::pdf_de(c, 20);
  }

  // `cuerpo` with ` num 0 R` before its first "]".
  static std::string con_ref(std::string cuerpo, std::uint32_t num) {
    return cuerpo.insert(cuerpo.find(']'), fmt::format(" {} 0 R", num));
  }

  // A new field (object `n`, its value `n`+1) on the page's /Annots (5)
  // and in the form (unless `mas` gives the form's new body), beside
  // `mas`: a signature made by hand as another signer would, or a
  // document time stamp (`sello`).
  Bytes a_mano(const Bytes& f, std::uint32_t n, std::vector<Objeto> mas, bool sello) {
    mas.push_back({n, fmt::format("<</FT/Sig/T({})/Type/Annot/Subtype/Widget/Rect[0 0 0 0]/F 132/P 3 0 R"
                                  "/V {} 0 R>>",
                                  sello ? "Sello" : "Otra", n + 1)});
    mas.push_back(
        {n + 1, std::string(sello ? "<</Type/DocTimeStamp/Filter/Adobe.PPKLite/SubFilter/ETSI.RFC3161"
                                  : "<</Type/Sig/Filter/Adobe.PPKLite/SubFilter/ETSI.CAdES.detached") +
                    pruebas::firma::marcas_de_firma() + ">>"});
    mas.push_back({5, con_ref(pruebas::firma::cuerpo_de(f, 5), n)});
    if (std::none_of(mas.begin(), mas.end(), [](const Objeto& o) { return o.num == 4; }))
      mas.push_back({4, con_ref(pruebas::firma::cuerpo_de(f, 4), n)});
    const Bytes pdf = anexar(f, mas);
    return sello ? pruebas::firma::sellar_marcas(pdf, carpeta_)
                 : pruebas::firma::firmar_marcas(pdf, firmante_);
  }

  // A security store (`n`) with one certificate (`n`+1), and the catalog
  // with it.
  static std::vector<Objeto> almacen(const Bytes& f, std::uint32_t n,
                                     const std::string& catalogo_extra = "") {
    const Bytes der = pruebas::firma::Par::el().der("intermedia");
    return {
        {1, con_entradas(pruebas::firma::cuerpo_de(f, 1), fmt::format("/DSS {} 0 R{}", n, catalogo_extra))},
        {n, fmt::format("<</Type/DSS/Certs[{} 0 R]>>", n + 1)},
        {n + 1, flujo(std::string(der.begin(), der.end()))}};
  }

  static std::string con_entradas(std::string dict, std::string_view extra) {
    return dict.insert(dict.rfind(">>"), extra);
  }

  // The honest revisions draw the page as it was signed, in mutool and in
  // pdftoppm, and the first signature says so.
  void primera_valida(const char* caso, const Bytes& pdf, Despues esperado) {
    SCOPED_TRACE(caso);
    dibuja_lo_firmado(pdf);
    const auto estados = verificar(pdf);
    ASSERT_FALSE(estados.empty());
    const EstadoFirma& e = estados.front();
    EXPECT_EQ(e.integridad, Integridad::Intacta);
    EXPECT_EQ(pruebas::firma::despues(e), esperado);
    EXPECT_FALSE(e.cambios_sin_comprobar);
    EXPECT_FALSE(e.incumplida);
    for (const EstadoFirma& otra : estados) EXPECT_EQ(otra.integridad, Integridad::Intacta) << otra.campo;
  }

  void dibuja_lo_firmado(const Bytes& pdf, const std::string& clave = "") {
    const auto firmado = dibujar(revision_firmada(pdf, clave), clave);
    ASSERT_FALSE(firmado.mutool.empty() || firmado.poppler.empty());
    EXPECT_EQ(dibujar(pdf, clave), firmado);
  }

  FirmantePrueba firmante_{"firmante256"};
};

TEST_F(Escritores, LoQueEscribenOtrosFirmantes) {
  const Bytes f = firmar(documento(), firmante_);
  // Signers that draw their own fields write a /DA and the fonts of their
  // /DR where the form had neither.
  primera_valida("/DA and /DR written into a form that had neither",
                 a_mano(f, 100,
                        {{4, con_entradas(con_ref(pruebas::firma::cuerpo_de(f, 4), 100),
                                          "/DA(/Helv 0 Tf 0 g)/DR<</Font<</Helv<</Type/Font/Subtype/Type1"
                                          "/BaseFont/Helvetica/Encoding/WinAnsiEncoding>>/ZaDb<</Type/Font"
                                          "/Subtype/Type1/BaseFont/ZapfDingbats>>>>>>")}},
                        false),
                 {1, 0, 0});
  // Our own second signature, where the form's /Fields is an object of
  // its own.
  const Bytes indirectos = firmar(documento("<</Fields 8 0 R>>", "", {"[]"}), firmante_);
  primera_valida("a second signature listed in an indirect /Fields", firmar(indirectos, firmante_),
                 {1, 0, 0});
  primera_valida("a security store and a /Version beside it", anexar(f, almacen(f, 100, "/Version/1.7")),
                 {0, 1, 0});
  primera_valida("a security store and a higher /Version beside it",
                 anexar(f, almacen(f, 100, "/Version/2.0")), {0, 1, 0});
  {
    auto renumerado = almacen(f, 100);
    renumerado.front().num = 102;
    primera_valida("the catalog written under a new number with a security store",
                   anexar(f, renumerado, {.raiz = 102}), {0, 1, 0});
  }
}

// An XMP packet as office exports write it (properties as elements), and
// as pyHanko writes it again when it signs: the same properties as
// attributes under other prefixes, its own toolkit and producer, new dates
// and instance.
const std::string kXmp = R"(<?xpacket begin="ï»¿" id="W5M0MpCehiHzreSzNTczkc9d"?>
<x:xmpmeta xmlns:x="adobe:ns:meta/" x:xmptk="XMP Core 5.4.0">
 <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
  <rdf:Description rdf:about="" xmlns:xmp="http://ns.adobe.com/xap/1.0/" xmlns:pdf="http://ns.adobe.com/pdf/1.3/">
   <xmp:CreateDate>2026-01-01T10:00:00Z</xmp:CreateDate>
   <xmp:ModifyDate>2026-01-01T10:00:00Z</xmp:ModifyDate>
   <xmp:MetadataDate>2026-01-01T10:00:00Z</xmp:MetadataDate>
   <pdf:Producer>LibreOffice 7.4</pdf:Producer>
  </rdf:Description>
  <rdf:Description rdf:about="" xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:xmpMM="http://ns.adobe.com/xap/1.0/mm/">
   <dc:title><rdf:Alt><rdf:li xml:lang="x-default">Factura</rdf:li></rdf:Alt></dc:title>
   <xmpMM:InstanceID>uuid:primera</xmpMM:InstanceID>
  </rdf:Description>
 </rdf:RDF>
</x:xmpmeta>
<?xpacket end="w"?>)";

std::string xmp_de_pyhanko(const std::string& titulo) {
  return R"(<?xpacket begin="ï»¿" id="W5M0MpCehiHzreSzNTczkc9d"?>
<ns0:xmpmeta xmlns:ns0="adobe:ns:meta/" xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#" )"
         R"(xmlns:ns2="http://ns.adobe.com/xap/1.0/" xmlns:ns3="http://ns.adobe.com/pdf/1.3/" )"
         R"(xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:ns5="http://ns.adobe.com/xap/1.0/mm/" )"
         R"(ns0:xmptk="pyHanko 0.21.0"><rdf:RDF><rdf:Description rdf:about="" )"
         R"(ns2:CreateDate="2026-01-01T10:00:00Z" ns2:ModifyDate="2027-03-01T09:00:00+01:00" )"
         R"(ns3:Producer="pyHanko 0.21.0" ns5:InstanceID="uuid:segunda"><dc:title><rdf:Alt>)"
         R"(<rdf:li xml:lang="x-default">)" +
         titulo + R"(</rdf:li></rdf:Alt></dc:title></rdf:Description></rdf:RDF></ns0:xmpmeta>
<?xpacket end="r"?>)";
}

TEST_F(Escritores, LosMetadatosYLosSellosDeOtrosFirmantes) {
  const std::string xmp = flujo(kXmp, "/Type/Metadata/Subtype/XML");
  const Bytes f = firmar(documento("<</Fields[]>>", "/Metadata 8 0 R", {xmp}), firmante_);
  const auto nuevo_xmp = [&](const std::string& titulo) {
    return std::vector<Objeto>{{8, flujo(xmp_de_pyhanko(titulo), "/Type/Metadata/Subtype/XML")}};
  };
  primera_valida("pyHanko's XMP packet beside a time stamp", a_mano(f, 100, nuevo_xmp("Factura"), true),
                 {1, 0, 0});
  // What is not bookkeeping counts, however it is written: a title that
  // holds text looking like an attribute is a new title.
  const auto estados = verificar(a_mano(f, 100, nuevo_xmp("Factura xmp:ModifyDate=\"2027\""), true));
  EXPECT_EQ(pruebas::firma::despues(estados.front()), (Despues{1, 0, 1}));

  // pyHanko's B-LTA: a time-stamped signature, then a revision with the
  // security store (a /VRI for the signature), the extension and the
  // document information re-listed, one with a document time stamp and
  // the information again, and a last store for the time stamp.
  const Bytes t = firmar(documento(), firmante_, 1);
  const Bytes der = pruebas::firma::Par::el().der("intermedia");
  const std::string item = flujo(std::string(der.begin(), der.end()));
  const auto informacion = [](int n) {
    return fmt::format("<</ModDate(D:2027010{}000000Z)/Producer(pyHanko 0.21.0)>>", n);
  };
  const std::string vri =
      "/VRI<</" + std::string(40, 'A') + "<</Cert[101 0 R]/OCSP[102 0 R]/TU(D:20270101000000Z)>>>>";
  Bytes lta =
      anexar(t,
             {{1, con_entradas(pruebas::firma::cuerpo_de(t, 1),
                               "/DSS 100 0 R/Extensions<</ESIC<</BaseVersion/1.7/ExtensionLevel 5>>>>")},
              {100, "<</Certs[101 0 R]/OCSPs[102 0 R]" + vri + ">>"},
              {101, item},
              {102, item},
              {103, informacion(1)}},
             {.trailer = "/Info 103 0 R"});
  lta = a_mano(lta, 110, {{103, informacion(2)}}, true);
  lta = anexar(
      lta,
      {{100, "<</Certs[101 0 R 120 0 R]/OCSPs[102 0 R]" + vri + ">>"}, {120, item}, {103, informacion(3)}});
  primera_valida("pyHanko's B-LTA", lta, {1, 2, 0});
}

// The signer's certificate and its CMS as other signers make them: an
// extended key usage of Microsoft's Document Signing only, two signature
// time stamps.
TEST_F(Escritores, CertificadosYSellosDeOtrosFirmantes) {
  FirmantePrueba microsoft("documentos-ms");
  const EstadoFirma ms = verificar(firmar(documento(), microsoft)).front();
  EXPECT_EQ(ms.integridad, Integridad::Intacta);
  EXPECT_EQ(ms.uso_indebido, std::nullopt);
  ASSERT_TRUE(ms.firmante);
  EXPECT_TRUE(ms.firmante->uso_firma);

  const EstadoFirma dos = verificar(firmar(documento(), firmante_, 2)).front();
  EXPECT_EQ(dos.integridad, Integridad::Intacta);
  EXPECT_EQ(dos.sello_valido, true);
  EXPECT_EQ(dos.sello_confiable, true);
  EXPECT_TRUE(dos.hora_sello);
  EXPECT_EQ(dos.nivel, std::optional<std::string>("B-T"));
}

// In an encrypted file a signature dictionary need not say /Type /Sig, and
// MuPDF then decrypts its /Contents, which signers leave as they wrote it:
// the signature is the string the signed ranges leave out. A second
// signature written so, listed on the page only, after ours.
TEST_F(Escritores, UnaFirmaCifradaSinTipo) {
  const std::string clave = "usuario";
  const Bytes f = firmar(pruebas::leer(pruebas::fixture("aes256.pdf")), firmante_, 0, clave);
  pruebas::escribir(carpeta_ / "c.pdf", f);
  const auto qpdf = [&](const std::string& que) {
    return pruebas::ejecutar(
               fmt::format("qpdf --password={} {} {}", clave, que, citar((carpeta_ / "c.pdf").string())))
        .texto;
  };
  std::smatch m;
  const std::string paginas = qpdf("--show-pages");
  ASSERT_TRUE(std::regex_search(paginas, m, std::regex("page 1: (\\d+) 0 R"))) << paginas;
  const auto pagina = static_cast<std::uint32_t>(std::stoul(m[1]));
  std::string cuerpo = qpdf(fmt::format("--show-object={}", pagina));
  const std::size_t anotaciones = cuerpo.find("/Annots [");
  ASSERT_NE(anotaciones, std::string::npos) << cuerpo;
  cuerpo.insert(cuerpo.find(']', anotaciones), " 200 0 R ");
  const std::string t(f.begin(), f.end());
  const std::size_t id = t.rfind("/ID");
  std::uint32_t cifrado = 0;
  std::sscanf(t.c_str() + t.rfind("/Encrypt"), "/Encrypt %u", &cifrado);
  ASSERT_NE(cifrado, 0u);
  const Bytes g = pruebas::firma::firmar_marcas(
      anexar(
          f,
          {{pagina, cuerpo},
           {200, fmt::format("<</FT/Sig/Type/Annot/Subtype/Widget/Rect[0 0 0 0]/F 132/P {} 0 R/V 201 0 R>>",
                             pagina)},
           {201, "<</Filter/Adobe.PPKLite/SubFilter/ETSI.CAdES.detached" + pruebas::firma::marcas_de_firma() +
                     ">>"}},
          {.trailer = fmt::format("/Encrypt {} 0 R", cifrado) + t.substr(id, t.find(']', id) + 1 - id)}),
      firmante_);
  dibuja_lo_firmado(g, clave);
  const auto estados = verificar(g, clave);
  ASSERT_EQ(estados.size(), 2u);
  EXPECT_EQ(estados[0].integridad, Integridad::Intacta);
  EXPECT_EQ(pruebas::firma::despues(estados[0]), (Despues{1, 0, 0}));
  EXPECT_EQ(estados[1].integridad, Integridad::Intacta);
  EXPECT_TRUE(estados[1].firmante);
}

}  // namespace
