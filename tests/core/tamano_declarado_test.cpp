// The sizes image codestreams declare, read from headers written here byte
// by byte: the page, regions, stripes and patterns of JBIG2 segments in each
// header form, JPEG frames among other markers, and JPEG 2000 bare and in
// boxes; bytes cut short or of another kind declare nothing.
#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <vector>

#include "comun.hpp"
#include "tamano_declarado.hpp"

namespace {

using namespace qel_pdf_core::tamano_declarado;
using Datos = std::vector<std::uint8_t>;

void be(Datos& d, std::uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i) d.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

Datos operator+(Datos a, const Datos& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Datos de(std::initializer_list<std::pair<std::uint64_t, int>> campos) {
  Datos d;
  for (const auto& [v, n] : campos) be(d, v, n);
  return d;
}

// A segment header in its short form: no referred-to segment, page 1.
Datos segmento(std::uint32_t numero, int tipo, const Datos& datos, std::uint64_t largo = UINT64_MAX) {
  return de({{numero, 4},
             {static_cast<std::uint64_t>(tipo), 1},
             {0, 1},
             {1, 1},
             {largo == UINT64_MAX ? datos.size() : largo, 4}}) +
         datos;
}

Datos pagina(std::uint32_t ancho, std::uint32_t alto) {
  return segmento(0, 48, de({{ancho, 4}, {alto, 4}, {0, 4}, {0, 4}, {0, 1}, {0, 2}}));
}

// A region's information field: size, place and flags.
Datos region(std::uint32_t ancho, std::uint32_t alto, std::uint32_t y = 0) {
  return de({{ancho, 4}, {alto, 4}, {0, 4}, {y, 4}, {0, 1}});
}

Datos jpeg_con(int marca_del_marco, std::uint16_t ancho, std::uint16_t alto) {
  return de({{0xFFD8, 2},
             {0xFFE0, 2},
             {6, 2},
             {0x4A464946, 4},
             {0xFFC4, 2},
             {4, 2},
             {0, 2},
             {0xFFFF, 2},
             {static_cast<std::uint64_t>(0xFF00 | marca_del_marco), 2},
             {11, 2},
             {8, 1},
             {alto, 2},
             {ancho, 2},
             {1, 1},
             {0x011100, 3},
             {0xFFD9, 2}});
}

Datos codestream(std::uint32_t ancho, std::uint32_t alto, std::uint32_t x0 = 0, std::uint32_t y0 = 0) {
  return de({{0xFF4F, 2},
             {0xFF51, 2},
             {41, 2},
             {0, 2},
             {ancho, 4},
             {alto, 4},
             {x0, 4},
             {y0, 4},
             {ancho, 4},
             {alto, 4},
             {0, 4},
             {0, 4},
             {1, 2},
             {0x070101, 3},
             {0xFFD9, 2}});
}

Datos caja(const char* tipo, const Datos& cuerpo) {
  Datos d = de({{cuerpo.size() + 8, 4}});
  for (int i = 0; i < 4; ++i) d.push_back(static_cast<std::uint8_t>(tipo[i]));
  return d + cuerpo;
}

struct Caso {
  const char* que;
  std::optional<Lados> (*leer)(Bytes);
  Datos datos;
  std::optional<Lados> esperado;
};

TEST(TamanoDeclarado, CadaCabecera) {
  const Datos fin_de_pagina = segmento(9, 49, {});
  // The long form of the referred-to segments: ten of them, two bytes of
  // retention flags, one byte each for a segment numbered 256 or less.
  const Datos referidos_largo = de({{3, 4}, {48, 1}, {0xE000000A, 4}, {0, 2}}) + Datos(10, 1) +
                                de({{1, 1}, {19, 4}, {70000, 4}, {80, 4}, {0, 8}, {0, 3}});
  // A page association of four bytes, and a segment numbered above 65,536
  // whose one referred-to segment takes four.
  const Datos asociacion_larga = de({{70000, 4}, {0x40 | 48, 1}, {0x20, 1}, {1, 4}, {1, 4}, {19, 4}}) +
                                 de({{321, 4}, {654, 4}, {0, 8}, {0, 3}});
  // An immediate generic region of unknown length, arithmetic coded: its
  // data runs to FF AC and a row count; the page after it is seen.
  const Datos sin_largo =
      segmento(1, 38, region(10, 10) + de({{0, 1}, {0, 8}, {0x1234, 2}, {0xFFAC, 2}, {10, 4}}), 0xFFFFFFFF) +
      pagina(40000, 40000);
  Datos cortada = pagina(100000, 100000);
  cortada.resize(9);
  const Caso casos[] = {
      {"a JBIG2 page", jbig2, pagina(100000, 100000) + fin_de_pagina, Lados{100000, 100000}},
      {"a region larger than its page", jbig2,
       pagina(100, 100) + segmento(1, 38, region(5000, 6000) + Datos(20, 0)), Lados{5000, 6000}},
      {"a text region", jbig2, pagina(100, 100) + segmento(1, 6, region(300, 400)), Lados{300, 400}},
      {"a striped page grows with its stripes", jbig2,
       pagina(1000, 0xFFFFFFFF) + segmento(1, 50, de({{99999, 4}})), Lados{1000, 100000}},
      {"a striped page grows with its regions", jbig2,
       pagina(1000, 0xFFFFFFFF) + segmento(1, 38, region(10, 20, 500000)), Lados{1000, 500020}},
      {"a pattern dictionary's collective bitmap", jbig2,
       segmento(0, 16, de({{0, 1}, {8, 1}, {8, 1}, {(1 << 20) - 1, 4}})), Lados{std::uint64_t{8} << 20, 8}},
      {"a halftone region's grid", jbig2,
       pagina(100, 100) +
           segmento(1, 22, region(10, 10) + de({{0, 1}, {70000, 4}, {90000, 4}, {0, 8}, {0, 4}})),
       Lados{70000, 90000}},
      {"referred-to segments in the long form", jbig2, referidos_largo, Lados{70000, 80}},
      {"a four-byte page association", jbig2, asociacion_larga, Lados{321, 654}},
      {"a region of unknown length", jbig2, sin_largo, Lados{40000, 40000}},
      {"the end of the file ends the walk", jbig2, segmento(0, 51, {}) + pagina(100000, 100000),
       std::nullopt},
      {"a header cut short", jbig2, cortada, std::nullopt},
      {"no JBIG2 bytes", jbig2, {}, std::nullopt},
      {"a baseline JPEG", jpeg, jpeg_con(0xC0, 65000, 64000), Lados{65000, 64000}},
      {"a progressive JPEG", jpeg, jpeg_con(0xC2, 300, 200), Lados{300, 200}},
      {"a JPEG of height given later", jpeg, jpeg_con(0xC1, 300, 0), Lados{300, 0}},
      {"a scan before any frame", jpeg, de({{0xFFD8, 2}, {0xFFDA, 2}, {8, 2}}), std::nullopt},
      {"not a JPEG", jpeg, de({{0x89504E47, 4}}), std::nullopt},
      {"a bare JPEG 2000 codestream", jpx, codestream(100000, 100000), Lados{100000, 100000}},
      {"an image area after its offset", jpx, codestream(5000, 3000, 1000, 1000), Lados{4000, 2000}},
      {"a JP2 file", jpx,
       caja("jP  ", de({{0x0D0A870A, 4}})) +
           caja("jp2h", caja("ihdr", de({{20, 4}, {10, 4}, {1, 2}, {0, 4}}))) +
           caja("jp2c", codestream(70000, 80000)),
       Lados{70000, 80000}},
      {"a JP2 file whose codestream is missing", jpx,
       caja("jp2h", caja("ihdr", de({{20, 4}, {10, 4}, {1, 2}, {0, 4}}))), Lados{10, 20}},
      {"not JPEG 2000", jpx, jpeg_con(0xC0, 10, 10), std::nullopt},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.que);
    const auto leido = c.leer(c.datos);
    ASSERT_EQ(leido.has_value(), c.esperado.has_value());
    if (leido) {
      EXPECT_EQ(leido->ancho, c.esperado->ancho);
      EXPECT_EQ(leido->alto, c.esperado->alto);
    }
  }
}

// What ImageMagick and OpenJPEG write: a baseline JPEG with its JFIF header
// and a comment before its frame, a progressive one, a bare JPEG 2000 codestream
// and a JP2 file, each 123 x 45.
TEST(TamanoDeclarado, LoQueEscribenLosProductores) {
  pruebas::Carpeta c;
  const auto en = [&](const char* nombre) { return pruebas::citar((c / nombre).string()); };
  const auto hacer = [&](const std::string& orden) {
    const auto r = pruebas::ejecutar(orden);
    ASSERT_EQ(r.estado, 0) << orden << r.texto;
  };
  hacer("convert -size 123x45 gradient:red-blue -set comment 'un comentario' " + en("base.jpg"));
  hacer("convert -size 123x45 gradient:red-blue -interlace Plane " + en("progresiva.jpg"));
  hacer("convert -size 123x45 gradient: " + en("gris.pgm"));
  hacer("opj_compress -i " + en("gris.pgm") + " -o " + en("desnudo.j2k") + " > /dev/null");
  hacer("opj_compress -i " + en("gris.pgm") + " -o " + en("caja.jp2") + " > /dev/null");
  const struct {
    const char* archivo;
    std::optional<Lados> (*leer)(Bytes);
  } casos[] = {{"base.jpg", jpeg}, {"progresiva.jpg", jpeg}, {"desnudo.j2k", jpx}, {"caja.jp2", jpx}};
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.archivo);
    const auto bytes = pruebas::leer(c / caso.archivo);
    const auto leido = caso.leer(bytes);
    ASSERT_TRUE(leido.has_value());
    EXPECT_EQ(*leido, (Lados{123, 45}));
  }
}

}  // namespace
