#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>
#include <sstream>

#include "comun.hpp"
#include "editar/leer.hpp"
#include "motor.hpp"
#include "pdf_objetos.hpp"
#include "qel_pdf_core/texto.hpp"
#include "qel_pdf_core/types_json.hpp"
#include "unicode.hpp"

namespace {

using namespace qel_pdf_core;
using editar::Car;
using editar::Lin;
using pruebas::DocumentoPdf;
using types::Alineacion;
using types::BloqueTexto;
using types::Color;
using types::RectPt;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr Color kBlanco{255, 255, 255};
constexpr Color negro{0, 0, 0}, rojo{255, 0, 0}, verde{0, 255, 0};
// A canvas zone that holds any page.
constexpr RectPt kTodaLaPagina{-1e6f, -1e6f, 1e6f, 1e6f};

// A synthetic line: its characters share the width between x0 and x1.
struct Linea {
  float x0, x1, base;
  std::string texto;
};

Lin lin(const Linea& l) {
  const std::u32string cs = unicode::caracteres(l.texto);
  const float paso = (l.x1 - l.x0) / static_cast<float>(cs.size());
  std::vector<Car> cars;
  for (std::size_t i = 0; i < cs.size(); ++i) {
    Car c;
    c.caracter = cs[i];
    c.x0 = l.x0 + paso * static_cast<float>(i);
    c.x1 = c.x0 + paso;
    c.y0 = l.base - 10;
    c.y1 = l.base + 2;
    c.base = l.base;
    cars.push_back(c);
  }
  return editar::linea(std::move(cars));
}

std::vector<Lin> lineas(const std::vector<Linea>& ls) {
  std::vector<Lin> salida;
  for (const Linea& l : ls) salida.push_back(lin(l));
  return salida;
}

// Alignment, line spacing and joining over one table of synthetic blocks.
TEST(Parrafo, AlineacionInterlineadoYUnion) {
  const struct {
    const char* caso;
    std::vector<Linea> lineas;
    float tamano;
    Alineacion alineacion;
    float interlineado;
    const char* texto;
  } casos[] = {
      {"una línea", {{72, 200, 100, "sola"}}, 12, Alineacion::Izquierda, 14.4f, "sola"},
      {"dos líneas alineadas a ambos lados",
       {{72, 200, 100, "uno dos"}, {72, 200, 114, "tres"}},
       12,
       Alineacion::Izquierda,
       14,
       "uno dos tres"},
      {"tres líneas justificadas",
       {{72, 200, 100, "uno dos"}, {72, 200, 114, "tres cuatro"}, {72, 120, 128, "cinco"}},
       12,
       Alineacion::Justificada,
       14,
       "uno dos tres cuatro cinco"},
      {"diferencias de exactamente tol (6 a 12 puntos)",
       {{72, 200, 100, "uno dos"}, {78, 206, 114, "tres cuatro"}, {72, 120, 128, "cinco"}},
       12,
       Alineacion::Justificada,
       14,
       "uno dos tres cuatro cinco"},
      {"pasado tol por la derecha",
       {{72, 200, 100, "uno dos"}, {72, 206.5f, 114, "tres cuatro"}, {72, 120, 128, "cinco"}},
       12,
       Alineacion::Izquierda,
       14,
       "uno dos tres cuatro cinco"},
      {"bajo 4 puntos la tolerancia es 2",
       {{72, 100, 100, "ab"}, {73.9f, 101.9f, 104, "cd"}, {72, 80, 108, "e"}},
       3,
       Alineacion::Justificada,
       4,
       "ab cd e"},
      {"centradas",
       {{100, 200, 100, "centro uno"}, {80, 220, 114, "centro dos"}, {120, 180, 128, "tres"}},
       12,
       Alineacion::Centro,
       14,
       "centro uno centro dos tres"},
      {"a la derecha",
       {{100, 300, 100, "derecha uno"}, {150, 300, 114, "dos"}, {250, 300, 128, "tres"}},
       12,
       Alineacion::Derecha,
       14,
       "derecha uno dos tres"},
      {"sin orden",
       {{72, 300, 100, "ab"}, {150, 200, 114, "cd"}, {10, 90, 128, "ef"}},
       12,
       Alineacion::Izquierda,
       14,
       "ab cd\nef"},
      // Two lines on one baseline are one run of text; the step is not a spacing.
      {"misma base",
       {{72, 150, 100, "izquierda"}, {200, 260, 100.5f, "derecha"}},
       12,
       Alineacion::Izquierda,
       14.4f,
       "izquierda derecha"},
      // Room at the end of the line for the next word: the break was meant.
      {"corte buscado",
       {{72, 120, 100, "corta"}, {72, 300, 114, "ab cdefghij"}},
       12,
       Alineacion::Izquierda,
       14,
       "corta\nab cdefghij"},
      {"mediana superior",
       {{72, 90, 0, "a"}, {72, 90, 10, "b"}, {72, 90, 30, "c"}},
       12,
       Alineacion::Justificada,
       20,
       "a b c"},
      {"pasos pequeños fuera",
       {{72, 90, 0, "a"}, {72, 90, 6, "b"}, {72, 90, 20, "c"}, {72, 90, 40, "d"}, {72, 90, 70, "e"}},
       12,
       Alineacion::Justificada,
       20,
       "a b c d e"},
  };
  for (const auto& c : casos) {
    const auto ls = lineas(c.lineas);
    RectPt rect{1e9f, 1e9f, -1e9f, -1e9f};
    for (const Lin& l : ls) rect = {std::fmin(rect.x0, l.x0), 0, std::fmax(rect.x1, l.x1), 0};
    EXPECT_EQ(editar::alineacion(ls, c.tamano), c.alineacion) << c.caso;
    EXPECT_FLOAT_EQ(editar::interlineado(ls, c.tamano), c.interlineado) << c.caso;
    EXPECT_EQ(editar::unir(ls, rect, c.tamano), c.texto) << c.caso;
  }
}

TEST(Parrafo, ComparacionesConNaNDanSaltoDeLinea) {
  const auto ls = lineas({{72, 120, 100, "uno"}, {72, 120, 114, "dos"}});
  EXPECT_EQ(editar::unir(ls, RectPt{72, 0, kNaN, 0}, 12), "uno\ndos");
}

// ---------------------------------------------------------------------------
// The fixture page, checked against what poppler reads from the same file.

struct CajaPoppler {
  float x0, y0, x1, y1;
};

std::vector<CajaPoppler> lineas_de_poppler(const std::string& archivo, int pagina) {
  const auto r = pruebas::ejecutar(fmt::format("pdftotext -bbox-layout -f {} -l {} {} -", pagina + 1,
                                               pagina + 1, pruebas::citar(archivo)));
  const std::regex linea(
      R"re(<line xMin="([-0-9.]+)" yMin="([-0-9.]+)" xMax="([-0-9.]+)" yMax="([-0-9.]+)">)re");
  std::vector<CajaPoppler> salida;
  for (auto it = std::sregex_iterator(r.texto.begin(), r.texto.end(), linea); it != std::sregex_iterator();
       ++it)
    salida.push_back({std::stof((*it)[1]), std::stof((*it)[2]), std::stof((*it)[3]), std::stof((*it)[4])});
  return salida;
}

class TextoEditar : public ::testing::Test {
 protected:
  DocumentoPdf doc{"texto_editar.pdf"};

  std::vector<BloqueTexto> bloques(std::uint32_t pagina) {
    auto b = editar::bloques(doc.get(), pagina);
    EXPECT_TRUE(b.has_value()) << b.error().mensaje();
    return b.value_or(std::vector<BloqueTexto>{});
  }
};

TEST_F(TextoEditar, BloquesDeLaPagina) {
  const auto bs = bloques(0);
  const struct {
    const char* texto;
    std::size_t lineas;
    const char* fuente;
    types::Familia familia;
    bool negrita;
    float tamano;
    Alineacion alineacion;
    float interlineado;
    Color color;
    Color fondo;
  } esperados[] = {
      {"Una sola linea",
       1,
       "Helvetica",
       types::Familia::Helvetica,
       false,
       12,
       Alineacion::Izquierda,
       14.4f,
       {0, 0, 0},
       kBlanco},
      {"Primera de dos Segunda de dos",
       2,
       "Times-Roman",
       types::Familia::Times,
       false,
       11,
       Alineacion::Izquierda,
       14,
       {0, 0, 0},
       kBlanco},
      {"uno dos tres cuatro cinco seis siete ocho nueve diez onceava doce trece",
       3,
       "Courier",
       types::Familia::Courier,
       false,
       12,
       Alineacion::Justificada,
       14.4f,
       {0, 0, 0},
       kBlanco},
      {"centrada corta\nuna linea centrada larga otra centrada",
       3,
       "Courier",
       types::Familia::Courier,
       false,
       10,
       Alineacion::Centro,
       12,
       {0, 0, 0},
       kBlanco},
      {"a la derecha derecha mas larga final",
       3,
       "Courier",
       types::Familia::Courier,
       false,
       10,
       Alineacion::Derecha,
       12,
       {0, 0, 0},
       kBlanco},
      {"Base alta normal",
       1,
       "Helvetica",
       types::Familia::Helvetica,
       false,
       12,
       Alineacion::Izquierda,
       14.4f,
       {0, 0, 0},
       kBlanco},
      // 11.96 and 12.04 both count as 12.0 and outvote five bold characters at 11.94.
      {"aaabbbccccc",
       1,
       "Helvetica",
       types::Familia::Helvetica,
       false,
       12,
       Alineacion::Izquierda,
       14.4f,
       {0, 0, 0},
       kBlanco},
      // Two against two: the style met first wins.
      {"ddee",
       1,
       "Helvetica",
       types::Familia::Helvetica,
       false,
       12,
       Alineacion::Izquierda,
       14.4f,
       {0, 0, 0},
       kBlanco},
      {"Sobre rojo",
       1,
       "Helvetica",
       types::Familia::Helvetica,
       false,
       12,
       Alineacion::Izquierda,
       14.4f,
       {0, 0, 255},
       {200, 0, 0}},
  };
  ASSERT_EQ(bs.size(), std::size(esperados));
  for (std::size_t i = 0; i < bs.size(); ++i) {
    const BloqueTexto& b = bs[i];
    const auto& e = esperados[i];
    EXPECT_EQ(b.pagina, 0u);
    EXPECT_EQ(b.indice, i);
    EXPECT_EQ(b.texto, e.texto);
    EXPECT_EQ(b.lineas.size(), e.lineas) << e.texto;
    EXPECT_EQ(b.fuente, e.fuente) << e.texto;
    EXPECT_EQ(b.familia, e.familia) << e.texto;
    EXPECT_EQ(b.negrita, e.negrita) << e.texto;
    EXPECT_FALSE(b.cursiva) << e.texto;
    EXPECT_EQ(b.tamano, e.tamano) << e.texto;
    EXPECT_EQ(b.alineacion, e.alineacion) << e.texto;
    EXPECT_NEAR(b.interlineado, e.interlineado, 0.001) << e.texto;
    EXPECT_EQ(b.color, e.color) << e.texto;
    EXPECT_EQ(b.fondo, e.fondo) << e.texto;
    // Base-14 fonts with WinAnsiEncoding and no Widths: all 218 characters.
    ASSERT_TRUE(b.disponibles.has_value()) << e.texto;
    EXPECT_EQ(unicode::caracteres(*b.disponibles).size(), 218u) << e.texto;
  }
  // The rotated "Girada" is no block: the text cannot be rewritten in place.
  for (const BloqueTexto& b : bs) EXPECT_EQ(b.texto.find("Girada"), std::string::npos);
}

TEST_F(TextoEditar, LasLineasCoincidenConLasDePoppler) {
  const auto poppler = lineas_de_poppler(pruebas::fixture("texto_editar.pdf"), 0);
  for (const BloqueTexto& b : bloques(0)) {
    for (const types::LineaTexto& l : b.lineas) {
      const auto igual = std::ranges::find_if(poppler, [&](const CajaPoppler& p) {
        return std::fabs(p.x0 - l.rect.x0) < 0.01f && p.y0 <= l.base && l.base <= p.y1 + 0.5f;
      });
      ASSERT_NE(igual, poppler.end()) << l.texto;
      EXPECT_NEAR(igual->x1, l.rect.x1, 0.01) << l.texto;
      // Poppler measures glyphs from its own font data; its box sits inside ours.
      EXPECT_GE(igual->y0, l.rect.y0 - 0.5f) << l.texto;
      EXPECT_LE(igual->y1, l.rect.y1 + 0.5f) << l.texto;
    }
  }
}

TEST_F(TextoEditar, UnBloqueEnJson) {
  const auto bs = bloques(0);
  ASSERT_FALSE(bs.empty());
  BloqueTexto b = bs[0];
  b.disponibles = "ab";
  EXPECT_EQ(
      types::a_json(b),
      R"({"pagina":0,"indice":0,"rect":{"x0":72.0,"y0":49.1,"x1":148.03198,"y1":65.588},"lineas":[{"rect":)"
      R"({"x0":72.0,"y0":49.1,"x1":148.03198,"y1":65.588},"base":62.0,"texto":"Una sola linea"}],)"
      R"("texto":"Una sola linea","fuente":"Helvetica","familia":"helvetica","negrita":false,"cursiva":false,)"
      R"("tamano":12.0,"color":[0,0,0],"interlineado":14.400001,"alineacion":"izquierda","disponibles":"ab",)"
      R"("fondo":[255,255,255]})");
}

// A page without editable text is answered without rendering it.
TEST_F(TextoEditar, SinTextoNoSeDibuja) {
  int dibujos = 0;
  const editar::Pintor contar = [&](pdf_document* d, std::uint32_t p, const RectPt& zona) {
    ++dibujos;
    return editar::Lienzo::nuevo(d, p, zona);
  };
  for (std::uint32_t pagina : {1u, 2u}) {
    auto r = editar::leer(doc.get(), pagina, contar);
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->empty()) << pagina;
  }
  EXPECT_EQ(dibujos, 0);
  auto r = editar::leer(doc.get(), 0, contar);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(dibujos, 1);
  // Each block carries the full name of its font, as MuPDF reports it.
  EXPECT_EQ((*r)[1].second, "Times-Roman");
}

TEST_F(TextoEditar, ColorDeFondo) {
  auto lienzo = editar::Lienzo::nuevo(doc.get(), 0, kTodaLaPagina);
  ASSERT_TRUE(lienzo.has_value());
  const struct {
    RectPt rect;
    Color color;
  } casos[] = {
      {{72, 734, 127, 750}, {200, 0, 0}},
      {{127, 750, 72, 734}, {200, 0, 0}},
      {{72, 49, 148, 65}, kBlanco},
      {{1000, 1000, 1100, 1100}, kBlanco},
      {{-100, -100, -50, -50}, kBlanco},
      {{kNaN, 0, 10, 10}, kBlanco},
      {{0, 0, std::numeric_limits<float>::infinity(), 10}, kBlanco},
      {{-1e30f, -1e30f, 1e30f, 1e30f}, kBlanco},
  };
  for (const auto& c : casos)
    EXPECT_EQ(lienzo->fondo(c.rect), c.color) << c.rect.x0 << "," << c.rect.y0 << "," << c.rect.x1;
}

// The colour poppler paints at a point of the page, at 72 pixels per inch.
Color pixel_de_poppler(const std::string& archivo, int x, int y) {
  const auto r = pruebas::ejecutar(
      fmt::format("pdftoppm -r 72 -f 1 -l 1 -x {} -y {} -W 1 -H 1 {} | tail -c 3 | od -An -tu1", x, y,
                  pruebas::citar(archivo)));
  std::istringstream valores(r.texto);
  int rojo = -1, verde = -1, azul = -1;
  valores >> rojo >> verde >> azul;
  return {static_cast<std::uint8_t>(rojo), static_cast<std::uint8_t>(verde), static_cast<std::uint8_t>(azul)};
}

TEST_F(TextoEditar, ElFondoEsElColorQuePintaPoppler) {
  auto lienzo = editar::Lienzo::nuevo(doc.get(), 0, kTodaLaPagina);
  ASSERT_TRUE(lienzo.has_value());
  EXPECT_EQ(lienzo->fondo(RectPt{72, 734, 127, 750}),
            pixel_de_poppler(pruebas::fixture("texto_editar.pdf"), 65, 725));
}

std::vector<types::Quad> seleccion(const DocumentoPdf& doc, std::uint32_t pagina, types::Punto a,
                                   types::Punto b) {
  auto r = editar::seleccion(doc.get(), pagina, a, b);
  EXPECT_TRUE(r.has_value());
  return r.value_or(std::vector<types::Quad>{});
}

TEST_F(TextoEditar, SeleccionEntreDosPuntos) {
  // Within "Una sola linea": from the first character to the last.
  const auto una = seleccion(doc, 0, {73, 57}, {147, 57});
  ASSERT_EQ(una.size(), 1u);
  EXPECT_FLOAT_EQ(una[0][0], 72);
  EXPECT_NEAR(una[0][2], 148.032, 0.001);
  EXPECT_EQ(seleccion(doc, 0, {147, 57}, {73, 57}), una);
  // From "dos" on the first justified line to "do" on the third: Courier
  // advances 7.2 a character, and the first line's spaces 2 more.
  const types::Punto a{104, 238}, b{80, 267};
  const auto tres = seleccion(doc, 0, a, b);
  ASSERT_EQ(tres.size(), 3u);
  EXPECT_NEAR(tres[0][0], 72 + 4 * 7.2 + 2, 0.001);
  EXPECT_NEAR(tres[0][2], 298, 0.001);
  EXPECT_NEAR(tres[1][0], 72, 0.001);
  EXPECT_NEAR(tres[1][2], 298, 0.001);
  EXPECT_NEAR(tres[2][0], 72, 0.001);
  EXPECT_NEAR(tres[2][2], 72 + 2 * 7.2, 0.001);
  EXPECT_EQ(seleccion(doc, 0, b, a), tres);
  // Each quad: upper corners above lower ones, left before right.
  for (const types::Quad& q : tres) {
    EXPECT_LT(q[1], q[5]);
    EXPECT_LT(q[0], q[2]);
    EXPECT_FLOAT_EQ(q[1], q[3]);
  }
  // A point out of reach of every line, or not a number, selects nothing.
  EXPECT_TRUE(seleccion(doc, 0, {73, 57}, {300, 830}).empty());
  EXPECT_TRUE(seleccion(doc, 0, {kNaN, 57}, {147, 57}).empty());
  EXPECT_TRUE(seleccion(doc, 2, {10, 10}, {20, 20}).empty());
}

// Text drawn by annotations and form fields is not page content: it is no
// block to edit, though it can be selected.
TEST(TextoEditarAnotado, LosCamposNoDanBloques) {
  DocumentoPdf doc("render_anotado.pdf");
  auto bs = editar::bloques(doc.get(), 0);
  ASSERT_TRUE(bs.has_value());
  ASSERT_FALSE(bs->empty());
  for (const BloqueTexto& b : *bs) EXPECT_EQ(b.texto.find("Ana Campo"), std::string::npos) << b.texto;
  EXPECT_EQ(seleccion(doc, 0, {80, 530}, {150, 530}).size(), 1u);
}

// MuPDF keeps 31 bytes of a font's name, here cutting one "ñ" in half: the
// block names the whole font found among the resources, in valid UTF-8.
TEST(TextoEditarFuentes, NombresLargosYCortadosSeHallanEnLosRecursos) {
  DocumentoPdf doc("fuentes_raras.pdf");
  auto leidos = editar::leer(doc.get(), 0);
  ASSERT_TRUE(leidos.has_value());
  ASSERT_EQ(leidos->size(), 2u);
  const auto& [larga, nombre_larga] = (*leidos)[0];
  EXPECT_EQ(larga.texto, "Texto en la larga");
  EXPECT_EQ(larga.fuente, "UnaFuenteDeNombreMuyLargoQueMuPDFCortaEn");
  EXPECT_EQ(nombre_larga, "UnaFuenteDeNombreMuyLargoQueMuP");
  const auto& [enie, nombre_enie] = (*leidos)[1];
  EXPECT_EQ(enie.fuente, "FuenteConUnNombreQueSeCortaEnLñaEne");
  EXPECT_EQ(nombre_enie, "FuenteConUnNombreQueSeCortaEnL\xC3");
  // Neither is a standard font nor lists its widths: nothing to write with.
  EXPECT_EQ(larga.disponibles, std::nullopt);
  EXPECT_EQ(enie.disponibles, std::nullopt);
  EXPECT_TRUE(texto::es_utf8(types::a_json(std::vector<BloqueTexto>{larga, enie})));
}

// A 10×10 canvas starting at `origen`, each pixel coloured by `color(x, y)`.
template <class F>
editar::Lienzo lienzo(F color, int origen = 0) {
  const fz_irect caja{origen, origen, origen + 10, origen + 10};
  mupdf::Pixmap p(mupdf::llamar(
      [&](fz_context* c) { return fz_new_pixmap_with_bbox(c, fz_device_rgb(c), caja, nullptr, 0); }));
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) {
      const Color c = color(x, y);
      std::copy(c.begin(), c.end(), p->samples + y * p->stride + x * 3);
    }
  return editar::Lienzo(std::move(p));
}

TEST(Lienzo, LaCuentaLosEmpatesYElOrigen) {
  // Around (3.5,3.5)-(4.5,4.5) the outline is the square (0,0)-(7,7): 32
  // samples, the four corners counted twice.
  const RectPt r{3.5f, 3.5f, 4.5f, 4.5f};
  // The top row and the left column but its foot: 16 samples of each.
  const auto mitad = [](Color tinta, Color papel) {
    return [=](int x, int y) { return y == 0 || (x == 0 && y < 7) ? tinta : papel; };
  };
  EXPECT_EQ(lienzo(mitad(negro, kBlanco)).fondo(r), kBlanco);
  EXPECT_EQ(lienzo(mitad(kBlanco, negro)).fondo(r), kBlanco);
  EXPECT_EQ(lienzo(mitad(verde, rojo)).fondo(r), rojo);
  EXPECT_EQ(lienzo([](int x, int y) {
              return y == 0 || (x == 0 && y < 7) || (x == 7 && y == 1) ? negro : kBlanco;
            }).fondo(r),
            negro);
  // Inside the outline nothing counts.
  EXPECT_EQ(lienzo([](int x, int y) { return x > 0 && x < 7 && y > 0 && y < 7 ? negro : kBlanco; }).fondo(r),
            kBlanco);
  // A canvas that does not start at 0 is sampled in its own coordinates.
  const auto desplazado = lienzo(mitad(negro, verde), 100);
  EXPECT_EQ(desplazado.fondo(RectPt{103.5f, 103.5f, 104.5f, 104.5f}), verde);
  EXPECT_EQ(desplazado.fondo(r), kBlanco);
  // Part of the outline off the canvas: only what lies on it is counted.
  EXPECT_EQ(lienzo([](int x, int) { return x < 2 ? negro : verde; }).fondo(RectPt{-10, 2, 5, 3}), verde);
}

}  // namespace

namespace {

using T = EngineError::Tipo;

class PeticionesDeTexto : public pruebas::ConMotor {};

template <class R>
std::optional<EngineError> error_de(const R& r) {
  return r ? std::nullopt : std::optional(r.error());
}

// The three requests check the document, its lock and the page before any
// work, in that order.
TEST_F(PeticionesDeTexto, ComprobacionesEnOrden) {
  const auto id = abrir("texto_editar.pdf");
  const auto cerrado = abrir("aes256.pdf");
  const struct {
    types::DocId doc;
    std::uint32_t pagina;
    EngineError error;
  } casos[] = {
      {999, 0, EngineError(T::NoSuchDoc)},
      {cerrado, 0, EngineError(T::Locked)},
      {cerrado, 50, EngineError(T::Locked)},
      {id, 3, EngineError::page_out_of_range(3, 3)},
      {id, 4294967295u, EngineError::page_out_of_range(4294967295u, 3)},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(fmt::format("{} {}", c.doc, c.pagina));
    EXPECT_EQ(error_de(motor.bloques_texto(c.doc, c.pagina)), c.error);
    EXPECT_EQ(error_de(motor.seleccion_texto(c.doc, c.pagina, {1, 1}, {2, 2})), c.error);
    EXPECT_EQ(error_de(motor.color_fondo(c.doc, c.pagina, {0, 0, 1, 1})), c.error);
  }
}

TEST_F(PeticionesDeTexto, ResultadosDeLaPagina) {
  const auto id = abrir("texto_editar.pdf");
  const auto bs = motor.bloques_texto(id, 0);
  ASSERT_TRUE(bs.has_value());
  ASSERT_EQ(bs->size(), 9u);
  EXPECT_EQ((*bs)[8].texto, "Sobre rojo");
  EXPECT_EQ(motor.bloques_texto(id, 1).value(), std::vector<BloqueTexto>{});
  EXPECT_EQ(motor.color_fondo(id, 0, (*bs)[8].rect).value(), (Color{200, 0, 0}));
  EXPECT_EQ(motor.color_fondo(id, 0, {900, 900, 950, 950}).value(), kBlanco);
  const auto quads = motor.seleccion_texto(id, 0, {147, 57}, {73, 57});
  ASSERT_TRUE(quads.has_value());
  EXPECT_EQ(quads->size(), 1u);
  EXPECT_EQ(motor.seleccion_texto(id, 0, {73, 57}, {147, 57}).value(), *quads);
}

}  // namespace

namespace {

// A page a thousand times its size by /UserUnit: drawn whole at 72 pixels per
// inch it would take 120 GB. Its canvas is drawn under the pixel cap and still
// tells the red below from the white above; a small zone is drawn exactly.
TEST(Lienzo, UnaPaginaEnormeSeDibujaAEscalaReducida) {
  DocumentoPdf doc("hostil_unidad_grande.pdf");
  const RectPt en_rojo{50'000, 140'000, 60'000, 150'000}, en_blanco{50'000, 20'000, 60'000, 30'000};
  auto entera = editar::Lienzo::nuevo(doc.get(), 0, kTodaLaPagina);
  ASSERT_TRUE(entera.has_value()) << entera.error().mensaje();
  EXPECT_EQ(entera->fondo(en_rojo), (Color{255, 0, 0}));
  EXPECT_EQ(entera->fondo(en_blanco), kBlanco);
  for (const RectPt& r : {en_rojo, en_blanco}) {
    auto cerca = editar::Lienzo::nuevo(doc.get(), 0, editar::Lienzo::zona_de(r));
    ASSERT_TRUE(cerca.has_value());
    EXPECT_EQ(cerca->fondo(r), entera->fondo(r));
  }
  auto bloques = editar::bloques(doc.get(), 0);
  ASSERT_TRUE(bloques.has_value()) << bloques.error().mensaje();
  ASSERT_EQ(bloques->size(), 1u);
  EXPECT_EQ((*bloques)[0].texto, "Hola");
  EXPECT_EQ((*bloques)[0].fondo, kBlanco);
}

}  // namespace
