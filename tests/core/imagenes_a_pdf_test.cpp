#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>

#include <jpeglib.h>

#include <fmt/format.h>

#include "comun.hpp"
#include "mupdf.hpp"
#include "qel_pdf_core/engine.hpp"
#include "qel_pdf_core/imagenes_a_pdf.hpp"
#include "qel_pdf_core/limites.hpp"
#include "trabajo.hpp"

namespace {

using namespace qel_pdf_core;
using convertir::imagenes_a_pdf;
using pruebas::Carpeta;
using pruebas::citar;
using pruebas::ejecutar;
using pruebas::fixture;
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

using pruebas::Color;
using pruebas::color_en;
using pruebas::distancia;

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

// The colours a pixel in from each corner (top left, top right, bottom left,
// bottom right), as ImageMagick reads them, in one run.
std::array<Color, 4> colores_de_las_esquinas(const std::string& imagen) {
  std::string formato;
  for (const char* p : {"p{1,1}", "p{w-2,1}", "p{1,h-2}", "p{w-2,h-2}"})
    formato += fmt::format("%[fx:round(255*{0}.r)] %[fx:round(255*{0}.g)] %[fx:round(255*{0}.b)] ", p);
  const auto r = ejecutar("/usr/bin/convert " + citar(imagen) + " -format '" + formato + "' info:");
  std::array<Color, 4> c{};
  std::istringstream s(r.texto);
  for (auto& color : c)
    for (int& v : color) s >> v;
  if (!s) ADD_FAILURE() << r.texto;
  return c;
}

// One small picture, different in each corner, stored as a TIFF with each of
// the eight Orientation tags and as a JPEG with each EXIF orientation: the
// page made from it and the signature image prepared from it (the library's
// import and its preview) show what ImageMagick's -auto-orient shows. Before,
// a TIFF tagged 6 or 8 came out mirrored and 5 and 7 unturned or upside down.
TEST(ImagenesAPdf, CadaOrientacionTiffYExifSeVeComoAutoOrient) {
  Carpeta c;
  const auto motor = engine::Engine::start();
  const auto en = [&](const std::string& n) { return citar((c / n).string()); };
  // Blocks on 8-pixel boundaries, so that JPEG keeps them flat.
  crear_imagen(
      "-size 64x40 xc:'rgb(40,60,200)' -fill 'rgb(230,30,30)' -draw 'rectangle 0,0 23,15' "
      "-fill 'rgb(30,200,60)' -draw 'rectangle 48,32 63,39' -fill white -draw 'rectangle 48,0 63,7' "
      "-density 72 -units PixelsPerInch " +
      en("fuente.png"));
  crear_imagen(en("fuente.png") + " -compress lzw " + en("fuente.tif"));
  crear_imagen(en("fuente.png") + " -quality 100 -sampling-factor 1x1 " + en("fuente.jpg"));
  const auto foto = pruebas::leer(c / "fuente.jpg");
  for (int o = 1; o <= 8; ++o) {
    SCOPED_TRACE(o);
    const auto tif = c / fmt::format("o{}.tif", o);
    pruebas::fs::copy_file(c / "fuente.tif", tif);
    const auto t = ejecutar(fmt::format("tiffset -s 274 {} {}", o, citar(tif.string())));
    ASSERT_EQ(t.estado, 0) << t.texto;
    const auto jpg = c / fmt::format("o{}.jpg", o);
    pruebas::escribir(jpg, con_exif(foto, app1(o, o % 2 == 1)));
    const bool cuarto = o >= 5;
    for (const auto& archivo : {tif, jpg}) {
      SCOPED_TRACE(archivo.filename().string());
      const auto referencia = archivo.string() + "-derecha.png";
      crear_imagen(citar(archivo.string()) + " -auto-orient " + citar(referencia));
      const auto pdf = archivo.string() + ".pdf";
      auto r = imagenes_a_pdf({archivo.string()}, pdf, kSeguir);
      ASSERT_TRUE(r.has_value()) << r.error().mensaje();
      const auto medidas = paginas(pdf);
      ASSERT_EQ(medidas.size(), 1u);
      // ImageMagick stores 72 dpi in centimetres: within a point of it.
      EXPECT_NEAR(medidas[0].ancho, cuarto ? 40 : 64, 1);
      EXPECT_NEAR(medidas[0].alto, cuarto ? 64 : 40, 1);
      const auto dibujo = pdf + "-px";
      const auto d = ejecutar(fmt::format("pdftoppm -scale-to-x {} -scale-to-y {} -singlefile -png {} {}",
                                          cuarto ? 40 : 64, cuarto ? 64 : 40, citar(pdf), citar(dibujo)));
      ASSERT_EQ(d.estado, 0) << d.texto;
      // Each corner has a colour of its own (red, white, green and blue as
      // stored), so the four tell every turn and mirror apart.
      const auto esquinas = [&](const std::string& imagen) {
        const auto leidas = colores_de_las_esquinas(imagen), esperadas = colores_de_las_esquinas(referencia);
        for (std::size_t i = 0; i < 4; ++i)
          EXPECT_LE(distancia(leidas[i], esperadas[i]), 16) << imagen << ", corner " << i;
      };
      esquinas(dibujo + ".png");

      auto firma = motor.preparar_imagen(pruebas::leer(archivo), false);
      ASSERT_TRUE(firma.has_value()) << firma.error().mensaje();
      EXPECT_EQ(firma->ancho, cuarto ? 40u : 64u);
      EXPECT_EQ(firma->alto, cuarto ? 64u : 40u);
      const auto preparada = archivo.string() + "-firma.png";
      pruebas::escribir(preparada, firma->png);
      esquinas(preparada);
    }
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
      // 100 million pixels declared, in files of a few hundred bytes: read
      // as they come, to the first one missing.
      {"bomba.png", EngineError::formato_no_admitido("bomba.png"), {}, {}, ""},
      {"bomba.tif", EngineError::formato_no_admitido("bomba.tif"), {}, {}, ""},
      // Longer than MuPDF loads: reduced to its longest side, on a page of
      // the same shape.
      {"larga.png", std::nullopt, {14400, 20.5714}, {1, "image", 65'535, 93}, "srgb(135,206,235)"},
      {"larga.tif", std::nullopt, {20.5714, 14400}, {1, "image", 93, 65'535}, "srgb(128,128,128)"},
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

// A CMYK JPEG of 64 x 32 pixels, the left half without ink and the right
// half with black ink at 60 %, written with libjpeg: as Adobe's programs
// write it (an APP14 segment, the inks stored inverted) or with neither.
std::vector<std::uint8_t> jpeg_cmyk(bool adobe) {
  jpeg_compress_struct c{};
  jpeg_error_mgr errores{};
  c.err = jpeg_std_error(&errores);
  jpeg_create_compress(&c);
  unsigned char* salida = nullptr;
  unsigned long largo = 0;
  jpeg_mem_dest(&c, &salida, &largo);
  c.image_width = 64;
  c.image_height = 32;
  c.input_components = 4;
  c.in_color_space = JCS_CMYK;
  jpeg_set_defaults(&c);
  jpeg_set_colorspace(&c, JCS_CMYK);
  c.write_Adobe_marker = adobe ? TRUE : FALSE;
  jpeg_set_quality(&c, 95, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<unsigned char> fila(64 * 4);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 64; ++x) {
      const unsigned char negro = x < 32 ? 0 : 153;
      for (int k = 0; k < 4; ++k) {
        const unsigned char tinta = k == 3 ? negro : 0;
        fila[static_cast<std::size_t>(x * 4 + k)] = adobe ? 255 - tinta : tinta;
      }
    }
    JSAMPROW f = fila.data();
    jpeg_write_scanlines(&c, &f, 1);
  }
  jpeg_finish_compress(&c);
  std::vector<std::uint8_t> bytes(salida, salida + largo);
  jpeg_destroy_compress(&c);
  std::free(salida);
  return bytes;
}

// Page 1 drawn at `ppp` by poppler (with colour management) and by mutool
// (Debian's builds it without: it draws a profile's alternate).
struct Dibujos {
  pruebas::fs::path poppler, mutool;
};
Dibujos dibujar(const pruebas::fs::path& pdf, int ppp) {
  const std::string base = pdf.string() + fmt::format("-{}", ppp);
  const auto p = ejecutar(fmt::format("pdftoppm -r {} -singlefile -png {} {}", ppp, citar(pdf.string()),
                                      citar(base + "-poppler")));
  EXPECT_EQ(p.estado, 0) << p.texto;
  const auto m = ejecutar(
      fmt::format("mutool draw -r {} -o {} {} 1", ppp, citar(base + "-mutool.png"), citar(pdf.string())));
  EXPECT_EQ(m.estado, 0) << m.texto;
  EXPECT_EQ(m.texto.find("error"), std::string::npos) << m.texto;
  return {base + "-poppler.png", base + "-mutool.png"};
}

// Each kind of picture that came out wrong or not at all, converted and drawn
// by poppler and by mutool: a pixel in each region of it has the colour the
// source has as ImageMagick decodes it with colour management (mutool's,
// without), the page has the size the resolution gives, and the output stays
// small. The large scans fit the job's memory and keep every pixel.
TEST(ImagenesAPdf, CadaImagenSeVeComoLaFuente) {
  Carpeta c;
  const std::string g = "/usr/share/color/icc/ghostscript/";
  const auto en = [&](const std::string& n) { return citar((c / n).string()); };
  // ImageMagick writes CMYK JPEGs as YCCK with Adobe's segment.
  crear_imagen("-size 64x32 xc:white -fill gray40 -draw 'rectangle 32,0 63,31' -colorspace CMYK " +
               en("cmyk_ycck.jpg"));
  pruebas::escribir(c / "cmyk_adobe.jpg", jpeg_cmyk(true));
  pruebas::escribir(c / "cmyk_sin_marca.jpg", jpeg_cmyk(false));
  // Two colours that a wide-gamut profile moves far from sRGB, left and right,
  // at 72 dpi.
  const auto perfilada = [&](const std::string& fondo, const std::string& tinta, const std::string& perfil,
                             const std::string& nombre) {
    crear_imagen("-size 64x32 xc:'" + fondo + "' -fill '" + tinta +
                 "' -draw 'rectangle 32,0 63,31' -density 72 -units PixelsPerInch -profile " + g + perfil +
                 " " + en(nombre));
  };
  perfilada("rgb(200,80,40)", "rgb(40,160,90)", "rommrgb.icc", "romm.jpg");
  perfilada("rgb(40,160,90)", "rgb(230,200,30)", "a98.icc", "adobe_rgb.png");
  perfilada("rgb(40,160,90)", "rgb(230,200,30)", "a98.icc -compress lzw", "adobe_rgb.tif");
  // The 600-dpi A3 scans of fx_escaneo_a3.py.
  pruebas::fs::copy_file(fixture("a3_gris.png"), c / "gris.png");
  pruebas::fs::copy_file(fixture("a3_g4.tif"), c / "escaneo_g4.tif");
  crear_imagen(
      "-size 64x32 xc:white -fill 'cmyk(0%,60%,100%,0%)' -draw 'rectangle 32,0 63,31' -colorspace CMYK "
      "-alpha off -density 72 -units PixelsPerInch -profile " +
      g + "ps_cmyk.icc -compress lzw " + en("cmyk_perfil.tif"));

  // How ImageMagick decodes the source as a reader with colour management
  // does, and as one without (mutool as Debian builds it, which draws a
  // profile's alternate): through the profile, or as device colours.
  const std::string perfil = "-profile " + g + "srgb.icc", dispositivo = "-colorspace sRGB";
  const std::vector<std::pair<int, int>> mitades = {{10, 10}, {50, 20}};
  // In drawn pixels at 20 dpi: white, the black block, the grey one.
  const std::vector<std::pair<int, int>> regiones = {{16, 16}, {66, 100}, {166, 233}};
  const Color blanco{255, 255, 255}, negro{0, 0, 0}, gris60{102, 102, 102}, gris{128, 128, 128};
  const struct {
    const char* archivo;
    Medida pagina;
    std::uintmax_t hasta;  // bytes of the PDF
    int ppp;               // drawn at
    std::vector<std::pair<int, int>> puntos;
    // The source's colours at those points: fixed, or decoded with these
    // options for poppler and for mutool.
    std::vector<Color> fijos;
    std::string con_gestion, sin_gestion;
    // Without a profile, poppler turns CMYK into RGB mixing the colours real
    // inks have: black ink at 60 % is grey 123, not 102. A picture the wrong
    // way round is off by a hundred levels and more.
    int tolerancia_poppler = 6;
  } casos[] = {
      // Without a resolution of their own: 96 dpi.
      {"cmyk_ycck.jpg", {48, 24}, 20'000, 96, mitades, {}, dispositivo, dispositivo, 24},
      {"cmyk_adobe.jpg", {48, 24}, 20'000, 96, mitades, {}, dispositivo, dispositivo, 24},
      // ImageMagick inverts every CMYK JPEG, as if all were Adobe's; without
      // the segment the inks are as stored, as PDF readers take them.
      {"cmyk_sin_marca.jpg", {48, 24}, 20'000, 96, mitades, {blanco, gris60}, "", "", 24},
      {"romm.jpg", {64, 32}, 20'000, 72, mitades, {}, perfil, ""},
      {"adobe_rgb.png", {64, 32}, 20'000, 72, mitades, {}, perfil, ""},
      {"adobe_rgb.tif", {64, 32}, 20'000, 72, mitades, {}, perfil, ""},
      {"cmyk_perfil.tif", {64, 32}, 20'000, 72, mitades, {}, perfil, dispositivo},
      {"gris.png", {841.92, 1190.52}, 2'000'000, 20, regiones, {blanco, negro, gris}, "", ""},
      // Every pixel kept, in the fax code: the size of the source's own code.
      {"escaneo_g4.tif", {841.92, 1190.52}, 1'600'000, 20, regiones, {blanco, negro, gris}, "", ""},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.archivo);
    const auto fuente = c / caso.archivo;
    const auto pdf = c / (std::string(caso.archivo) + ".pdf");
    auto r = imagenes_a_pdf({fuente.string()}, pdf.string(), kSeguir);
    ASSERT_TRUE(r.has_value()) << r.error().mensaje();
    const auto medidas = paginas(pdf);
    ASSERT_EQ(medidas.size(), 1u);
    EXPECT_NEAR(medidas[0].ancho, caso.pagina.ancho, 0.01);
    EXPECT_NEAR(medidas[0].alto, caso.pagina.alto, 0.01);
    EXPECT_LE(pruebas::fs::file_size(pdf), caso.hasta);
    const Dibujos d = dibujar(pdf, caso.ppp);
    // Source pixels a drawn pixel: the small pictures are drawn at their own
    // resolution, the scans at a thirtieth of theirs.
    const double escala = caso.ppp == 20 ? 30.0 : 1.0;
    for (std::size_t i = 0; i < caso.puntos.size(); ++i) {
      const auto [x, y] = caso.puntos[i];
      SCOPED_TRACE(fmt::format("({}, {})", x, y));
      const int sx = static_cast<int>(x * escala), sy = static_cast<int>(y * escala);
      const Color gestionado =
          caso.fijos.empty() ? color_en(fuente, sx, sy, caso.con_gestion) : caso.fijos[i];
      const Color sin_gestion =
          caso.fijos.empty() ? color_en(fuente, sx, sy, caso.sin_gestion) : caso.fijos[i];
      // A profile that left this colour alone would prove nothing.
      if (caso.con_gestion == perfil && i == 1) {
        EXPECT_GT(distancia(gestionado, sin_gestion), 10);
      }
      EXPECT_LE(distancia(color_en(d.poppler, x, y), gestionado), caso.tolerancia_poppler);
      EXPECT_LE(distancia(color_en(d.mutool, x, y), sin_gestion), 6);
    }
  }
  // The scans fit the job's memory: they keep every pixel.
  EXPECT_EQ(imagenes(c / "gris.png.pdf"), (std::vector<Imagen>{{1, "image", 7016, 9921}}));
  EXPECT_EQ(imagenes(c / "escaneo_g4.tif.pdf"), (std::vector<Imagen>{{1, "image", 7016, 9921}}));
  // A black-and-white scan stays black and white, in the fax code.
  EXPECT_NE(ejecutar("pdfimages -list " + citar((c / "escaneo_g4.tif.pdf").string())).texto.find(" ccitt "),
            std::string::npos);
}

// A 45-million-pixel scan at 600 dpi fits the job's memory: its page holds
// every pixel, at 600 dpi, and nothing is said to be reduced. Before, every
// page past 40 million pixels was resampled (to 566 dpi here). Flat, so that
// it costs little to make and to read.
TEST(ImagenesAPdf, LoQueCabeNoSeReduce) {
  Carpeta c;
  png_plano(c / "escaneo.png", 8200, 5500, 23622, 23622);  // 600 dpi
  const auto pdf = c / "escaneo.pdf";
  std::vector<convertir::PaginaReducida> reducidas{{9, 9, "x", 1, 1, 1, 1}};
  auto r = imagenes_a_pdf({(c / "escaneo.png").string()}, pdf.string(), kSeguir, &reducidas);
  ASSERT_TRUE(r.has_value()) << r.error().mensaje();
  EXPECT_TRUE(reducidas.empty());
  const auto medidas = paginas(pdf);
  ASSERT_EQ(medidas.size(), 1u);
  EXPECT_NEAR(medidas[0].ancho, 984, 0.01);
  EXPECT_NEAR(medidas[0].alto, 660, 0.01);
  EXPECT_EQ(imagenes(pdf), (std::vector<Imagen>{{1, "image", 8200, 5500}}));
  EXPECT_LE(distancia(color_en(render36(pdf), 20, 20), Color{0x87, 0xCE, 0xEB}), 2);
}

// Black-and-white scans at 300 dpi, converted when the job has memory left
// for about 5 of their 7.2 million pixels, so that they must be reduced: five
// bands of halftoned grey keep each band's grey (averaged, not made black or
// white again: grey 88 came out 49 and 203 came out 245), and a page of text
// stays black and white, in the fax code. The answer names each page and the
// resolution it got.
TEST(ImagenesAPdf, UnEscaneoReducidoConservaSusTonos) {
  Carpeta c;
  const auto en = [&](const std::string& n) { return citar((c / n).string()); };
  const int grises[] = {52, 88, 128, 163, 203};
  std::string bandas = "-size 2400x3000 xc:white";
  for (int i = 0; i < 5; ++i)
    bandas +=
        fmt::format(" -fill 'gray({})' -draw 'rectangle 0,{} 2399,{}'", grises[i], i * 600, i * 600 + 599);
  crear_imagen(bandas +
               " -ordered-dither h6x6a -type bilevel -density 300 -units PixelsPerInch "
               "-compress group4 " +
               en("bandas.tif"));
  std::string texto =
      "-size 2400x3000 xc:white -fill black -font "
      "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf -pointsize 36";
  for (int i = 0; i < 40; ++i)
    texto += fmt::format(" -annotate +150+{} 'Linea {} de un escrito escaneado, letras pequenas y grandes.'",
                         120 + i * 70, i);
  crear_imagen(texto + " -type bilevel -density 300 -units PixelsPerInch -compress group4 " +
               en("texto.tif"));

  const auto convertir_con_poca_memoria = [&](const std::string& archivo,
                                              std::vector<convertir::PaginaReducida>& reducidas) {
    const trabajo::Turno turno;
    const trabajo::Reserva ocupada(limites::kMemoriaPorTrabajo - (40 << 20), "la prueba");
    EXPECT_TRUE(ocupada.hecha());
    return imagenes_a_pdf({(c / archivo).string()}, (c / (archivo + ".pdf")).string(), kSeguir, &reducidas);
  };
  // Each band's mean grey, a margin inside it, as ImageMagick reads it.
  const auto media = [&](const pruebas::fs::path& imagen, int ancho, int alto, int banda) {
    const int h = alto / 5;
    const auto r = ejecutar(
        fmt::format("/usr/bin/convert {} -colorspace Gray -crop {}x{}+{}+{} +repage "
                    "-format '%[fx:round(255*mean)]' info:",
                    citar(imagen.string()), ancho * 8 / 10, h * 6 / 10, ancho / 10, banda * h + h * 2 / 10));
    int v = -1;
    if (std::sscanf(r.texto.c_str(), "%d", &v) != 1) ADD_FAILURE() << r.texto;
    return v;
  };

  std::vector<convertir::PaginaReducida> reducidas;
  auto r = convertir_con_poca_memoria("bandas.tif", reducidas);
  ASSERT_TRUE(r.has_value()) << r.error().mensaje();
  ASSERT_EQ(reducidas.size(), 1u);
  EXPECT_EQ(reducidas[0].pagina, 1u);
  EXPECT_EQ(reducidas[0].archivo, "bandas.tif");
  EXPECT_EQ(reducidas[0].ppp_fuente, 300u);
  EXPECT_GT(reducidas[0].ppp, 200u);
  EXPECT_LT(reducidas[0].ppp, 300u);
  EXPECT_EQ(reducidas[0].ppp, (reducidas[0].ancho_px * 300 + 1200) / 2400);
  const auto lista = imagenes(c / "bandas.tif.pdf");
  ASSERT_EQ(lista.size(), 1u);
  EXPECT_EQ(lista[0].ancho, static_cast<int>(reducidas[0].ancho_px));
  // Drawn at 30 dpi, each band's grey within a few levels of the source's.
  const auto dibujo = c / "bandas";
  const auto d = ejecutar("pdftoppm -r 30 -gray -singlefile -png " + en("bandas.tif.pdf") + " " +
                          citar(dibujo.string()));
  ASSERT_EQ(d.estado, 0) << d.texto;
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(grises[i]);
    EXPECT_NEAR(media(dibujo.string() + ".png", 240, 300, i), media(c / "bandas.tif", 2400, 3000, i), 4);
  }

  std::vector<convertir::PaginaReducida> de_texto;
  r = convertir_con_poca_memoria("texto.tif", de_texto);
  ASSERT_TRUE(r.has_value()) << r.error().mensaje();
  EXPECT_EQ(de_texto.size(), 1u);
  EXPECT_NE(ejecutar("pdfimages -list " + en("texto.tif.pdf")).texto.find(" ccitt "), std::string::npos);
  EXPECT_LE(pruebas::fs::file_size(c / "texto.tif.pdf"), 2 * pruebas::fs::file_size(c / "texto.tif"));
}

// The crafted TIFF files of fx_tiff.py, in photos to PDF and in the
// preparation of a signature image (the library's import and its preview):
// each is read or refused with its kind of error, and MuPDF's own TIFF
// reader, which ends the process on the first, is reached by none.
TEST(ImagenesAPdf, TiffsHostilesSeLeenOSeRechazan) {
  Carpeta c;
  const auto motor = engine::Engine::start();
  const auto no_admitido = [](const char* n) { return EngineError::formato_no_admitido(n); };
  const auto corrupt = [](const char* texto) { return EngineError::corrupt(texto); };
  const struct {
    const char* archivo;
    std::optional<EngineError> a_pdf, firma;
  } casos[] = {
      {"tiff_paleta_dos_muestras.tif", std::nullopt, std::nullopt},
      {"tiff_mapa_enorme.tif", no_admitido("tiff_mapa_enorme.tif"), corrupt("imagen: ")},
      {"tiff_g4_inmenso.tif", EngineError(T::ImagenGrande), EngineError(T::ImagenGrande)},
      {"tiff_tira_fuera.tif", no_admitido("tiff_tira_fuera.tif"), corrupt("imagen: ")},
      {"tiff_sin_filas_por_tira.tif", no_admitido("tiff_sin_filas_por_tira.tif"), corrupt("imagen: ")},
      {"tiff_muestras_sin_fin.tif", no_admitido("tiff_muestras_sin_fin.tif"), corrupt("imagen: ")},
      {"tiff_lzw_roto.tif", no_admitido("tiff_lzw_roto.tif"), corrupt("imagen: ")},
      {"tiff_ycbcr_corto.tif", no_admitido("tiff_ycbcr_corto.tif"), corrupt("imagen: ")},
      {"tiff_teselas_sin_datos.tif", no_admitido("tiff_teselas_sin_datos.tif"), corrupt("imagen: ")},
  };
  const auto igual = [](const EngineError& e, const EngineError& esperado) {
    // A Corrupt answer carries libtiff's own words after "imagen: ".
    if (esperado.tipo() == T::Corrupt)
      return e.tipo() == T::Corrupt && e.texto().starts_with(esperado.texto()) &&
             e.texto() != esperado.texto();
    return e == esperado;
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.archivo);
    const auto pdf = c / (std::string(caso.archivo) + ".pdf");
    auto r = imagenes_a_pdf({fixture(caso.archivo).string()}, pdf.string(), kSeguir);
    if (caso.a_pdf) {
      ASSERT_FALSE(r.has_value());
      EXPECT_TRUE(igual(r.error(), *caso.a_pdf)) << r.error().mensaje();
    } else {
      ASSERT_TRUE(r.has_value()) << r.error().mensaje();
      EXPECT_EQ(ejecutar("qpdf --check " + citar(pdf.string())).estado, 0);
    }
    auto firma = motor.preparar_imagen(pruebas::leer(fixture(caso.archivo)), false);
    if (caso.firma) {
      ASSERT_FALSE(firma.has_value());
      EXPECT_TRUE(igual(firma.error(), *caso.firma)) << firma.error().mensaje();
    } else {
      ASSERT_TRUE(firma.has_value()) << firma.error().mensaje();
    }
  }
  // Wherever else MuPDF is handed a TIFF, it refuses it.
  const auto bytes = pruebas::leer(fixture("tiff_paleta_dos_muestras.tif"));
  try {
    mupdf::Buffer buffer(mupdf::llamar(
        [&](fz_context* ctx) { return fz_new_buffer_from_copied_data(ctx, bytes.data(), bytes.size()); }));
    mupdf::Imagen imagen(
        mupdf::llamar([&](fz_context* ctx) { return fz_new_image_from_buffer(ctx, buffer.get()); }));
    ADD_FAILURE() << "MuPDF read a TIFF";
  } catch (const mupdf::Fallo& f) {
    EXPECT_NE(std::string(f.what()).find("TIFF: este lector no lo lee"), std::string::npos) << f.what();
  }
}

}  // namespace
