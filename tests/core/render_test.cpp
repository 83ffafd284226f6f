/*
 * Tests page rendering end to end and in parts. The parts are how a requested scale is clamped and
 * turned into a cache key, and how big pages get a lower scale cap. End to end, the engine's PNGs
 * are compared pixel for pixel with mutool draw, both decoded by ImageMagick. Other tests cover
 * render errors, sharing of cached images between nearby scales, and cache cleanup on close. The
 * LRU cache is also tested on its own for byte budget, eviction order and per-document removal.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "cache.hpp"
#include "comun.hpp"
#include "motor.hpp"
#include "peticiones.hpp"
#include "pixeles.hpp"
#include "qel_pdf_core/engine.hpp"
#include "render.hpp"

namespace {

using namespace qel_pdf_core;
using pruebas::Carpeta;
using pruebas::fixture;
using T = EngineError::Tipo;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

class Render : public pruebas::ConMotor {
 protected:
  Carpeta carpeta;
};

// Finite scales are clamped to [0.1, 8], so float max becomes 8. NaN and both infinities map to 1,
// not to either bound.
TEST(Escala, SeNormalizaAntesDeEnviarse) {
  const struct {
    float pedida, usada;
  } casos[] = {{0, 0.1f},
               {-3, 0.1f},
               {0.05f, 0.1f},
               {0.1f, 0.1f},
               {1.5f, 1.5f},
               {8, 8},
               {9, 8},
               {kNaN, 1},
               {kInf, 1},
               {-kInf, 1},
               {std::numeric_limits<float>::max(), 8}};
  for (const auto& c : casos) EXPECT_EQ(render::normalizar_escala(c.pedida), c.usada) << c.pedida;
}

TEST(Escala, LaClaveVaEnCentesimasRedondeadasLejosDeCero) {
  const struct {
    float escala;
    std::uint32_t clave;
  } casos[] = {{1.005f, 101}, {1.004f, 100}, {0.996f, 100}, {0.1f, 10}, {8, 800}, {1.5f, 150}, {0.125f, 13}};
  for (const auto& c : casos) EXPECT_EQ(render::centesimas(c.escala), c.clave) << c.escala;
}

TEST(Escala, ElLimiteGuardaLaImagenBajoCuarentaMegapixeles) {
  const struct {
    float area;
    float limite;
  } casos[] = {{595.0f * 842.0f, 8.9265f},
               {2384.0f * 3370.0f, 2.2290f},
               {14400.0f * 14400.0f, 0.43877f},
               {0, 6318.0f},
               {0.25f, 6318.0f},
               {kNaN, 6318.0f}};
  // The cap falls as page area grows. Areas of 0, 0.25 and NaN all get the same ceiling of 6318,
  // so tiny or unreadable areas still have a bound. The tolerance is relative: 1e-4 of the
  // expected value.
  for (const auto& c : casos)
    EXPECT_NEAR(render::limite_de_escala(c.area), c.limite, c.limite * 1e-4) << c.area;
}

// Every render must be the image mutool draws at 72 × scale dpi, pixel for pixel.
TEST_F(Render, IgualQueMutoolDraw) {
  const struct {
    const char* archivo;
    std::uint32_t pagina;
    float escala;
  } casos[] = {
      {"render_texto.pdf", 0, 1},    {"render_texto.pdf", 0, 1.5f}, {"render_texto.pdf", 0, 2},
      {"render_texto.pdf", 0, 0.5f}, {"render_rotado.pdf", 0, 1},   {"render_rotado.pdf", 0, 1.5f},
      {"render_rotado.pdf", 1, 2},   {"render_anotado.pdf", 0, 1},  {"render_anotado.pdf", 0, 1.25f},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(fmt::format("{} página {} escala {}", c.archivo, c.pagina, c.escala));
    const auto id = abrir(c.archivo);
    auto hecha = motor.render(id, c.pagina, c.escala);
    ASSERT_TRUE(hecha.has_value()) << hecha.error().mensaje();
    const auto nuestra = pruebas::pixeles(hecha->png, carpeta.ruta(), "RGB");
    const auto suya_png = carpeta / "mutool.png";
    // mutool numbers pages from 1, hence c.pagina + 1. Its resolution of 72 × scale dpi makes
    // scale 1 one pixel per point.
    const auto r = pruebas::ejecutar(fmt::format("mutool draw -q -r {} -o {} {} {}", 72 * c.escala,
                                                 pruebas::citar(suya_png.string()),
                                                 pruebas::citar(fixture(c.archivo).string()), c.pagina + 1));
    ASSERT_EQ(r.estado, 0) << r.texto;
    const auto suya = pruebas::pixeles(suya_png, "RGB");
    EXPECT_EQ(nuestra.ancho, static_cast<int>(hecha->width));
    EXPECT_EQ(nuestra.alto, static_cast<int>(hecha->height));
    EXPECT_EQ(nuestra.ancho, suya.ancho);
    EXPECT_EQ(nuestra.alto, suya.alto);
    EXPECT_TRUE(nuestra.datos == suya.datos);
    // Each case closes the document it opened, so the next case starts from a fresh id.
    motor.close(id);
  }
}

// mutool draws annotations too, so the comparison alone would not notice
// if both left them out.
TEST_F(Render, DibujaAnotacionesYCampos) {
  const auto id = abrir("render_anotado.pdf");
  auto hecha = motor.render(id, 0, 1);
  ASSERT_TRUE(hecha.has_value());
  const auto p = pruebas::pixeles(hecha->png, carpeta.ruta(), "RGB");
  // PNG rows run top-down while PDF y grows upward. At scale 1 on an 842-pt-tall page, PDF y = 540
  // is row 842 − 540 = 302.
  const std::uint8_t* cuadro = p.en(375, 842 - 540);  // inside the square, drawn green
  EXPECT_EQ(cuadro[0], 0);
  EXPECT_EQ(cuadro[1], 153);
  EXPECT_EQ(cuadro[2], 0);
  const std::uint8_t* campo = p.en(260, 842 - 305);  // the field's light blue background
  EXPECT_NEAR(campo[0], 230, 1);
  EXPECT_NEAR(campo[1], 230, 1);
  EXPECT_EQ(campo[2], 255);
}

TEST_F(Render, LasPaginasEnormesSeReducen) {
  const auto id = abrir("render_grandes.pdf");
  const struct {
    std::uint32_t pagina;
    float escala;
    float ancho_pt, alto_pt;
  } casos[] = {{1, 8, 2384, 3370}, {2, 1, 14400, 14400}};
  for (const auto& c : casos) {
    auto hecha = motor.render(id, c.pagina, c.escala);
    ASSERT_TRUE(hecha.has_value()) << hecha.error().mensaje();
    // The expected size uses the capped scale, not the requested one. Page 1 asks for scale 8, but
    // 2384 × 3370 caps near 2.229, giving about 5314 × 7512 pixels. Page 2 asks for scale 1 and
    // still shrinks, to about 0.4388.
    const float s = render::limite_de_escala(c.ancho_pt * c.alto_pt);
    EXPECT_NEAR(hecha->width, c.ancho_pt * s, 1.0) << c.pagina;
    EXPECT_NEAR(hecha->height, c.alto_pt * s, 1.0) << c.pagina;
    // Widening to 64 bits keeps the width × height product from overflowing 32 bits.
    EXPECT_LE(std::uint64_t{hecha->width} * hecha->height, 40'000'000u);
  }
}

TEST_F(Render, Errores) {
  const auto id = abrir("render_texto.pdf");
  const auto cerrado = abrir("render_cerrado.pdf");
  const struct {
    types::DocId doc;
    std::uint32_t pagina;
    EngineError error;
  } casos[] = {
      {id, 1, EngineError::page_out_of_range(1, 1)},
      {id, 4'000'000'000u, EngineError::page_out_of_range(4'000'000'000u, 1)},
      {cerrado, 0, EngineError(T::Locked)},
      {cerrado, 5, EngineError(T::Locked)},
      {999, 0, EngineError(T::NoSuchDoc)},
  };
  for (const auto& c : casos) {
    auto r = motor.render(c.doc, c.pagina, 1);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error) << r.error().mensaje();
  }
  ASSERT_TRUE(motor.unlock(cerrado, "usuario").value());
  EXPECT_TRUE(motor.render(cerrado, 0, 1).has_value());
}

// 1.004 and 0.996 are both 100 hundredths: the second request gets the image
// made for the first, with its pixel size.
TEST_F(Render, EscalasDeLaMismaCentesimaCompartenImagen) {
  // 0.994 is 99 hundredths, a different key, so it gets a new and narrower image.
  const auto id = abrir("render_texto.pdf");
  auto primera = motor.render(id, 0, 1.004f);
  auto segunda = motor.render(id, 0, 0.996f);
  ASSERT_TRUE(primera.has_value() && segunda.has_value());
  EXPECT_EQ(primera->width, 598u);
  EXPECT_EQ(segunda->width, primera->width);
  EXPECT_EQ(segunda->png, primera->png);
  auto otra = motor.render(id, 0, 0.994f);
  ASSERT_TRUE(otra.has_value());
  EXPECT_LT(otra->width, primera->width);
}

TEST_F(Render, CerrarQuitaSusPaginasDeLaCache) {
  const auto id = abrir("render_texto.pdf");
  const auto otro = abrir("render_rotado.pdf");
  ASSERT_TRUE(motor.render(id, 0, 1).has_value());
  ASSERT_TRUE(motor.render(otro, 0, 1).has_value());
  ASSERT_TRUE(motor.close(id).has_value());
  auto r = motor.render(id, 0, 1);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), EngineError(T::NoSuchDoc));
  // ejecutar runs the lambda on the engine's own state, so the cache keys can be read directly.
  // After id is closed, only otro's page should remain.
  auto claves = motor.ejecutar<std::vector<cache::Clave>>(
      [](engine::Estado& e) -> Res<std::vector<cache::Clave>> { return e.cache.claves(); });
  ASSERT_TRUE(claves.has_value());
  ASSERT_EQ(claves->size(), 1u);
  EXPECT_EQ(claves->front().doc, otro);
}

// A 1×1 page whose PNG vector has the given byte length. The tests below show the cache counting
// that length toward its total.
std::shared_ptr<const types::RenderedPage> pagina_de(std::size_t bytes) {
  return std::make_shared<const types::RenderedPage>(
      types::RenderedPage{std::vector<std::uint8_t>(bytes), 1, 1});
}

TEST(Cache, UnaEntradaDelTamanoDelPresupuestoDesalojaATodas) {
  // The budget is 100 bytes. Two 40-byte pages make 80. A 100-byte page fits only by evicting
  // both. A 101-byte page exceeds the budget and is not stored, and the entry already there
  // survives.
  cache::Cache c(100);
  c.guardar({1, 0, 100}, pagina_de(40));
  c.guardar({1, 1, 100}, pagina_de(40));
  EXPECT_EQ(c.total(), 80u);
  c.guardar({2, 0, 100}, pagina_de(100));
  EXPECT_EQ(c.total(), 100u);
  EXPECT_EQ(c.size(), 1u);
  EXPECT_NE(c.buscar({2, 0, 100}), nullptr);
  c.guardar({2, 1, 100}, pagina_de(101));
  EXPECT_EQ(c.total(), 100u);
  EXPECT_EQ(c.buscar({2, 1, 100}), nullptr);
  EXPECT_NE(c.buscar({2, 0, 100}), nullptr);
}

TEST(Cache, SaleLaMenosUsadaYReemplazarDescuentaLaVieja) {
  cache::Cache c(100);
  c.guardar({1, 0, 100}, pagina_de(40));
  c.guardar({1, 1, 100}, pagina_de(40));
  // Looking up page 0 makes page 1 the least recently used. Storing page 2 would bring the total
  // to 120, so page 1 is evicted. Replacing page 0 with 10 bytes subtracts its old 40: 80 − 40 +
  // 10 = 50.
  ASSERT_NE(c.buscar({1, 0, 100}), nullptr);
  c.guardar({1, 2, 100}, pagina_de(40));
  EXPECT_EQ(c.buscar({1, 1, 100}), nullptr);
  EXPECT_NE(c.buscar({1, 0, 100}), nullptr);
  EXPECT_EQ(c.total(), 80u);
  c.guardar({1, 0, 100}, pagina_de(10));
  EXPECT_EQ(c.total(), 50u);
  EXPECT_EQ(c.size(), 2u);
}

TEST(Cache, QuitarDocSoloQuitaLasDeEseDocumento) {
  cache::Cache c(1000);
  c.guardar({1, 0, 100}, pagina_de(10));
  c.guardar({2, 0, 100}, pagina_de(20));
  c.guardar({1, 3, 150}, pagina_de(30));
  // Both entries of document 1 go, whatever their other key members. The total drops from 60 to
  // 20.
  c.quitar_doc(1);
  EXPECT_EQ(c.total(), 20u);
  ASSERT_EQ(c.claves().size(), 1u);
  EXPECT_EQ(c.claves().front().doc, 2u);
  // The default budget is 134,217,728 bytes, which is 2^27 (128 MiB).
  EXPECT_EQ(cache::Cache().presupuesto(), 134'217'728u);
}

}  // namespace
