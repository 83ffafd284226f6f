// The PDF side of digital signing: the new field and its appearance, the
// security store and the signatures read back, checked through qpdf's view of
// the written objects and mutool's rendering.
#include "firma/digital.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "comun.hpp"
#include "motor.hpp"
#include "objetos_qpdf.hpp"
#include "qel_pdf_core/limites.hpp"

namespace {

using pruebas::Carpeta;
using pruebas::citar;
using pruebas::ejecutar;
using pruebas::fixture;
using pruebas::ObjetosQpdf;
using qel_pdf_core::EngineError;
using qel_pdf_core::types::AparienciaFirma;
using qel_pdf_core::types::CampoDigital;
namespace firma_digital = qel_pdf_core::firma_digital;

class FirmaDigital : public pruebas::ConMotor {
 protected:
  // The prepared revision of a fixture, written to this test's folder.
  std::filesystem::path preparar(const std::string& nombre, const CampoDigital& campo) {
    const auto id = abrir(nombre);
    auto preparada = motor.preparar_firma(id, campo, "Ana", "D:20250307090502Z", 4000);
    if (!preparada) throw std::runtime_error(preparada.error().mensaje());
    const auto ruta = carpeta / "preparado.pdf";
    pruebas::escribir(ruta, preparada->archivo.unido());
    return ruta;
  }

  Carpeta carpeta;
};

AparienciaFirma con_lineas(std::vector<std::string> lineas, qel_pdf_core::types::RectPt rect) {
  AparienciaFirma a;
  a.lineas = std::move(lineas);
  a.rect = rect;
  return a;
}

std::vector<double> numeros(const nlohmann::json& lista) {
  std::vector<double> salida;
  for (const auto& x : lista) salida.push_back(x.get<double>());
  return salida;
}

// One 10-character line in a 200 × 60 rectangle: 10 points, its baseline 3.5
// points above the rectangle's bottom edge; /Rect and /BBox are the rectangle
// carried into PDF space (the page is 842 points high).
TEST_F(FirmaDigital, UnaLineaDeDiezPuntosEnElRectanguloDeLaPagina) {
  const auto ruta = preparar("plano.pdf", {std::nullopt, con_lineas({"0123456789"}, {100, 100, 300, 160})});
  ObjetosQpdf o(ruta);
  const auto& widget = o.valor(o.en(o.raiz(), "/AcroForm").at("/Fields").at(0));
  EXPECT_EQ(widget.at("/T"), "u:Firma 1");
  EXPECT_EQ(widget.at("/F"), 132);
  EXPECT_EQ(o.en(o.raiz(), "/AcroForm").at("/SigFlags"), 3);
  EXPECT_EQ(numeros(widget.at("/Rect")), (std::vector<double>{100, 682, 300, 742}));
  const auto& forma = o.en(widget, "/AP").at("/N");
  EXPECT_EQ(numeros(o.valor(forma).at("/BBox")), (std::vector<double>{100, 682, 300, 742}));
  EXPECT_EQ(o.datos(forma), "q 0 g BT /QelHelv 1 Tf 10 0 0 10 102 685.5 Tm (0123456789) Tj ET Q\n");
  EXPECT_EQ(o.valor(o.valor(forma).at("/Resources").at("/Font").at("/QelHelv")).at("/BaseFont"),
            "/Helvetica");
  EXPECT_EQ(widget.at("/P"), o.valor(o.en(o.raiz(), "/Pages")).at("/Kids").at(0));
}

struct CasoTexto {
  std::string nombre;
  std::vector<std::string> lineas;
  qel_pdf_core::types::RectPt rect;
  std::string contenido;
};

void PrintTo(const CasoTexto& c, std::ostream* os) { *os << c.nombre; }

class AparienciaTexto : public FirmaDigital, public testing::WithParamInterface<CasoTexto> {};

TEST_P(AparienciaTexto, Contenido) {
  const auto& caso = GetParam();
  const auto ruta = preparar("plano.pdf", {std::nullopt, con_lineas(caso.lineas, caso.rect)});
  ObjetosQpdf o(ruta);
  const auto& forma = o.en(o.valor(o.en(o.raiz(), "/AcroForm").at("/Fields").at(0)), "/AP").at("/N");
  EXPECT_EQ(o.datos(forma), caso.contenido);
}

INSTANTIATE_TEST_SUITE_P(
    Casos, AparienciaTexto,
    testing::Values(
        CasoTexto{"vacia", {}, {10, 10, 50, 50}, ""},
        CasoTexto{"fuera_de_winansi",
                  {"a漢é"},
                  {100, 100, 300, 160},
                  "q 0 g BT /QelHelv 1 Tf 10 0 0 10 102 685.5 Tm (a?\\351) Tj ET Q\n"},
        // Never below 3 points, even when the lines then overflow.
        CasoTexto{"minimo_tres_puntos",
                  {"una linea muy larga que no cabe", "otra"},
                  {0, 0, 20, 5},
                  "q 0 g BT /QelHelv 1 Tf 3 0 0 3 2 842.35 Tm (una linea muy larga que no cabe) Tj ET Q\n"
                  "q 0 g BT /QelHelv 1 Tf 3 0 0 3 2 838.75 Tm (otra) Tj ET Q\n"}),
    [](const auto& info) { return info.param.nombre; });

TEST_F(FirmaDigital, UnRectanguloSinTamanoSeRechaza) {
  const auto id = abrir("plano.pdf");
  const auto r =
      motor.preparar_firma(id, {std::nullopt, con_lineas({"x"}, {10, 10, 11, 50})}, "Ana", "D:1", 100);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), EngineError::internal("rectángulo de firma vacío"));
}

// On a page turned 90 degrees the text still reads from left to right on
// screen, and /BBox is /Rect, the rectangle's bounding box in PDF space.
TEST_F(FirmaDigital, EnUnaPaginaGiradaElTextoQuedaDerecho) {
  const auto ruta =
      preparar("estampar_giro_90.pdf", {std::nullopt, con_lineas({"Firmado"}, {20, 20, 220, 80})});
  ObjetosQpdf o(ruta);
  const auto& widget = o.valor(o.en(o.raiz(), "/AcroForm").at("/Fields").at(0));
  EXPECT_EQ(numeros(widget.at("/Rect")), numeros(o.valor(o.en(widget, "/AP").at("/N")).at("/BBox")));
  const auto t = ejecutar("mutool draw -q -F stext -o - " + citar(ruta.string()) + " 1");
  const auto linea = t.texto.rfind("<line", t.texto.find("c=\"F\""));
  ASSERT_NE(linea, std::string::npos) << t.texto;
  const std::string cabeza = t.texto.substr(linea, t.texto.find('>', linea) - linea);
  EXPECT_NE(cabeza.find("dir=\"1 0\""), std::string::npos) << cabeza;
}

// An existing empty field on a turned page: the appearance follows the page
// the widget is on, and the widget keeps its place (moving it would change
// what an earlier signature shows); the appearance is fitted into it.
TEST_F(FirmaDigital, ElCampoExistenteRecibeValorYApariencia) {
  auto a = con_lineas({"Firmado"}, {20, 20, 220, 80});
  a.pagina = 0;
  const auto ruta = preparar("firma_campo_girado.pdf", {std::string("Girada"), a});
  ObjetosQpdf o(ruta);
  const auto& campo = o.valor(o.en(o.raiz(), "/AcroForm").at("/Fields").at(0));
  EXPECT_EQ(o.valor(campo.at("/V")).at("/Type"), "/Sig");
  const auto rect = numeros(campo.at("/Rect"));
  EXPECT_EQ(rect, (std::vector<double>{50, 100, 110, 300}));
  const auto caja = numeros(o.valor(o.en(campo, "/AP").at("/N")).at("/BBox"));
  ASSERT_EQ(caja.size(), 4u);
  EXPECT_EQ(caja[2] - caja[0], rect[2] - rect[0]);
  EXPECT_EQ(caja[3] - caja[1], rect[3] - rect[1]);
  EXPECT_EQ(o.en(o.raiz(), "/AcroForm").at("/SigFlags"), 3);
}

TEST_F(FirmaDigital, LosNombresUsadosYUnasAnnotsQueNoSonLista) {
  const auto ruta = preparar("firma_nombres_usados.pdf", {});
  ObjetosQpdf o(ruta);
  const auto& campos = o.en(o.raiz(), "/AcroForm").at("/Fields");
  ASSERT_EQ(campos.size(), 3u);
  const auto& nuevo = o.valor(campos.at(2));
  EXPECT_EQ(nuevo.at("/T"), "u:Firma 3");
  EXPECT_EQ(numeros(nuevo.at("/Rect")), (std::vector<double>{0, 0, 0, 0}));
  EXPECT_FALSE(nuevo.contains("/AP"));
  EXPECT_EQ(o.paginas().at(0).at("/Annots"), nlohmann::json::array({campos.at(2)}));
}

TEST(TextoPdf, LiteralOHexadecimal) {
  EXPECT_EQ(firma_digital::texto_pdf("Ana"), "(Ana)");
  EXPECT_EQ(firma_digital::texto_pdf("a(b)\\c"), "(a\\(b\\)\\\\c)");
  EXPECT_EQ(firma_digital::texto_pdf("José"), "<FEFF004A006F007300E9>");
  EXPECT_EQ(firma_digital::texto_pdf("\xF0\x9F\x98\x80"), "<FEFFD83DDE00>");
}

// The security store: an existing one is copied with its other entries, the
// new items are appended after the old ones, and the result begins with the
// input bytes.
TEST_F(FirmaDigital, ElAlmacenNuevoConservaLoQueHabia) {
  const auto entrada = pruebas::leer(fixture("firma_dss_previo.pdf"));
  const std::vector<std::vector<std::uint8_t>> certs{
      {0x30, 0x01, 0x03}, {0x30, 0x01, 0x04}, {0x30, 0x01, 0x05}};
  const auto salida = motor.agregar_dss(entrada, std::nullopt, certs, {{0x30, 0x00}}, {});
  ASSERT_TRUE(salida) << salida.error().mensaje();
  ASSERT_GE(salida->size(), entrada.size());
  EXPECT_TRUE(std::equal(entrada.begin(), entrada.end(), salida->begin()));
  pruebas::escribir(carpeta / "dss.pdf", *salida);
  ObjetosQpdf o(carpeta / "dss.pdf");
  const auto& dss = o.en(o.raiz(), "/DSS");
  EXPECT_TRUE(dss.contains("/VRI"));
  EXPECT_FALSE(dss.contains("/CRLs"));
  std::string datos;
  for (const auto& c : dss.at("/Certs")) datos += o.datos(c);
  EXPECT_EQ(datos, std::string("\x30\x01\x01\x30\x01\x02\x30\x01\x03\x30\x01\x04\x30\x01\x05", 15));
  EXPECT_EQ(dss.at("/OCSPs").size(), 1u);
  const auto id = motor.open((carpeta / "dss.pdf").string());
  ASSERT_TRUE(id);
  const auto leido = motor.dss_datos(id->id);
  ASSERT_TRUE(leido);
  EXPECT_EQ(leido->certificados.size(), 5u);
  EXPECT_EQ(leido->ocsps, (std::vector<std::vector<std::uint8_t>>{{0x30, 0x00}}));
  EXPECT_TRUE(leido->crls.empty());
  // The fixture's /OCSPs is not an array: it holds none.
  const auto previo = motor.dss_datos(abrir("firma_dss_previo.pdf"));
  ASSERT_TRUE(previo);
  EXPECT_EQ(previo->certificados.size(), 2u);
  EXPECT_TRUE(previo->ocsps.empty());
}

TEST_F(FirmaDigital, TresListasVaciasEscribenUnAlmacenNuevo) {
  const auto entrada = pruebas::leer(fixture("plano.pdf"));
  const auto salida = motor.agregar_dss(entrada, std::nullopt, {}, {}, {});
  ASSERT_TRUE(salida);
  pruebas::escribir(carpeta / "dss.pdf", *salida);
  ObjetosQpdf o(carpeta / "dss.pdf");
  EXPECT_EQ(o.en(o.raiz(), "/DSS"), nlohmann::json({{"/Type", "/DSS"}}));
}

TEST_F(FirmaDigital, AlmacenDeUnArchivoCifradoSinContrasena) {
  const auto salida =
      motor.agregar_dss(pruebas::leer(fixture("aes256.pdf")), std::nullopt, {{0x30, 0x00}}, {}, {});
  ASSERT_FALSE(salida);
  EXPECT_EQ(salida.error().tipo(), EngineError::Tipo::Locked);
}

// A prepared file whose slot holds a short DER, then spoiled in the ways a
// reader must not trust.
struct CasoHueco {
  std::string nombre;
  std::function<void(std::vector<std::uint8_t>&, const qel_pdf_core::types::FirmaPreparada&)> estropear;
  std::vector<std::uint8_t> contenido;
};

void PrintTo(const CasoHueco& c, std::ostream* os) { *os << c.nombre; }

class Hueco : public FirmaDigital, public testing::WithParamInterface<CasoHueco> {};

TEST_P(Hueco, ContenidoLeido) {
  const auto& caso = GetParam();
  const auto id = abrir("plano.pdf");
  auto preparada = motor.preparar_firma(id, {}, "Ana", "D:1", 16);
  ASSERT_TRUE(preparada);
  const std::vector<std::uint8_t> der{0x30, 0x03, 0x02, 0x01, 0x05};
  ASSERT_TRUE(firma_digital::completar_firma(*preparada, der));
  auto datos = preparada->archivo.unido();
  caso.estropear(datos, *preparada);
  pruebas::escribir(carpeta / "hueco.pdf", datos);
  const auto leido = motor.open((carpeta / "hueco.pdf").string());
  ASSERT_TRUE(leido);
  const auto firmas = motor.firmas_crudas(leido->id);
  ASSERT_TRUE(firmas);
  ASSERT_EQ(firmas->size(), 1u);
  EXPECT_EQ(firmas->front().contenido, caso.contenido);
  EXPECT_FALSE(firmas->front().visible);
  EXPECT_EQ(firmas->front().pagina, 0u);
  EXPECT_EQ(firmas->front().fecha, "D:1");
}

// The /ByteRange rewritten in place with another gap end, padded to 36 bytes.
void otro_fin(std::vector<std::uint8_t>& d, const qel_pdf_core::types::FirmaPreparada& p,
              std::int64_t delta) {
  const std::string viejo = fmt::format("[0 {} {} {}", p.rango[1], p.rango[2], p.rango[3]);
  const std::string nuevo = fmt::format("[0 {} {} {}", p.rango[1], p.rango[2] + delta, p.rango[3] - delta);
  const std::string texto(d.begin(), d.end());
  const auto donde = texto.find(viejo);
  ASSERT_NE(donde, std::string::npos);
  const std::string relleno = nuevo + std::string(35 - nuevo.size(), ' ') + "]";
  std::copy(relleno.begin(), relleno.end(), d.begin() + static_cast<std::ptrdiff_t>(donde));
}

// `hex` over the start of the slot, whose other digits stay zeros.
void escribir_en(std::vector<std::uint8_t>& d, const qel_pdf_core::types::FirmaPreparada& p,
                 std::string_view hex) {
  std::copy(hex.begin(), hex.end(), d.begin() + static_cast<std::ptrdiff_t>(p.hex_inicio));
}

INSTANTIATE_TEST_SUITE_P(
    Casos, Hueco,
    testing::Values(CasoHueco{"intacto", [](auto&, const auto&) {}, {0x30, 0x03, 0x02, 0x01, 0x05}},
                    CasoHueco{"una_g", [](auto& d, const auto& p) { d[p.hex_inicio + 12] = 'G'; }, {}},
                    // Legal spellings of the same string, as other signers may write it.
                    CasoHueco{"minusculas",
                              [](auto& d, const auto& p) { escribir_en(d, p, "30030201ab"); },
                              {0x30, 0x03, 0x02, 0x01, 0xAB}},
                    CasoHueco{"con_blancos",
                              [](auto& d, const auto& p) { escribir_en(d, p, "30 03\n02 01\t05 "); },
                              {0x30, 0x03, 0x02, 0x01, 0x05}},
                    CasoHueco{"un_byte_antes", [](auto& d, const auto& p) { otro_fin(d, p, -1); }, {}},
                    CasoHueco{"dos_bytes_antes", [](auto& d, const auto& p) { otro_fin(d, p, -2); }, {}}),
    [](const auto& info) { return info.param.nombre; });

// The CMS in /Contents is the first complete BER element, definite or
// indefinite; what follows is the slot's padding.
TEST(Crudas, ElCmsSeCortaPorSuLargoBer) {
  using B = std::vector<std::uint8_t>;
  const auto anidados = [](int niveles) {
    B d;
    for (int i = 0; i < niveles; ++i) d.insert(d.end(), {0x30, 0x80});
    d.insert(d.end(), {0x02, 0x01, 0x05});
    for (int i = 0; i < niveles; ++i) d.insert(d.end(), {0x00, 0x00});
    return d;
  };
  const struct {
    const char* caso;
    B datos;
    std::optional<std::size_t> largo;
  } casos[] = {
      {"definite, then padding", {0x30, 0x03, 0x02, 0x01, 0x05, 0, 0, 0}, 5},
      {"long form", {0x30, 0x81, 0x03, 0x02, 0x01, 0x05, 0}, 6},
      {"indefinite, then padding", {0x30, 0x80, 0x02, 0x01, 0x05, 0x00, 0x00, 0, 0}, 7},
      {"indefinite inside indefinite", anidados(2), 11},
      {"a high tag number", {0x3F, 0x81, 0x01, 0x80, 0x02, 0x01, 0x05, 0x00, 0x00}, 9},
      {"as deep as allowed", anidados(qel_pdf_core::limites::kNivelesBer), anidados(64).size()},
      {"deeper than allowed", anidados(qel_pdf_core::limites::kNivelesBer + 2), std::nullopt},
      {"a primitive with indefinite length", {0x04, 0x80, 0x00, 0x00}, std::nullopt},
      {"no end-of-contents", {0x30, 0x80, 0x02, 0x01, 0x05}, std::nullopt},
      {"longer than the data", {0x30, 0x05, 0x02, 0x01}, std::nullopt},
      {"nine length bytes", {0x30, 0x89, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}, std::nullopt},
      {"empty", {}, std::nullopt},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caso);
    EXPECT_EQ(firma_digital::largo_ber(c.datos), c.largo);
  }
}

}  // namespace
