#include <libheif/heif.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "comun.hpp"
#include "qel_pdf/heic.hpp"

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
