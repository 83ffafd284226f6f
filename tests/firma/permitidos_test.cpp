// Later revisions judged by the closed list of allowed changes and, for
// every page a change reaches, by drawing the page as signed and as it
// stands. Each row is a one-page document made here and signed by this
// program, then a revision that changes one thing, most beside a document
// time stamp (which anyone can make, with no key). Each row's page is drawn
// before and after with mutool and with pdftoppm: a revision that changes
// what either draws is never valid with no other change, and one the list
// allows draws the same in both.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>

#include "ayuda.hpp"
#include "banco.hpp"
#include "firmante_prueba.hpp"
#include "pdf_a_mano.hpp"
#include "qel_pdf_core/limites.hpp"
#include "qel_pdf_firma/verificar.hpp"

namespace {

using pruebas::citar;
using pruebas::firma::anexar;
using pruebas::firma::Bytes;
using pruebas::firma::cuerpo_de;
using pruebas::firma::Despues;
using pruebas::firma::despues;
using pruebas::firma::Escritura;
using pruebas::firma::FirmantePrueba;
using pruebas::firma::flujo;
using pruebas::firma::Objeto;
using pruebas::firma::pdf_de;
using qel_pdf_firma::verificar::EstadoFirma;
using qel_pdf_firma::verificar::Incumplimiento;
using qel_pdf_firma::verificar::Integridad;

std::string cambiar(std::string texto, std::string_view viejo, std::string_view nuevo) {
  const std::size_t donde = texto.find(viejo);
  if (donde == std::string::npos) throw std::runtime_error(fmt::format("sin {}", viejo));
  return texto.replace(donde, viejo.size(), nuevo);
}

std::string con_entradas(std::string dict, std::string_view extra) {
  return dict.insert(dict.rfind(">>"), extra);
}

const std::string kHelvetica = "<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>";
// A white box over the amount, as a form draws it.
const std::string kTapa = flujo("1 g 20 140 260 100 re f", "/Type/XObject/Subtype/Form/BBox[0 0 300 300]");
const std::string kVacia = flujo("", "/Type/XObject/Subtype/Form/BBox[0 0 300 300]");

// A one-page invoice whose page shares its resources (9) with the form's
// /DR, as office exports write them: catalog 1, page tree 2, page 3, its
// content 4, font 5, form 6, the page's /Annots 7, the /Font kind 10, a
// graphics state 11 and an empty form 12. The content also names a
// shading /Sh1, a form /Cv and a font /F9 that the resources lack, as
// drawing nothing. `cambio` may rewrite the bodies before signing. Objects
// up to 19 stay free; signing uses 20 on, the revisions 100 on.
std::vector<std::string> factura(const std::function<void(std::vector<std::string>&)>& cambio = {}) {
  std::vector<std::string> c = {
      "<</Type/Catalog/Pages 2 0 R/AcroForm 6 0 R>>",
      "<</Type/Pages/Kids[3 0 R]/Count 1>>",
      "<</Type/Page/Parent 2 0 R/MediaBox[0 0 300 300]/Contents 4 0 R/Resources 9 0 R/Annots 7 0 R>>",
      flujo("q /GS1 gs 0.5 g 20 40 260 30 re f BT 0 g /F1 24 Tf 30 200 Td (PAGAR 100 EUR) Tj ET Q "
            "BT /F2 24 Tf 30 150 Td (100) Tj ET BT /F9 24 Tf 30 100 Td (100) Tj ET "
            "q 20 190 260 40 re W n /Sh1 sh Q /Fm Do /Cv Do"),
      kHelvetica,
      "<</Fields[]/DA(/F1 0 Tf 0 g)/DR 9 0 R>>",
      "[]",
      "",
      "<</Font 10 0 R/ExtGState<</GS1 11 0 R>>/XObject<</Fm 12 0 R>>/ColorSpace<</CS0/DeviceRGB>>"
      "/ProcSet[/PDF/Text]>>",
      "<</F1 5 0 R/F2<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>>>",
      "<</Type/ExtGState/CA 1>>",
      kVacia,
  };
  c[7] = "null";
  if (cambio) cambio(c);
  return c;
}

class Permitidos : public pruebas::firma::Banco {
 protected:
  Bytes firmar(const Bytes& pdf) { return Banco::firmar(pdf, firmante_); }

  // A document time stamp in a new invisible field "Sello" (100, its value
  // 101), listed in the form (6) and on the page (7), beside `cambios`.
  Bytes sello_junto(const Bytes& f, std::vector<Objeto> cambios, const Escritura& e = {}) {
    cambios.push_back(
        {100, "<</FT/Sig/T(Sello)/Type/Annot/Subtype/Widget/Rect[0 0 0 0]/F 132/P 3 0 R/V 101 0 R>>"});
    cambios.push_back({101, "<</Type/DocTimeStamp/Filter/Adobe.PPKLite/SubFilter/ETSI.RFC3161" +
                                pruebas::firma::marcas_de_firma() + ">>"});
    for (const std::uint32_t lista : {6u, 7u}) {
      const auto it =
          std::find_if(cambios.begin(), cambios.end(), [&](const Objeto& o) { return o.num == lista; });
      std::string& cuerpo =
          it != cambios.end() ? it->cuerpo : cambios.emplace_back(Objeto{lista, cuerpo_de(f, lista)}).cuerpo;
      cuerpo = cambiar(cuerpo, "]", " 100 0 R]");
    }
    return pruebas::firma::sellar_marcas(anexar(f, cambios, e), carpeta_);
  }

  struct Fila {
    const char* nombre;
    std::function<Bytes(const Bytes&)> revision;
    Despues esperado;
    // The revision changes what mutool or pdftoppm draws.
    bool dibuja_otra_cosa;
    bool sin_comprobar = false;
  };

  // Each row's revision over `firmado`: the first signature's verdict, and
  // the drawings before and after.
  void comprobar(const Bytes& firmado, const std::vector<Fila>& filas) {
    const pruebas::firma::Dibujos antes = dibujar(firmado);
    ASSERT_FALSE(antes.mutool.empty() || antes.poppler.empty());
    for (const Fila& fila : filas) {
      SCOPED_TRACE(fila.nombre);
      const Bytes pdf = fila.revision(firmado);
      const pruebas::firma::Dibujos ahora = dibujar(pdf);
      const bool otra = ahora.mutool != antes.mutool || ahora.poppler != antes.poppler;
      EXPECT_EQ(otra, fila.dibuja_otra_cosa)
          << "mutool " << (ahora.mutool != antes.mutool) << ", pdftoppm " << (ahora.poppler != antes.poppler);
      const auto estados = verificar(pdf);
      // The signature, whatever the order of the form lists it in: every
      // revision here adds a document time stamp, if anything.
      const auto primera = std::find_if(estados.begin(), estados.end(),
                                        [](const EstadoFirma& x) { return !x.sello_documento; });
      ASSERT_NE(primera, estados.end());
      const EstadoFirma& e = *primera;
      EXPECT_EQ(e.integridad, Integridad::Intacta);
      EXPECT_EQ(despues(e), fila.esperado);
      EXPECT_EQ(e.cambios_sin_comprobar, fila.sin_comprobar);
      // What draws otherwise is never "valid, nothing else changed".
      if (otra) {
        EXPECT_TRUE(e.otros_cambios_despues > 0 || e.cambios_sin_comprobar);
      }
    }
  }

  FirmantePrueba firmante_{"firmante256"};
};

const Despues kSello{1, 0, 0};
const Despues kSelloYOtro{1, 0, 1};
const Despues kOtro{0, 0, 1};

TEST_F(Permitidos, UnaRevisionQueSoloAgregaRecursos) {
  const Bytes f = firmar(pdf_de(factura(), 20));
  const std::string recursos = cuerpo_de(f, 9);
  const std::string fuentes = cuerpo_de(f, 10);
  const auto en = [&](std::uint32_t num, std::string cuerpo, std::vector<Objeto> mas = {}) {
    return [=, this](const Bytes& b) {
      auto cambios = mas;
      cambios.push_back({num, cuerpo});
      return sello_junto(b, cambios);
    };
  };
  const std::string roja =
      "<</ShadingType 2/ColorSpace/DeviceRGB/Coords[0 0 300 0]"
      "/Function<</FunctionType 2/Domain[0 1]/C0[1 0 0]/C1[1 0 0]/N 1>>>>";
  comprobar(
      f,
      {
          {"a font under a name the content does not use, in the kind it had",
           en(10, con_entradas(fuentes, "/F3 110 0 R"), {{110, kHelvetica}}), kSello, false},
          {"a kind of resource the content names: a shading",
           en(9, con_entradas(recursos, "/Shading<</Sh1 " + roja + ">>")), kSelloYOtro, true},
          {"a key inside the graphics state the page uses", en(11, "<</Type/ExtGState/CA 1/ca 0>>"),
           kSelloYOtro, true},
          {"/Encoding given to a font written in the resources",
           en(10, cambiar(fuentes, "/BaseFont/Helvetica>>",
                          "/BaseFont/Helvetica/Encoding<</Differences[48/nine 49/nine]>>>>")),
           kSelloYOtro, true},
          {"/DefaultGray added to the colour spaces",
           en(9, cambiar(recursos, "/CS0/DeviceRGB",
                         "/CS0/DeviceRGB/DefaultGray[/Indexed/DeviceRGB 0<FF0000>]")),
           kSelloYOtro, true},
          {"a form under /Cv#00, which poppler reads as the /Cv the content names",
           en(9, cambiar(recursos, "/Fm 12 0 R", "/Fm 12 0 R/Cv#00 110 0 R"), {{110, kTapa}}), kSelloYOtro,
           true},
          // The list allows fonts added to the form's resources; what the
          // page then draws with the font it lacked is caught by drawing.
          {"a font under the name the content draws with but lacked",
           en(10, con_entradas(fuentes, "/F9 110 0 R"),
              {{110,
                "<</Type/Font/Subtype/Type1/BaseFont/Courier/Encoding<</Differences[48/nine 49/nine]>>>>"}}),
           kSelloYOtro, true},
      });
}

// The form the page draws (12, naming /Fm) holds another role too: the
// signature field a certifier prepared, a text field, an annotation's
// appearance, a second page. A revision that blanks or changes the drawn
// data, beside a document time stamp, changes the page, whatever the other
// role allows.
TEST_F(Permitidos, UnObjetoConDosPapeles) {
  const std::string forma = "/Subtype/Form/BBox[0 0 300 300]/Resources<</Font<</F1 5 0 R>>>>";
  const std::string total = "BT /F1 24 Tf 30 250 Td (TOTAL 100) Tj ET";
  const std::string widget = "<</Type/Annot/Subtype/Widget/Parent 12 0 R/Rect[0 0 0 0]/F 132/P 3 0 R>>";
  const auto con = [&](const std::string& papel, std::vector<std::pair<std::size_t, std::string>> mas) {
    return [=](std::vector<std::string>& c) {
      c[11] = flujo(total, forma + papel);
      c.resize(14, "null");
      for (const auto& [i, cuerpo] : mas) c[i] = cuerpo;
    };
  };
  const std::string valor_sello = "<</Type/DocTimeStamp/Filter/Adobe.PPKLite/SubFilter/ETSI.RFC3161" +
                                  pruebas::firma::marcas_de_firma() + ">>";
  const struct {
    const char* nombre;
    std::function<void(std::vector<std::string>&)> papel;
    std::function<Bytes(const Bytes&)> revision;
    // The field's stream dictionary changes too (its /Length): that is no
    // signing of the field, only a change.
    Despues esperado = kSelloYOtro;
  } casos[] = {
      {"an empty signature field, time-stamped in a revision that blanks its data",
       con("/FT/Sig/T(Preparada)/Kids[14 0 R]",
           {{5, "<</Fields[12 0 R]/DA(/F1 0 Tf 0 g)/DR 9 0 R>>"}, {6, "[14 0 R]"}, {13, widget}}),
       [&](const Bytes& f) {
         return pruebas::firma::sellar_marcas(
             anexar(f, {{12, flujo("", forma + "/FT/Sig/T(Preparada)/Kids[14 0 R]/V 101 0 R")},
                        {101, valor_sello}}),
             carpeta_);
       },
       kOtro},
      {"a text field whose value and data change beside a time stamp",
       con("/FT/Tx/T(importe)/V(100)/Kids[14 0 R]",
           {{5, "<</Fields[12 0 R]/DA(/F1 0 Tf 0 g)/DR 9 0 R>>"}, {6, "[14 0 R]"}, {13, widget}}),
       [&](const Bytes& f) {
         return sello_junto(
             f, {{12, flujo(cambiar(total, "100", "900"), forma + "/FT/Tx/T(importe)/V(900)/Kids[14 0 R]")}});
       }},
      {"an annotation's appearance whose data change beside a time stamp",
       con("",
           {{6, "[14 0 R]"},
            {13, "<</Type/Annot/Subtype/Square/Rect[0 0 300 300]/C[0 0 1]/AP<</N 12 0 R>>/F 4/P 3 0 R>>"}}),
       [&](const Bytes& f) {
         return sello_junto(f, {{12, flujo(cambiar(total, "100", "900"), forma)}});
       }},
      {"a second page whose data change beside a time stamp",
       con("/Type/Page/Parent 2 0 R/MediaBox[0 0 300 300]",
           {{1, "<</Type/Pages/Kids[3 0 R 12 0 R]/Count 2>>"}}),
       [&](const Bytes& f) {
         return sello_junto(f, {{12, flujo(cambiar(total, "100", "900"),
                                           forma + "/Type/Page/Parent 2 0 R/MediaBox[0 0 300 300]")}});
       }},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    comprobar(firmar(pdf_de(factura(c.papel), 20)), {{c.nombre, c.revision, c.esperado, true}});
  }
}

// The readers that draw the page read a revision otherwise than MuPDF's
// own reading does; each is a change, alone or beside a time stamp.
TEST_F(Permitidos, LosLectoresNoLeenIgual) {
  // An unused catalog (60) whose page (62) shows another amount, in the
  // signed bytes.
  const auto sombra = [](std::vector<std::string>& c) {
    c.resize(63, "null");
    c[59] = "<</Type/Catalog/Pages 61 0 R/AcroForm 6 0 R>>";
    c[60] = "<</Type/Pages/Kids[62 0 R]/Count 1>>";
    c[61] = "<</Type/Page/Parent 61 0 R/MediaBox[0 0 300 300]/Contents 63 0 R/Resources 9 0 R>>";
    c.push_back(flujo("BT /F1 24 Tf 30 200 Td (PAGAR 999 EUR) Tj ET"));
  };
  const Bytes f = firmar(pdf_de(factura(sombra), 100));
  const std::string pagina = cuerpo_de(f, 3);
  std::string relleno;
  // Keys that sort after /Root: poppler sorts a dictionary of 32 keys or
  // more and bisects it, and so finds the first /Root.
  for (int i = 0; i < 38; ++i) relleno += fmt::format("/Z{} {}", i, i);
  const std::string otra_pagina = cambiar(pagina, "/Contents 4 0 R", "/Contents 63 0 R");
  const std::string dos_veces = fmt::format("3 0 3 {} ", pagina.size() + 1);
  const std::string objetos = dos_veces + pagina + "\n" + otra_pagina;
  comprobar(
      f, {
             {"/Root twice in a trailer of 42 keys: MuPDF reads the last, poppler bisects",
              [&](const Bytes& b) { return anexar(b, {}, {.raiz = 60, .trailer = relleno + "/Root 1 0 R"}); },
              kOtro, true},
             {"the content written again under a filter poppler does not know",
              [&](const Bytes& b) {
                return anexar(b, {{4, cambiar(cuerpo_de(b, 4), "<<", "<</Filter/QELDecode")}});
              },
              kOtro, true},
             {"an object stream that names the page twice, listed at its second copy",
              [&](const Bytes& b) {
                return anexar(
                    b, {{90, flujo(objetos, fmt::format("/Type/ObjStm/N 2/First {}", dos_veces.size()))}},
                    {.flujo_xref = true, .comprimidas = {{3, 90, 1}}});
              },
              kOtro, true},
         });
  const Bytes g = firmar(pdf_de(factura([](std::vector<std::string>& c) {
                                  c[2] = cambiar(c[2], "/Type/Page", "/Type/Page/Rotate 90");
                                }),
                                20));
  comprobar(g, {{"/Rotate 90 written as 90.0",
                 [&](const Bytes& b) {
                   return anexar(b, {{3, cambiar(cuerpo_de(b, 3), "/Rotate 90", "/Rotate 90.0")}});
                 },
                 kOtro, true}});
}

// A page written directly in its page tree node, signed by hand (signing
// through the engine would number it). poppler shows no such page until it
// is numbered: a signer that finds pages by number numbers it as it signs
// (tests/core/paginas_directas_test.cpp), and vouches for it; a revision
// without a key, alone or with a document time stamp, does not.
TEST_F(Permitidos, UnaPaginaDirectaNumerada) {
  const std::string pagina =
      "<</Type/Page/Parent 2 0 R/MediaBox[0 0 300 300]/Contents 4 0 R/Resources 9 0 R/Annots 7 0 R>>";
  auto c = factura();
  c[1] = "<</Type/Pages/Kids[" + pagina + "]/Count 1>>";
  c[2] = "null";
  c[5] = "<</Fields[13 0 R]/SigFlags 3/DA(/F1 0 Tf 0 g)/DR 9 0 R>>";
  c.resize(13, "null");
  c[12] = "<</FT/Sig/T(Mano)/Type/Annot/Subtype/Widget/Rect[0 0 0 0]/F 132/V 14 0 R>>";
  c.push_back("<</Type/Sig/Filter/Adobe.PPKLite/SubFilter/ETSI.CAdES.detached" +
              pruebas::firma::marcas_de_firma() + ">>");
  const Bytes f = pruebas::firma::firmar_marcas(pdf_de(c, 20), firmante_);
  const std::vector<Objeto> numerada = {{2, "<</Type/Pages/Kids[110 0 R]/Count 1>>"}, {110, pagina}};
  comprobar(f, {
                   {"numbered alone", [&](const Bytes& b) { return anexar(b, numerada); }, kOtro, true},
                   {"numbered beside a time stamp", [&](const Bytes& b) { return sello_junto(b, numerada); },
                    kSelloYOtro, true},
               });
}

// A font added to the resources every page shares with the form reaches
// every page: past the pages drawn for one signature, the later revisions
// could not be checked, and say so.
TEST_F(Permitidos, MasPaginasQueLasQueSeDibujan) {
  const std::size_t paginas = qel_pdf_core::limites::kPaginasDibujadas + 1;
  const Bytes f = firmar(pdf_de(factura([&](std::vector<std::string>& c) {
                                  std::string hijos = "3 0 R";
                                  for (std::size_t i = 0; i + 1 < paginas; ++i) {
                                    hijos += fmt::format(" {} 0 R", 30 + i);
                                    c.resize(29 + i, "null");
                                    c.push_back(cambiar(c[2], "/Annots 7 0 R", ""));
                                  }
                                  c[1] = fmt::format("<</Type/Pages/Kids[{}]/Count {}>>", hijos, paginas);
                                }),
                                60));
  const std::vector<Objeto> fuente = {{10, con_entradas(cuerpo_de(f, 10), "/F3 110 0 R")}, {110, kHelvetica}};
  const EstadoFirma e = verificar(sello_junto(f, fuente)).front();
  EXPECT_EQ(e.integridad, Integridad::Intacta);
  EXPECT_EQ(despues(e), kSello);
  EXPECT_TRUE(e.cambios_sin_comprobar);
}

}  // namespace
