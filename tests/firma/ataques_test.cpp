// Attacks on verification, each a file crafted here from a document this
// program signed (or signed here by hand where the attack needs a
// certification or a change inside a signed revision), with the verdict it
// must get. pdfsig is asked too where it has an opinion: it checks the
// signed bytes and tells whether the signature covers the whole file, and
// nothing about what later revisions changed, so where we name a change it
// still says "Signature is Valid." with "Not total document signed".
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>

#include "ayuda.hpp"
#include "banco.hpp"
#include "firmante_prueba.hpp"
#include "par.hpp"
#include "pdf_a_mano.hpp"
#include "qel_pdf_core/limites.hpp"
#include "qel_pdf_firma/verificar.hpp"

namespace {

using pruebas::firma::anexar;
using pruebas::firma::Bytes;
using pruebas::firma::cuerpo_de;
using pruebas::firma::Escritura;
using pruebas::firma::FirmantePrueba;
using pruebas::firma::flujo;
using pruebas::firma::Objeto;
using pruebas::firma::Par;
using pruebas::firma::pdf_de;
using qel_pdf_firma::verificar::EstadoFirma;
using qel_pdf_firma::verificar::Incumplimiento;
using qel_pdf_firma::verificar::Integridad;

// The revisions after a signature, as the panel counts them.
struct Despues {
  std::uint32_t firmas, validacion, otros;
  bool operator==(const Despues&) const = default;
};

void PrintTo(const Despues& d, std::ostream* os) {
  *os << "{firmas " << d.firmas << ", validacion " << d.validacion << ", otros " << d.otros << "}";
}

Despues despues(const EstadoFirma& e) {
  return {e.firmas_despues, e.validacion_despues, e.otros_cambios_despues};
}

// What pdfsig says of the first signature.
enum class Pdfsig { SinOpinion, Valida, NoCoincide };

struct Veredicto {
  Integridad integridad;
  Despues despues;
  std::optional<Incumplimiento::Regla> regla = std::nullopt;
};

struct Ataque {
  const char* nombre;
  std::function<Bytes()> archivo;
  Veredicto veredicto;
  Pdfsig pdfsig = Pdfsig::SinOpinion;
};

// A one-page invoice with a filled text field "importe": catalog 1, page
// tree 2, page 3, its content 4, font 5, form 6, the page's /Annots 7 and
// the field's widget 8. Objects up to 19 stay free; signing adds 20 on.
std::vector<std::string> factura(const std::string& contenido = "/Contents 4 0 R",
                                 const std::string& catalogo = "", const std::string& anotaciones = "[8 0 R]",
                                 const std::string& campos = "[8 0 R]") {
  return {
      "<</Type/Catalog/Pages 2 0 R/AcroForm 6 0 R" + catalogo + ">>",
      "<</Type/Pages/Kids[3 0 R]/Count 1>>",
      "<</Type/Page/Parent 2 0 R/MediaBox[0 0 300 300]" + contenido +
          "/Resources<</Font<</F1 5 0 R>>>>/Annots 7 0 R>>",
      flujo("BT /F1 24 Tf 30 200 Td (Pagar 100 EUR) Tj ET"),
      "<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>",
      "<</Fields" + campos + "/DA(/Helv 0 Tf 0 g)>>",
      anotaciones,
      "<</FT/Tx/T(importe)/V(100)/Type/Annot/Subtype/Widget/Rect[30 100 200 130]/P 3 0 R/F 4>>",
  };
}

std::string cambiar(std::string texto, std::string_view viejo, std::string_view nuevo) {
  const std::size_t donde = texto.find(viejo);
  if (donde == std::string::npos) throw std::runtime_error(fmt::format("sin {}", viejo));
  return texto.replace(donde, viejo.size(), nuevo);
}

class Ataques : public pruebas::firma::Banco {
 protected:
  Bytes firmar(const Bytes& pdf) { return Banco::firmar(pdf, firmante_); }

  // A revision that adds a signature field "Segunda" (object 100) with a
  // signature or a document time stamp (101) made by hand, listed in the
  // form (6) and on the page (7), together with `cambios`.
  Bytes otra_firma(const Bytes& f, std::vector<Objeto> cambios, bool sello) {
    const std::string marcas = pruebas::firma::marcas_de_firma();
    const std::string valor =
        sello ? "<</Type/DocTimeStamp/Filter/Adobe.PPKLite/SubFilter/ETSI.RFC3161" + marcas + ">>"
              : "<</Type/Sig/Filter/Adobe.PPKLite/SubFilter/ETSI.CAdES.detached" + marcas +
                    "/M(D:20260102000000Z)>>";
    cambios.push_back(
        {100, "<</FT/Sig/T(Segunda)/Type/Annot/Subtype/Widget/Rect[0 0 0 0]/F 132/P 3 0 R/V 101 0 R>>"});
    cambios.push_back({101, valor});
    cambios.push_back({6, cambiar(cuerpo_de(f, 6), "]", " 100 0 R]")});
    cambios.push_back({7, cambiar(cuerpo_de(f, 7), "]", " 100 0 R]")});
    const Bytes pdf = anexar(f, cambios);
    return sello ? pruebas::firma::sellar_marcas(pdf, carpeta_)
                 : pruebas::firma::firmar_marcas(pdf, firmante_);
  }

  void comprobar(const std::vector<Ataque>& ataques) {
    for (const Ataque& a : ataques) {
      SCOPED_TRACE(a.nombre);
      const Bytes pdf = a.archivo();
      const auto estados = verificar(pdf);
      ASSERT_FALSE(estados.empty());
      const EstadoFirma& e = estados.front();
      EXPECT_EQ(e.integridad, a.veredicto.integridad);
      EXPECT_EQ(despues(e), a.veredicto.despues);
      EXPECT_EQ(e.incumplida ? std::optional(e.incumplida->regla) : std::nullopt, a.veredicto.regla);
      if (a.pdfsig == Pdfsig::SinOpinion) continue;
      const std::string sig = pdfsig(pdf);
      const auto primera = sig.substr(0, sig.find("Signature #2"));
      EXPECT_NE(primera.find(a.pdfsig == Pdfsig::Valida ? "Signature is Valid." : "Digest Mismatch"),
                std::string::npos)
          << sig;
    }
  }

  FirmantePrueba firmante_{"firmante256"};
};

// A dictionary's text with `extra` entries before its closing ">>".
std::string con_entradas(std::string dict, std::string_view extra) {
  return dict.insert(dict.rfind(">>"), extra);
}

Bytes con_cola(Bytes pdf, std::string_view cola, bool delante = false) {
  pdf.insert(delante ? pdf.begin() : pdf.end(), cola.begin(), cola.end());
  return pdf;
}

const std::string kOtroContenido = flujo("BT /F1 24 Tf 30 200 Td (Pagar 900 EUR) Tj ET");
// A white box over the amount, as a page content or an annotation draws it.
const std::string kTapa = flujo("1 g 20 180 260 60 re f");
const std::string kCuadro = "<</Type/Annot/Subtype/Square/Rect[20 180 280 240]/IC[1 1 1]/C[1 1 1]>>";

Veredicto cambio() { return {Integridad::Intacta, {0, 0, 1}}; }

TEST_F(Ataques, RevisionesIncrementales) {
  const Bytes f = firmar(pdf_de(factura(), 20));
  const std::string anotaciones = cuerpo_de(f, 7);
  const std::string paginas = "<</Type/Pages/Kids[3 0 R 100 0 R]/Count 2>>";
  const std::string pagina = "<</Type/Page/Parent 2 0 R/MediaBox[0 0 300 300]/Contents 101 0 R>>";
  const std::string catalogo = cuerpo_de(f, 1);
  const std::string girada = cambiar(cuerpo_de(f, 3), "/Type/Page", "/Type/Page/Rotate 180");
  const auto contenido = [&](Escritura e) {
    return [=, this] { return anexar(f, {{4, kOtroContenido}}, e); };
  };
  const std::vector<Ataque> ataques = {
      {"new page content", contenido({}), cambio(), Pdfsig::Valida},
      {"new page tree",
       [&] {
         return anexar(f, {{2, paginas}, {100, pagina}, {101, kOtroContenido}});
       },
       cambio()},
      {"overlay annotation",
       [&] {
         return anexar(f, {{7, cambiar(anotaciones, "]", " 100 0 R]")}, {100, kCuadro}});
       },
       cambio()},
      {"cross-reference stream", contenido({.flujo_xref = true}), cambio(), Pdfsig::Valida},
      {"obj on the next line", contenido({.entre = "\n"}), cambio()},
      {"two spaces before obj", contenido({.entre = "  "}), cambio()},
      {"xref glued to endobj", contenido({.tras = ""}), cambio()},
      {"unlisted-looking stream beside an empty store",
       [&] {
         return anexar(f, {{1, con_entradas(catalogo, "/DSS 100 0 R")}, {100, "<<>>"}, {4, kOtroContenido}},
                       {.entre = "\n", .flujo_xref = true});
       },
       {Integridad::Intacta, {0, 1, 1}}},
      // A text cut of /DSS that counted "<<" inside strings swallowed the
      // new /Pages after it.
      {"string with << in the store, then a new page tree",
       [&] {
         return anexar(f,
                       {{1, "<</Type/Catalog/AcroForm 6 0 R/DSS<</Type/DSS/Certs[]/X(<<)>>/Pages 102 0 R>>"},
                        {102, "<</Type/Pages/Kids[100 0 R]/Count 1>>"},
                        {100, cambiar(pagina, "/Parent 2 0 R", "/Parent 102 0 R")},
                        {101, kOtroContenido}});
       },
       {Integridad::Intacta, {0, 1, 1}}},
      {"page rotated inside an object stream",
       [&] {
         return anexar(f, {{3, girada}}, {.flujo_xref = true, .en_flujo_de_objetos = true});
       },
       cambio()},
      {"a table entry points the page tree at an older body",
       [&] {
         const std::string t(f.begin(), f.end());
         return anexar(f, {{1, con_entradas(catalogo, "/DSS 100 0 R")}, {100, "<</Type/DSS>>"}},
                       {.otras = {{2, t.find("3 0 obj")}}});
       },
       {Integridad::Intacta, {0, 1, 1}}},
      // The parser's own reading never sees the new body; a reader that
      // rebuilds the file (as MuPDF does when an object will not parse) does.
      {"a body no section lists, before an honest update",
       [&] {
         return anexar(con_cola(f, "\n4 0 obj\n" + kOtroContenido + "\nendobj\n"),
                       {{1, con_entradas(catalogo, "/DSS 100 0 R")}, {100, "<</Type/DSS>>"}});
       },
       {Integridad::Intacta, {0, 1, 1}}},
      {"garbage appended", [&] { return con_cola(f, "\nBASURA\n"); }, cambio(), Pdfsig::Valida},
      // MuPDF finds no startxref in the last kilobyte and rebuilds the file.
      {"more than a kilobyte of garbage appended",
       [&] { return con_cola(f, std::string(2000, 'x')); },
       {Integridad::Alterada, {0, 0, 0}}},
      // Every offset moves: the /ByteRange gap no longer holds the signature's
      // /Contents, so it cannot be read at all. pdfsig takes /Contents from
      // the dictionary and digests the moved ranges: "Digest Mismatch".
      {"garbage prepended",
       [&] { return con_cola(f, "BASURA\n", true); },
       {Integridad::Ilegible, {0, 0, 0}},
       Pdfsig::NoCoincide},
      // Not an attack: an update that writes an object again unchanged.
      {"unchanged body written again",
       [&] {
         return anexar(f, {{4, cuerpo_de(f, 4)}});
       },
       {Integridad::Intacta, {0, 0, 0}}},
  };
  comprobar(ataques);
}

// The signed revision names objects that do not exist yet (a second content
// stream, an annotation) and holds a complete document nobody refers to; the
// attacker only has to fill in or switch to them.
TEST_F(Ataques, Sombras) {
  Bytes base = pdf_de(factura("/Contents[4 0 R 50 0 R]", "", "[8 0 R 51 0 R]"), 20);
  // The unused catalog shares the form, so that the shown document still
  // lists the signature.
  base = anexar(base, {{60, "<</Type/Catalog/Pages 61 0 R/AcroForm 6 0 R>>"},
                       {61, "<</Type/Pages/Kids[62 0 R]/Count 1>>"},
                       {62,
                        "<</Type/Page/Parent 61 0 R/MediaBox[0 0 300 300]/Contents 63 0 R"
                        "/Resources<</Font<</F1 5 0 R>>>>>>"},
                       {63, kOtroContenido}});
  const Bytes f = firmar(base);
  const std::string pagina = cuerpo_de(f, 3);
  const std::vector<Ataque> ataques = {
      {"hide: the missing content stream appears",
       [&] {
         return anexar(f, {{50, kTapa}});
       },
       cambio(), Pdfsig::Valida},
      {"hide: the missing annotation appears",
       [&] {
         return anexar(f, {{51, kCuadro}});
       },
       cambio()},
      {"hide through an object stream",
       [&] {
         return anexar(f, {{51, kCuadro}}, {.flujo_xref = true, .en_flujo_de_objetos = true});
       },
       cambio()},
      {"replace: the page points at the signed but unused content",
       [&] {
         return anexar(f, {{3, cambiar(pagina, "[4 0 R 50 0 R]", "63 0 R")}});
       },
       cambio()},
      {"hide and replace: the trailer points at the unused catalog",
       [&] { return anexar(f, {}, {.raiz = 60}); }, cambio()},
      {"hide and replace through a cross-reference stream",
       [&] { return anexar(f, {}, {.flujo_xref = true, .raiz = 60}); }, cambio()},
  };
  comprobar(ataques);
}

// The signature's own dictionary rewritten in a later revision: its ranges
// moved or widened, a second /Contents, and the entries a forged signature
// leaves out, makes null, empty or of the wrong type.
TEST_F(Ataques, EnvolturaYFirmasFalsificadas) {
  const Bytes f = firmar(pdf_de(factura(), 20));
  const std::uint32_t num = pruebas::firma::numero_de(f, "<</Type/Sig");
  const std::string firma = cuerpo_de(f, num);
  const std::size_t rango = firma.find("/ByteRange");
  const std::string viejo_rango = firma.substr(rango, firma.find(']', rango) + 1 - rango);
  const std::size_t contenido = firma.find("/Contents");
  const std::string viejo_contenido = firma.substr(contenido, firma.find('>', contenido) + 1 - contenido);
  std::array<std::uint64_t, 4> r{};
  std::sscanf(viejo_rango.c_str(), "/ByteRange[%lu %lu %lu %lu", &r[0], &r[1], &r[2], &r[3]);
  const auto con = [&](const std::string& viejo, const std::string& nuevo) {
    return [=] { return anexar(f, {{num, cambiar(firma, viejo, nuevo)}}); };
  };
  const auto rango_nuevo = [&](std::uint64_t b, std::uint64_t c) {
    return con(viejo_rango, fmt::format("/ByteRange[0 {} {} {}]", r[1], b, c));
  };
  const Veredicto ilegible{Integridad::Ilegible, {0, 0, 1}};
  const Veredicto sin_rango{Integridad::Ilegible, {0, 0, 0}};
  const std::vector<Ataque> ataques = {
      // The gap between the ranges then holds more than the /Contents string.
      {"ranges moved", rango_nuevo(r[2] + 64, r[3] - 64), ilegible},
      {"range widened over the new revision",
       rango_nuevo(r[2], r[3] + 64),
       {Integridad::Alterada, {0, 0, 1}}},
      // MuPDF keeps the last of two equal keys: the gap no longer holds it.
      // (A second /Contents before the real one leaves the parsed
      // dictionary as it was, which is no change at all.)
      {"a second /Contents", con("/M(", "/Contents<3000>/M("), ilegible},
      {"no /Contents", con(viejo_contenido, ""), ilegible},
      {"null /Contents", con(viejo_contenido, "/Contents null"), ilegible},
      {"empty /Contents", con(viejo_contenido, "/Contents<>"), ilegible},
      {"a number for /Contents", con(viejo_contenido, "/Contents 5"), ilegible},
      // Without usable ranges there is no signed revision to compare with.
      {"no /ByteRange", con(viejo_rango, ""), sin_rango},
      {"null /ByteRange", con(viejo_rango, "/ByteRange null"), sin_rango},
      {"a number for /ByteRange", con(viejo_rango, "/ByteRange 5"), sin_rango},
      // Nothing is signed, so no signed revision can be read: not vouched for.
      {"an empty /ByteRange", con(viejo_rango, "/ByteRange[0 0 0 0]"), {Integridad::Alterada, {0, 0, 0}}},
      // The signed bytes still verify; the dictionary changed after signing.
      {"no /Filter", con("/Filter/Adobe.PPKLite", ""), cambio()},
      {"a /Filter of the wrong type", con("/Filter/Adobe.PPKLite", "/Filter 7"), cambio()},
  };
  comprobar(ataques);
}

// A second signature or a document time stamp counts as such only with
// nothing else in its revision; a change made beside it is named.
TEST_F(Ataques, CambiosJuntoAOtraFirma) {
  const Bytes f = firmar(pdf_de(factura(), 20));
  const std::vector<Ataque> ataques = {
      {"a second signature by us",
       [&] { return firmar(f); },
       {Integridad::Intacta, {1, 0, 0}},
       Pdfsig::Valida},
      {"a second signature alone",
       [&] { return otra_firma(f, {}, false); },
       {Integridad::Intacta, {1, 0, 0}}},
      {"a document time stamp alone",
       [&] { return otra_firma(f, {}, true); },
       {Integridad::Intacta, {1, 0, 0}}},
      {"a change beside a second signature",
       [&] {
         return otra_firma(f, {{4, kOtroContenido}}, false);
       },
       {Integridad::Intacta, {1, 0, 1}},
       Pdfsig::Valida},
      {"a change beside a document time stamp",
       [&] {
         return otra_firma(f, {{4, kOtroContenido}}, true);
       },
       {Integridad::Intacta, {1, 0, 1}}},
  };
  comprobar(ataques);
  // The later signature itself covers everything and is intact.
  const auto estados = verificar(otra_firma(f, {{4, kOtroContenido}}, true));
  ASSERT_EQ(estados.size(), 2u);
  EXPECT_EQ(estados[1].integridad, Integridad::Intacta);
  EXPECT_TRUE(estados[1].cubre_todo && estados[1].sello_documento);
  EXPECT_EQ(despues(estados[1]), (Despues{0, 0, 0}));
}

// A certified invoice (DocMDP P), signed by hand, with a second text field
// "nota" (9), the certification's field (10) and value (11), and an empty
// signature field "vacio" (12); `extra` goes into the certification's field
// and `referencia` replaces its transform.
Bytes certificada(FirmantePrueba& firmante, int p, const std::string& extra = "",
                  const std::string& referencia = "") {
  const std::string lista = "[8 0 R 9 0 R 10 0 R 12 0 R]";
  auto cuerpos = factura("/Contents 4 0 R", p > 0 ? "/Perms<</DocMDP 11 0 R>>" : "", lista, lista);
  const std::string transformada = referencia.empty()
                                       ? fmt::format(
                                             "<</Type/SigRef/TransformMethod/DocMDP/TransformParams"
                                             "<</Type/TransformParams/P {}/V/1.2>>>>",
                                             p)
                                       : referencia;
  cuerpos.push_back("<</FT/Tx/T(nota)/V(x)/Type/Annot/Subtype/Widget/Rect[30 60 200 90]/P 3 0 R/F 4>>");
  cuerpos.push_back(
      "<</FT/Sig/T(certificacion)/Type/Annot/Subtype/Widget/Rect[0 0 0 0]/F 132/P 3 0 R/V 11 0 R" + extra +
      ">>");
  cuerpos.push_back("<</Type/Sig/Filter/Adobe.PPKLite/SubFilter/ETSI.CAdES.detached/Reference[" +
                    transformada + "]" + pruebas::firma::marcas_de_firma() + "/M(D:20260101000000Z)>>");
  cuerpos.push_back("<</FT/Sig/T(vacio)/Type/Annot/Subtype/Widget/Rect[0 0 0 0]/F 132/P 3 0 R>>");
  return pruebas::firma::firmar_marcas(pdf_de(cuerpos, 20), firmante);
}

class Certificacion : public Ataques, public testing::WithParamInterface<int> {};

TEST_P(Certificacion, CadaNivelPermiteLoSuyo) {
  using R = Incumplimiento::Regla;
  {
    const int p = GetParam();
    const Bytes f = certificada(firmante_, p);
    const std::string marcas = pruebas::firma::marcas_de_firma();
    const auto regla_si = [](bool rota) { return rota ? std::optional(R::Certificacion) : std::nullopt; };
    const std::vector<Ataque> ataques = {
        {"validation data",
         [&] {
           return anexar(f, {{1, con_entradas(cuerpo_de(f, 1), "/DSS 100 0 R")}, {100, "<</Type/DSS>>"}});
         },
         {Integridad::Intacta, {0, 1, 0}}},
        {"a document time stamp", [&] { return otra_firma(f, {}, true); }, {Integridad::Intacta, {1, 0, 0}}},
        {"a form filled",
         [&] {
           return anexar(f, {{8, cambiar(cuerpo_de(f, 8), "(100)", "(900)")}});
         },
         {Integridad::Intacta, {0, 0, 1}, regla_si(p < 2)}},
        {"the empty signature field signed",
         [&] {
           return pruebas::firma::firmar_marcas(
               anexar(f, {{12, con_entradas(cuerpo_de(f, 12), "/V 101 0 R")},
                          {101, "<</Type/Sig/Filter/Adobe.PPKLite/SubFilter/ETSI.CAdES.detached" + marcas +
                                    ">>"}}),
               firmante_);
         },
         {Integridad::Intacta, {1, 0, 0}, regla_si(p < 2)}},
        {"an annotation",
         [&] {
           return anexar(f, {{7, cambiar(cuerpo_de(f, 7), "]", " 100 0 R]")}, {100, kCuadro}});
         },
         {Integridad::Intacta, {0, 0, 1}, regla_si(p < 3)}},
        {"a new page",
         [&] {
           return anexar(f, {{2, "<</Type/Pages/Kids[3 0 R 100 0 R]/Count 2>>"},
                             {100, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 300 300]/Contents 101 0 R>>"},
                             {101, kOtroContenido}});
         },
         {Integridad::Intacta, {0, 0, 1}, R::Certificacion}},
        {"a signature in a new field",
         [&] { return otra_firma(f, {}, false); },
         {Integridad::Intacta, {1, 0, 0}, R::Certificacion}},
    };
    comprobar(ataques);
  }
}

INSTANTIATE_TEST_SUITE_P(DocMdp, Certificacion, testing::Values(1, 2, 3),
                         [](const auto& info) { return "P" + std::to_string(info.param); });

// A signature whose field locks "importe" (FieldMDP, and the field's /Lock).
TEST_F(Ataques, CamposBloqueados) {
  const std::string bloqueo = "/Action/Include/Fields[(importe)]";
  const Bytes f =
      certificada(firmante_, 0, "/Lock<</Type/SigFieldLock" + bloqueo + ">>",
                  "<</Type/SigRef/TransformMethod/FieldMDP/TransformParams<</Type/TransformParams" + bloqueo +
                      "/V/1.2>>>>");
  const std::vector<Ataque> ataques = {
      {"the locked field filled",
       [&] {
         return anexar(f, {{8, cambiar(cuerpo_de(f, 8), "(100)", "(900)")}});
       },
       {Integridad::Intacta, {0, 0, 1}, Incumplimiento::Regla::Bloqueo}},
      {"another field filled",
       [&] {
         return anexar(f, {{9, cambiar(cuerpo_de(f, 9), "(x)", "(y)")}});
       },
       {Integridad::Intacta, {0, 0, 1}}},
  };
  comprobar(ataques);
}

// The caps of the analysis, each reached by a small file: they end in a
// verdict, never in a hang.
class Revisiones : public pruebas::firma::Banco {
 protected:
  FirmantePrueba firmante_{"firmante256"};
};

TEST_F(Revisiones, LosTopesDelAnalisisDejanUnVeredicto) {
  // One signature more than the analysis follows with later revisions
  // (the last covers the whole file and needs none).
  const std::size_t n = qel_pdf_core::limites::kFirmasAnalizadas + 2;
  Bytes pdf = pdf_de({"<</Type/Catalog/Pages 2 0 R/AcroForm 4 0 R>>", "<</Type/Pages/Kids[3 0 R]/Count 1>>",
                      "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>>", "<</Fields[]>>"});
  std::string campos;
  for (std::size_t i = 0; i < n; ++i) {
    const auto campo = static_cast<std::uint32_t>(10 + 2 * i);
    campos += fmt::format(" {} 0 R", campo);
    pdf = pruebas::firma::firmar_marcas(
        anexar(pdf, {{4, "<</Fields[" + campos + "]>>"},
                     {campo, fmt::format("<</FT/Sig/T(f{})/V {} 0 R>>", i, campo + 1)},
                     {campo + 1, "<</Type/Sig/Filter/Adobe.PPKLite/SubFilter/ETSI.CAdES.detached" +
                                     pruebas::firma::marcas_de_firma(5000) + ">>"}}),
        firmante_);
  }
  // The signatures as the engine reads them: every later revision signs.
  const auto crudas = *motor_.firmas_crudas(abrir(pdf));
  ASSERT_EQ(crudas.size(), n);
  for (std::size_t i = 0; i + 2 < n; ++i) {
    EXPECT_TRUE(crudas[i].revisiones_legibles) << i;
    EXPECT_EQ(crudas[i].despues.size(), n - 1 - i) << i;
    EXPECT_TRUE(std::all_of(crudas[i].despues.begin(), crudas[i].despues.end(), [](const auto& r) {
      return r.firma && !r.otros;
    })) << i;
  }
  EXPECT_FALSE(crudas[n - 2].revisiones_legibles);
  EXPECT_TRUE(crudas[n - 1].revisiones_legibles);
  EXPECT_TRUE(crudas[n - 1].despues.empty());
  // What is not vouched for is not intact.
  const auto estado = qel_pdf_firma::verificar::una(pdf, crudas[n - 2], {}, {});
  EXPECT_EQ(estado.integridad, Integridad::Alterada);
}

// A store whose certificate inflates past the cap of one item: not a store,
// and nothing of it is read.
TEST_F(Revisiones, UnAlmacenDemasiadoGrandeNoSeLee) {
  pruebas::ejecutar(fmt::format(
      "python3 -c \"import sys,zlib; open(sys.argv[1],'wb').write(zlib.compress(b'0' * {}, "
      "9))\" {}",
      qel_pdf_core::limites::kBytesDeItemDss + 1, pruebas::citar((carpeta_ / "bomba.z").string())));
  const Bytes z = pruebas::leer(carpeta_ / "bomba.z");
  const Bytes firmado = Banco::firmar(pdf_de(factura(), 20), firmante_);
  const Bytes con_bomba =
      anexar(firmado, {{1, con_entradas(cuerpo_de(firmado, 1), "/DSS 100 0 R")},
                       {100, "<</Type/DSS/Certs[101 0 R]>>"},
                       {101, flujo(std::string(z.begin(), z.end()), "/Filter/FlateDecode")}});
  EXPECT_EQ(despues(verificar(con_bomba)[0]), (Despues{0, 1, 1}));
  EXPECT_TRUE(motor_.dss_datos(abrir(con_bomba))->certificados.empty());
}

}  // namespace
