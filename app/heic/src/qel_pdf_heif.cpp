// qel-pdf-heif SRC DST: the primary image of a HEIC or HEIF photo as a JPEG.
//
// libheif applies the container's rotation and mirroring while decoding, so
// the JPEG is written upright and carries no EXIF block that a reader could
// turn a second time. The photo's colours keep their meaning: its ICC profile
// goes into the JPEG as it is, and a colour description given as code points
// (nclx: primaries and transfer, what phones write for Display P3) as the ICC
// profile that says the same; sRGB, what a reader assumes anyway, gets none. The application runs this as a
// child process: a decoder that crashes on a hostile file takes only this process down. Exit status 0 when
// DST was written, 1 otherwise (with the reason on standard error).
#include <libheif/heif.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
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
  std::vector<std::uint8_t> px;      // 3 bytes a pixel, rows without padding
  std::vector<std::uint8_t> perfil;  // ICC, empty for sRGB
};

// An ICC profile (version 4, display class, RGB over the XYZ connection space)
// built from a matrix and three equal tone curves: what nclx code points
// describe.
class PerfilIcc {
 public:
  using Matriz = std::array<std::array<double, 3>, 3>;

  // Primaries and white as CIE xy; the curve as ICC's parametric function
  // type 3 (Y = (aX + b)^g above d, cX below), which holds gamma curves too.
  static std::vector<std::uint8_t> crear(const std::array<double, 8>& xy, const std::array<double, 5>& curva,
                                         const char* nombre) {
    const Matriz a_xyz = matriz_rgb(xy);
    const Matriz adaptar = bradford({xy[6] / xy[7], 1.0, (1 - xy[6] - xy[7]) / xy[7]});
    const Matriz d50 = por(adaptar, a_xyz);
    PerfilIcc p;
    p.etiqueta("desc", mluc(nombre));
    p.etiqueta("cprt", mluc("No copyright, use freely"));
    p.etiqueta("wtpt", xyz({kD50[0], kD50[1], kD50[2]}));
    const char* columnas[] = {"rXYZ", "gXYZ", "bXYZ"};
    for (int i = 0; i < 3; ++i) p.etiqueta(columnas[i], xyz({d50[0][i], d50[1][i], d50[2][i]}));
    const auto trc = para(curva);
    for (const char* n : {"rTRC", "gTRC", "bTRC"}) p.etiqueta(n, trc);
    std::vector<std::uint8_t> chad = {'s', 'f', '3', '2', 0, 0, 0, 0};
    for (const auto& fila : adaptar)
      for (double v : fila) fijo(chad, v);
    p.etiqueta("chad", chad);
    return p.bytes();
  }

 private:
  static constexpr std::array<double, 3> kD50 = {0.9642, 1.0, 0.8249};

  static void u32(std::vector<std::uint8_t>& d, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) d.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  static void u16(std::vector<std::uint8_t>& d, std::uint32_t v) {
    d.push_back(static_cast<std::uint8_t>(v >> 8));
    d.push_back(static_cast<std::uint8_t>(v));
  }
  static void fijo(std::vector<std::uint8_t>& d, double v) {
    u32(d, static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(v * 65536.0))));
  }
  static void firma(std::vector<std::uint8_t>& d, const char* s) { d.insert(d.end(), s, s + 4); }

  static std::vector<std::uint8_t> mluc(const char* texto) {
    std::vector<std::uint8_t> d;
    firma(d, "mluc");
    u32(d, 0);
    u32(d, 1);
    u32(d, 12);
    firma(d, "enUS");
    u32(d, static_cast<std::uint32_t>(std::strlen(texto) * 2));
    u32(d, 28);
    for (const char* c = texto; *c != '\0'; ++c) u16(d, static_cast<unsigned char>(*c));
    return d;
  }
  static std::vector<std::uint8_t> xyz(const std::array<double, 3>& v) {
    std::vector<std::uint8_t> d;
    firma(d, "XYZ ");
    u32(d, 0);
    for (double x : v) fijo(d, x);
    return d;
  }
  static std::vector<std::uint8_t> para(const std::array<double, 5>& g) {
    std::vector<std::uint8_t> d;
    firma(d, "para");
    u32(d, 0);
    u16(d, 3);
    u16(d, 0);
    for (double v : g) fijo(d, v);
    return d;
  }

  static Matriz por(const Matriz& a, const Matriz& b) {
    Matriz r{};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 3; ++k) r[i][j] += a[i][k] * b[k][j];
    return r;
  }
  static Matriz inversa(const Matriz& m) {
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    Matriz r{};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        const int a = (j + 1) % 3, b = (j + 2) % 3, c = (i + 1) % 3, e = (i + 2) % 3;
        r[i][j] = (m[a][c] * m[b][e] - m[a][e] * m[b][c]) / det;
      }
    return r;
  }
  // RGB to XYZ for the primaries and white, the white at Y = 1.
  static Matriz matriz_rgb(const std::array<double, 8>& xy) {
    Matriz m{};
    for (int i = 0; i < 3; ++i) {
      const double x = xy[2 * i], y = xy[2 * i + 1];
      m[0][i] = x / y;
      m[1][i] = 1.0;
      m[2][i] = (1 - x - y) / y;
    }
    const Matriz inv = inversa(m);
    const std::array<double, 3> blanco = {xy[6] / xy[7], 1.0, (1 - xy[6] - xy[7]) / xy[7]};
    for (int i = 0; i < 3; ++i) {
      const double s = inv[i][0] * blanco[0] + inv[i][1] * blanco[1] + inv[i][2] * blanco[2];
      for (int f = 0; f < 3; ++f) m[f][i] *= s;
    }
    return m;
  }
  // Bradford's adaptation from `blanco` to D50, as ICC asks of a display.
  static Matriz bradford(const std::array<double, 3>& blanco) {
    const Matriz b = {{{0.8951, 0.2664, -0.1614}, {-0.7502, 1.7135, 0.0367}, {0.0389, -0.0685, 1.0296}}};
    const auto conos = [&](const std::array<double, 3>& w) {
      std::array<double, 3> r{};
      for (int i = 0; i < 3; ++i) r[i] = b[i][0] * w[0] + b[i][1] * w[1] + b[i][2] * w[2];
      return r;
    };
    const auto de = conos(blanco), a = conos(kD50);
    Matriz escala{};
    for (int i = 0; i < 3; ++i) escala[i][i] = a[i] / de[i];
    return por(inversa(b), por(escala, b));
  }

  void etiqueta(const char* nombre, std::vector<std::uint8_t> datos) {
    while (datos.size() % 4 != 0) datos.push_back(0);
    etiquetas_.emplace_back(nombre, std::move(datos));
  }
  std::vector<std::uint8_t> bytes() const {
    std::uint32_t desplazamiento = 128 + 4 + 12 * static_cast<std::uint32_t>(etiquetas_.size());
    std::vector<std::uint8_t> tabla, datos;
    u32(tabla, static_cast<std::uint32_t>(etiquetas_.size()));
    for (const auto& [nombre, d] : etiquetas_) {
      firma(tabla, nombre.c_str());
      u32(tabla, desplazamiento + static_cast<std::uint32_t>(datos.size()));
      u32(tabla, static_cast<std::uint32_t>(d.size()));
      datos.insert(datos.end(), d.begin(), d.end());
    }
    std::vector<std::uint8_t> c;
    u32(c, desplazamiento + static_cast<std::uint32_t>(datos.size()));
    u32(c, 0);           // preferred CMM
    u32(c, 0x04300000);  // version 4.3
    firma(c, "mntr");
    firma(c, "RGB ");
    firma(c, "XYZ ");
    c.resize(c.size() + 12, 0);  // date
    firma(c, "acsp");
    c.resize(68, 0);  // platform, flags, device, attributes, intent
    for (double v : kD50) fijo(c, v);
    c.resize(128, 0);  // creator, id, reserved
    c.insert(c.end(), tabla.begin(), tabla.end());
    c.insert(c.end(), datos.begin(), datos.end());
    return c;
  }

  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> etiquetas_;
};

// The tone curve of an nclx transfer code as ICC's parametric type 3 (pixel
// value to linear light); none for curves an 8-bit JPEG cannot carry (PQ,
// HLG, logarithmic) or that code points leave open.
std::optional<std::array<double, 5>> curva_nclx(heif_transfer_characteristics t) {
  switch (t) {
    case heif_transfer_characteristic_IEC_61966_2_1:  // sRGB
      return std::array<double, 5>{2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    case heif_transfer_characteristic_ITU_R_BT_709_5:
    case heif_transfer_characteristic_ITU_R_BT_601_6:
    case heif_transfer_characteristic_ITU_R_BT_2020_2_10bit:
    case heif_transfer_characteristic_ITU_R_BT_2020_2_12bit:
      return std::array<double, 5>{1 / 0.45, 1 / 1.099, 0.099 / 1.099, 1 / 4.5, 0.081};
    case heif_transfer_characteristic_ITU_R_BT_470_6_System_M:
      return std::array<double, 5>{2.2, 1, 0, 0, 0};
    case heif_transfer_characteristic_ITU_R_BT_470_6_System_B_G:
      return std::array<double, 5>{2.8, 1, 0, 0, 0};
    case heif_transfer_characteristic_linear:
      return std::array<double, 5>{1, 1, 0, 0, 0};
    default:
      return std::nullopt;
  }
}

// The profile of the photo's colours: its own ICC profile, or the one its nclx
// code points describe; none for sRGB (BT.709 primaries with sRGB's curve, or
// codes left unspecified) and for what an ICC profile cannot say.
std::vector<std::uint8_t> perfil_de(const heif_image_handle* h) {
  const std::size_t largo = heif_image_handle_get_raw_color_profile_size(h);
  if (largo > 0) {
    std::vector<std::uint8_t> icc(largo);
    if (heif_image_handle_get_raw_color_profile(h, icc.data()).code == heif_error_Ok) return icc;
  }
  heif_color_profile_nclx* nclx = nullptr;
  if (heif_image_handle_get_nclx_color_profile(h, &nclx).code != heif_error_Ok || nclx == nullptr) return {};
  std::unique_ptr<heif_color_profile_nclx, decltype(&heif_nclx_color_profile_free)> propio(
      nclx, heif_nclx_color_profile_free);
  const auto primarios = nclx->color_primaries;
  auto transferencia = nclx->transfer_characteristics;
  if (transferencia == heif_transfer_characteristic_unspecified)
    transferencia = heif_transfer_characteristic_IEC_61966_2_1;
  const bool srgb_primarios =
      primarios == heif_color_primaries_ITU_R_BT_709_5 || primarios == heif_color_primaries_unspecified;
  if (srgb_primarios && transferencia == heif_transfer_characteristic_IEC_61966_2_1) return {};
  const auto curva = curva_nclx(transferencia);
  const std::array<double, 8> xy = {nclx->color_primary_red_x,   nclx->color_primary_red_y,
                                    nclx->color_primary_green_x, nclx->color_primary_green_y,
                                    nclx->color_primary_blue_x,  nclx->color_primary_blue_y,
                                    nclx->color_primary_white_x, nclx->color_primary_white_y};
  for (double v : xy)
    if (!(v > 0 && v < 1)) return {};
  if (!curva) return {};
  const std::string nombre = "nclx " + std::to_string(static_cast<int>(primarios)) + "/" +
                             std::to_string(static_cast<int>(transferencia));
  return PerfilIcc::crear(xy, *curva, nombre.c_str());
}

// Transparent parts of a photo (rare, but allowed) are shown over white, as a
// page would show them.
Rgb sobre_blanco(const std::uint8_t* datos, int paso, int ancho, int alto, bool alfa) {
  Rgb r{ancho, alto, {}, {}};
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
  Rgb rgb = sobre_blanco(datos, paso, ancho, alto, alfa);
  rgb.perfil = perfil_de(handle.get());
  return rgb;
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
  if (!imagen.perfil.empty())
    jpeg_write_icc_profile(&cinfo, imagen.perfil.data(), static_cast<unsigned int>(imagen.perfil.size()));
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
