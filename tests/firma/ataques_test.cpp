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
using pruebas::firma::Despues;
using pruebas::firma::despues;
using pruebas::firma::Escritura;
using pruebas::firma::FirmantePrueba;
using pruebas::firma::flujo;
using pruebas::firma::Objeto;
using pruebas::firma::Par;
using pruebas::firma::pdf_de;
using qel_pdf_firma::verificar::EstadoFirma;
using qel_pdf_firma::verificar::Incumplimiento;
using qel_pdf_firma::verificar::Integridad;

// A white box over the amount, as a widget's appearance draws it.
const std::string kTapaForma =
    pruebas::firma::flujo("1 g 20 180 260 60 re f", "/Type/XObject/Subtype/Form/BBox[0 0 300 300]");

// What pdfsig says of the first signature.
enum class Pdfsig { SinOpinion, Valida, NoCoincide };

struct Veredicto {
  Integridad integridad;
  Despues despues;
  std::optional<Incumplimiento::Regla> regla = std::nullopt;
  // The later revisions could not be analysed: a warning, not a verdict.
  bool sin_comprobar = false;
  // The document shows no page at all, so it does not open.
  bool no_abre = false;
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
  // form (6) and on the page (7), together with `cambios`; a `visible` one
  // draws a white box (102) over the whole page; `lugar` replaces the
  // widget's place and appearance entries.
  // `valor_extra` goes into the signature's value, `e` says how the
  // revision is written.
  Bytes otra_firma(const Bytes& f, std::vector<Objeto> cambios, bool sello, bool visible = false,
                   std::string lugar = "", const std::string& valor_extra = "", const Escritura& e = {}) {
    const std::string marcas = pruebas::firma::marcas_de_firma() + valor_extra;
    const std::string valor =
        sello ? "<</Type/DocTimeStamp/Filter/Adobe.PPKLite/SubFilter/ETSI.RFC3161" + marcas + ">>"
              : "<</Type/Sig/Filter/Adobe.PPKLite/SubFilter/ETSI.CAdES.detached" + marcas +
                    "/M(D:20260102000000Z)>>";
    if (lugar.empty()) lugar = visible ? "/Rect[0 0 300 300]/AP<</N 102 0 R>>" : "/Rect[0 0 0 0]";
    cambios.push_back(
        {100, "<</FT/Sig/T(Segunda)/Type/Annot/Subtype/Widget" + lugar + "/F 132/P 3 0 R/V 101 0 R>>"});
    cambios.push_back({101, valor});
    if (visible) cambios.push_back({102, kTapaForma});
    // The form and the page list it, over whatever `cambios` made of them.
    for (const std::uint32_t lista : {6u, 7u}) {
      const auto it =
          std::find_if(cambios.begin(), cambios.end(), [&](const Objeto& o) { return o.num == lista; });
      if (it != cambios.end()) {
        it->cuerpo = cambiar(it->cuerpo, "]", " 100 0 R]");
      } else {
        cambios.push_back({lista, cambiar(cuerpo_de(f, lista), "]", " 100 0 R]")});
      }
    }
    const Bytes pdf = anexar(f, cambios, e);
    return sello ? pruebas::firma::sellar_marcas(pdf, carpeta_)
                 : pruebas::firma::firmar_marcas(pdf, firmante_);
  }

  void comprobar(const std::vector<Ataque>& ataques) {
    for (const Ataque& a : ataques) {
      SCOPED_TRACE(a.nombre);
      const Bytes pdf = a.archivo();
      if (a.veredicto.no_abre) {
        EXPECT_THROW(verificar(pdf), std::runtime_error);
        continue;
      }
      const auto estados = verificar(pdf);
      ASSERT_FALSE(estados.empty());
      const EstadoFirma& e = estados.front();
      EXPECT_EQ(e.integridad, a.veredicto.integridad);
      EXPECT_EQ(despues(e), a.veredicto.despues);
      EXPECT_EQ(e.incumplida ? std::optional(e.incumplida->regla) : std::nullopt, a.veredicto.regla);
      EXPECT_EQ(e.cambios_sin_comprobar, a.veredicto.sin_comprobar);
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
      // Object 4 twice in the cross-reference stream's /Index: the new body
      // and the signed one.
      {"a cross-reference stream that lists the content twice",
       [&] {
         const std::string t(f.begin(), f.end());
         return anexar(f, {{4, kOtroContenido}}, {.flujo_xref = true, .otras = {{4, t.find("4 0 obj")}}});
       },
       cambio()},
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
      // MuPDF finds no startxref in the last kilobyte and rebuilds the file:
      // what follows the signature cannot be analysed, which is a warning;
      // the signed bytes are intact.
      {"more than a kilobyte of garbage appended",
       [&] { return con_cola(f, std::string(2000, 'x')); },
       {Integridad::Intacta, {0, 0, 0}, std::nullopt, true}},
      // Every offset moves: the /ByteRange gap no longer holds the signature's
      // /Contents, so it cannot be read at all. pdfsig takes /Contents from
      // the dictionary and digests the moved ranges: "Digest Mismatch".
      {"garbage prepended",
       [&] { return con_cola(f, "BASURA\n", true); },
       {Integridad::Ilegible, {0, 0, 1}},
       Pdfsig::NoCoincide},
      // An update that writes an object again unchanged, or adds one
      // nobody refers to, changes nothing anyone shows.
      {"unchanged body written again",
       [&] {
         return anexar(f, {{4, cuerpo_de(f, 4)}});
       },
       {Integridad::Intacta, {0, 0, 0}}},
      {"a new object nobody refers to",
       [&] {
         return anexar(f, {{100, kOtroContenido}});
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
      {"an empty /ByteRange",
       con(viejo_rango, "/ByteRange[0 0 0 0]"),
       {Integridad::Ilegible, {0, 0, 0}, std::nullopt, true}},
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
      // A time stamp needs no key: what it draws over the page is a change.
      {"a visible document time stamp over the page",
       [&] { return otra_firma(f, {}, true, true); },
       {Integridad::Intacta, {1, 0, 1}}},
      {"a visible signature",
       [&] { return otra_firma(f, {}, false, true); },
       {Integridad::Intacta, {1, 0, 0}}},
      // The form's defaults draw every field, the signed ones included.
      {"the form's /DA turned white beside a signature",
       [&] {
         return otra_firma(f, {{6, cambiar(cuerpo_de(f, 6), "0 g", "1 g")}}, false);
       },
       {Integridad::Intacta, {1, 0, 1}}},
      {"/NeedAppearances turned on beside a signature",
       [&] {
         return otra_firma(f, {{6, con_entradas(cuerpo_de(f, 6), "/NeedAppearances true")}}, false);
       },
       {Integridad::Intacta, {1, 0, 1}}},
      {"a font added to /DR beside a signature",
       [&] {
         return otra_firma(f, {{6, con_entradas(cuerpo_de(f, 6), "/DR<</Font<</Helv 5 0 R>>>>")}}, false);
       },
       {Integridad::Intacta, {1, 0, 0}}},
      // A change after a later signature or time stamp is a change for every
      // signature before it, not only for the latest.
      {"the page changed after a later document time stamp",
       [&] {
         return anexar(otra_firma(f, {}, true), {{4, kOtroContenido}});
       },
       {Integridad::Intacta, {1, 0, 1}}},
      {"the page changed after a later signature",
       [&] {
         return anexar(otra_firma(f, {}, false), {{4, kOtroContenido}});
       },
       {Integridad::Intacta, {1, 0, 1}}},
      {"the page changed after our second signature",
       [&] {
         return anexar(firmar(f), {{4, kOtroContenido}});
       },
       {Integridad::Intacta, {1, 0, 1}},
       Pdfsig::Valida},
  };
  comprobar(ataques);
  // The signature in the middle sees the change too.
  const auto tres = verificar(anexar(otra_firma(f, {}, true), {{4, kOtroContenido}}));
  ASSERT_EQ(tres.size(), 2u);
  EXPECT_EQ(despues(tres[1]), (Despues{0, 0, 1}));
  // Every signature before the change sees it: ours, our second one and a
  // time stamp after them.
  const auto cuatro = verificar(anexar(otra_firma(firmar(f), {}, true), {{4, kOtroContenido}}));
  ASSERT_EQ(cuatro.size(), 3u);
  EXPECT_EQ(despues(cuatro[0]), (Despues{2, 0, 1}));
  EXPECT_EQ(despues(cuatro[1]), (Despues{1, 0, 1}));
  EXPECT_EQ(despues(cuatro[2]), (Despues{0, 0, 1}));
  // A later signature that draws on the page is named.
  EXPECT_EQ(verificar(otra_firma(f, {}, false, true))[0].firmas_visibles_despues, 1u);
  EXPECT_EQ(verificar(otra_firma(f, {}, false))[0].firmas_visibles_despues, 0u);
  // The later signature itself covers everything and is intact.
  const auto estados = verificar(otra_firma(f, {{4, kOtroContenido}}, true));
  ASSERT_EQ(estados.size(), 2u);
  EXPECT_EQ(estados[1].integridad, Integridad::Intacta);
  EXPECT_TRUE(estados[1].cubre_todo && estados[1].sello_documento);
  EXPECT_EQ(despues(estados[1]), (Despues{0, 0, 0}));
}

// What a document time stamp's widget draws, after an approval signature:
// a page-sized /Rect whose appearance is empty draws nothing and is
// validation data; an appearance shown on hover or press, no appearance at
// all (poppler paints the /MK background and border, MuPDF a marker), or a
// second widget of the same field draw over the page.
TEST_F(Ataques, LoQueDibujaUnSello) {
  const Bytes f = firmar(pdf_de(factura(), 20));
  const std::string vacia = flujo("", "/Type/XObject/Subtype/Form/BBox[0 0 300 300]");
  const auto sello = [&](std::string lugar, std::vector<Objeto> mas = {}) {
    return [=, this] { return otra_firma(f, mas, true, false, lugar); };
  };
  const std::string pagina = "/Rect[0 0 300 300]";
  const std::string lista = cuerpo_de(f, 7);
  const std::vector<Ataque> ataques = {
      {"an empty appearance over the whole page",
       sello(pagina + "/AP<</N 103 0 R>>", {{103, vacia}}),
       {Integridad::Intacta, {1, 0, 0}}},
      {"4 KiB and more of blanks as the appearance",
       sello(pagina + "/AP<</N 103 0 R>>",
             {{103, flujo(std::string(5000, ' '), "/Type/XObject/Subtype/Form/BBox[0 0 300 300]")}}),
       {Integridad::Intacta, {1, 0, 1}}},
      {"an empty normal appearance and a rollover one that draws",
       sello(pagina + "/AP<</N 103 0 R/R 102 0 R>>", {{102, kTapaForma}, {103, vacia}}),
       {Integridad::Intacta, {1, 0, 1}}},
      {"no appearance and a white background in /MK",
       sello(pagina + "/MK<</BG[1 1 1]>>"),
       {Integridad::Intacta, {1, 0, 1}}},
      {"no appearance and a border colour in /MK",
       sello(pagina + "/MK 103 0 R", {{103, "<</BC[1]>>"}}),
       {Integridad::Intacta, {1, 0, 1}}},
      // MuPDF draws its own "SIGN" marker in the corner of the /Rect.
      {"no appearance and an empty /MK", sello(pagina + "/MK<<>>"), {Integridad::Intacta, {1, 0, 1}}},
      {"an invisible widget and a second one of the same field that draws",
       [&, this] {
         const std::string marcas = pruebas::firma::marcas_de_firma();
         return pruebas::firma::sellar_marcas(
             anexar(f, {{6, cambiar(cuerpo_de(f, 6), "]", " 100 0 R]")},
                        {7, cambiar(lista, "]", " 103 0 R 104 0 R]")},
                        {100, "<</FT/Sig/T(Segunda)/V 101 0 R/Kids[103 0 R 104 0 R]>>"},
                        {101,
                         "<</Type/DocTimeStamp/Filter/Adobe.PPKLite/SubFilter/ETSI.RFC3161" + marcas + ">>"},
                        {102, kTapaForma},
                        {103, "<</Type/Annot/Subtype/Widget/Parent 100 0 R/Rect[0 0 0 0]/F 132/P 3 0 R>>"},
                        {104,
                         "<</Type/Annot/Subtype/Widget/Parent 100 0 R/Rect[0 0 300 300]/AP<</N 102 0 R>>"
                         "/F 4/P 3 0 R>>"}}),
             carpeta_);
       },
       {Integridad::Intacta, {1, 0, 1}}},
  };
  comprobar(ataques);
}

// The form's default resources draw every field's value: a revision that
// signs may add to them, not change or take away what a signed field may
// draw with, whether the entry sits in the form or in an object of its own.
TEST_F(Ataques, LosRecursosDelFormulario) {
  auto cuerpos = factura();
  cuerpos[5] = "<</Fields[8 0 R]/DA(/Helv 0 Tf 0 g)/DR<</Font 9 0 R/ProcSet[/PDF/Text]>>>>";
  cuerpos.push_back("<</Helv 5 0 R/F2 5 0 R>>");
  const Bytes f = firmar(pdf_de(cuerpos, 20));
  const std::string forma = cuerpo_de(f, 6);
  const std::string fuentes = cuerpo_de(f, 9);
  const std::string courier = "<</Type/Font/Subtype/Type1/BaseFont/Courier>>";
  const auto junto_a_firma = [&](std::vector<Objeto> cambios) {
    return [=, this] { return otra_firma(f, cambios, false); };
  };
  const std::vector<Ataque> ataques = {
      {"a font added beside a signature",
       junto_a_firma({{9, con_entradas(fuentes, "/F3 5 0 R")}}),
       {Integridad::Intacta, {1, 0, 0}}},
      // A kind of resource the form lacked (here colour spaces) under a
      // name nothing drawn with /DR names changes no drawing.
      {"a kind of resource no stream names added to /DR beside a signature",
       junto_a_firma({{6, cambiar(forma, "/ProcSet", "/ColorSpace<</CS0/DeviceRGB>>/ProcSet")}}),
       {Integridad::Intacta, {1, 0, 0}}},
      {"a font of /DR replaced beside a signature",
       junto_a_firma({{9, cambiar(fuentes, "/Helv 5 0 R", "/Helv " + courier)}}),
       {Integridad::Intacta, {1, 0, 1}}},
      // A name nothing draws with (no /DA names /F2) is free.
      {"a font of /DR no /DA names removed beside a signature",
       junto_a_firma({{9, cambiar(fuentes, "/F2 5 0 R", "")}}),
       {Integridad::Intacta, {1, 0, 0}}},
      {"the font of /DR the /DA names removed beside a signature",
       junto_a_firma({{9, cambiar(fuentes, "/Helv 5 0 R", "")}}),
       {Integridad::Intacta, {1, 0, 1}}},
      // /ProcSet is read by no reader that draws.
      {"an entry of /DR changed beside a signature",
       junto_a_firma({{6, cambiar(forma, "/ProcSet[/PDF/Text]", "/ProcSet[/PDF]")}}),
       {Integridad::Intacta, {1, 0, 0}}},
      {"an entry of /DR removed beside a signature",
       junto_a_firma({{6, cambiar(forma, "/ProcSet[/PDF/Text]", "")}}),
       {Integridad::Intacta, {1, 0, 0}}},
      // What /DR names is compared as read, wherever it is stored.
      {"/DR pointed at the same fonts elsewhere beside a signature",
       junto_a_firma({{6, cambiar(forma, "/Font 9 0 R", "/Font 90 0 R")}, {90, fuentes}}),
       {Integridad::Intacta, {1, 0, 0}}},
      {"/DR pointed at other fonts beside a signature",
       junto_a_firma({{6, cambiar(forma, "/Font 9 0 R", "/Font 90 0 R")},
                      {90, "<</Helv 91 0 R/F2 5 0 R>>"},
                      {91, courier}}),
       {Integridad::Intacta, {1, 0, 1}}},
      // Without a signature or a fill, even an addition is a change.
      {"a font added alone",
       [&] {
         return anexar(f, {{9, con_entradas(fuentes, "/F3 5 0 R")}});
       },
       cambio()},
  };
  comprobar(ataques);
}

// A font the default appearance names but the resources lacked, added
// beside a signature: a field without an appearance of its own is drawn
// with it. A standard font, as other signers add it, draws what the
// reader's stand-in drew; a font of its own draws what it likes (here
// nothing at all for the digits of "100").
TEST_F(Ataques, UnaFuenteQueElAspectoPorDefectoNombra) {
  const Bytes f = firmar(pdf_de(factura(), 20));
  const std::string forma = cuerpo_de(f, 6);
  const std::string vacia =
      "<</Type/Font/Subtype/Type3/FontBBox[0 0 1000 1000]/FontMatrix[0.001 0 0 0.001 0 0]"
      "/CharProcs<</a 91 0 R>>/Encoding<</Type/Encoding/Differences[48/a/a/a/a/a/a/a/a/a/a]>>"
      "/FirstChar 48/LastChar 57/Widths[500 500 500 500 500 500 500 500 500 500]/Resources<<>>>>";
  const auto con_helv = [&](std::string fuente, std::vector<Objeto> mas = {}) {
    return [=, this] {
      auto cambios = mas;
      cambios.push_back({6, con_entradas(forma, "/DR<</Font<</Helv " + fuente + ">>>>")});
      return otra_firma(f, cambios, false);
    };
  };
  const std::vector<Ataque> ataques = {
      {"the standard Helvetica added",
       con_helv("<</Type/Font/Subtype/Type1/BaseFont/Helvetica/Encoding/WinAnsiEncoding>>"),
       {Integridad::Intacta, {1, 0, 0}}},
      {"a Type 3 font that draws no digits added",
       con_helv("90 0 R", {{90, vacia}, {91, flujo("500 0 d0")}}),
       {Integridad::Intacta, {1, 0, 1}}},
      {"the standard Helvetica added with 1 drawn as 9",
       con_helv("<</Type/Font/Subtype/Type1/BaseFont/Helvetica/Encoding<</Differences[49/nine]>>>>"),
       {Integridad::Intacta, {1, 0, 1}}},
      {"an embedded font added under a standard name",
       con_helv("<</Type/Font/Subtype/Type1/BaseFont/Helvetica/FontDescriptor 90 0 R>>",
                {{90, "<</Type/FontDescriptor/FontName/Helvetica/FontFile 91 0 R>>"}, {91, flujo("x")}}),
       {Integridad::Intacta, {1, 0, 1}}},
  };
  comprobar(ataques);
}

// The encryption dictionary decides how every string and stream reads, and
// what a reader lets the user do: changing its values is a change.
TEST_F(Ataques, ElDiccionarioDeCifrado) {
  const std::string clave = "usuario";
  const Bytes f = Banco::firmar(pruebas::leer(pruebas::fixture("aes256.pdf")), firmante_, false, clave);
  const std::string t(f.begin(), f.end());
  const std::size_t id = t.rfind("/ID");
  const std::string identificador = t.substr(id, t.find(']', id) + 1 - id);
  std::uint32_t cifrado = 0;
  std::sscanf(t.c_str() + t.rfind("/Encrypt"), "/Encrypt %u", &cifrado);
  ASSERT_NE(cifrado, 0u);
  const std::string dict = cuerpo_de(f, cifrado);
  const std::size_t p = dict.find("/P ");
  ASSERT_NE(p, std::string::npos) << dict;
  const std::string permisos = dict.substr(p, dict.find_first_of("/>", p + 1) - p);
  const Bytes g =
      anexar(f, {{100, cambiar(dict, permisos, "/P -1 ")}}, {.trailer = "/Encrypt 100 0 R" + identificador});
  const EstadoFirma e = verificar(g, clave)[0];
  EXPECT_EQ(e.integridad, Integridad::Intacta);
  EXPECT_EQ(despues(e), (Despues{0, 0, 1}));
  EXPECT_FALSE(e.cambios_sin_comprobar);
}

// What the page's text is, read by a renderer: MuPDF (`mutool draw -F
// txt`, which rebuilds a cross-reference it cannot follow) or poppler
// (`pdftotext`, which drops objects of another generation and reads the
// first of two equal keys).
std::string texto_de(const pruebas::Carpeta& carpeta, const Bytes& pdf, bool poppler) {
  const auto ruta = carpeta / "dibujo.pdf";
  pruebas::escribir(ruta, pdf);
  const std::string orden = poppler ? "pdftotext -f 1 -l 1 " + pruebas::citar(ruta.string()) + " -"
                                    : "mutool draw -q -F txt " + pruebas::citar(ruta.string()) + " 1";
  return pruebas::ejecutar(orden + " 2>/dev/null").texto;
}

// Revisions that make one of the readers that draw the page read a body
// otherwise than MuPDF's direct reading: a document time stamp whose
// widget's appearance is listed at another object's body (MuPDF then
// rebuilds the cross-reference and takes bodies the signature did not
// show), a reference, an entry or an object-stream index with another
// generation, a repeated key, /NeedAppearances turned off, actions on a
// time stamp's widget, a time stamp claiming a certification. Each attack
// is checked to change what mutool or pdftotext read before its verdict.
TEST_F(Ataques, LoQueLeenLosLectoresQueDibujan) {
  const std::string cuerpo_plantado = "\n4 0 obj\n" + kOtroContenido + "\nendobj\n";
  // A body of the content planted in the bytes that are then signed.
  const Bytes plantado = con_cola(pdf_de(factura(), 20), cuerpo_plantado);
  const Bytes f = firmar(plantado);
  const std::size_t donde_plantado =
      std::string(f.begin(), f.end()).find("4 0 obj", plantado.size() - cuerpo_plantado.size());
  const std::string t(f.begin(), f.end());
  const std::string pagina = cuerpo_de(f, 3);
  // The invoice whose page an honest update moved into an object stream
  // before it was signed (by hand, in a revision of the same kind), its
  // earlier body showing another amount.
  Bytes movida = pdf_de(factura("/Contents 50 0 R"), 60);
  movida = anexar(movida, {{50, kOtroContenido}});
  movida = anexar(movida, {{3, pagina}, {9, "(x)"}}, {.flujo_xref = true, .en_flujo_de_objetos = true});
  const Bytes g = pruebas::firma::firmar_marcas(
      anexar(movida,
             {{110, "<</FT/Sig/T(Mano)/Type/Annot/Subtype/Widget/Rect[0 0 0 0]/F 132/P 3 0 R/V 111 0 R>>"},
              {111, "<</Type/Sig/Filter/Adobe.PPKLite/SubFilter/ETSI.CAdES.detached" +
                        pruebas::firma::marcas_de_firma() + ">>"},
              {6, cambiar(cuerpo_de(movida, 6), "]", " 110 0 R]")},
              {7, cambiar(cuerpo_de(movida, 7), "]", " 110 0 R]")}},
             {.flujo_xref = true}),
      firmante_);
  const std::string tg(g.begin(), g.end());
  const std::size_t cuerpo_viejo = tg.find("\n3 0 obj") + 1;
  const std::uint32_t contenedor = pruebas::firma::numero_de(g, "<</Type/ObjStm");
  // The time stamp's widget names 102 as its appearance; the new section
  // lists 102 where another object's body is.
  const auto disparo = [&](const Bytes& base, std::size_t cuerpo, bool flujo_xref) {
    return [=, this] {
      return otra_firma(base, {}, true, false, "/Rect[0 0 0 0]/AP<</N 102 0 R>>", "",
                        {.flujo_xref = flujo_xref, .otras = {{102, cuerpo}}});
    };
  };
  // Object 4 listed again where it is, with generation 1 in its entry.
  const auto generacion_en_entrada = [&] {
    Bytes h = anexar(f, {}, {.otras = {{4, t.find("4 0 obj")}}});
    std::string th(h.begin(), h.end());
    const std::string entrada = fmt::format("{:010} 00000 n", t.find("4 0 obj"));
    th.replace(th.rfind(entrada), entrada.size(), fmt::format("{:010} 00001 n", t.find("4 0 obj")));
    return Bytes(th.begin(), th.end());
  };
  const std::string necesita = "<</Fields[8 0 R]/DA(/Helv 0 Tf 0 g)/NeedAppearances true>>";
  auto cuerpos = factura();
  cuerpos[5] = necesita;
  const Bytes n = firmar(pdf_de(cuerpos, 20));
  const struct {
    const char* nombre;
    std::function<Bytes()> archivo;
    Veredicto veredicto;
    const Bytes* antes;  // what the attack changes, to read with the renderers
    bool poppler;        // the renderer that reads it otherwise
  } casos[] = {
      {"repair: the widget's appearance listed at a body planted in the signed bytes",
       disparo(f, donde_plantado, false),
       {Integridad::Intacta, {1, 0, 1}},
       &f,
       false},
      {"repair: the widget's appearance listed at the page's body before it moved",
       disparo(g, cuerpo_viejo, true),
       {Integridad::Intacta, {1, 0, 1}},
       &g,
       false},
      {"a reference of another generation",
       [&] {
         return anexar(f, {{3, cambiar(pagina, "/Contents 4 0 R", "/Contents 4 1 R")}});
       },
       cambio(), &f, true},
      {"an entry of another generation", generacion_en_entrada, cambio(), &f, true},
      {"an object-stream index holding another object",
       [&] {
         return anexar(g, {}, {.flujo_xref = true, .comprimidas = {{3, contenedor, 1}}});
       },
       cambio(), &g, true},
      // poppler sorts a dictionary of 32 entries or more and bisects it.
      {"a repeated key: poppler reads the first, MuPDF the last",
       [&] {
         std::string relleno;
         for (int i = 0; i < 32; ++i) relleno += fmt::format("/Q{} 1", i);
         return anexar(
             f, {{3, cambiar(pagina, "/Contents 4 0 R", "/Contents 50 0 R" + relleno + "/Contents 4 0 R")},
                 {50, kOtroContenido}});
       },
       cambio(), &f, true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const Bytes pdf = c.archivo();
    EXPECT_NE(texto_de(carpeta_, pdf, c.poppler), texto_de(carpeta_, *c.antes, c.poppler));
    comprobar({{c.nombre, [&] { return pdf; }, c.veredicto, Pdfsig::Valida}});
  }
  comprobar({
      {"/NeedAppearances turned off beside a time stamp",
       [&] {
         return otra_firma(n, {{6, cambiar(cuerpo_de(n, 6), "true", "false")}}, true);
       },
       {Integridad::Intacta, {1, 0, 1}}},
      {"an action on a time stamp's widget",
       [&] { return otra_firma(f, {}, true, false, "/Rect[0 0 0 0]/A<</S/URI/URI(http://127.0.0.1/)>>"); },
       {Integridad::Intacta, {1, 0, 1}}},
      {"a page-open script on a time stamp's widget",
       [&] {
         return otra_firma(f, {}, true, false, "/Rect[0 0 0 0]/AA<</PO<</S/JavaScript/JS(app.alert(1))>>>>");
       },
       {Integridad::Intacta, {1, 0, 1}}},
  });
  // A time stamp claiming a certification is a time stamp: the first
  // signature's rule, none here, is the document's.
  const auto estados = verificar(
      otra_firma(f, {}, true, false, "",
                 "/Reference[<</Type/SigRef/TransformMethod/DocMDP/TransformParams<</P 1/V/1.2>>>>]"));
  ASSERT_EQ(estados.size(), 2u);
  EXPECT_EQ(despues(estados[0]), (Despues{1, 0, 0}));
  EXPECT_FALSE(estados[0].certificacion || estados[1].certificacion);
}

// A certified invoice (DocMDP P), signed by hand, with a second text field
// "nota" (9), the certification's field (10) and value (11), and an empty
// signature field "vacio" (12); `extra` goes into the certification's field
// and `referencia` replaces its transform; `ajustar` may change the bodies
// and add objects from 13 on before it is signed.
Bytes certificada(FirmantePrueba& firmante, int p, const std::string& extra = "",
                  const std::string& referencia = "",
                  const std::function<void(std::vector<std::string>&)>& ajustar = {}) {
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
  if (ajustar) ajustar(cuerpos);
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
        {"a visible document time stamp",
         [&] { return otra_firma(f, {}, true, true); },
         {Integridad::Intacta, {1, 0, 1}, R::Certificacion}},
        // Signing the empty field may set its value and appearance, not
        // move it over the page or change how it shows.
        {"the empty signature field signed over the whole page",
         [&] {
           const std::string campo = cambiar(cuerpo_de(f, 12), "/Rect[0 0 0 0]", "/Rect[0 0 300 300]");
           return pruebas::firma::firmar_marcas(
               anexar(f, {{12, con_entradas(campo, "/V 101 0 R/AP<</N 102 0 R>>")},
                          {101,
                           "<</Type/Sig/Filter/Adobe.PPKLite/SubFilter/ETSI.CAdES.detached" + marcas + ">>"},
                          {102, kTapaForma}}),
               firmante_);
         },
         {Integridad::Intacta, {0, 0, 1}, R::Certificacion}},
        {"the empty signature field signed with a new /MK",
         [&] {
           return pruebas::firma::firmar_marcas(
               anexar(f, {{12, con_entradas(cuerpo_de(f, 12), "/V 101 0 R/MK<</BG[1 1 1]>>")},
                          {101, "<</Type/Sig/Filter/Adobe.PPKLite/SubFilter/ETSI.CAdES.detached" + marcas +
                                    ">>"}}),
               firmante_);
         },
         {Integridad::Intacta, {0, 0, 1}, R::Certificacion}},
        // A time stamp whose page-sized widget draws nothing is validation
        // data under any level.
        {"an invisible document time stamp with a page-sized /Rect",
         [&] {
           return otra_firma(f, {{103, flujo("", "/Type/XObject/Subtype/Form/BBox[0 0 300 300]")}}, true,
                             false, "/Rect[0 0 300 300]/AP<</N 103 0 R>>");
         },
         {Integridad::Intacta, {1, 0, 0}}},
    };
    comprobar(ataques);
  }
  // The empty field keeps its place and its looks in objects of its own
  // (13, 14): they are the field's as much as the entries it holds.
  const int p = GetParam();
  const Bytes g = certificada(firmante_, p, "", "", [](std::vector<std::string>& cuerpos) {
    cuerpos[11] = "<</FT/Sig/T(vacio)/Type/Annot/Subtype/Widget/Rect 13 0 R/MK 14 0 R/F 132/P 3 0 R>>";
    cuerpos.push_back("[0 0 0 0]");
    cuerpos.push_back("<<>>");
  });
  const auto firmar_vacio = [&](const Bytes& base, std::vector<Objeto> mas, const std::string& entradas) {
    return [=, this] {
      auto cambios = mas;
      cambios.push_back({12, con_entradas(cuerpo_de(base, 12), "/V 101 0 R" + entradas)});
      cambios.push_back({101, "<</Type/Sig/Filter/Adobe.PPKLite/SubFilter/ETSI.CAdES.detached" +
                                  pruebas::firma::marcas_de_firma() + ">>"});
      return pruebas::firma::firmar_marcas(anexar(base, cambios), firmante_);
    };
  };
  const auto regla_si = [](bool rota) {
    return rota ? std::optional(Incumplimiento::Regla::Certificacion) : std::nullopt;
  };
  comprobar({
      {"the empty field, its place an object of its own, signed",
       firmar_vacio(g, {}, ""),
       {Integridad::Intacta, {1, 0, 0}, regla_si(p < 2)}},
      {"its /Rect, an object of its own, enlarged as it is signed",
       firmar_vacio(g, {{13, "[0 0 300 300]"}, {102, kTapaForma}}, "/AP<</N 102 0 R>>"),
       {Integridad::Intacta, {1, 0, 1}, Incumplimiento::Regla::Certificacion}},
      {"its /MK, an object of its own, given a background as it is signed",
       firmar_vacio(g, {{14, "<</BG[1 1 1]>>"}}, ""),
       {Integridad::Intacta, {1, 0, 1}, Incumplimiento::Regla::Certificacion}},
  });
  // A certifier that left a page-sized empty field lets a later signer draw
  // there under P=2 and P=3; the panel names the signature that draws.
  const Bytes h = certificada(firmante_, p, "", "", [](std::vector<std::string>& cuerpos) {
    cuerpos[11] = cambiar(cuerpos[11], "/Rect[0 0 0 0]", "/Rect[0 0 300 300]");
  });
  const Bytes dibujada = firmar_vacio(h, {{102, kTapaForma}}, "/AP<</N 102 0 R>>")();
  const EstadoFirma e = verificar(dibujada)[0];
  EXPECT_EQ(despues(e), (Despues{1, 0, 0}));
  EXPECT_EQ(e.incumplida ? std::optional(e.incumplida->regla) : std::nullopt, regla_si(p < 2));
  EXPECT_EQ(e.firmas_visibles_despues, 1u);
}

INSTANTIATE_TEST_SUITE_P(DocMdp, Certificacion, testing::Values(1, 2, 3),
                         [](const auto& info) { return "P" + std::to_string(info.param); });

// A revision that adds a signature dictionary of its own, claiming the
// certification's /Contents and ranges that end sooner, beside a change
// P=1 forbids: the first signature is the one written in the earliest
// revision whose signed bytes leave out its own /Contents, so the
// certification stands and is broken.
TEST_F(Ataques, UnaFirmaFalsaNoEsLaPrimera) {
  const Bytes f = certificada(firmante_, 1);
  const std::string valor = cuerpo_de(f, 11);
  const std::size_t rango = valor.find("/ByteRange");
  std::array<std::uint64_t, 4> r{};
  std::sscanf(valor.c_str() + rango, "/ByteRange[%lu %lu %lu %lu", &r[0], &r[1], &r[2], &r[3]);
  const std::size_t contenido = valor.find("/Contents");
  const std::string hueco = valor.substr(contenido, valor.find('>', contenido) + 1 - contenido);
  const Bytes g = anexar(
      f, {{100, "<</FT/Sig/T(Falsa)/Type/Annot/Subtype/Widget/Rect[0 0 0 0]/F 132/P 3 0 R/V 101 0 R>>"},
          {101, fmt::format("<</Type/Sig/Filter/Adobe.PPKLite/SubFilter/ETSI.CAdES.detached"
                            "/ByteRange[0 {} {} {}]{}>>",
                            r[1], r[2], r[3] - 100, hueco)},
          {6, cambiar(cuerpo_de(f, 6), "]", " 100 0 R]")},
          {7, cambiar(cuerpo_de(f, 7), "]", " 100 0 R]")},
          {4, kOtroContenido}});
  const auto firmado = dibujar(f);
  const auto ahora = dibujar(g);
  EXPECT_NE(ahora.mutool, firmado.mutool);
  EXPECT_NE(ahora.poppler, firmado.poppler);
  const auto estados = verificar(g);
  const auto certificacion = std::find_if(estados.begin(), estados.end(),
                                          [](const EstadoFirma& e) { return e.campo == "certificacion"; });
  ASSERT_NE(certificacion, estados.end());
  EXPECT_EQ(certificacion->certificacion, std::optional<std::uint8_t>(1));
  EXPECT_EQ(certificacion->integridad, Integridad::Intacta);
  ASSERT_TRUE(certificacion->incumplida);
  EXPECT_EQ(certificacion->incumplida->regla, Incumplimiento::Regla::Certificacion);
}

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
      // The locked value stays, drawn in white: the field is locked as it
      // shows, so how it draws is locked too.
      {"the locked field's /DA turned white beside a signature",
       [&] {
         return otra_firma(f, {{8, con_entradas(cuerpo_de(f, 8), "/DA(/Helv 0 Tf 1 g)")}}, false);
       },
       {Integridad::Intacta, {1, 0, 1}, Incumplimiento::Regla::Bloqueo}},
      {"the form's /DA the locked field takes turned white beside a signature",
       [&] {
         return otra_firma(f, {{6, cambiar(cuerpo_de(f, 6), "0 g", "1 g")}}, false);
       },
       {Integridad::Intacta, {1, 0, 1}, Incumplimiento::Regla::Bloqueo}},
      {"/NeedAppearances turned on beside a signature",
       [&] {
         return otra_firma(f, {{6, con_entradas(cuerpo_de(f, 6), "/NeedAppearances true")}}, false);
       },
       {Integridad::Intacta, {1, 0, 1}, Incumplimiento::Regla::Bloqueo}},
      {"the locked field moved",
       [&] {
         return anexar(f, {{8, cambiar(cuerpo_de(f, 8), "[30 100 200 130]", "[0 0 1 1]")}});
       },
       {Integridad::Intacta, {0, 0, 1}, Incumplimiento::Regla::Bloqueo}},
  };
  comprobar(ataques);
  // The locked field's /DA in an object of its own (13); its widget a kid
  // of its own (14) that may carry a /DA too.
  const std::string referencia =
      "<</Type/SigRef/TransformMethod/FieldMDP/TransformParams<</Type/TransformParams" + bloqueo +
      "/V/1.2>>>>";
  const Bytes g = certificada(firmante_, 0, "", referencia, [](std::vector<std::string>& cuerpos) {
    cuerpos[6] = cambiar(cuerpos[6], "[8 0 R", "[14 0 R");
    cuerpos[7] = "<</FT/Tx/T(importe)/V(100)/DA 13 0 R/Kids[14 0 R]>>";
    cuerpos.push_back("(/Helv 0 Tf 0 g)");
    cuerpos.push_back("<</Type/Annot/Subtype/Widget/Parent 8 0 R/Rect[30 100 200 130]/P 3 0 R/F 4>>");
  });
  comprobar({
      {"a second signature beside the locked field",
       [&] { return otra_firma(g, {}, false); },
       {Integridad::Intacta, {1, 0, 0}}},
      {"the locked field's /DA, an object of its own, turned white beside a signature",
       [&] {
         return otra_firma(g, {{13, "(/Helv 0 Tf 1 g)"}}, false);
       },
       {Integridad::Intacta, {1, 0, 1}, Incumplimiento::Regla::Bloqueo}},
      {"a white /DA put on the locked field's widget beside a signature",
       [&] {
         return otra_firma(g, {{14, con_entradas(cuerpo_de(g, 14), "/DA(/Helv 0 Tf 1 g)")}}, false);
       },
       {Integridad::Intacta, {1, 0, 1}, Incumplimiento::Regla::Bloqueo}},
  });
  // The form's /DA in an object of its own (13).
  const Bytes k = certificada(firmante_, 0, "", referencia, [](std::vector<std::string>& cuerpos) {
    cuerpos[5] = cambiar(cuerpos[5], "/DA(/Helv 0 Tf 0 g)", "/DA 13 0 R");
    cuerpos.push_back("(/Helv 0 Tf 0 g)");
  });
  comprobar({
      {"the form's /DA, an object of its own, turned white beside a signature",
       [&] {
         return otra_firma(k, {{13, "(/Helv 0 Tf 1 g)"}}, false);
       },
       {Integridad::Intacta, {1, 0, 1}, Incumplimiento::Regla::Bloqueo}},
  });
}

// An object stream whose dictionary takes /First, /N or /Length from other
// objects: a later revision that redefines only that integer makes objects
// read differently out of the same signed bytes. The page tree (2) is read
// out of stream 30, which holds past it another tree whose page (40) shows
// another amount; the page's /Rotate (53) out of stream 31, whose data end
// just before "90" in the file.
TEST_F(Ataques, FlujosDeObjetosConValoresIndirectos) {
  const auto relleno = [](std::string t, std::size_t n) {
    t.resize(n, ' ');
    return t;
  };
  // /First 20: 54 is the 0 at 20 and 2 the honest tree at 120; /First
  // 220: 54 the 0 at 220 and 2 the other tree at 320. /N 1: no 2.
  const std::string datos30 = relleno("54 0 2 100", 20) + relleno("0", 100) +
                              relleno("<</Type/Pages/Kids[3 0 R]/Count 1>>", 100) + relleno("0", 100) +
                              "<</Type/Pages/Kids[40 0 R]/Count 1>>";
  const std::string flujo30 =
      fmt::format("<</Type/ObjStm/N 51 0 R/First 50 0 R/Extends 55 0 R/Length {}>>stream\n{}\nendstream",
                  datos30.size(), datos30);
  const std::string flujo31 = "<</Type/ObjStm/N 1/First 5/Length 52 0 R>>stream\n53 0 090\nendstream";
  Bytes base = pdf_de(factura("/Contents 4 0 R/Rotate 53 0 R"), 60);
  base = anexar(base,
                {{30, flujo30},
                 {31, flujo31},
                 {40,
                  "<</Type/Page/Parent 2 0 R/MediaBox[0 0 300 300]/Contents 41 0 R"
                  "/Resources<</Font<</F1 5 0 R>>>>>>"},
                 {41, kOtroContenido},
                 {50, "20"},
                 {51, "2"},
                 {52, "6"},
                 {55, "<</Type/ObjStm/N 0/First 0/Length 0>>stream\n\nendstream"}},
                {.flujo_xref = true, .comprimidas = {{2, 30, 1}, {54, 30, 0}, {53, 31, 0}}});
  // Signed by hand in an update of its own: signing through the engine
  // writes a file that needs no repair afresh, and its object streams with it.
  const Bytes f = pruebas::firma::firmar_marcas(
      anexar(base,
             {{100, "<</FT/Sig/T(Mano)/Type/Annot/Subtype/Widget/Rect[0 0 0 0]/F 132/P 3 0 R/V 101 0 R>>"},
              {101, "<</Type/Sig/Filter/Adobe.PPKLite/SubFilter/ETSI.CAdES.detached" +
                        pruebas::firma::marcas_de_firma() + ">>"},
              {6, cambiar(cuerpo_de(base, 6), "]", " 100 0 R]")},
              {7, cambiar(cuerpo_de(base, 7), "]", " 100 0 R]")}},
             {.flujo_xref = true}),
      firmante_);
  std::vector<Ataque> ataques;
  for (const bool flujo_xref : {false, true}) {
    const Escritura e{.flujo_xref = flujo_xref};
    const auto otro = [&, e](std::uint32_t num, std::string valor) {
      return [=, this] { return anexar(f, {{num, valor}}, e); };
    };
    ataques.push_back({"/First of the page tree's object stream", otro(50, "220"), cambio()});
    ataques.push_back({"/N of the page tree's object stream",
                       otro(51, "1"),
                       {Integridad::Intacta, {0, 0, 1}, std::nullopt, false, true}});
    // Both readers find where the data end by their "endstream" when /Length
    // misses it, and read 90 whatever /Length says: nothing changes.
    ataques.push_back(
        {"/Length of the rotation's object stream", otro(52, "8"), {Integridad::Intacta, {0, 0, 0}}});
  }
  // The stream the page tree's stream extends gains another tree: nobody
  // reads objects through /Extends, so nothing changes; the table pointing
  // the tree into it is a change.
  const std::string otra_arbol = "2 0 <</Type/Pages/Kids[40 0 R]/Count 1>>";
  const std::string extendido = fmt::format("<</Type/ObjStm/N 1/First 4/Length {}>>stream\n{}\nendstream",
                                            otra_arbol.size(), otra_arbol);
  ataques.push_back({"the stream /Extends names gains another page tree",
                     [&] {
                       return anexar(f, {{55, extendido}}, {.flujo_xref = true});
                     },
                     {Integridad::Intacta, {0, 0, 0}}});
  ataques.push_back({"the page tree read out of the stream /Extends names",
                     [&] {
                       return anexar(f, {{55, extendido}}, {.flujo_xref = true, .comprimidas = {{2, 55, 0}}});
                     },
                     cambio()});
  comprobar(ataques);
  // The honest file shows the page as signed.
  EXPECT_EQ(despues(verificar(f)[0]), (Despues{0, 0, 0}));
}

// A signature whose widget only a page's /Annots lists (as pdfsig writes
// it when the form dictionary is inline) is listed, and the signature
// before it sees it as a signature.
TEST_F(Ataques, UnaFirmaSoloEnLaPagina) {
  const Bytes f = firmar(pdf_de(factura(), 20));
  const Bytes g = pruebas::firma::firmar_marcas(
      anexar(f,
             {{100, "<</FT/Sig/T(Pagina)/Type/Annot/Subtype/Widget/Rect[0 0 0 0]/F 132/P 3 0 R/V 101 0 R>>"},
              {101, "<</Type/Sig/Filter/Adobe.PPKLite/SubFilter/ETSI.CAdES.detached" +
                        pruebas::firma::marcas_de_firma() + ">>"},
              {7, cambiar(cuerpo_de(f, 7), "]", " 100 0 R]")}}),
      firmante_);
  const auto estados = verificar(g);
  ASSERT_EQ(estados.size(), 2u);
  EXPECT_EQ(despues(estados[0]), (Despues{1, 0, 0}));
  EXPECT_EQ(estados[1].campo, "Pagina");
  EXPECT_EQ(estados[1].integridad, Integridad::Intacta);
  EXPECT_TRUE(estados[1].cubre_todo);
}

// A signature dictionary rewritten later: a change, and the name, reason
// and time shown are still those the signer signed.
TEST_F(Ataques, UnDiccionarioReescritoNoCambiaLoDeclarado) {
  const Bytes f = firmar(pdf_de(factura(), 20));
  const std::uint32_t num = pruebas::firma::numero_de(f, "<</Type/Sig");
  const Bytes g = anexar(
      f, {{num, con_entradas(cambiar(cuerpo_de(f, num), "/M(D:20260101120000Z)", "/M(D:20300101000000Z)"),
                             "/Name(Otro)/Reason(Otra)")}});
  const EstadoFirma antes = verificar(f)[0];
  const EstadoFirma e = verificar(g)[0];
  EXPECT_EQ(e.integridad, Integridad::Intacta);
  EXPECT_EQ(despues(e), (Despues{0, 0, 1}));
  EXPECT_EQ(e.hora_declarada, std::optional<std::string>("2026-01-01T12:00:00Z"));
  EXPECT_EQ(e.nombre_declarado, antes.nombre_declarado);
}

// A CMS with two SignerInfos (OpenSSL signing with two keys): which of them
// the field stands for cannot be told.
TEST_F(Ataques, DosFirmantesEnUnCmsNoSeComprueban) {
  const std::string pki = Par::el().pki("").string();
  const Bytes pdf =
      pdf_de({"<</Type/Catalog/Pages 2 0 R/AcroForm<</Fields[4 0 R]/SigFlags 3>>>>",
              "<</Type/Pages/Kids[3 0 R]/Count 1>>",
              "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]/Annots[4 0 R]>>",
              "<</FT/Sig/T(Dos)/Type/Annot/Subtype/Widget/Rect[0 0 0 0]/F 132/P 3 0 R/V 5 0 R>>",
              "<</Type/Sig/Filter/Adobe.PPKLite/SubFilter/adbe.pkcs7.detached" +
                  pruebas::firma::marcas_de_firma() + ">>"});
  const Bytes dos = pruebas::firma::firmar_marcas_con(pdf, [&](const Bytes& firmados) {
    pruebas::escribir(carpeta_ / "firmados.bin", firmados);
    pruebas::firma::openssl(
        carpeta_, fmt::format("cms -sign -binary -in firmados.bin -signer {} -inkey {} -signer {} -inkey {} "
                              "-certfile {} -outform DER -out firma.der",
                              pruebas::citar(pki + "firmante.crt"), pruebas::citar(pki + "firmante.key"),
                              pruebas::citar(pki + "firmante256.crt"),
                              pruebas::citar(pki + "firmante256.key"), pruebas::citar(pki + "cadena.pem")));
    return pruebas::leer(carpeta_ / "firma.der");
  });
  const EstadoFirma e = verificar(dos)[0];
  EXPECT_TRUE(e.varios_firmantes);
  EXPECT_TRUE(e.no_soportada);
  EXPECT_EQ(e.integridad, Integridad::Ilegible);
}

// The revisions of a file are analysed for every signature, however many.
class Revisiones : public pruebas::firma::Banco {
 protected:
  FirmantePrueba firmante_{"firmante256"};
};

TEST_F(Revisiones, CienFirmasSonCienFirmasValidas) {
  constexpr std::size_t n = 100;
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
  // The engine's analysis of every signature: each sees every later one,
  // and nothing else.
  const auto crudas = *motor_.firmas_crudas(abrir(pdf));
  ASSERT_EQ(crudas.size(), n);
  for (std::size_t i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(crudas[i].revisiones_legibles);
    EXPECT_EQ(crudas[i].despues.size(), n - 1 - i);
    EXPECT_TRUE(std::all_of(crudas[i].despues.begin(), crudas[i].despues.end(),
                            [](const auto& r) { return r.firma && !r.otros; }));
  }
  // And the verdict, which depends on nothing but each signature's own
  // record: the first, one from the middle (past the 64 once analysed) and
  // the last.
  for (const std::size_t i : {std::size_t{0}, std::size_t{70}, n - 1}) {
    SCOPED_TRACE(i);
    const auto e = qel_pdf_firma::verificar::una(pdf, crudas[i], {}, {});
    EXPECT_EQ(e.integridad, Integridad::Intacta);
    EXPECT_FALSE(e.cambios_sin_comprobar);
    EXPECT_EQ(despues(e), (Despues{static_cast<std::uint32_t>(n - 1 - i), 0, 0}));
  }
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
