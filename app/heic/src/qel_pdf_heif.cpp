// qel-pdf-heif SRC DST: the primary image of a HEIC or HEIF photo as a JPEG.
//
// libheif applies the container's rotation and mirroring while decoding, so
// the JPEG is written upright and carries no EXIF block that a reader could
// turn a second time. The application runs this as a child process: a decoder
// that crashes on a hostile file takes only this process down. Exit status 0
// when DST was written, 1 otherwise (with the reason on standard error).
#include <libheif/heif.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace {

constexpr int kCalidad = 90;

// Where a failure of the JPEG library goes: its default ends the process
// without removing what was half written.
const char* g_destino = nullptr;

[[noreturn]] void fallar(const std::string& motivo) {
  std::fprintf(stderr, "qel-pdf-heif: %s\n", motivo.c_str());
  if (g_destino != nullptr) std::remove(g_destino);
  std::exit(1);
}

void comprobar(const heif_error& e, const char* paso) {
  if (e.code != heif_error_Ok) fallar(std::string(paso) + ": " + (e.message ? e.message : "?"));
}

[[noreturn]] void error_jpeg(j_common_ptr cinfo) {
  char mensaje[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, mensaje);
  fallar(std::string("JPEG: ") + mensaje);
}

struct Rgb {
  int ancho = 0, alto = 0;
  std::vector<std::uint8_t> px;  // 3 bytes a pixel, rows without padding
};

// Transparent parts of a photo (rare, but allowed) are shown over white, as a
// page would show them.
Rgb sobre_blanco(const std::uint8_t* datos, int paso, int ancho, int alto, bool alfa) {
  Rgb r{ancho, alto, {}};
  r.px.resize(static_cast<std::size_t>(ancho) * alto * 3);
  const int n = alfa ? 4 : 3;
  std::uint8_t* d = r.px.data();
  for (int y = 0; y < alto; ++y) {
    const std::uint8_t* s = datos + static_cast<std::ptrdiff_t>(y) * paso;
    for (int x = 0; x < ancho; ++x, s += n, d += 3) {
      const unsigned a = alfa ? s[3] : 255;
      for (int i = 0; i < 3; ++i) d[i] = static_cast<std::uint8_t>((s[i] * a + 255 * (255 - a) + 127) / 255);
    }
  }
  return r;
}

Rgb decodificar(const char* fuente) {
  std::unique_ptr<heif_context, decltype(&heif_context_free)> ctx(heif_context_alloc(), heif_context_free);
  comprobar(heif_context_read_from_file(ctx.get(), fuente, nullptr), "lectura");
  heif_image_handle* h = nullptr;
  comprobar(heif_context_get_primary_image_handle(ctx.get(), &h), "imagen principal");
  std::unique_ptr<heif_image_handle, decltype(&heif_image_handle_release)> handle(h,
                                                                                  heif_image_handle_release);
  const bool alfa = heif_image_handle_has_alpha_channel(handle.get()) != 0;
  heif_image* i = nullptr;
  comprobar(heif_decode_image(handle.get(), &i, heif_colorspace_RGB,
                              alfa ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, nullptr),
            "decodificación");
  std::unique_ptr<heif_image, decltype(&heif_image_release)> imagen(i, heif_image_release);
  int paso = 0;
  const std::uint8_t* datos = heif_image_get_plane_readonly(imagen.get(), heif_channel_interleaved, &paso);
  const int ancho = heif_image_get_width(imagen.get(), heif_channel_interleaved);
  const int alto = heif_image_get_height(imagen.get(), heif_channel_interleaved);
  if (datos == nullptr || ancho <= 0 || alto <= 0) fallar("la imagen no tiene píxeles");
  return sobre_blanco(datos, paso, ancho, alto, alfa);
}

void escribir_jpeg(const Rgb& imagen, const char* destino) {
  FILE* f = std::fopen(destino, "wb");
  if (f == nullptr) fallar(std::string(destino) + ": no se pudo crear");
  g_destino = destino;
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr errores{};
  cinfo.err = jpeg_std_error(&errores);
  errores.error_exit = error_jpeg;
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, f);
  cinfo.image_width = static_cast<JDIMENSION>(imagen.ancho);
  cinfo.image_height = static_cast<JDIMENSION>(imagen.alto);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, kCalidad, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW fila =
        const_cast<JSAMPROW>(&imagen.px[static_cast<std::size_t>(cinfo.next_scanline) * imagen.ancho * 3]);
    jpeg_write_scanlines(&cinfo, &fila, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  if (std::fclose(f) != 0) fallar(std::string(destino) + ": no se pudo escribir");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "uso: qel-pdf-heif ORIGEN.heic DESTINO.jpg\n");
    return 1;
  }
  heif_init(nullptr);
  const Rgb imagen = decodificar(argv[1]);
  escribir_jpeg(imagen, argv[2]);
  heif_deinit();
  return 0;
}
