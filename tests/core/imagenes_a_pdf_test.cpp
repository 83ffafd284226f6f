#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <sstream>

#include <fmt/format.h>

#include "comun.hpp"
#include "qel_pdf_core/imagenes_a_pdf.hpp"

namespace {

using namespace qel_pdf_core;
using convertir::imagenes_a_pdf;
using pruebas::Carpeta;
using pruebas::citar;
using pruebas::ejecutar;
using T = EngineError::Tipo;

const convertir::Progreso kSeguir = [](std::uint32_t, std::uint32_t) { return true; };

void crear_imagen(const std::string& orden) {
  const auto r = ejecutar("/usr/bin/convert " + orden);
  ASSERT_EQ(r.estado, 0) << orden << "\n" << r.texto;
}

// An EXIF block with one orientation entry, little- or big-endian, placed
// right after the start-of-image marker.
std::vector<std::uint8_t> app1(int orientacion, bool intel) {
  const auto u16 = [&](std::vector<std::uint8_t>& v, unsigned x) {
    if (intel)
      v.insert(v.end(), {std::uint8_t(x), std::uint8_t(x >> 8)});
    else
      v.insert(v.end(), {std::uint8_t(x >> 8), std::uint8_t(x)});
  };
  const auto u32 = [&](std::vector<std::uint8_t>& v, unsigned x) {
    if (intel) {
      u16(v, x & 0xFFFF);
      u16(v, x >> 16);
    } else {
      u16(v, x >> 16);
      u16(v, x & 0xFFFF);
    }
  };
  std::vector<std::uint8_t> tiff =
      intel ? std::vector<std::uint8_t>{'I', 'I', 0x2A, 0} : std::vector<std::uint8_t>{'M', 'M', 0, 0x2A};
  u32(tiff, 8);
  u16(tiff, 2);
  u16(tiff, 0x010F);  // Make, before the orientation
  u16(tiff, 2);
  u32(tiff, 1);
  u32(tiff, 0);
  u16(tiff, 0x0112);
  u16(tiff, 3);
  u32(tiff, 1);
  u16(tiff, static_cast<unsigned>(orientacion));
  u16(tiff, 0);
  u32(tiff, 0);
  std::vector<std::uint8_t> seg{0xFF, 0xE1};
  const std::size_t largo = tiff.size() + 8;
  seg.insert(seg.end(), {std::uint8_t(largo >> 8), std::uint8_t(largo), 'E', 'x', 'i', 'f', 0, 0});
  seg.insert(seg.end(), tiff.begin(), tiff.end());
  return seg;
}

std::vector<std::uint8_t> con_exif(std::vector<std::uint8_t> jpeg, std::vector<std::uint8_t> bloque) {
  jpeg.insert(jpeg.begin() + 2, bloque.begin(), bloque.end());
  return jpeg;
}

struct Medida {
  double ancho, alto;
};

std::vector<Medida> paginas(const pruebas::fs::path& pdf) {
  const auto r = ejecutar("pdfinfo -f 1 -l 9999 " + citar(pdf.string()));
  EXPECT_EQ(r.estado, 0) << r.texto;
  std::vector<Medida> salida;
  std::istringstream lineas(r.texto);
  for (std::string l; std::getline(lineas, l);) {
    int n;
    Medida m;
    if (std::sscanf(l.c_str(), "Page %d size: %lf x %lf", &n, &m.ancho, &m.alto) == 3) salida.push_back(m);
  }
  return salida;
}

// The pixels that differ by more than a trace between two renders.
long diferentes(const pruebas::fs::path& a, const pruebas::fs::path& b) {
  const auto r = ejecutar("/usr/bin/compare -metric AE -fuzz 3% " + citar(a.string()) + " " +
                          citar(b.string()) + " null:");
  long n = -1;
  if (std::sscanf(r.texto.c_str(), "%ld", &n) != 1) ADD_FAILURE() << r.texto;
  return n;
}

pruebas::fs::path render36(const pruebas::fs::path& pdf) {
  const auto base = pdf.string() + "-36";
  const auto r = ejecutar("pdftoppm -r 36 -singlefile -png " + citar(pdf.string()) + " " + citar(base));
  EXPECT_EQ(r.estado, 0) << r.texto;
  return base + ".png";
}

// One 4000 x 3000 photo at 72 dpi with a mark in one corner, so that every
// turn and mirror shows.
class Orientaciones : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    carpeta_ = new Carpeta;
    crear_imagen(
        "-size 4000x3000 gradient:navy-orange -fill white -draw 'rectangle 0,0 900,500' "
        "-fill red -draw 'circle 3500,2500 3700,2700' -density 72 -units PixelsPerInch "
        "-quality 92 " +
        citar((*carpeta_ / "foto.jpg").string()));
  }
  static void TearDownTestSuite() { delete carpeta_; }
  static Carpeta* carpeta_;
};
Carpeta* Orientaciones::carpeta_ = nullptr;

TEST_F(Orientaciones, CadaOrientacionSeVeComoLaDeImg2pdf) {
  const Carpeta& c = *carpeta_;
  const auto foto = pruebas::leer(c / "foto.jpg");
  // img2pdf turns with /Rotate and refuses the mirrored orientations; for
  // those the reference is ImageMagick's upright copy, kept lossless as PNG.
  const struct {
    int exif;
    bool espejo;
    Medida pagina;
    const char* contenido;
  } casos[] = {
      {1, false, {4000, 3000}, "q 4000 0 0 3000 0 0 cm /Im Do Q"},
      {2, true, {4000, 3000}, "q -4000 0 0 3000 4000 0 cm /Im Do Q"},
      {3, false, {4000, 3000}, "q -4000 0 0 -3000 4000 3000 cm /Im Do Q"},
      {4, true, {4000, 3000}, "q 4000 0 0 -3000 0 3000 cm /Im Do Q"},
      {5, true, {3000, 4000}, "q 0 -4000 -3000 0 3000 4000 cm /Im Do Q"},
      {6, false, {3000, 4000}, "q 0 -4000 3000 0 0 4000 cm /Im Do Q"},
      {7, true, {3000, 4000}, "q 0 4000 3000 0 0 0 cm /Im Do Q"},
      {8, false, {3000, 4000}, "q 0 4000 -3000 0 3000 0 cm /Im Do Q"},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.exif);
    const auto jpg = c / fmt::format("o{}.jpg", caso.exif);
    pruebas::escribir(jpg, con_exif(foto, app1(caso.exif, caso.exif % 2 == 0)));
    const auto nuestro = c / fmt::format("o{}.pdf", caso.exif);
    auto r = imagenes_a_pdf({jpg.string()}, nuestro.string(), kSeguir);
    ASSERT_TRUE(r.has_value()) << r.error().mensaje();
    EXPECT_EQ(*r, 1u);
    const auto medidas = paginas(nuestro);
    ASSERT_EQ(medidas.size(), 1u);
    EXPECT_EQ(medidas[0].ancho, caso.pagina.ancho);
    EXPECT_EQ(medidas[0].alto, caso.pagina.alto);
    EXPECT_NE(pruebas::leer_texto(nuestro).find(caso.contenido), std::string::npos);

    auto fuente = jpg;
    if (caso.espejo) {
      fuente = c / fmt::format("o{}-derecha.png", caso.exif);
      crear_imagen(citar(jpg.string()) + " -auto-orient " + citar(fuente.string()));
    }
    const auto referencia = c / fmt::format("o{}-img2pdf.pdf", caso.exif);
    const auto i = ejecutar("img2pdf " + citar(fuente.string()) + " -o " + citar(referencia.string()));
    ASSERT_EQ(i.estado, 0) << i.texto;
    // The mirrored references went through another JPEG decoder, whose
    // pixels differ along sharp edges only; a wrong turn or mirror moves the
    // white block and the disc, about a tenth of the picture.
    const long tolerancia = caso.espejo ? 2000 * 1500 / 200 : 0;
    EXPECT_LE(diferentes(render36(nuestro), render36(referencia)), tolerancia);
  }
}

TEST_F(Orientaciones, UnaOrientacionFueraDeRangoQuedaDerecha) {
  const Carpeta& c = *carpeta_;
  const auto foto = pruebas::leer(c / "foto.jpg");
  for (int exif : {0, 9}) {
    const auto jpg = c / fmt::format("fuera{}.jpg", exif);
    pruebas::escribir(jpg, con_exif(foto, app1(exif, true)));
    const auto pdf = c / fmt::format("fuera{}.pdf", exif);
    ASSERT_TRUE(imagenes_a_pdf({jpg.string()}, pdf.string(), kSeguir).has_value());
    EXPECT_NE(pruebas::leer_texto(pdf).find("q 4000 0 0 3000 0 0 cm /Im Do Q"), std::string::npos) << exif;
  }
}

TEST(OrientacionExif, EstructurasRaras) {
  const std::vector<std::uint8_t> jfif{0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0,
                                       1,    1,    0,    0,    1,   0,   1,   0,   0};
  const auto jpeg = [](std::vector<std::vector<std::uint8_t>> segmentos) {
    std::vector<std::uint8_t> d{0xFF, 0xD8};
    for (const auto& s : segmentos) d.insert(d.end(), s.begin(), s.end());
    d.insert(d.end(), {0xFF, 0xDA, 0x00, 0x02, 0, 0, 0, 0});
    return d;
  };
  // The entry's value lies past the segment's declared end.
  auto cortado = app1(6, true);
  cortado[3] = static_cast<std::uint8_t>(cortado[3] - 8);
  auto segundo_exif = app1(3, false);
  const struct {
    const char* nombre;
    std::vector<std::uint8_t> datos;
    int orientacion;
  } casos[] = {
      {"tras JFIF", jpeg({jfif, app1(6, true)}), 6},
      {"Motorola", jpeg({app1(8, false)}), 8},
      {"solo cuenta el primer EXIF", jpeg({app1(5, true), segundo_exif}), 5},
      {"lectura fuera del segmento", jpeg({cortado}), 1},
      {"tras el comienzo del barrido", jpeg({}), 1},
      {"marcador roto", {0xFF, 0xD8, 0x00, 0xE1, 0x00, 0x10, 0, 0}, 1},
  };
  for (const auto& c : casos) EXPECT_EQ(convertir::orientacion_exif(c.datos), c.orientacion) << c.nombre;
}

// A flat sky-blue PNG with a chosen pHYs chunk (pixels per metre; 0 writes
// none) holding `filas` rows of its pixels (all when negative). The wide ones
// are past ImageMagick's size policy, so they are written here.
void png_plano(const pruebas::fs::path& ruta, int ancho, int alto, int ppm_x, int ppm_y, int filas = -1) {
  const auto script = ruta.string() + ".py";
  pruebas::escribir(script, std::string(R"(import struct, sys, zlib
def chunk(t, d): return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d))
w, h, px, py, filas = map(int, sys.argv[2:7])
fila = b"\0" + bytes([0x87, 0xCE, 0xEB]) * w
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
if px: png += chunk(b"pHYs", struct.pack(">IIB", px, py, 1))
png += chunk(b"IDAT", zlib.compress(fila * (h if filas < 0 else filas), 1)) + chunk(b"IEND", b"")
open(sys.argv[1], "wb").write(png)
)"));
  const auto r = ejecutar(fmt::format("python3 {} {} {} {} {} {} {}", citar(script), citar(ruta.string()),
                                      ancho, alto, ppm_x, ppm_y, filas));
  ASSERT_EQ(r.estado, 0) << r.texto;
  pruebas::fs::remove(script);
}

TEST(ImagenesAPdf, TamanoPorResolucionYTope) {
  Carpeta c;
  // 3780 pixels per metre is 96 dpi.
  png_plano(c / "ancha.png", 30000, 1000, 3780, 3780);  // 22,500 x 750 points
  png_plano(c / "sin-resolucion.png", 960, 480, 0, 0);
  crear_imagen("-size 600x300 xc:white -density 150 -units PixelsPerInch " +
               citar((c / "150dpi.jpg").string()));
  const struct {
    const char* nombre;
    Medida pagina;
  } casos[] = {
      {"ancha.png", {14400, 480}},
      {"sin-resolucion.png", {720, 360}},
      {"150dpi.jpg", {288, 144}},
  };
  std::vector<std::string> rutas;
  for (const auto& caso : casos) rutas.push_back((c / caso.nombre).string());
  const auto pdf = c / "salida.pdf";
  std::vector<std::pair<std::uint32_t, std::uint32_t>> avances;
  auto r = imagenes_a_pdf(rutas, pdf.string(), [&](std::uint32_t h, std::uint32_t t) {
    avances.emplace_back(h, t);
    return true;
  });
  ASSERT_TRUE(r.has_value()) << r.error().mensaje();
  EXPECT_EQ(*r, 3u);
  const auto medidas = paginas(pdf);
  ASSERT_EQ(medidas.size(), std::size(casos));
  for (std::size_t i = 0; i < medidas.size(); ++i) {
    EXPECT_NEAR(medidas[i].ancho, casos[i].pagina.ancho, 0.01) << casos[i].nombre;
    EXPECT_NEAR(medidas[i].alto, casos[i].pagina.alto, 0.01) << casos[i].nombre;
  }
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> esperados{{0, 3}, {1, 3}, {2, 3}, {3, 3}};
  EXPECT_EQ(avances, esperados);
  EXPECT_EQ(ejecutar("qpdf --check " + citar(pdf.string())).estado, 0);
}

TEST(ImagenesAPdf, TiffDeVariasPaginasATrescientosPuntos) {
  Carpeta c;
  const auto tiff = c / "carta.tif";
  crear_imagen(
      "-size 2550x3300 xc:white -fill black -draw 'rectangle 100,100 600,300' "
      "\\( +clone -fill gray -draw 'rectangle 0,0 2549,200' \\) "
      "\\( +clone -fill blue -draw 'rectangle 0,3000 2549,3299' \\) "
      "-density 300 -units PixelsPerInch -compress lzw " +
      citar(tiff.string()));
  const auto pdf = c / "carta.pdf";
  auto r = imagenes_a_pdf({tiff.string()}, pdf.string(), kSeguir);
  ASSERT_TRUE(r.has_value()) << r.error().mensaje();
  EXPECT_EQ(*r, 3u);
  const auto medidas = paginas(pdf);
  ASSERT_EQ(medidas.size(), 3u);
  for (const auto& m : medidas) {
    EXPECT_NEAR(m.ancho, 612, 0.01);
    EXPECT_NEAR(m.alto, 792, 0.01);
  }
  // Each page is embedded at the scan's own pixel width.
  const auto lista = ejecutar("pdfimages -list " + citar(pdf.string()));
  EXPECT_EQ(lista.estado, 0);
  std::istringstream lineas(lista.texto);
  int imagenes = 0;
  for (std::string l; std::getline(lineas, l);) {
    int pagina, numero, ancho, alto;
    char tipo[16];
    if (std::sscanf(l.c_str(), "%d %d %15s %d %d", &pagina, &numero, tipo, &ancho, &alto) == 5) {
      ++imagenes;
      EXPECT_EQ(ancho, 2550) << l;
      EXPECT_EQ(alto, 3300) << l;
    }
  }
  EXPECT_EQ(imagenes, 3);
}

// A grey TIFF of one directory declaring `ancho` x `alto` pixels of which it
// holds `bytes`, all mid grey, whose next directory is at `siguiente` (8 names
// itself).
std::vector<std::uint8_t> tiff_gris(std::uint32_t ancho, std::uint32_t alto, std::uint32_t siguiente,
                                    std::uint32_t bytes = 1) {
  const std::uint32_t entradas[][3] = {{256, 4, ancho}, {257, 4, alto}, {258, 3, 8},
                                       {259, 3, 1},     {262, 3, 1},    {273, 4, 122},
                                       {277, 3, 1},     {278, 4, alto}, {279, 4, bytes}};
  std::vector<std::uint8_t> d{'I', 'I', 0x2A, 0, 8, 0, 0, 0, std::size(entradas), 0};
  const auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) d.push_back(std::uint8_t(v >> (8 * i)));
  };
  for (const auto& [etiqueta, tipo, valor] : entradas) {
    d.insert(d.end(), {std::uint8_t(etiqueta), std::uint8_t(etiqueta >> 8), std::uint8_t(tipo), 0});
    u32(1);
    u32(valor);
  }
  u32(siguiente);
  d.insert(d.end(), bytes, 0x80);
  return d;
}

TEST(ImagenesAPdf, ArchivosQueNoSirvenNoTocanElDestino) {
  Carpeta c;
  crear_imagen("-size 20x20 xc:red " + citar((c / "bien.png").string()));
  crear_imagen("-size 20x20 xc:red " + citar("gif:" + (c / "foto.jpg").string()));
  pruebas::escribir(c / "corto.png", std::vector<std::uint8_t>{0x89, 'P'});
  pruebas::escribir(c / "roto.png",
                    std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 1, 2, 3});
  pruebas::escribir(c / "rota.tif", std::vector<std::uint8_t>{'I', 'I', 0x2A, 0, 0xFF, 0xFF, 0xFF, 0x7F});
  pruebas::escribir(c / "bucle.tif", tiff_gris(1, 1, 8));
  const struct {
    const char* archivo;
    EngineError error;
  } casos[] = {
      {"foto.jpg", EngineError::formato_no_admitido("foto.jpg")},
      {"corto.png", EngineError::formato_no_admitido("corto.png")},
      {"roto.png", EngineError::formato_no_admitido("roto.png")},
      {"rota.tif", EngineError::formato_no_admitido("rota.tif")},
      {"bucle.tif", EngineError::formato_no_admitido("bucle.tif")},
      {"nada.png", EngineError::escritura("nada.png: No such file or directory (os error 2)")},
  };
  const auto destino = c / "destino.pdf";
  pruebas::escribir(destino, std::string("lo que había"));
  for (const auto& caso : casos) {
    auto r =
        imagenes_a_pdf({(c / "bien.png").string(), (c / caso.archivo).string()}, destino.string(), kSeguir);
    ASSERT_FALSE(r.has_value()) << caso.archivo;
    EXPECT_EQ(r.error(), caso.error) << r.error().mensaje();
    EXPECT_EQ(pruebas::leer_texto(destino), "lo que había");
  }
  const std::vector<std::string> quedan{"bien.png", "bucle.tif", "corto.png", "destino.pdf",
                                        "foto.jpg", "rota.tif",  "roto.png"};
  EXPECT_EQ(c.nombres(), quedan);
}

TEST(ImagenesAPdf, CancelarEntreArchivosNoEscribeNada) {
  Carpeta c;
  crear_imagen("-size 20x20 xc:red " + citar((c / "a.png").string()));
  const auto destino = c / "salida.pdf";
  for (std::uint32_t parar_en : {0u, 1u}) {
    auto r = imagenes_a_pdf({(c / "a.png").string(), (c / "a.png").string()}, destino.string(),
                            [&](std::uint32_t hecho, std::uint32_t) { return hecho < parar_en; });
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().tipo(), T::Cancelado);
  }
  EXPECT_EQ(c.nombres(), std::vector<std::string>{"a.png"});
}

// The images of a PDF as pdfimages lists them: page, kind (image, smask),
// width and height.
struct Imagen {
  int pagina;
  std::string tipo;
  int ancho, alto;
  bool operator==(const Imagen&) const = default;
};

std::vector<Imagen> imagenes(const pruebas::fs::path& pdf) {
  const auto r = ejecutar("pdfimages -list " + citar(pdf.string()));
  EXPECT_EQ(r.estado, 0) << r.texto;
  std::vector<Imagen> salida;
  std::istringstream lineas(r.texto);
  for (std::string l; std::getline(lineas, l);) {
    int pagina, numero, ancho, alto;
    char tipo[16];
    if (std::sscanf(l.c_str(), "%d %d %15s %d %d", &pagina, &numero, tipo, &ancho, &alto) == 5)
      salida.push_back({pagina, tipo, ancho, alto});
  }
  return salida;
}

// Page 1 drawn by mutool at 9 dpi: its messages when it reported an error
// (mutool leaves out what it cannot draw and still ends well), else the
// colour in the middle of the page as ImageMagick names it.
std::string dibujo_de_mutool(const pruebas::fs::path& pdf) {
  const auto png = pdf.string() + "-mutool.png";
  const auto r = ejecutar("mutool draw -r 9 -o " + citar(png) + " " + citar(pdf.string()) + " 1");
  if (r.estado != 0 || r.texto.find("error") != std::string::npos) return r.texto;
  return ejecutar("/usr/bin/convert " + citar(png) + " -format '%[pixel:p{w/2,h/2}]' info:").texto;
}

TEST(ImagenesAPdf, ImagenesDesmedidas) {
  Carpeta c;
  png_plano(c / "ancha.png", 10'000'000, 1, 0, 0);
  png_plano(c / "alta.png", 1, 10'000'000, 0, 0);
  png_plano(c / "larga.png", 70'000, 100, 0, 0);
  png_plano(c / "punto.png", 1, 1, 0, 0);
  png_plano(c / "bomba.png", 10'000, 10'000, 0, 0, 1);
  pruebas::escribir(c / "ancha.tif", tiff_gris(10'000'000, 1, 0));
  pruebas::escribir(c / "bomba.tif", tiff_gris(10'000, 10'000, 0));
  pruebas::escribir(c / "larga.tif", tiff_gris(100, 70'000, 0, 100 * 70'000));
  const auto grande = EngineError(T::ImagenGrande);
  const struct {
    const char* archivo;
    std::optional<EngineError> error;
    Medida pagina;
    Imagen imagen;
    const char* color;
  } casos[] = {
      // No page of 3 to 14,400 points a side holds these unstretched.
      {"ancha.png", grande, {}, {}, ""},
      {"alta.png", grande, {}, {}, ""},
      {"ancha.tif", grande, {}, {}, ""},
      // 100 million pixels declared, in files of a few hundred bytes.
      {"bomba.png", grande, {}, {}, ""},
      {"bomba.tif", grande, {}, {}, ""},
      // Longer than MuPDF loads: halved, on a page of the same shape.
      {"larga.png", std::nullopt, {14400, 20.5714}, {1, "image", 35'000, 50}, "srgb(135,206,235)"},
      {"larga.tif", std::nullopt, {20.5714, 14400}, {1, "image", 50, 35'000}, "srgb(128,128,128)"},
      // Small is not too long: a one-pixel image is a page of 0.75 points.
      {"punto.png", std::nullopt, {0.75, 0.75}, {1, "image", 1, 1}, ""},
  };
  const auto destino = c / "destino.pdf";
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.archivo);
    pruebas::escribir(destino, std::string("lo que había"));
    auto r = imagenes_a_pdf({(c / caso.archivo).string()}, destino.string(), kSeguir);
    if (caso.error) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), *caso.error) << r.error().mensaje();
      EXPECT_EQ(pruebas::leer_texto(destino), "lo que había");
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error().mensaje();
    const auto medidas = paginas(destino);
    ASSERT_EQ(medidas.size(), 1u);
    EXPECT_NEAR(medidas[0].ancho, caso.pagina.ancho, 0.01);
    EXPECT_NEAR(medidas[0].alto, caso.pagina.alto, 0.01);
    EXPECT_EQ(imagenes(destino), std::vector<Imagen>{caso.imagen});
    EXPECT_EQ(ejecutar("qpdf --check " + citar(destino.string())).estado, 0);
    // A page of a point or less draws as one pixel of the image and the
    // white around it; the others show their colour.
    const auto dibujo = dibujo_de_mutool(destino);
    if (*caso.color != '\0') {
      EXPECT_EQ(dibujo, caso.color);
    }
    EXPECT_EQ(dibujo.find("error"), std::string::npos) << dibujo;
  }
}

// One picture (a gradient, black shapes and letters, a transparent corner)
// in each kind of TIFF scanners and editors write, each made from a PNG of the
// same pixels: both converted by us and drawn by poppler look alike, and the
// alpha is kept as a soft mask.
TEST(ImagenesAPdf, CadaTiffSeVeComoSuPng) {
  Carpeta c;
  const auto en = [&](const std::string& nombre) { return citar((c / nombre).string()); };
  crear_imagen(
      "-size 240x160 gradient:'#f0c040-#3060c0' -fill black -draw 'rectangle 20,20 100,60' "
      "-draw 'circle 180,110 200,130' -font /usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf "
      "-pointsize 28 -draw \"text 30,140 'QEL'\" "
      "\\( -size 240x160 xc:white -fill black -draw 'rectangle 120,10 230,50' \\) "
      "-alpha off -compose CopyOpacity -composite -depth 8 " +
      en("rgba.png"));
  crear_imagen(en("rgba.png") + " -alpha off " + en("rgb.png"));
  crear_imagen(en("rgb.png") + " -colorspace Gray " + en("gris.png"));
  crear_imagen(en("rgb.png") + " -colors 64 " + en("paleta.png"));
  crear_imagen(en("rgb.png") + " -monochrome " + en("bn.png"));
  const struct {
    const char* tiff;
    const char* gemela;
    const char* imagemagick;  // how the TIFF is written from its twin
    const char* tiffcp;       // then rewritten by tiffcp with these options
    bool mascara;
  } casos[] = {
      {"rgb8", "rgb", "-depth 8 -compress zip -define tiff:predictor=2", "", false},
      {"rgb16", "rgb", "-depth 16 -compress zip -define tiff:predictor=2", "", false},
      {"rgb8-lzw", "rgb", "-depth 8", "-c lzw:2", false},
      {"rgba8", "rgba", "-depth 8 -compress zip -define tiff:predictor=2", "", true},
      {"rgba16", "rgba", "-depth 16 -compress zip -define tiff:predictor=2", "", true},
      {"rgba16-lzw", "rgba", "-depth 16", "-c lzw:2", true},
      {"rgba8-sin-compresion", "rgba", "-depth 8 -compress none", "", true},
      {"rgba8-teselas", "rgba", "-depth 8", "-t -c zip:2", true},
      {"gris8", "gris", "-depth 8 -compress zip -define tiff:predictor=2", "", false},
      {"gris16-lzw", "gris", "-depth 16", "-c lzw:2", false},
      {"cmyk8", "rgb", "-colorspace CMYK -depth 8 -compress lzw -define tiff:predictor=2", "", false},
      {"cmyk16", "rgb", "-colorspace CMYK -depth 16 -compress zip -define tiff:predictor=2", "", false},
      {"paleta", "paleta", "-type Palette -compress lzw", "", false},
      {"bn-g4", "bn", "-compress group4", "", false},
  };
  const auto como_png = [&](const pruebas::fs::path& pdf, int pagina) {
    const auto base = pdf.string() + fmt::format("-{}", pagina);
    const auto r = ejecutar(
        fmt::format("pdftoppm -f {0} -l {0} -singlefile -png -scale-to-x 240 -scale-to-y 160 {1} {2}", pagina,
                    citar(pdf.string()), citar(base)));
    EXPECT_EQ(r.estado, 0) << r.texto;
    return pruebas::fs::path(base + ".png");
  };
  const auto convertir = [&](const std::string& archivo) {
    const auto pdf = c / (archivo + ".pdf");
    auto r = imagenes_a_pdf({(c / archivo).string()}, pdf.string(), kSeguir);
    EXPECT_TRUE(r.has_value()) << archivo << ": " << r.error().mensaje();
    return pdf;
  };
  // Differences of a trace along the letters' edges; a wrong kind turns
  // whole shapes or the transparent corner, thousands of pixels.
  constexpr long kTolerancia = 240 * 160 / 100;
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.tiff);
    const std::string tiff = std::string(caso.tiff) + ".tif";
    const std::string gemela = std::string(caso.gemela) + ".png";
    if (*caso.tiffcp == '\0') {
      crear_imagen(en(gemela) + " " + caso.imagemagick + " " + en(tiff));
    } else {
      crear_imagen(en(gemela) + " " + caso.imagemagick + " -compress none " + en("llano.tif"));
      const auto r = ejecutar(std::string("tiffcp ") + caso.tiffcp + " " + en("llano.tif") + " " + en(tiff));
      ASSERT_EQ(r.estado, 0) << r.texto;
    }
    const auto nuestro = convertir(tiff);
    const auto referencia = convertir(gemela);
    const auto medidas = paginas(nuestro);
    ASSERT_EQ(medidas.size(), 1u);
    EXPECT_NEAR(medidas[0].ancho, 180, 0.01);
    EXPECT_NEAR(medidas[0].alto, 120, 0.01);
    EXPECT_LE(diferentes(como_png(nuestro, 1), como_png(referencia, 1)), kTolerancia);
    const auto lista = imagenes(nuestro);
    EXPECT_EQ(std::count_if(lista.begin(), lista.end(), [](const Imagen& i) { return i.tipo == "smask"; }),
              caso.mascara ? 1 : 0);
  }
  // Two pages of different kinds in one file.
  const auto r = ejecutar("tiffcp " + en("rgba16.tif") + " " + en("gris16-lzw.tif") + " " + en("dos.tif"));
  ASSERT_EQ(r.estado, 0) << r.texto;
  const auto dos = convertir("dos.tif");
  ASSERT_EQ(paginas(dos).size(), 2u);
  EXPECT_LE(diferentes(como_png(dos, 1), como_png(c / "rgba.png.pdf", 1)), kTolerancia);
  EXPECT_LE(diferentes(como_png(dos, 2), como_png(c / "gris.png.pdf", 1)), kTolerancia);
}

}  // namespace
