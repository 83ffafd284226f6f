/*
 * Checks image export against independent tools. Names come from convertir::nombres_imagenes, and
 * a_imagenes output is compared pixel for pixel with mutool draw, decoded with djpeg, and measured
 * from the PNG header. Other cases cover the pixel cap, cancellation, failures partway through,
 * repeated pages, locked or broken input and bad output folders. Each case uses its own Carpeta,
 * so the names in that folder show exactly what a conversion left behind.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "comun.hpp"
#include "exportar.hpp"
#include "qel_pdf_core/convertir.hpp"
#include "render.hpp"

namespace {

using namespace qel_pdf_core;
using pruebas::Avances;
using pruebas::Carpeta;
using pruebas::citar;
using pruebas::fixture;
using pruebas::fuente;
using T = EngineError::Tipo;
using F = types::FormatoImagen;

types::OpcionesImagenes opciones(const Carpeta& carpeta, F formato, std::uint32_t ppp,
                                 std::vector<std::uint32_t> paginas = {}) {
  // The base name "doc" is what every expected file name below starts with; an empty page list
  // means every page.
  return {formato, ppp, std::move(paginas), carpeta.ruta().string(), "doc"};
}

// The pixel size that the header of a PNG file records.
std::pair<std::uint32_t, std::uint32_t> tamano_png(const pruebas::fs::path& ruta) {
  const auto b = pruebas::leer(ruta);
  // Reads bytes big-endian; `at` throws if the file is too short.
  auto be32 = [&](std::size_t i) {
    return std::uint32_t{b.at(i)} << 24 | std::uint32_t{b.at(i + 1)} << 16 | std::uint32_t{b.at(i + 2)} << 8 |
           std::uint32_t{b.at(i + 3)};
  };
  // A PNG file starts with an 8-byte signature and then the IHDR chunk's length and type, so the
  // width is at byte 16 and the height at byte 20.
  return {be32(16), be32(20)};
}

TEST(NombresImagenes, Tabla) {
  const struct {
    std::string base;
    std::vector<std::uint32_t> paginas;
    std::uint32_t total;
    F formato;
    // Names use the page index plus one, padded to the number of digits in the total. For 120
    // pages, index 0 gives informe-001; for 10 pages it gives b-01; for 9 it gives b-1. A total of
    // 0 gives no padding.
    std::vector<std::string> nombres;
  } casos[] = {
      {"informe", {0, 41}, 120, F::Png, {"informe-001.png", "informe-042.png"}},
      {"b",
       {},
       9,
       F::Png,
       {"b-1.png", "b-2.png", "b-3.png", "b-4.png", "b-5.png", "b-6.png", "b-7.png", "b-8.png", "b-9.png"}},
      {"b", {0, 9}, 10, F::Jpg, {"b-01.jpg", "b-10.jpg"}},
      {"b", {2, 2}, 3, F::Png, {"b-3.png", "b-3.png"}},
      {"contrato", {6}, 0, F::Png, {"contrato-7.png"}},
      {"b", {}, 0, F::Png, {}},
  };
  for (const auto& c : casos)
    EXPECT_EQ(convertir::nombres_imagenes(c.base, c.paginas, c.total, c.formato), c.nombres) << c.total;
}

// Every exported page is the image mutool draws at that resolution, pixel for
// pixel, and the progress arrives in page order whatever thread drew a page.
TEST(AImagenes, IgualQueMutoolDraw) {
  const struct {
    const char* archivo;
    std::uint32_t ppp;
    std::uint32_t ppp_mutool;
    // Resolution to pass to mutool; it differs from the requested one where a case expects the
    // conversion to use another value.
    std::vector<std::uint32_t> paginas;
  } casos[] = {
      {"conv_cinco.pdf", 72, 72, {}},       {"conv_cinco.pdf", 150, 150, {4, 2, 0}},
      {"render_anotado.pdf", 100, 100, {}}, {"conv_chica.pdf", 0, 36, {}},
      {"conv_chica.pdf", 1200, 600, {}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(fmt::format("{} a {} ppp", c.archivo, c.ppp));
    Carpeta carpeta;
    Avances avances;
    auto hechas = convertir::a_imagenes(fuente(c.archivo), opciones(carpeta, F::Png, c.ppp, c.paginas),
                                        avances.progreso());
    ASSERT_TRUE(hechas.has_value()) << hechas.error().mensaje();
    const auto n = static_cast<std::uint32_t>(hechas->size());
    EXPECT_EQ(avances.vistos, Avances::completos(n));
    for (std::uint32_t i = 0; i < n; ++i) {
      // With explicit pages, the i-th file is the i-th requested page, so {4, 2, 0} is compared
      // with mutool pages 5, 3 and 1.
      const std::uint32_t pagina = c.paginas.empty() ? i : c.paginas[i];
      const auto suya = carpeta / fmt::format("mutool-{}.png", i);
      auto r = pruebas::ejecutar(fmt::format("mutool draw -q -r {} -o {} {} {}", c.ppp_mutool,
                                             citar(suya.string()), citar(fixture(c.archivo).string()),
                                             pagina + 1));
      ASSERT_EQ(r.estado, 0) << r.texto;
      EXPECT_EQ(tamano_png((*hechas)[i]), tamano_png(suya)) << (*hechas)[i];
      r = pruebas::ejecutar(
          fmt::format("compare -metric AE {} {} null:", citar((*hechas)[i]), citar(suya.string())));
      // compare prints the count of differing pixels on standard error, which ejecutar merges in,
      // so "0" means the images are identical.
      EXPECT_EQ(r.texto, "0") << (*hechas)[i];
    }
  }
}

// The threads find their pages through one page map built from another copy
// of the document; every shape of page tree must still give each requested
// page (each page of these fixtures is 100 + 10 × its index points wide, 36
// dpi halves it), including trees that cannot be mapped.
TEST(AImagenes, CadaFormaDeArbolDaLasPaginasPedidas) {
  const struct {
    const char* archivo;
    std::vector<std::uint32_t> paginas;
    // Kept apart from the requested pages because the repeated tree maps requests 3, 0, 2 to width
    // indices 1, 0, 0.
    std::vector<std::uint32_t> anchos;  // index of each page's width
  } casos[] = {
      {"arbol_plano.pdf", {39, 0, 20, 39}, {39, 0, 20, 39}},
      {"arbol_comprimido.pdf", {38, 1, 1}, {38, 1, 1}},
      {"arbol_hondo.pdf", {1, 0}, {1, 0}},  // 70 levels
      {"arbol_repetido.pdf", {3, 0, 2}, {1, 0, 0}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.archivo);
    Carpeta carpeta;
    auto hechas = convertir::a_imagenes(fuente(c.archivo), opciones(carpeta, F::Png, 36, c.paginas),
                                        [](std::uint32_t, std::uint32_t) { return true; });
    ASSERT_TRUE(hechas.has_value()) << hechas.error().mensaje();
    ASSERT_EQ(hechas->size(), c.paginas.size());
    for (std::size_t i = 0; i < c.paginas.size(); ++i)
      EXPECT_EQ(tamano_png((*hechas)[i]).first, (100 + 10 * c.anchos[i]) / 2) << i;
  }
}

TEST(AImagenes, UnaPaginaA0A600PppSeReduceAlTopeDePixeles) {
  Carpeta carpeta;
  auto hechas = convertir::a_imagenes(fuente("render_grandes.pdf"), opciones(carpeta, F::Png, 600, {1}),
                                      [](std::uint32_t, std::uint32_t) { return true; });
  ASSERT_TRUE(hechas.has_value()) << hechas.error().mensaje();
  // Page index 1 is written as doc-2.png.
  ASSERT_EQ(*hechas, std::vector<std::string>{(carpeta / "doc-2.png").string()});
  const auto [ancho, alto] = tamano_png(hechas->front());
  EXPECT_NEAR(ancho, 5314, 1);
  EXPECT_NEAR(alto, 7512, 1);
  // 5314 × 7512 is 39,918,768 pixels, just under the 40,000,000 cap that 600 dpi would exceed.
  EXPECT_LE(std::uint64_t{ancho} * alto, 40'000'000u);
}

// JPEG files decode with libjpeg's own tool at the size of mutool's image.
TEST(AImagenes, JpegQueDecodificaDjpeg) {
  Carpeta carpeta;
  auto hechas = convertir::a_imagenes(fuente("conv_cinco.pdf"), opciones(carpeta, F::Jpg, 100, {1, 3}),
                                      [](std::uint32_t, std::uint32_t) { return true; });
  ASSERT_TRUE(hechas.has_value()) << hechas.error().mensaje();
  ASSERT_EQ(*hechas,
            (std::vector<std::string>{(carpeta / "doc-2.jpg").string(), (carpeta / "doc-4.jpg").string()}));
  const std::uint32_t paginas[] = {1, 3};
  for (std::size_t i = 0; i < hechas->size(); ++i) {
    const auto pnm = carpeta / "d.pnm";
    auto r =
        pruebas::ejecutar(fmt::format("djpeg -pnm -outfile {} {}", citar(pnm.string()), citar((*hechas)[i])));
    ASSERT_EQ(r.estado, 0) << r.texto;
    const auto suya = carpeta / "mutool.png";
    r = pruebas::ejecutar(fmt::format("mutool draw -q -r 100 -o {} {} {}", citar(suya.string()),
                                      citar(fixture("conv_cinco.pdf").string()), paginas[i] + 1));
    ASSERT_EQ(r.estado, 0) << r.texto;
    const auto [ancho, alto] = tamano_png(suya);
    // djpeg writes a binary PPM whose header is P6, the width, the height and 255, so a match at
    // offset 0 means the JPEG has mutool's pixel size.
    EXPECT_EQ(pruebas::leer_texto(pnm).substr(0, 20).find(fmt::format("P6\n{} {}\n255\n", ancho, alto)), 0u);
    std::filesystem::remove(pnm);
  }
}

TEST(AImagenes, CancelarDespuesDeDosDeCincoNoDejaNinguna) {
  // Stopping at 0, 2 and 5 refuses the first, a middle and the last progress call.
  for (const std::uint32_t parar : {0u, 2u, 5u}) {
    SCOPED_TRACE(parar);
    Carpeta carpeta;
    // An unrelated file checks that cleanup removes only what the conversion wrote.
    pruebas::escribir(carpeta / "otro.txt", std::string("ajeno"));
    Avances avances;
    avances.parar_en = parar;
    auto hechas =
        convertir::a_imagenes(fuente("conv_cinco.pdf"), opciones(carpeta, F::Png, 36), avances.progreso());
    ASSERT_FALSE(hechas.has_value());
    EXPECT_EQ(hechas.error(), EngineError(T::Cancelado));
    auto esperados = Avances::completos(5);
    // The progress seen is the first parar + 1 entries, up to and including the refused call: for
    // 2, three of the five.
    esperados.resize(parar + 1);
    EXPECT_EQ(avances.vistos, esperados);
    EXPECT_EQ(carpeta.nombres(), std::vector<std::string>{"otro.txt"});
  }
}

// A failure after some pages were written takes those files away too.
TEST(AImagenes, UnJpegDemasiadoAnchoNoDejaNada) {
  Carpeta carpeta;
  Avances avances;
  auto hechas =
      convertir::a_imagenes(fuente("conv_tira.pdf"), opciones(carpeta, F::Jpg, 600), avances.progreso());
  ASSERT_FALSE(hechas.has_value());
  EXPECT_EQ(hechas.error(), EngineError(T::ImagenGrande));
  // Both pages reached progress before the failure, yet neither file remains.
  EXPECT_EQ(avances.vistos, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 2}, {1, 2}}));
  EXPECT_TRUE(carpeta.nombres().empty());
  auto png = convertir::a_imagenes(fuente("conv_tira.pdf"), opciones(carpeta, F::Png, 600, {1}),
                                   [](std::uint32_t, std::uint32_t) { return true; });
  ASSERT_TRUE(png.has_value()) << png.error().mensaje();
  // The same page as PNG at 600 dpi is 120000 pixels wide, so only the JPEG export is refused.
  EXPECT_EQ(tamano_png(png->front()).first, 120000u);
}

TEST(AImagenes, LaMismaPaginaDosVecesSeEscribeDosVeces) {
  Carpeta carpeta;
  auto hechas = convertir::a_imagenes(fuente("conv_texto.pdf"), opciones(carpeta, F::Png, 36, {2, 2}),
                                      [](std::uint32_t, std::uint32_t) { return true; });
  ASSERT_TRUE(hechas.has_value()) << hechas.error().mensaje();
  const std::string ruta = (carpeta / "doc-3.png").string();
  // Each request gets its own entry in the result, but both name the same file.
  EXPECT_EQ(*hechas, (std::vector<std::string>{ruta, ruta}));
  EXPECT_EQ(carpeta.nombres(), std::vector<std::string>{"doc-3.png"});
}

// Copying restrictions do not apply to images.
TEST(AImagenes, UnDocumentoQueNoDejaCopiarSeExporta) {
  Carpeta carpeta;
  auto hechas = convertir::a_imagenes(fuente("conv_sin_copia.pdf"), opciones(carpeta, F::Png, 36),
                                      [](std::uint32_t, std::uint32_t) { return true; });
  ASSERT_TRUE(hechas.has_value()) << hechas.error().mensaje();
  EXPECT_EQ(hechas->size(), 3u);
}

TEST(AImagenes, ErroresSinEscribirNada) {
  Carpeta carpeta;
  pruebas::escribir(carpeta / "archivo", std::string("no es una carpeta"));
  // Ten 'x' bytes with no password, which is not a PDF.
  const types::Fuente basura{std::make_shared<const std::vector<std::uint8_t>>(10, 'x'), std::nullopt};
  const struct {
    const char* caso;
    types::Fuente fuente;
    std::vector<std::uint32_t> paginas;
    std::string carpeta;
    EngineError::Tipo error;
  } casos[] = {
      {"página fuera", fuente("conv_texto.pdf"), {0, 5}, carpeta.ruta().string(), T::PageOutOfRange},
      {"sin contraseña", fuente("render_cerrado.pdf"), {}, carpeta.ruta().string(), T::Locked},
      {"contraseña mala", fuente("render_cerrado.pdf", "otra"), {}, carpeta.ruta().string(), T::Locked},
      {"sin páginas", fuente("sin_paginas.pdf"), {}, carpeta.ruta().string(), T::SinPaginas},
      {"no es PDF", basura, {}, carpeta.ruta().string(), T::Corrupt},
      {"carpeta que falta", fuente("conv_texto.pdf"), {}, (carpeta / "falta").string(), T::Escritura},
      {"un archivo por carpeta", fuente("conv_texto.pdf"), {}, (carpeta / "archivo").string(), T::Escritura},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caso);
    types::OpcionesImagenes o{F::Png, 36, c.paginas, c.carpeta, "doc"};
    auto hechas = convertir::a_imagenes(c.fuente, o, [](std::uint32_t, std::uint32_t) { return true; });
    ASSERT_FALSE(hechas.has_value());
    EXPECT_EQ(hechas.error().tipo(), c.error) << hechas.error().mensaje();
    // Every failing case must leave only the file written before the loop.
    EXPECT_EQ(carpeta.nombres(), std::vector<std::string>{"archivo"});
  }
  auto fuera = convertir::a_imagenes(fuente("conv_texto.pdf"), opciones(carpeta, F::Png, 36, {5}),
                                     [](std::uint32_t, std::uint32_t) { return true; });
  // The error must equal the one built from the requested index 5 and the page count 3.
  EXPECT_EQ(fuera.error(), EngineError::page_out_of_range(5, 3));
  auto abierto = convertir::a_imagenes(fuente("render_cerrado.pdf", "usuario"), opciones(carpeta, F::Png, 36),
                                       [](std::uint32_t, std::uint32_t) { return true; });
  // With the user password, the file that the no-password and wrong-password cases refuse
  // converts.
  EXPECT_TRUE(abierto.has_value()) << abierto.error().mensaje();
}

}  // namespace
