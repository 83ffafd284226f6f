#include <libheif/heif.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include <fmt/format.h>

#include "comun.hpp"
#include "qel_pdf/heic.hpp"
#include "qel_pdf_core/imagenes_a_pdf.hpp"

// The HEVC encoder used to make test photos keeps buffers until the process
// ends; the leak checker need not report them.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }

namespace {

using pruebas::Carpeta;
using pruebas::citar;
using pruebas::ejecutar;
using qel_pdf_core::EngineError;

const std::string kAyudante = QEL_HEIF_AYUDANTE;

// A 64 x 48 photo, navy with a white block in its top-left corner, saved with
// the container's rotation and mirroring boxes of an EXIF orientation. heif-enc
// of this libheif writes no such boxes, so the encoder is called directly.
void heic_girada(const pruebas::fs::path& ruta, heif_orientation orientacion) {
  heif_context* ctx = heif_context_alloc();
  heif_encoder* codificador = nullptr;
  ASSERT_EQ(heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &codificador).code,
            heif_error_Ok);
  heif_encoder_set_lossy_quality(codificador, 90);
  heif_image* imagen = nullptr;
  ASSERT_EQ(heif_image_create(64, 48, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &imagen).code,
            heif_error_Ok);
  heif_image_add_plane(imagen, heif_channel_interleaved, 64, 48, 8);
  int paso = 0;
  std::uint8_t* px = heif_image_get_plane(imagen, heif_channel_interleaved, &paso);
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 64; ++x) {
      std::uint8_t* p = px + y * paso + x * 3;
      const bool bloque = x < 24 && y < 16;
      p[0] = bloque ? 255 : 0;
      p[1] = bloque ? 255 : 0;
      p[2] = bloque ? 255 : 128;
    }
  }
  heif_encoding_options* opciones = heif_encoding_options_alloc();
  opciones->image_orientation = orientacion;
  ASSERT_EQ(heif_context_encode_image(ctx, imagen, codificador, opciones, nullptr).code, heif_error_Ok);
  ASSERT_EQ(heif_context_write_to_file(ctx, ruta.c_str()).code, heif_error_Ok);
  heif_encoding_options_free(opciones);
  heif_image_release(imagen);
  heif_encoder_release(codificador);
  heif_context_free(ctx);
}

struct Foto {
  int ancho = 0, alto = 0;
  std::string
      esquinas;  // "B" white or "n" dark for the corners: top-left, top-right, bottom-left, bottom-right
};

Foto leer_foto(const pruebas::fs::path& jpg) {
  const auto r = ejecutar("/usr/bin/convert " + citar(jpg.string()) +
                          " -format '%w %h %[fx:p{2,2}.r>0.5] %[fx:p{w-3,2}.r>0.5] %[fx:p{2,h-3}.r>0.5] "
                          "%[fx:p{w-3,h-3}.r>0.5]' info:");
  Foto f;
  int e[4];
  EXPECT_EQ(std::sscanf(r.texto.c_str(), "%d %d %d %d %d %d", &f.ancho, &f.alto, &e[0], &e[1], &e[2], &e[3]),
            6)
      << r.texto;
  for (int v : e) f.esquinas += v ? 'B' : 'n';
  return f;
}

TEST(Heic, LaFotoSaleDerechaYSinOrientacionExif) {
  Carpeta c;
  const struct {
    heif_orientation orientacion;
    Foto esperada;
  } casos[] = {
      {heif_orientation_normal, {64, 48, "Bnnn"}},
      {heif_orientation_rotate_90_cw, {48, 64, "nBnn"}},
      {heif_orientation_rotate_180, {64, 48, "nnnB"}},
      {heif_orientation_flip_horizontally, {64, 48, "nBnn"}},
      {heif_orientation_rotate_270_cw, {48, 64, "nnBn"}},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(static_cast<int>(caso.orientacion));
    const auto heic = c / fmt::format("foto{}.HEIC", static_cast<int>(caso.orientacion));
    heic_girada(heic, caso.orientacion);
    const auto jpg = c / fmt::format("{}.jpg", static_cast<int>(caso.orientacion));
    auto r = qel_pdf::heic::a_jpg(heic.string(), jpg.string(), kAyudante);
    ASSERT_TRUE(r.has_value()) << r.error().mensaje();
    const Foto f = leer_foto(jpg);
    EXPECT_EQ(f.ancho, caso.esperada.ancho);
    EXPECT_EQ(f.alto, caso.esperada.alto);
    EXPECT_EQ(f.esquinas, caso.esperada.esquinas);
    // No EXIF block that a reader could apply a second time.
    EXPECT_EQ(pruebas::leer_texto(jpg).find("Exif"), std::string::npos);
  }
}

TEST(Heic, DeVariasImagenesSoloLaPrincipalYEnElDestino) {
  Carpeta c;
  ASSERT_EQ(ejecutar("/usr/bin/convert -size 80x40 xc:red " + citar((c / "a.png").string())).estado, 0);
  ASSERT_EQ(ejecutar("/usr/bin/convert -size 30x60 xc:blue " + citar((c / "b.png").string())).estado, 0);
  const auto heic = c / "dos.heic";
  const auto r = ejecutar("heif-enc -q 80 " + citar((c / "a.png").string()) + " " +
                          citar((c / "b.png").string()) + " -o " + citar(heic.string()));
  ASSERT_EQ(r.estado, 0) << r.texto;
  const auto jpg = c / "0.jpg";
  ASSERT_TRUE(qel_pdf::heic::a_jpg(heic.string(), jpg.string(), kAyudante).has_value());
  const Foto f = leer_foto(jpg);
  EXPECT_EQ(f.ancho, 80);
  EXPECT_EQ(f.alto, 40);
  EXPECT_EQ(c.nombres(), (std::vector<std::string>{"0.jpg", "a.png", "b.png", "dos.heic"}));
}

using pruebas::Color;
using pruebas::color_en;
using pruebas::distancia;

// A 64 x 32 photo of two colours, left and right, with an ICC profile of
// its own when `icc` names one, besides the nclx box that says how its YCbCr
// is made (BT.601, full range), as cameras write it. heif-enc of this libheif
// writes the ICC profile alone, and its pixels then decode wrong; the encoder
// is called directly.
void heic_perfilada(const pruebas::fs::path& ruta, const Color& izquierda, const Color& derecha,
                    const std::string& icc) {
  heif_context* ctx = heif_context_alloc();
  heif_encoder* codificador = nullptr;
  ASSERT_EQ(heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &codificador).code,
            heif_error_Ok);
  heif_encoder_set_lossy_quality(codificador, 95);
  heif_image* imagen = nullptr;
  ASSERT_EQ(heif_image_create(64, 32, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &imagen).code,
            heif_error_Ok);
  heif_image_add_plane(imagen, heif_channel_interleaved, 64, 32, 8);
  int paso = 0;
  std::uint8_t* px = heif_image_get_plane(imagen, heif_channel_interleaved, &paso);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x)
      for (int k = 0; k < 3; ++k)
        px[y * paso + x * 3 + k] = static_cast<std::uint8_t>((x < 32 ? izquierda : derecha)[k]);
  heif_color_profile_nclx* nclx = heif_nclx_color_profile_alloc();
  heif_nclx_color_profile_set_color_primaries(nclx, 1);
  heif_nclx_color_profile_set_transfer_characteristics(nclx, 13);
  heif_nclx_color_profile_set_matrix_coefficients(nclx, 6);
  nclx->full_range_flag = 1;
  heif_image_set_nclx_color_profile(imagen, nclx);
  if (!icc.empty()) {
    const auto perfil = pruebas::leer(icc);
    heif_image_set_raw_color_profile(imagen, "prof", perfil.data(), perfil.size());
  }
  heif_encoding_options* opciones = heif_encoding_options_alloc();
  opciones->output_nclx_profile = nclx;
  opciones->save_two_colr_boxes_when_ICC_and_nclx_available = 1;
  ASSERT_EQ(heif_context_encode_image(ctx, imagen, codificador, opciones, nullptr).code, heif_error_Ok);
  ASSERT_EQ(heif_context_write_to_file(ctx, ruta.c_str()).code, heif_error_Ok);
  heif_encoding_options_free(opciones);
  heif_nclx_color_profile_free(nclx);
  heif_image_release(imagen);
  heif_encoder_release(codificador);
  heif_context_free(ctx);
}

// A photo in wide-gamut colours with an Adobe RGB profile of its own: through
// the helper and photos to PDF, the page's image is /ICCBased and poppler,
// which manages colour, draws each half within a few levels of the colour the
// photo means; an sRGB photo stays as it was. Before, the profile was dropped
// and the colours drawn as sRGB, tens of levels off.
TEST(Heic, ElPerfilDeColorLlegaALaPagina) {
  Carpeta c;
  const std::string g = "/usr/share/color/icc/ghostscript/";
  const Color izquierda{200, 80, 40}, derecha{120, 180, 220};
  const auto mitades = [&](const std::string& nombre, const std::string& opciones) {
    const auto r =
        ejecutar(fmt::format("/usr/bin/convert -size 64x32 xc:'rgb({},{},{})' -fill 'rgb({},{},{})' "
                             "-draw 'rectangle 32,0 63,31' -density 72 -units PixelsPerInch {} {}",
                             izquierda[0], izquierda[1], izquierda[2], derecha[0], derecha[1], derecha[2],
                             opciones, citar((c / nombre).string())));
    ASSERT_EQ(r.estado, 0) << r.texto;
  };
  mitades("adobe.png", "-profile " + g + "a98.icc");
  heic_perfilada(c / "adobe.heic", izquierda, derecha, g + "a98.icc");
  heic_perfilada(c / "srgb.heic", izquierda, derecha, "");
  const struct {
    const char* heic;
    bool icc;
    // The colours the photo means, as sRGB, at the two halves.
    std::array<Color, 2> esperados;
  } casos[] = {
      {"adobe.heic",
       true,
       {color_en(c / "adobe.png", 10, 16, "-profile " + g + "srgb.icc"),
        color_en(c / "adobe.png", 50, 16, "-profile " + g + "srgb.icc")}},
      {"srgb.heic", false, {izquierda, derecha}},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.heic);
    const auto heic = c / caso.heic;
    const auto jpg = c / (std::string(caso.heic) + ".jpg");
    auto r = qel_pdf::heic::a_jpg(heic.string(), jpg.string(), kAyudante);
    ASSERT_TRUE(r.has_value()) << r.error().mensaje();
    const auto pdf = c / (std::string(caso.heic) + ".pdf");
    auto p = qel_pdf_core::convertir::imagenes_a_pdf({jpg.string()}, pdf.string(),
                                                     [](std::uint32_t, std::uint32_t) { return true; });
    ASSERT_TRUE(p.has_value()) << p.error().mensaje();
    const auto qdf = ejecutar("qpdf --qdf --object-streams=disable " + citar(pdf.string()) + " -");
    EXPECT_EQ(qdf.texto.find("/ICCBased") != std::string::npos, caso.icc);
    // The profile is one lcms reads: poppler says nothing of it.
    const auto base = pdf.string() + "-72";
    const auto d = ejecutar("pdftoppm -scale-to-x 64 -scale-to-y 32 -singlefile -png " + citar(pdf.string()) +
                            " " + citar(base));
    ASSERT_EQ(d.estado, 0) << d.texto;
    EXPECT_EQ(d.texto, "");
    const int xs[] = {10, 50};
    for (int i = 0; i < 2; ++i) {
      SCOPED_TRACE(xs[i]);
      EXPECT_LE(distancia(color_en(base + ".png", xs[i], 16), caso.esperados[i]), 5);
    }
    if (caso.icc) {
      // What a reader without the profile would show is far from it.
      EXPECT_GT(distancia(caso.esperados[0], izquierda), 10);
    }
  }
}

TEST(Heic, UnArchivoQueNoSeLeeFallaConSuNombreYNoDejaNada) {
  Carpeta c;
  heic_girada(c / "buena.heic", heif_orientation_normal);
  auto truncada = pruebas::leer(c / "buena.heic");
  truncada.resize(truncada.size() / 2);
  pruebas::escribir(c / "cortada.heic", truncada);
  pruebas::escribir(c / "texto.heic", std::string("esto no es una foto"));
  const struct {
    std::string fuente;
    std::string programa;
    std::string nombre;
  } casos[] = {
      {(c / "cortada.heic").string(), kAyudante, "cortada.heic"},
      {(c / "texto.heic").string(), kAyudante, "texto.heic"},
      {(c / "falta.heic").string(), kAyudante, "falta.heic"},
      {(c / "buena.heic").string(), (c / "no-hay-ayudante").string(), "buena.heic"},
      // Cut at the NUL byte, the path would name the good photo.
      {(c / "buena.heic").string() + std::string(1, '\0') + "x", kAyudante, std::string("buena.heic\0x", 12)},
  };
  for (const auto& caso : casos) {
    const auto destino = c / "salida.jpg";
    auto r = qel_pdf::heic::a_jpg(caso.fuente, destino.string(), caso.programa);
    ASSERT_FALSE(r.has_value()) << caso.nombre;
    EXPECT_EQ(r.error(), EngineError::formato_no_admitido(caso.nombre));
    EXPECT_FALSE(pruebas::fs::exists(destino)) << caso.nombre;
  }
}

}  // namespace
