/*
 * Checks preparar_imagen on image fixtures: refusing empty, oversized and unreadable input,
 * removing a light background, cropping to the visible pixels, shrinking large images and
 * converting grey or JPEG input to RGBA. The Preparar fixture decodes the returned PNG through
 * pruebas::pixeles in a temporary folder. The later tests call reducir, quitar_fondo and recortar
 * directly on RGBA buffers built by hand.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "comun.hpp"
#include "imagen.hpp"
#include "pixeles.hpp"
#include "qel_pdf_core/engine.hpp"

namespace {

using namespace qel_pdf_core;
using imagen::Rgba;
using pruebas::Carpeta;
using pruebas::fixture;
using T = EngineError::Tipo;

// Each test gets its own engine and temporary folder.
class Preparar : public ::testing::Test {
 protected:
  Res<types::ImagenFirma> preparar(const std::string& nombre, bool quitar_fondo) {
    return motor.preparar_imagen(pruebas::leer(fixture(nombre)), quitar_fondo);
  }

  // The prepared PNG as a decoder we did not write reads it.
  pruebas::Pixeles leer(const types::ImagenFirma& i) {
    auto p = pruebas::pixeles(i.png, carpeta.ruta(), "RGBA");
    // The decoded size must match the size preparar reported alongside the PNG.
    EXPECT_EQ(p.ancho, static_cast<int>(i.ancho));
    EXPECT_EQ(p.alto, static_cast<int>(i.alto));
    return p;
  }

  engine::Engine motor = engine::Engine::start();
  Carpeta carpeta;
};

// A fully transparent image, or a white sheet after background removal, leaves nothing visible. An
// image that is too big gives ImagenGrande. Unreadable bytes give Corrupt, with MuPDF's message
// after the imagen: prefix.
TEST_F(Preparar, ImagenesQueNoSirven) {
  const struct {
    const char* archivo;
    bool quitar_fondo;
    EngineError error;
  } casos[] = {
      {"img_transparente.png", false, EngineError::corrupt("la imagen está vacía")},
      {"img_blanca.png", true, EngineError::corrupt("la imagen está vacía")},
      {"img_7072.png", false, EngineError(T::ImagenGrande)},
  };
  for (const auto& c : casos) {
    auto r = preparar(c.archivo, c.quitar_fondo);
    ASSERT_FALSE(r.has_value()) << c.archivo;
    EXPECT_EQ(r.error(), c.error) << r.error().mensaje();
  }
  auto basura = preparar("img_basura.png", false);
  ASSERT_FALSE(basura.has_value());
  EXPECT_EQ(basura.error().tipo(), T::Corrupt);
  EXPECT_TRUE(basura.error().texto().starts_with("imagen: MuPDF error")) << basura.error().texto();
}

// Without background removal, white pixels stay opaque, so nothing is cropped and the 20 × 10 size
// survives.
TEST_F(Preparar, UnaHojaBlancaSinQuitarFondoQuedaEntera) {
  auto r = preparar("img_blanca.png", false);
  ASSERT_TRUE(r.has_value());
  const auto p = leer(*r);
  EXPECT_EQ(p.ancho, 20);
  EXPECT_EQ(p.alto, 10);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(p.en(7, 3)[i], 255);
}

TEST_F(Preparar, GrisConAlfaDaRgbaDeTresMuestrasIguales) {
  auto r = preparar("img_gris_alfa.png", false);
  ASSERT_TRUE(r.has_value());
  const auto p = leer(*r);
  ASSERT_EQ(p.ancho, 3);
  const int grises[][2] = {{100, 255}, {50, 128}, {200, 10}};
  for (int x = 0; x < 3; ++x) {
    const std::uint8_t* px = p.en(x, 0);
    EXPECT_EQ(px[0], px[1]);
    EXPECT_EQ(px[1], px[2]);
    // Premultiplied 8-bit samples keep only about `a` levels of colour at alpha a.
    EXPECT_NEAR(px[0], grises[x][0], 255.0 / grises[x][1]) << x;
    EXPECT_EQ(px[3], grises[x][1]) << x;
  }
  // ImageMagick's identify reads imagen.png in the test's folder; its channels must be srgba,
  // meaning colour plus alpha.
  const auto formato = pruebas::ejecutar("/usr/bin/identify -format '%[channels]' " +
                                         pruebas::citar((carpeta / "imagen.png").string()));
  EXPECT_EQ(formato.texto, "srgba");
}

// Luminance 200 stays opaque, 220 keeps 3/7 of its alpha, 235 vanishes; the
// black pixel keeps the vanished one inside the crop.
TEST_F(Preparar, QuitarElFondo) {
  auto r = preparar("img_fondo.png", true);
  ASSERT_TRUE(r.has_value());
  const auto p = leer(*r);
  ASSERT_EQ(p.ancho, 4);
  const int alfas[] = {255, 109, 0, 255};
  for (int x = 0; x < 4; ++x) EXPECT_EQ(p.en(x, 0)[3], alfas[x]) << x;
  // The partly faded pixel keeps a red sample near 220, within 2.
  EXPECT_NEAR(p.en(1, 0)[0], 220, 2);
  EXPECT_EQ(p.en(0, 0)[0], 200);
}

// The visible 3 × 2 box is kept, and its bottom-right pixel must be exactly 10, 20, 30 at full
// alpha.
TEST_F(Preparar, SeRecortaAloVisible) {
  auto r = preparar("img_margen.png", false);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->ancho, 3u);
  EXPECT_EQ(r->alto, 2u);
  const auto p = leer(*r);
  const std::uint8_t esperado[] = {10, 20, 30, 255};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(p.en(2, 1)[i], esperado[i]);
}

// JPEG is lossy: the colours are checked within a small margin.
TEST_F(Preparar, JpegEnCmykYEnRgb) {
  const struct {
    const char* archivo;
    int rgb[3];
  } casos[] = {{"img_cmyk.jpg", {255, 0, 0}}, {"img_rgb.jpg", {0, 0, 255}}};
  for (const auto& c : casos) {
    auto r = preparar(c.archivo, false);
    ASSERT_TRUE(r.has_value()) << r.error().mensaje();
    const auto p = leer(*r);
    EXPECT_EQ(p.ancho, 8);
    EXPECT_EQ(p.alto, 6);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(p.en(4, 3)[i], c.rgb[i], 6) << c.archivo << " " << i;
    EXPECT_EQ(p.en(4, 3)[3], 255);
  }
}

// Integer division gives the expected sizes: 2000 × 1000 is kept, 2001 × 10 halves to 1000 × 5, 1
// × 4001 is divided by three to 1 × 1333 with its width staying 1, and 7071 square is divided by
// four to 1767.
TEST_F(Preparar, LasImagenesGrandesSeReducen) {
  const struct {
    const char* archivo;
    std::uint32_t ancho, alto;
  } casos[] = {{"img_2000x1000.png", 2000, 1000},
               {"img_2001x10.png", 1000, 5},
               {"img_1x4001.png", 1, 1333},
               {"img_7071.png", 1767, 1767}};
  for (const auto& c : casos) {
    auto r = preparar(c.archivo, false);
    ASSERT_TRUE(r.has_value()) << c.archivo << ": " << r.error().mensaje();
    EXPECT_EQ(r->ancho, c.ancho) << c.archivo;
    EXPECT_EQ(r->alto, c.alto) << c.archivo;
  }
}

// Builds an Rgba from a size and its bytes, four per pixel.
Rgba de_pixeles(std::uint32_t ancho, std::uint32_t alto, std::vector<std::uint8_t> px) {
  return {ancho, alto, px};
}

// Each new pixel is its block's colour weighted by alpha, and the block's mean alpha.
TEST(Reducir, PromediaPorBloquesPesandoElAlfa) {
  // 2001 × 3 pixels alternate opaque red and blue at alpha 85; 2001 columns halve to 1000 blocks
  // and 3 rows to 1.
  std::vector<std::uint8_t> px;
  for (std::uint32_t y = 0; y < 3; ++y)
    for (std::uint32_t x = 0; x < 2001; ++x) {
      const bool par = x % 2 == 0;
      const std::uint8_t pixel[] = {static_cast<std::uint8_t>(par ? 255 : 0), 0,
                                    static_cast<std::uint8_t>(par ? 0 : 255),
                                    static_cast<std::uint8_t>(par ? 255 : 85)};
      px.insert(px.end(), pixel, pixel + 4);
    }
  const Rgba r = imagen::reducir(de_pixeles(2001, 3, px));
  ASSERT_EQ(r.ancho, 1000u);
  ASSERT_EQ(r.alto, 1u);
  // Block of 2 × 2: alphas 255, 85, 255, 85 → sum 680, mean 170; red 255·510/680 = 191.25, blue 255·170/680
  // = 63.75.
  const std::uint8_t esperado[] = {191, 0, 63, 170};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(r.px[i], esperado[i]) << i;
  // A fully transparent 4001-pixel row shrinks by three to 1333 pixels and stays all zero, even
  // though each block's alpha sums to zero.
  const Rgba invisible = imagen::reducir(de_pixeles(4001, 1, std::vector<std::uint8_t>(4001 * 4, 0)));
  EXPECT_EQ(invisible.ancho, 1333u);
  EXPECT_EQ(invisible.px, std::vector<std::uint8_t>(1333 * 4, 0));
}

// Each case gives a pixel and its alpha after quitar_fondo, and the red sample must stay as it
// was. Grey 200, black and pure red keep their alpha, and 235 and above vanish. Grey 220 keeps 3/7
// of whatever alpha it had: 255 gives 109, and 100 gives 42.9, which rounds to 43.
TEST(QuitarFondo, ElAlfaBajaConLaLuminancia) {
  const struct {
    std::uint8_t r, g, b, a;
    std::uint8_t alfa;
  } casos[] = {{220, 220, 220, 255, 109}, {200, 200, 200, 255, 255}, {235, 235, 235, 255, 0},
               {255, 255, 255, 255, 0},   {0, 0, 0, 255, 255},       {220, 220, 220, 100, 43},
               {255, 0, 0, 255, 255},     {218, 218, 218, 0, 0}};
  for (const auto& c : casos) {
    Rgba i = de_pixeles(1, 1, {c.r, c.g, c.b, c.a});
    imagen::quitar_fondo(i);
    EXPECT_EQ(i.px[3], c.alfa) << int(c.r) << "," << int(c.g) << "," << int(c.b) << "," << int(c.a);
    EXPECT_EQ(i.px[0], c.r);
  }
}

// An empty image, or one whose alphas are all zero, gives no crop. A single visible pixel between
// two transparent ones crops to that 1 × 1 pixel with its bytes kept.
TEST(Recortar, SinNadaVisibleNoHayImagen) {
  EXPECT_FALSE(imagen::recortar(de_pixeles(0, 0, {})).has_value());
  EXPECT_FALSE(imagen::recortar(de_pixeles(2, 1, {9, 9, 9, 0, 9, 9, 9, 0})).has_value());
  const auto uno = imagen::recortar(de_pixeles(3, 1, {0, 0, 0, 0, 1, 2, 3, 4, 0, 0, 0, 0}));
  ASSERT_TRUE(uno.has_value());
  EXPECT_EQ(*uno, de_pixeles(1, 1, {1, 2, 3, 4}));
}

}  // namespace
