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

#include <chrono>
#include <functional>
#include <iostream>

#include "ayuda.hpp"
#include "banco.hpp"
#include "firmante_prueba.hpp"
#include "par.hpp"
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

  // A document time stamp in a new field "Sello" (100, its value 101),
  // invisible unless `widget` places it otherwise, listed in the form (6)
  // and on the page (7), beside `cambios`.
  Bytes sello_junto(const Bytes& f, std::vector<Objeto> cambios, const Escritura& e = {},
                    const std::string& widget = "/Rect[0 0 0 0]/F 132") {
    return junto(f, std::move(cambios), e, widget, false);
  }

  // The same with a signature by the test's signer instead.
  Bytes firma_junto(const Bytes& f, std::vector<Objeto> cambios, const std::string& widget) {
    return junto(f, std::move(cambios), {}, widget, true);
  }

  Bytes junto(const Bytes& f, std::vector<Objeto> cambios, const Escritura& e, const std::string& widget,
              bool con_clave) {
    cambios.push_back(
        {100, "<</FT/Sig/T(Sello)/Type/Annot/Subtype/Widget" + widget + "/P 3 0 R/V 101 0 R>>"});
    cambios.push_back({101, con_clave ? "<</Type/Sig/Filter/Adobe.PPKLite/SubFilter/ETSI.CAdES.detached" +
                                            pruebas::firma::marcas_de_firma() + "/M(D:20260102000000Z)>>"
                                      : "<</Type/DocTimeStamp/Filter/Adobe.PPKLite/SubFilter/ETSI.RFC3161" +
                                            pruebas::firma::marcas_de_firma() + ">>"});
    for (const std::uint32_t lista : {6u, 7u}) {
      const auto it =
          std::find_if(cambios.begin(), cambios.end(), [&](const Objeto& o) { return o.num == lista; });
      std::string& cuerpo =
          it != cambios.end() ? it->cuerpo : cambios.emplace_back(Objeto{lista, cuerpo_de(f, lista)}).cuerpo;
      cuerpo = cambiar(cuerpo, "]", " 100 0 R]");
    }
    return con_clave ? pruebas::firma::firmar_marcas(anexar(f, cambios, e), otro_)
                     : pruebas::firma::sellar_marcas(anexar(f, cambios, e), carpeta_);
  }

  struct Fila {
    const char* nombre;
    std::function<Bytes(const Bytes&)> revision;
    Despues esperado;
    // The revision changes what mutool or pdftoppm draws.
    bool dibuja_otra_cosa;
    bool sin_comprobar = false;
    // A later signature whose widget paints over what the signed page inked.
    bool cubierto = false;
    // The revision signs with a key and its widget draws: what it draws is
    // allowed.
    bool firma_que_dibuja = false;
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
      const bool otra = ahora != antes;
      EXPECT_EQ(otra, fila.dibuja_otra_cosa)
          << "mutool " << (ahora.mutool != antes.mutool) << ", pdftoppm " << (ahora.poppler != antes.poppler)
          << ", printed " << (ahora.impreso != antes.impreso) << ", copied " << (ahora.texto != antes.texto);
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
      EXPECT_EQ(e.cubierto_despues, fila.cubierto);
      // What draws otherwise is never "valid, nothing else changed".
      if (otra && !fila.firma_que_dibuja) {
        EXPECT_TRUE(e.otros_cambios_despues > 0 || e.cambios_sin_comprobar);
      }
      if (e.contenido_cambiado) {
        EXPECT_GE(e.otros_cambios_despues, 1u);
      }
    }
  }

  FirmantePrueba firmante_{"firmante256"};
  FirmantePrueba otro_{"firmante256"};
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
// A countersignature's fresh font added to the /Font kind 17 pages share
// with the form's /DR (one resources object for all pages, as LibreOffice
// writes it): no stream names it, so no page draws otherwise and none is
// drawn.
TEST_F(Permitidos, UnNombreNuevoQueNadaNombraEnDiecisietePaginas) {
  const std::size_t paginas = 17;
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
  EXPECT_FALSE(e.cambios_sin_comprobar);
  EXPECT_FALSE(e.contenido_cambiado);
}

// A document time stamp, which needs no key, whose widget draws in print
// or where MuPDF reads its /Rect: an opaque "PAGAR 999999 EUR" over the
// page. One whose /Rect has no size draws nowhere.
TEST_F(Permitidos, UnSelloQueDibujaEnAlgunaParte) {
  const Bytes f = firmar(pdf_de(factura(), 20));
  const std::string pagar =
      flujo("1 g 0 0 300 300 re f BT 0 g /F1 24 Tf 30 200 Td (PAGAR 999999 EUR) Tj ET",
            "/Type/XObject/Subtype/Form/BBox[0 0 300 300]/Resources<</Font<</F1 5 0 R>>>>");
  const auto con_widget = [&](std::string widget) {
    return [=, this](const Bytes& b) {
      return sello_junto(b, {{102, pagar}}, {}, widget + "/AP<</N 102 0 R>>");
    };
  };
  comprobar(f, {
                   {"/F 36: printed, not shown", con_widget("/Rect[0 0 300 300]/F 36"), kSelloYOtro, true},
                   {"/F 292: printed, shown as the pointer passes", con_widget("/Rect[0 0 300 300]/F 292"),
                    kSelloYOtro, true},
                   {"a five-number /Rect", con_widget("/Rect[0 0 300 300 1]/F 4"), kSelloYOtro, true},
                   {"a /Rect of no size", con_widget("/Rect[0 0 0 0]/F 4"), kSello, false},
               });
}

// A revision the list cannot explain, the page's content written again with
// another amount: the change is counted, and the page that shows it is named
// to the panel all the same (before, the drawing was compared only when the
// list explained every change, and the panel named no page).
TEST_F(Permitidos, UnCambioSinExplicarNombraSuPagina) {
  const Bytes f = firmar(pdf_de(factura(), 20));
  const std::string contenido = cambiar(cuerpo_de(f, 4), "PAGAR 100 EUR", "PAGAR 999 EUR");
  const EstadoFirma e = verificar(sello_junto(f, {{4, contenido}})).front();
  EXPECT_EQ(e.integridad, Integridad::Intacta);
  EXPECT_TRUE(e.contenido_cambiado);
  EXPECT_EQ(e.a_json()["paginas_cambiadas"], nlohmann::ordered_json::array({1}));
  // The same bytes written again draw the same page: nothing is named.
  const EstadoFirma igual = verificar(sello_junto(f, {{4, cuerpo_de(f, 4)}})).front();
  EXPECT_FALSE(igual.contenido_cambiado);
}

// A text field "100 EUR" with no appearance of its own, which readers draw
// with the form's /DA: a time stamp that writes a /DA where there was none,
// or a font under the name it uses, changes how the page shows it.
TEST_F(Permitidos, LosValoresPorDefectoDelFormularioLleganALaPagina) {
  const auto con_campo = [](const std::string& forma) {
    return [=](std::vector<std::string>& c) {
      c[5] = forma;
      c[6] = "[13 0 R]";
      c.resize(12, "null");
      c.push_back(
          "<</FT/Tx/T(importe)/V(100 EUR)/Type/Annot/Subtype/Widget/Rect[30 250 280 290]/P 3 0 R/F 4>>");
    };
  };
  const Bytes f = firmar(pdf_de(factura(con_campo("<</Fields[13 0 R]/DR 9 0 R>>")), 20));
  const std::string forma = cuerpo_de(f, 6);
  const auto da = [&](const std::string& texto) {
    return [=, this](const Bytes& b) {
      return sello_junto(b, {{6, cambiar(forma, "/DR", "/DA" + texto + "/DR")}});
    };
  };
  // The page the drawing found changed is named to the panel.
  const EstadoFirma blanca = verificar(da("(/F1 12 Tf 1 1 1 rg)")(f)).front();
  EXPECT_TRUE(blanca.contenido_cambiado);
  EXPECT_EQ(blanca.a_json()["paginas_cambiadas"], nlohmann::ordered_json::array({1}));
  comprobar(f, {
                   {"/DA white", da("(/F1 12 Tf 1 1 1 rg)"), kSelloYOtro, true},
                   {"/DA 40-pt red", da("(/F1 40 Tf 1 0 0 rg)"), kSelloYOtro, true},
               });
  const Bytes g = firmar(pdf_de(factura(con_campo("<</Fields[13 0 R]/DA(/ZaDb 14 Tf 0 g)/DR 9 0 R>>")), 20));
  // No reader here draws the field otherwise, yet a font that gives the
  // codes other glyphs is no stand-in for the one the /DA asked for.
  comprobar(g, {{"ZapfDingbats added to /DR under the name the /DA uses",
                 [&](const Bytes& b) {
                   return sello_junto(b, {{10, con_entradas(cuerpo_de(b, 10), "/ZaDb 110 0 R")},
                                          {110, "<</Type/Font/Subtype/Type1/BaseFont/ZapfDingbats>>"}});
                 },
                 kSelloYOtro, false}});
}

// Every page holds a text field with an appearance of its own: a /DA the
// time stamp adds alters none of them, and no page is drawn for it.
TEST_F(Permitidos, UnDaNuevoDondeCadaCampoTieneSuAspecto) {
  for (const std::size_t paginas : {16u, 40u}) {
    SCOPED_TRACE(paginas);
    const Bytes f =
        firmar(pdf_de(factura([&](std::vector<std::string>& c) {
                        // Pages 1 (3) and 14 on; page n's field is 52 + n.
                        std::string hijos = "3 0 R", campos;
                        c.resize(92, "null");
                        for (std::size_t n = 1; n <= paginas; ++n) {
                          const std::size_t pagina = n == 1 ? 3 : 12 + n;
                          const std::size_t campo = 52 + n;
                          if (n > 1) {
                            hijos += fmt::format(" {} 0 R", pagina);
                            c[pagina - 1] =
                                cambiar(c[2], "/Annots 7 0 R", fmt::format("/Annots[{} 0 R]", campo));
                          }
                          campos += fmt::format(" {} 0 R", campo);
                          c[campo - 1] = fmt::format(
                              "<</FT/Tx/T(c{})/V(1)/Type/Annot/Subtype/Widget/Rect[30 250 280 290]"
                              "/P {} 0 R/F 4/AP<</N 12 0 R>>>>",
                              n, pagina);
                        }
                        c[1] = fmt::format("<</Type/Pages/Kids[{}]/Count {}>>", hijos, paginas);
                        c[5] = fmt::format("<</Fields[{}]/DR 9 0 R>>", campos);
                        c[6] = "[53 0 R]";
                      }),
                      92));
    const std::string forma = cuerpo_de(f, 6);
    comprobar(f, {{"/DA added",
                   [&](const Bytes& b) {
                     return sello_junto(b, {{6, cambiar(forma, "/DR", "/DA(/F1 40 Tf 1 0 0 rg)/DR")}});
                   },
                   kSello, false}});
  }
}

// The signed page names fonts its resources lack: /F9 draws "100", /F8
// invisible text "100", /F7 4-pt text "100". A revision that binds such a
// name in the /Font kind the page shares with the form changes what
// poppler draws or what is copied, hidden or not, under a widget or not; a
// name nothing draws with, or a /DR form re-bound that no stream names, is
// free.
TEST_F(Permitidos, UnNombreQueElContenidoFirmadoYaUsa) {
  const Bytes f =
      firmar(pdf_de(factura([](std::vector<std::string>& c) {
                      c[3] = flujo(
                          "q /GS1 gs 0.5 g 20 40 260 30 re f BT 0 g /F1 24 Tf 30 200 Td (PAGAR 100 "
                          "EUR) Tj ET Q BT /F2 24 Tf 30 150 Td (100) Tj ET BT /F9 24 Tf 30 100 Td "
                          "(100) Tj ET BT 3 Tr /F8 12 Tf 30 80 Td (100) Tj ET BT /F7 4 Tf 200 80 "
                          "Td (100) Tj ET /Fm Do");
                      c[8] = cambiar(c[8], "/Fm 12 0 R", "/Fm 12 0 R/FRM 12 0 R");
                    }),
                    20));
  const std::string fuentes = cuerpo_de(f, 10);
  const std::string nueve =
      "<</Type/Font/Subtype/Type1/BaseFont/Helvetica/Encoding<</Differences[48/nine 49/nine]>>>>";
  const std::string a_nueve = flujo(
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /N def 1 begincodespacerange "
      "<00> <FF> endcodespacerange 2 beginbfchar <30> <0039> <31> <0039> endbfchar endcmap CMapName "
      "currentdict "
      "/CMap defineresource pop end end");
  const auto fuente = [&](const std::string& nombre, const std::string& cuerpo,
                          std::vector<Objeto> mas = {}) {
    mas.push_back({10, con_entradas(fuentes, "/" + nombre + " 110 0 R")});
    mas.push_back({110, cuerpo});
    return mas;
  };
  const std::string con_unicode = "<</Type/Font/Subtype/Type1/BaseFont/Helvetica/ToUnicode 111 0 R>>";
  const std::string caja =
      flujo("0 0 1 RG 2 w 1 1 258 48 re S", "/Type/XObject/Subtype/Form/BBox[0 0 260 50]");
  comprobar(f,
            {
                {"a plain Helvetica under /F9: poppler draws what it did not",
                 [&](const Bytes& b) { return sello_junto(b, fuente("F9", kHelvetica)); }, kSelloYOtro, true},
                {"a /ToUnicode on the invisible text: copied as 999",
                 [&](const Bytes& b) {
                   return sello_junto(b, fuente("F8", con_unicode, {{111, a_nueve}}));
                 },
                 kSelloYOtro, true},
                {"a /ToUnicode on the 4-pt text",
                 [&](const Bytes& b) {
                   return sello_junto(b, fuente("F7", con_unicode, {{111, a_nueve}}));
                 },
                 kSelloYOtro, true},
                {"/F9 drawing 999, under the time stamp's hidden widget",
                 [&](const Bytes& b) {
                   return sello_junto(b, fuente("F9", nueve), {}, "/Rect[20 90 280 130]/F 2");
                 },
                 kSelloYOtro, true},
                {"/F9 drawing 999, under a later signature's transparent box",
                 [&](const Bytes& b) {
                   return firma_junto(b, fuente("F9", nueve, {{102, caja}}),
                                      "/Rect[20 90 280 140]/F 4/AP<</N 102 0 R>>");
                 },
                 kSelloYOtro, true, false, false, true},
                {"a fresh name nothing draws with",
                 [&](const Bytes& b) { return sello_junto(b, fuente("F3", nueve)); }, kSello, false},
                {"the /DR form /FRM re-bound",
                 [&](const Bytes& b) {
                   return sello_junto(
                       b, {{9, cambiar(cuerpo_de(b, 9), "/FRM 12 0 R", "/FRM 110 0 R")}, {110, kTapa}});
                 },
                 kSello, false},
            });
}

// A later signature made with a key whose widget draws: over blank space
// it says nothing more; over the signed amount, it covers signed content,
// a warning for the earlier signature that leaves it valid.
TEST_F(Permitidos, UnaFirmaVisibleDespues) {
  const Bytes f = firmar(pdf_de(factura(), 20));
  const std::string aprobado =
      flujo("0.9 g 0 0 260 50 re f BT 0 g /F1 18 Tf 10 15 Td (APROBADO) Tj ET",
            "/Type/XObject/Subtype/Form/BBox[0 0 260 50]/Resources<</Font<</F1 5 0 R>>>>");
  const auto en = [&](const std::string& rect) {
    return [=, this](const Bytes& b) {
      return firma_junto(b, {{102, aprobado}}, "/Rect" + rect + "/F 4/AP<</N 102 0 R>>");
    };
  };
  comprobar(f, {
                   {"over blank space", en("[20 245 280 295]"), kSello, true, false, false, true},
                   {"over the signed amount", en("[20 185 280 235]"), kSello, true, false, true, true},
               });
}

// Sixteen pages that share their resources with the form and each take
// long to draw: a font added to those resources for a field's /DA reaches
// every one of them. The comparison is drawn within one deadline for the
// whole verification, not one per page: it answers, clean or "could not be
// checked", within that deadline and the page then being drawn (under the
// sanitizers, loosely), and the engine's one thread is free again for
// another document by then.
TEST_F(Permitidos, DieciseisPaginasPesadas) {
  std::string trazo = "0 300 m";
  for (int i = 0; i < 5000; ++i)
    trazo += fmt::format(" {:.1f} {:.1f} l", (i * 37 % 3000) / 10.0, 50 + (i * 91 % 2000) / 10.0);
  std::string pagina;
  for (int j = 0; j < 10; ++j) pagina += fmt::format("q 1 0 0 1 {:.1f} 0 cm /H Do Q ", j * 0.3);
  const Bytes f =
      firmar(pdf_de(factura([&](std::vector<std::string>& c) {
                      c[3] = flujo(pagina);
                      c[8] = cambiar(c[8], "/Fm 12 0 R", "/Fm 12 0 R/H 13 0 R");
                      c[5] = "<</Fields[14 0 R]/DA(/Helv 12 Tf 0 g)/DR 9 0 R>>";
                      c[6] = "[14 0 R]";
                      c.push_back(flujo(trazo + " f*", "/Type/XObject/Subtype/Form/BBox[0 0 300 300]"));
                      c.push_back(
                          "<</FT/Tx/T(importe)/V()/Type/Annot/Subtype/Widget"
                          "/Rect[30 250 280 290]/P 3 0 R/F 4>>");
                      std::string hijos = "3 0 R";
                      for (int n = 15; n < 30; ++n) {
                        hijos += fmt::format(" {} 0 R", n);
                        c.push_back(cambiar(c[2], "/Annots 7 0 R", ""));
                      }
                      c[1] = fmt::format("<</Type/Pages/Kids[{}]/Count 16>>", hijos);
                    }),
                    40));
  const Bytes g = sello_junto(f, {{10, con_entradas(cuerpo_de(f, 10), "/Helv 110 0 R")}, {110, kHelvetica}});
  const auto inicio = std::chrono::steady_clock::now();
  const EstadoFirma e = verificar(g).front();
  const auto segundos = std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
  EXPECT_EQ(e.integridad, Integridad::Intacta);
  EXPECT_EQ(despues(e), kSello);
  EXPECT_FALSE(e.contenido_cambiado);
  // Every page drawn twice takes longer than the deadline.
  EXPECT_TRUE(e.cambios_sin_comprobar);
  const double plazo = std::chrono::duration<double>(qel_pdf_core::limites::kTiempoDeDibujoComparado).count();
  EXPECT_LT(segundos, plazo + 30) << segundos;
  std::cout << "16 heavy pages verified in " << segundos << " s\n";
}

// A certification whose DocMDP reference names the catalog it digested
// (/Data), as many signers write it, with an empty signature field: the
// store added afterwards keeps it, at P=1 and P=2, and so does this
// program's B-LT signature in that field at P=2 (P=1 allows no signature).
TEST_F(Permitidos, UnaCertificacionConData) {
  const auto certificado = [&](int p) {
    auto c = factura();
    c[0] = "<</Type/Catalog/Pages 2 0 R/AcroForm 6 0 R/Perms<</DocMDP 21 0 R>>>>";
    c[5] = "<</Fields[20 0 R 22 0 R]/SigFlags 3/DA(/F1 0 Tf 0 g)/DR 9 0 R>>";
    c[6] = "[20 0 R 22 0 R]";
    c.resize(19, "null");
    c.push_back(
        "<</FT/Sig/T(certificacion)/Type/Annot/Subtype/Widget/Rect[0 0 0 0]/F 132/P 3 0 R/V 21 0 R>>");
    c.push_back(fmt::format(
        "<</Type/Sig/Filter/Adobe.PPKLite/SubFilter/ETSI.CAdES.detached/Reference[<</Type/SigRef"
        "/TransformMethod/DocMDP/TransformParams<</Type/TransformParams/P {}/V/1.2>>/Data 1 0 R>>]{}"
        "/M(D:20260101000000Z)>>",
        p, pruebas::firma::marcas_de_firma()));
    c.push_back("<</FT/Sig/T(vacio)/Type/Annot/Subtype/Widget/Rect[0 0 0 0]/F 132/P 3 0 R>>");
    return pruebas::firma::firmar_marcas(pdf_de(c, 30), firmante_);
  };
  const auto almacen = [&](const Bytes& pdf) {
    auto r = motor_.agregar_dss(pdf, std::nullopt, {pruebas::firma::Par::el().der("intermedia")}, {},
                                {pruebas::leer(pruebas::firma::Par::el().pki("intermedia.crl")),
                                 pruebas::leer(pruebas::firma::Par::el().pki("raiz.crl"))});
    if (!r) throw std::runtime_error(r.error().mensaje());
    return *r;
  };
  for (const int p : {1, 2}) {
    const Bytes c = certificado(p);
    struct Caso {
      std::string nombre;
      Bytes pdf;
      Despues esperado;
    };
    std::vector<Caso> casos = {{"the store added", almacen(c), {0, 1, 0}}};
    if (p == 2)
      casos.push_back({"this program's B-LT signature in the empty field",
                       almacen(Banco::firmar(c, firmante_, 1, "", "vacio")),
                       {1, 1, 0}});
    for (const auto& caso : casos) {
      SCOPED_TRACE(fmt::format("P={}, {}", p, caso.nombre));
      const EstadoFirma e = verificar(caso.pdf).front();
      EXPECT_EQ(e.integridad, Integridad::Intacta);
      EXPECT_EQ(e.certificacion, p);
      EXPECT_EQ(despues(e), caso.esperado);
      EXPECT_FALSE(e.incumplida.has_value());
      EXPECT_FALSE(e.cambios_sin_comprobar);
    }
  }
}

}  // namespace
