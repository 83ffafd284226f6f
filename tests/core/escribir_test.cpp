// The one door for copies that are written, judged from outside: a stamp, a
// date and a mark are drawn where they were placed, upright and opaque, in
// mutool's trace and poppler's drawing, whatever the page's own content left
// open, or the write is refused with a type; what is done to a page the tree
// lists twice, or whose /Annots array another page names, stays on it; a
// damaged object nothing refers to leaves the file sound; a copy that lacks
// pages says what it lacks.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <regex>
#include <sstream>

#include "armado_pdf.hpp"
#include "comun.hpp"
#include "editar/redaccion.hpp"
#include "escribir/copia.hpp"
#include "motor.hpp"
#include "qel_pdf_core/engine.hpp"

namespace {

using namespace qel_pdf_core;
using pruebas::citar;
using pruebas::ejecutar;
using pruebas::fixture;

constexpr const char* kFecha = "16/12/2026";
constexpr types::RectPt kSello{100, 100, 200, 150};
constexpr types::RectPt kMarca{60, 220, 240, 260};

// A page of 300 x 300 points that writes "Base" and ends with `cola`; its
// resources hold a font and a graphics state of 30 % opacity. `hojas`: the
// page tree's /Kids, the page being object 3.
std::vector<std::uint8_t> pagina(const std::string& cola, const std::string& hojas = "3 0 R") {
  pruebas::ArmadoPdf pdf;
  const int raiz = pdf.reservar();
  const int arbol = pdf.reservar();
  const int hoja = pdf.reservar();
  const int contenido = pdf.flujo("", "BT /F1 12 Tf 20 280 Td (Base) Tj ET " + cola);
  const int fuente = pdf.agregar("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  pdf.poner(hoja, fmt::format("<< /Type /Page /Parent {} 0 R /MediaBox [0 0 300 300] /Contents {} 0 R "
                              "/Resources << /Font << /F1 {} 0 R >> /ExtGState << /GS0 << /ca 0.3 /CA 0.3 >> "
                              ">> >> >>",
                              arbol, contenido, fuente));
  const int veces = static_cast<int>(std::count(hojas.begin(), hojas.end(), 'R'));
  pdf.poner(arbol, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", hojas, veces));
  pdf.poner(raiz, fmt::format("<< /Type /Catalog /Pages {} 0 R >>", arbol));
  return pdf.bytes(raiz);
}

// The pixels of page `n` as poppler draws it at 72 dpi.
struct Dibujo {
  int ancho = 0, alto = 0;
  std::vector<std::uint8_t> rgb;

  std::array<int, 3> en(int x, int y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * ancho + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
  // The pixels of `r` whose colour is within 40 of `c`.
  int cuantos(const types::RectPt& r, std::array<int, 3> c) const {
    int n = 0;
    for (int y = static_cast<int>(r.y0); y < static_cast<int>(r.y1); ++y)
      for (int x = static_cast<int>(r.x0); x < static_cast<int>(r.x1); ++x) {
        const auto p = en(x, y);
        if (std::abs(p[0] - c[0]) < 40 && std::abs(p[1] - c[1]) < 40 && std::abs(p[2] - c[2]) < 40) ++n;
      }
    return n;
  }
};

Dibujo dibujo(const pruebas::fs::path& pdf, int n, const pruebas::fs::path& carpeta) {
  const auto base = carpeta / "pagina";
  const auto r = ejecutar(fmt::format("pdftoppm -r 72 -f {0} -l {0} -singlefile {1} {2}", n,
                                      citar(pdf.string()), citar(base.string())));
  if (r.estado != 0) throw std::runtime_error(r.texto);
  const auto ppm = pruebas::leer(base.string() + ".ppm");
  std::istringstream cabecera(std::string(ppm.begin(), ppm.begin() + std::min<std::size_t>(ppm.size(), 64)));
  std::string magia;
  int maximo = 0;
  Dibujo d;
  cabecera >> magia >> d.ancho >> d.alto >> maximo;
  const std::size_t datos = static_cast<std::size_t>(cabecera.tellg()) + 1;
  d.rgb.assign(ppm.begin() + static_cast<std::ptrdiff_t>(datos), ppm.end());
  return d;
}

// The transforms of the images mutool's trace of page 1 draws opaque.
std::vector<std::array<float, 6>> imagenes_opacas(const pruebas::fs::path& pdf) {
  const auto traza = ejecutar("mutool draw -F trace -o - " + citar(pdf.string()) + " 1");
  std::vector<std::array<float, 6>> salida;
  const std::regex imagen(R"re(<fill_image alpha="1"[^>]* transform="([^"]+)")re");
  for (auto it = std::sregex_iterator(traza.texto.begin(), traza.texto.end(), imagen);
       it != std::sregex_iterator(); ++it) {
    std::array<float, 6> m{};
    std::istringstream numeros((*it)[1].str());
    for (float& v : m) numeros >> v;
    salida.push_back(m);
  }
  return salida;
}

// Poppler's box of the word `palabra` on page 1: xMin, yMin, xMax, yMax.
std::optional<std::array<float, 4>> caja_de_palabra(const pruebas::fs::path& pdf,
                                                    const std::string& palabra) {
  const auto r = ejecutar("pdftotext -bbox -f 1 -l 1 " + citar(pdf.string()) + " -");
  std::smatch m;
  const std::regex w(R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">)re" +
                     palabra + "</word>");
  if (!std::regex_search(r.texto, m, w)) return std::nullopt;
  return std::array<float, 4>{std::stof(m[1]), std::stof(m[2]), std::stof(m[3]), std::stof(m[4])};
}

constexpr std::array<int, 3> kRojo{255, 0, 0};
constexpr std::array<int, 3> kAzul{0, 0, 255};

class Escribir : public pruebas::ConMotor {
 protected:
  types::DocId abrir_bytes(const std::vector<std::uint8_t>& bytes, const std::string& nombre) {
    pruebas::escribir(tmp / nombre, bytes);
    auto r = motor.open((tmp / nombre).string());
    if (!r) throw std::runtime_error(nombre + ": " + r.error().mensaje());
    return r->id;
  }

  Res<types::ModoFirma> firmar(types::DocId id, const std::string& salida) {
    return motor.estampar(id, {pruebas::leer(fixture("firma_roja_azul.png"))}, {{0, 0, kSello, 0}},
                          {{0, 100, 200, 12, kFecha}}, (tmp / salida).string());
  }

  Res<types::ResultadoEdicion> marcar(types::DocId id, const std::string& salida, std::uint32_t pagina = 0) {
    types::Ediciones e;
    e.marcas.push_back(types::MarcaRectangulo{pagina, kMarca, {255, 0, 0}, 4, 1});
    return motor.editar(id, e, (tmp / salida).string());
  }

  // The stamp drawn whole where it was placed, red above blue, opaque; the
  // date read by poppler at its place; the page's own text kept.
  void sello_dibujado(const std::string& salida) {
    const auto ruta = tmp / salida;
    const auto imagenes = imagenes_opacas(ruta);
    // MuPDF's image matrix maps the unit square's top row to y = 0.
    const std::array<float, 6> pedida{100, 0, 0, 50, 100, 100};
    EXPECT_TRUE(std::ranges::any_of(imagenes, [&](const auto& m) {
      for (std::size_t i = 0; i < 6; ++i)
        if (std::fabs(m[i] - pedida[i]) > 0.5f) return false;
      return true;
    })) << "no opaque image at its place in mutool's trace";
    const auto d = dibujo(ruta, 1, tmp.ruta());
    EXPECT_GT(d.cuantos({105, 103, 195, 122}, kRojo), 1500) << "red above";
    EXPECT_GT(d.cuantos({105, 128, 195, 147}, kAzul), 1500) << "blue below";
    const auto caja = caja_de_palabra(ruta, kFecha);
    ASSERT_TRUE(caja.has_value()) << "poppler reads no date";
    EXPECT_NEAR((*caja)[0], 100, 1.5);
    EXPECT_LT((*caja)[1], 200);
    EXPECT_GT((*caja)[3], 199);
    EXPECT_NE(ejecutar("pdftotext " + citar(ruta.string()) + " -").texto.find("Base"), std::string::npos);
  }

  void marca_dibujada(const std::string& salida, int pagina = 1) {
    const auto d = dibujo(tmp / salida, pagina, tmp.ruta());
    EXPECT_GT(d.cuantos({kMarca.x0 - 3, kMarca.y0 - 3, kMarca.x1 + 3, kMarca.y1 + 3}, kRojo), 500)
        << "the mark's border is not drawn";
  }

  pruebas::Carpeta tmp;
};

// {content the page leaves open} x {hand signing, a mark}: drawn as placed,
// or refused with a type and nothing written.
TEST_F(Escribir, LoAnadidoSeDibujaComoSePusoSobreLoQueLaPaginaDejaAbierto) {
  struct Caso {
    const char* que;
    std::string cola;
    const char* rechazo;  // a piece of the Corrupt refusal of hand signing, or null
  };
  const Caso casos[] = {
      {"nothing left open", "", nullptr},
      {"an open array", "[1 2 3", nullptr},
      {"an open q with a flip and 30 % opacity", "q 1 0 0 -1 0 300 cm /GS0 gs", nullptr},
      {"an open text object, invisible", "BT /F1 12 Tf 3 Tr 40 40 Td", nullptr},
      {"an open dictionary and string", "/Span << /ActualText (abc", nullptr},
      {"more Q than q, then a flip", "Q Q 1 0 0 -1 0 300 cm", nullptr},
      {"an open inline image", "BI /W 4 /H 4 /BPC 8 /CS /G ID \x01\x02", "imagen en línea"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.que);
    const auto id = abrir_bytes(pagina(c.cola), "abierta.pdf");
    const auto firmado = firmar(id, "firmada.pdf");
    std::cout << c.que << " × hand signing: " << (firmado ? "ok" : firmado.error().mensaje()) << "\n";
    if (c.rechazo != nullptr) {
      ASSERT_FALSE(firmado.has_value());
      EXPECT_EQ(firmado.error().tipo(), EngineError::Tipo::Corrupt);
      EXPECT_NE(firmado.error().texto().find(c.rechazo), std::string::npos) << firmado.error().texto();
      EXPECT_FALSE(std::filesystem::exists(tmp / "firmada.pdf"));
    } else {
      ASSERT_TRUE(firmado.has_value()) << firmado.error().mensaje();
      sello_dibujado("firmada.pdf");
      std::filesystem::remove(tmp / "firmada.pdf");
    }
    const auto marcado = marcar(id, "marcada.pdf");
    std::cout << c.que << " × mark: " << (marcado ? "ok" : marcado.error().mensaje()) << "\n";
    ASSERT_TRUE(marcado.has_value()) << marcado.error().mensaje();
    marca_dibujada("marcada.pdf");
    (void)motor.close(id);
  }
}

// A page whose content builds a triangle and never paints it (as a DVI
// driver leaves one inside its text): a removing cover over "Base" fills its
// own rectangle, not the triangle with it.
TEST_F(Escribir, UnaTapaNoPintaElTrazoQueLaPaginaDejoSinPintar) {
  const auto id = abrir_bytes(pagina("150 150 m 250 150 l 250 50 l"), "trazo.pdf");
  types::Ediciones e;
  e.tapas.push_back(types::Tapa{0, {15, 5, 60, 25}, {0, 0, 0}, true});
  ASSERT_TRUE(motor.editar(id, e, (tmp / "tapada.pdf").string()).has_value());
  const auto d = dibujo(tmp / "tapada.pdf", 1, tmp.ruta());
  EXPECT_GT(d.cuantos({16, 6, 59, 24}, {0, 0, 0}), 700) << "the cover is drawn";
  EXPECT_EQ(d.cuantos({100, 0, 300, 300}, {0, 0, 0}), 0) << "the page's unpainted triangle got filled";
  EXPECT_EQ(ejecutar("pdftotext " + citar((tmp / "tapada.pdf").string()) + " -").texto.find("Base"),
            std::string::npos);
}

// Three pages of 300 x 300 points that write "Base" and name one /Annots
// array object, which holds a link with a blue border near the top left.
std::vector<std::uint8_t> anotaciones_compartidas() {
  pruebas::ArmadoPdf pdf;
  const int raiz = pdf.reservar();
  const int arbol = pdf.reservar();
  const int contenido = pdf.flujo("", "BT /F1 12 Tf 20 200 Td (Base) Tj ET");
  const int fuente = pdf.agregar("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  const int enlace = pdf.agregar(
      "<< /Type /Annot /Subtype /Link /Rect [20 260 80 280] /Border [0 0 3] /C [0 0 1] "
      "/A << /S /URI /URI (https://example.org) >> >>");
  const int lista = pdf.agregar(fmt::format("[{} 0 R]", enlace));
  std::string hojas;
  for (int i = 0; i < 3; ++i)
    hojas += fmt::format(
        "{} 0 R ",
        pdf.agregar(fmt::format("<< /Type /Page /Parent {} 0 R /MediaBox [0 0 300 300] /Contents {} 0 R "
                                "/Resources << /Font << /F1 {} 0 R >> >> /Annots {} 0 R >>",
                                arbol, contenido, fuente, lista)));
  pdf.poner(arbol, fmt::format("<< /Type /Pages /Kids [{}] /Count 3 >>", hojas));
  pdf.poner(raiz, fmt::format("<< /Type /Catalog /Pages {} 0 R >>", arbol));
  return pdf.bytes(raiz);
}

// Three pages sharing what the page tree or their /Annots names: hand
// signing, a mark and a removing cover over the link on the first page leave
// the second and third drawn as they were, and the tree with three pages.
TEST_F(Escribir, LoHechoEnUnaPaginaQuedaEnEsaPagina) {
  struct Caso {
    const char* que;
    std::vector<std::uint8_t> pdf;
  };
  const Caso casos[] = {
      {"one page object listed three times", pagina("", "3 0 R 3 0 R 3 0 R")},
      {"three pages naming one /Annots array object", anotaciones_compartidas()},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.que);
    const auto id = abrir_bytes(c.pdf, "entrada.pdf");
    std::vector<std::vector<std::uint8_t>> antes;
    for (int n = 2; n <= 3; ++n) antes.push_back(dibujo(tmp / "entrada.pdf", n, tmp.ruta()).rgb);
    ASSERT_TRUE(firmar(id, "firmada.pdf").has_value());
    ASSERT_TRUE(marcar(id, "marcada.pdf").has_value());
    types::Ediciones tapa;
    tapa.tapas.push_back(types::Tapa{0, {10, 10, 90, 50}, {0, 0, 0}, true});
    const auto tapada = motor.editar(id, tapa, (tmp / "tapada.pdf").string());
    ASSERT_TRUE(tapada.has_value()) << tapada.error().mensaje();
    for (const char* salida : {"firmada.pdf", "marcada.pdf", "tapada.pdf"}) {
      SCOPED_TRACE(salida);
      const auto ruta = (tmp / salida).string();
      EXPECT_EQ(ejecutar("qpdf --show-npages " + citar(ruta)).texto, "3\n");
      EXPECT_EQ(ejecutar("qpdf --check " + citar(ruta)).estado, 0);
      for (int n = 2; n <= 3; ++n)
        EXPECT_TRUE(dibujo(ruta, n, tmp.ruta()).rgb == antes[n - 2]) << "page " << n << " changed";
    }
    sello_dibujado("firmada.pdf");
    marca_dibujada("marcada.pdf");
    const auto enlaces = [&](int n) {
      return ejecutar(fmt::format("mutool show {} pages/{}/Annots", citar((tmp / "tapada.pdf").string()), n))
          .texto.find(" R");
    };
    EXPECT_EQ(enlaces(1), std::string::npos) << "the link under the cover stayed";
    if (c.pdf == anotaciones_compartidas()) {
      EXPECT_NE(enlaces(2), std::string::npos) << "page 2 lost its link";
    }
    (void)motor.close(id);
  }
}

// A TeX drawing as pgf writes one: a form holding a word and two forms, each
// painting a shading written in place in its resources.
std::vector<std::uint8_t> sombreados_en_linea() {
  pruebas::ArmadoPdf pdf;
  const int raiz = pdf.reservar();
  const int arbol = pdf.reservar();
  const int hoja = pdf.reservar();
  const int fuente = pdf.agregar("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  std::vector<int> formas;
  for (const char* gris : {".9", ".6"}) {
    const int recursos = pdf.agregar(fmt::format(
        "<< /Shading << /Sh << /ShadingType 3 /ColorSpace /DeviceRGB /Coords [40 60 0 50 50 50] /Domain [0 "
        "50] "
        "/Extend [true false] /Function << /FunctionType 3 /Domain [0 50] /Bounds [25] /Encode [0 1 0 1] "
        "/Functions [<< /FunctionType 2 /Domain [0 50] /C0 [{0} {0} {0}] /C1 [.3 .3 .3] /N 1 >> "
        "<< /FunctionType 2 /Domain [0 50] /C0 [.3 .3 .3] /C1 [0 0 0] /N 1 >>] >> >> >> >>",
        gris));
    formas.push_back(pdf.flujo(
        fmt::format(" /Type /XObject /Subtype /Form /BBox [0 0 100 100] /Resources {} 0 R", recursos),
        "/Sh sh"));
  }
  const int dibujo = pdf.flujo(
      fmt::format(" /Type /XObject /Subtype /Form /BBox [0 0 200 200] /Resources << /Font << /F {} 0 R >> "
                  "/XObject << /Fm1 {} 0 R /Fm2 {} 0 R >> >>",
                  fuente, formas[0], formas[1]),
      "q 0.5 0 0 0.5 10 10 cm /Fm1 Do Q q 0.5 0 0 0.5 100 10 cm /Fm2 Do Q BT /F 12 Tf 20 100 Td (Hola) Tj "
      "ET");
  const int contenido = pdf.flujo("", "q /Im2 Do Q");
  pdf.poner(hoja, fmt::format("<< /Type /Page /Parent {} 0 R /MediaBox [0 0 200 200] /Contents {} 0 R "
                              "/Resources << /XObject << /Im2 {} 0 R >> >> >>",
                              arbol, contenido, dibujo));
  pdf.poner(arbol, fmt::format("<< /Type /Pages /Kids [{} 0 R] /Count 1 >>", hoja));
  pdf.poner(raiz, fmt::format("<< /Type /Catalog /Pages {} 0 R >>", arbol));
  return pdf.bytes(raiz);
}

// The page drawn from the open document (MuPDF keeps its shadings), then a
// removing cover over the word applied to a copy: the open document's
// cross-reference table stays as it was read. MuPDF found the copy's
// shadings by comparing them with the open document's, and grew that
// document's table for the numbers of the copy's new objects, from the
// engine's thread while pages of it may be drawn on others; a TeX drawing of
// this shape ended the process.
TEST(CopiaYAbierto, UnaTapaEnLaCopiaNoTocaElDocumentoAbierto) {
  const auto bytes = sombreados_en_linea();
  auto abierto = mupdf::abrir_con_contrasena(bytes, std::nullopt);
  ASSERT_TRUE(abierto.has_value());
  const mupdf::Pixmap dibujada(mupdf::llamar([&](fz_context* c) {
    return fz_new_pixmap_from_page_number(c, &(*abierto)->super, 0, fz_identity, fz_device_rgb(c), 0);
  }));
  const int antes = mupdf::leer([&](fz_context* c) { return pdf_xref_len(c, abierto->get()); });
  auto copia = mupdf::abrir_con_contrasena(bytes, std::nullopt);
  ASSERT_TRUE(copia.has_value());
  const types::Quad palabra{18, 86, 50, 86, 18, 104, 50, 104};
  const auto r =
      editar::aplicar::redactar(copia->get(), 0, std::span(&palabra, 1), {editar::aplicar::Regla::Centro});
  ASSERT_TRUE(r.has_value()) << r.error().mensaje();
  EXPECT_EQ(mupdf::leer([&](fz_context* c) { return pdf_xref_len(c, abierto->get()); }), antes);
}

// An object whose cross-reference entry leads nowhere, and a stray catalog
// whose page tree is empty: nothing refers to either, every reader opens the
// file without a repair, and every writer writes its one page.
TEST_F(Escribir, UnObjetoDanadoQueNadieNombraNoRepara) {
  const auto base = pagina("");
  std::string texto(base.begin(), base.end());
  // Objects 6 (an empty tree), 7 (a catalog of it) and 8 (damaged) after the
  // file's own five, in an update whose entry for 8 points into the header.
  const std::size_t previo = texto.rfind("startxref\n") + 10;
  std::string rev = "6 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n";
  const std::size_t seis = texto.size();
  const std::size_t siete = seis + rev.size();
  rev += "7 0 obj\n<< /Type /Catalog /Pages 6 0 R >>\nendobj\n";
  const std::size_t xref = texto.size() + rev.size();
  rev += fmt::format("xref\n6 3\n{:010} 00000 n \n{:010} 00000 n \n{:010} 00000 n \n", seis, siete, 5);
  rev += fmt::format("trailer\n<< /Size 9 /Root 1 0 R /Prev {} >>\nstartxref\n{}\n%%EOF\n",
                     std::stoul(texto.substr(previo)), xref);
  texto += rev;
  const auto ruta = tmp / "sin_referencia.pdf";
  pruebas::escribir(ruta, texto);
  const auto leida = ejecutar("mutool draw -o /dev/null " + citar(ruta.string()));
  ASSERT_EQ(leida.texto.find("repair"), std::string::npos) << leida.texto;
  const auto id = abrir_bytes(std::vector<std::uint8_t>(texto.begin(), texto.end()), "sin_referencia.pdf");
  ASSERT_TRUE(firmar(id, "firmada.pdf").has_value());
  ASSERT_TRUE(marcar(id, "marcada.pdf").has_value());
  ASSERT_TRUE(motor.componer({{id, 0, 90}}, (tmp / "compuesta.pdf").string()).has_value());
  for (const char* salida : {"firmada.pdf", "marcada.pdf", "compuesta.pdf"}) {
    SCOPED_TRACE(salida);
    const auto escrito = (tmp / salida).string();
    EXPECT_EQ(ejecutar("qpdf --show-npages " + citar(escrito)).texto, "1\n");
    const auto qpdf = ejecutar("qpdf --check " + citar(escrito));
    EXPECT_EQ(qpdf.estado, 0) << qpdf.texto;
    const auto mutool = ejecutar("mutool draw -o /dev/null " + citar(escrito));
    EXPECT_EQ(mutool.texto.find("repair"), std::string::npos) << mutool.texto;
  }
}

// A copy that does not hold what the open document showed names what it lacks.
TEST_F(Escribir, UnaCopiaQueNoTieneLasPaginasDiceQueLeFalta) {
  const auto una = std::make_shared<const std::vector<std::uint8_t>>(pagina(""));
  const auto sin_arbol =
      std::make_shared<const std::vector<std::uint8_t>>(pruebas::pdf_de_objetos({"<< /Type /Catalog >>"}));
  const struct {
    types::Bytes bytes;
    std::uint32_t paginas;
    const char* falta;
  } casos[] = {
      {una, 3, "le faltan 2 de sus 3 páginas"},
      {sin_arbol, 1, "le falta el árbol de páginas"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.falta);
    const auto r = escribir::abrir({c.bytes, std::nullopt, false}, c.paginas, escribir::Para::Reescribir);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().tipo(), EngineError::Tipo::Corrupt);
    EXPECT_NE(r.error().texto().find(c.falta), std::string::npos) << r.error().texto();
  }
}

}  // namespace
