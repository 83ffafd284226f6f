#include "editar/imagen_tapada.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "editar/escritura_imagen.hpp"
#include "editar/filas_imagen.hpp"
#include "editar/redaccion.hpp"
#include "jpeg.hpp"
#include "qel_pdf_core/limites.hpp"

namespace qel_pdf_core::editar::aplicar {

namespace {

// The cells i in [0, n) whose stretch of the page meets (lo, hi): cell i
// spans t from i / n to (i + 1) / n of the unit square (from the top when
// `desde_arriba`, where t runs against the square's v), mapped to k·t + e.
std::pair<int, int> rango(int n, float k, float e, float lo, float hi, bool desde_arriba) {
  int primero = n, ultimo = -1;
  for (int i = 0; i < n; ++i) {
    double t0 = static_cast<double>(i) / n, t1 = static_cast<double>(i + 1) / n;
    if (desde_arriba) {
      t0 = 1 - t0;
      t1 = 1 - t1;
    }
    const double p0 = k * t0 + e, p1 = k * t1 + e;
    if (std::fmin(p0, p1) < hi && std::fmax(p0, p1) > lo) {
      primero = std::min(primero, i);
      ultimo = i;
    }
  }
  return {primero, ultimo + 1};
}

int acotar(double v, int n) { return static_cast<int>(std::clamp(v, 0.0, static_cast<double>(n))); }

// What a blank pixel shows: white paper, or, for a mask, nothing painted.
enum class Fondo { Papel, Nada };

// ---------------------------------------------------------------------------
// Blank samples.

// The value of a sample of `bpc` bits that decodes nearest to `objetivo`
// under the decode range [d0, d1].
std::uint16_t muestra_para(float objetivo, float d0, float d1, int bpc) {
  const double maximo = static_cast<double>((1u << bpc) - 1);
  if (d1 == d0) return 0;
  const double v = std::round((objetivo - d0) / (d1 - d0) * maximo);
  return static_cast<std::uint16_t>(std::clamp(v, 0.0, maximo));
}

// The palette entry that looks lightest, and its light (0 to 1).
struct Clara {
  int indice = 0;
  float luz = -1;
};

Clara mas_clara(fz_context* c, fz_colorspace* indexado) {
  fz_colorspace* base = indexado->u.indexed.base;
  const int n = fz_colorspace_n(c, base);
  const bool lab = fz_colorspace_is_lab(c, base);
  Clara mejor;
  for (int i = 0; i <= indexado->u.indexed.high; ++i) {
    float v[FZ_MAX_COLORS] = {}, rgb[3] = {};
    for (int k = 0; k < n; ++k) {
      const float byte = indexado->u.indexed.lookup[i * n + k] / 255.0f;
      v[k] = !lab ? byte : k == 0 ? byte * 100 : byte * 255 - 128;
    }
    fz_convert_color(c, base, v, fz_device_rgb(c), rgb, nullptr, fz_default_color_params);
    const float l = 0.3f * rgb[0] + 0.59f * rgb[1] + 0.11f * rgb[2];
    if (l > mejor.luz) mejor = {i, l};
  }
  return mejor;
}

// Below this light a palette's lightest entry is no paper: a scan on dark
// paper would show a covered word as a patch of its paper's colour.
constexpr float kLuzDePapel = 0.9f;

// The samples, one per component as the image stores them, that leave a
// pixel blank: for an image mask, nothing painted (which sample that is
// depends on its Decode); for a soft mask, no opacity; for any other image,
// white paper (full light in gray, RGB and Lab, no ink in CMYK, separations
// and DeviceN, the lightest entry of a palette).
std::vector<std::uint16_t> blancos(fz_context* c, const fz_image* imagen, Fondo fondo) {
  const int bpc = imagen->bpc;
  if (imagen->imagemask) return {static_cast<std::uint16_t>(imagen->decode[1] > imagen->decode[0] ? 1 : 0)};
  fz_colorspace* espacio = imagen->colorspace;
  // An image that names no colour space MuPDF draws as the coverage of the
  // fill colour, one sample a pixel: none shows the page beneath.
  if (espacio == nullptr) return {muestra_para(0.0f, imagen->decode[0], imagen->decode[1], bpc)};
  const int n = fz_colorspace_n(c, espacio);
  std::vector<float> objetivo(static_cast<std::size_t>(n), 0.0f);
  if (fondo == Fondo::Papel) {
    switch (fz_colorspace_type(c, espacio)) {
      case FZ_COLORSPACE_GRAY:
      case FZ_COLORSPACE_RGB:
      case FZ_COLORSPACE_BGR:
        std::ranges::fill(objetivo, 1.0f);
        break;
      case FZ_COLORSPACE_LAB:
        objetivo[0] = 100;
        break;
      case FZ_COLORSPACE_INDEXED:
        objetivo[0] =
            static_cast<float>(mupdf::llamar([&](fz_context* cc) { return mas_clara(cc, espacio); }).indice);
        break;
      case FZ_COLORSPACE_CMYK:
      case FZ_COLORSPACE_SEPARATION:
        break;
      default:
        return {};
    }
  }
  std::vector<std::uint16_t> salida;
  for (std::size_t k = 0; k < objetivo.size(); ++k)
    salida.push_back(muestra_para(objetivo[k], imagen->decode[2 * k], imagen->decode[2 * k + 1], bpc));
  return salida;
}

// Pixels [x0, x1) of a row of `n` samples of `bpc` bits a pixel take `blanco`.
void blanquear(std::uint8_t* fila, int bpc, int n, int x0, int x1, std::span<const std::uint16_t> blanco) {
  const auto un = static_cast<std::size_t>(n);
  if (bpc == 8) {
    for (auto x = static_cast<std::size_t>(x0); x < static_cast<std::size_t>(x1); ++x)
      for (std::size_t k = 0; k < un; ++k) fila[x * un + k] = static_cast<std::uint8_t>(blanco[k]);
    return;
  }
  if (bpc == 16) {
    for (auto x = static_cast<std::size_t>(x0); x < static_cast<std::size_t>(x1); ++x)
      for (std::size_t k = 0; k < un; ++k) {
        fila[2 * (x * un + k)] = static_cast<std::uint8_t>(blanco[k] >> 8);
        fila[2 * (x * un + k) + 1] = static_cast<std::uint8_t>(blanco[k] & 0xFF);
      }
    return;
  }
  const auto b = static_cast<std::size_t>(bpc);
  std::size_t desde = static_cast<std::size_t>(x0) * un * b, hasta = static_cast<std::size_t>(x1) * un * b;
  if (bpc == 1 && n == 1) {
    // A bilevel row: whole bytes at once.
    const std::uint8_t lleno = blanco[0] != 0 ? 0xFF : 0x00;
    for (; desde < hasta && desde % 8 != 0; ++desde)
      fila[desde / 8] = static_cast<std::uint8_t>((fila[desde / 8] & ~(0x80u >> (desde % 8))) |
                                                  (lleno & (0x80u >> (desde % 8))));
    for (; hasta > desde && hasta % 8 != 0; --hasta)
      fila[(hasta - 1) / 8] = static_cast<std::uint8_t>(
          (fila[(hasta - 1) / 8] & ~(0x80u >> ((hasta - 1) % 8))) | (lleno & (0x80u >> ((hasta - 1) % 8))));
    std::memset(fila + desde / 8, lleno, (hasta - desde) / 8);
    return;
  }
  for (std::size_t bit = desde, s = 0; bit < hasta; bit += b, s = (s + 1) % un) {
    const auto corrimiento = static_cast<unsigned>(8 - b - bit % 8);
    const auto mascara = static_cast<unsigned>(((1u << b) - 1) << corrimiento);
    fila[bit / 8] = static_cast<std::uint8_t>((fila[bit / 8] & ~mascara) | (blanco[s] << corrimiento));
  }
}

// ---------------------------------------------------------------------------
// The plan: how the rows are read, and how they are written.

// Compressions whose decoded samples MuPDF gives as a stream of rows.
bool en_flujo(fz_compressed_buffer* comprimido) {
  if (comprimido == nullptr) return false;
  switch (comprimido->params.type) {
    case FZ_IMAGE_RAW:
    case FZ_IMAGE_FLATE:
    case FZ_IMAGE_LZW:
    case FZ_IMAGE_RLD:
    case FZ_IMAGE_JPEG:
    case FZ_IMAGE_FAX:
    case FZ_IMAGE_JBIG2:
      return true;
    default:
      return false;
  }
}

pdf_obj* nombre_de_dispositivo(fz_context* c, fz_colorspace* espacio) {
  if (espacio == nullptr || !fz_colorspace_is_device(c, espacio)) return nullptr;
  switch (fz_colorspace_type(c, espacio)) {
    case FZ_COLORSPACE_GRAY:
      return PDF_NAME(DeviceGray);
    case FZ_COLORSPACE_RGB:
      return PDF_NAME(DeviceRGB);
    case FZ_COLORSPACE_CMYK:
      return PDF_NAME(DeviceCMYK);
    default:
      return nullptr;
  }
}

enum class Compresion { Flate, Predictor, G4, Jpeg };

struct Plan {
  std::unique_ptr<Lector> lector;
  int n = 1, bpc = 8;  // of the rows written
  std::size_t largo = 0;
  std::vector<std::uint16_t> blanco;
  // The rows are the original's samples: its colour space, Decode and colour
  // key hold for them. Otherwise they are 8-bit samples of `espacio`.
  bool mismas = false;
  pdf_obj* espacio = nullptr;
  Compresion compresion = Compresion::Flate;
  jpeg::Hechura hechura;
  mupdf::Buffer fuente;       // the encoded image the reader reads, when it is not MuPDF's
  mupdf::Obj paleta;          // the original's palette with a white entry added, for the rows
  bool alfa_en_jpeg = false;  // the alpha rows, if any, are written as JPEG too
};

// The quality at which JPEG takes about as many bytes a pixel as the source,
// tried on `filas` rows from the middle of the image.
int calidad_parecida(const std::vector<std::uint8_t>& muestra, int ancho, int alto, int filas, int n,
                     std::size_t bytes) {
  const double objetivo = static_cast<double>(bytes) / (static_cast<double>(ancho) * alto);
  int bajo = 20, alto_q = 95;
  while (bajo < alto_q) {
    const int q = (bajo + alto_q + 1) / 2;
    const auto r =
        jpeg::codificar({muestra.data(), ancho, filas, n, static_cast<std::ptrdiff_t>(ancho) * n}, q);
    if (r && static_cast<double>(r->size()) / (static_cast<double>(ancho) * filas) <= objetivo) {
      bajo = q;
    } else {
      alto_q = q - 1;
    }
  }
  return bajo;
}

bool cabe_en_jpeg(int ancho, int alto) { return ancho <= limites::kLadoJpeg && alto <= limites::kLadoJpeg; }

// The palette of an indexed image with paper white added as its last entry,
// when the samples have room for one more and its base is one whose white
// is known; none otherwise.
std::optional<mupdf::Obj> paleta_con_blanco(fz_image* imagen, pdf_obj* original) {
  fz_colorspace* e = imagen->colorspace;
  const int alto = e->u.indexed.high;
  if (original == nullptr || imagen->bpc > 8 || alto + 1 > (1 << imagen->bpc) - 1) return std::nullopt;
  // MuPDF gives a palette's samples a Decode of its own; the white entry's
  // index is the sample only under the usual one.
  if (imagen->decode[0] != 0 || imagen->decode[1] != static_cast<float>((1 << imagen->bpc) - 1))
    return std::nullopt;
  fz_colorspace* base = e->u.indexed.base;
  const int n = mupdf::leer([&](fz_context* c) { return fz_colorspace_n(c, base); });
  std::string tabla(reinterpret_cast<const char*>(e->u.indexed.lookup),
                    static_cast<std::size_t>((alto + 1) * n));
  switch (mupdf::leer([&](fz_context* c) { return fz_colorspace_type(c, base); })) {
    case FZ_COLORSPACE_GRAY:
    case FZ_COLORSPACE_RGB:
      tabla.append(static_cast<std::size_t>(n), '\xFF');
      break;
    case FZ_COLORSPACE_CMYK:
      tabla.append(static_cast<std::size_t>(n), '\0');
      break;
    default:
      return std::nullopt;
  }
  pdf_obj* viejo =
      mupdf::leer([&](fz_context* c) { return pdf_dict_get(c, original, PDF_NAME(ColorSpace)); });
  if (mupdf::leer([&](fz_context* c) { return pdf_array_len(c, viejo); }) != 4) return std::nullopt;
  return mupdf::Obj(mupdf::llamar([&](fz_context* c) {
    pdf_obj* nuevo = pdf_new_array(c, pdf_get_bound_document(c, original), 4);
    fz_try(c) {
      pdf_array_push(c, nuevo, pdf_array_get(c, viejo, 0));
      pdf_array_push(c, nuevo, pdf_array_get(c, viejo, 1));
      pdf_array_push_int(c, nuevo, alto + 1);
      pdf_array_push_drop(c, nuevo, pdf_new_string(c, tabla.data(), tabla.size()));
    }
    fz_catch(c) {
      pdf_drop_obj(c, nuevo);
      fz_rethrow(c);
    }
    return nuevo;
  }));
}

// The samples as they are, blanked in the image's own colour space.
std::optional<Plan> plan_de_muestras(fz_context* c, fz_image* imagen, fz_compressed_buffer* comprimido,
                                     pdf_obj* original, Fondo fondo) {
  if (!en_flujo(comprimido)) return std::nullopt;
  // An inline image names its colour space in the page's resources: written
  // as an object of its own it keeps only a device space.
  if (original == nullptr && !imagen->imagemask && nombre_de_dispositivo(c, imagen->colorspace) == nullptr)
    return std::nullopt;
  Plan p;
  p.blanco = blancos(c, imagen, fondo);
  if (p.blanco.empty()) return std::nullopt;
  p.mismas = true;
  p.n = static_cast<int>(p.blanco.size());
  p.bpc = imagen->bpc;
  const int ancho = imagen->w, alto = imagen->h;
  p.largo =
      (static_cast<std::size_t>(ancho) * static_cast<std::size_t>(p.n) * static_cast<std::size_t>(p.bpc) +
       7) /
      8;
  const bool indexada = imagen->colorspace != nullptr && fz_colorspace_is_indexed(c, imagen->colorspace);
  if (indexada && fondo == Fondo::Papel &&
      mupdf::llamar([&](fz_context* cc) { return mas_clara(cc, imagen->colorspace); }).luz < kLuzDePapel) {
    // Blanked with a white entry of its own; a full palette is converted.
    auto paleta = paleta_con_blanco(imagen, original);
    if (!paleta) return std::nullopt;
    p.paleta = std::move(*paleta);
    p.blanco = {static_cast<std::uint16_t>(imagen->colorspace->u.indexed.high + 1)};
  }
  if (p.bpc == 1 && p.n == 1) {
    p.compresion = Compresion::G4;
  } else if (comprimido->params.type == FZ_IMAGE_JPEG && p.bpc == 8 && p.n != 2 && p.n <= 4 &&
             cabe_en_jpeg(ancho, alto)) {
    p.compresion = Compresion::Jpeg;
    const fz_buffer& b = *comprimido->buffer;
    p.hechura = jpeg::hechura({b.data, b.len}).value_or(jpeg::Hechura{});
  } else {
    p.compresion = p.bpc >= 8 && !indexada ? Compresion::Predictor : Compresion::Flate;
  }
  return p;
}

// A JPEG 2000 image, a band at a time, written as JPEG at a quality that
// keeps it near its size. MuPDF decodes such an image whole when it loads
// it, so its bytes are read from its dictionary's stream.
std::optional<Plan> plan_jpx(fz_context* c, fz_image* imagen, pdf_obj* original, Fondo fondo) {
  if (original == nullptr || imagen->imagemask || !pdf_is_jpx_image(c, original)) return std::nullopt;
  pdf_obj* espacio = nullptr;
  const int n = imagen->colorspace != nullptr ? fz_colorspace_n(c, imagen->colorspace) : imagen->n;
  pdf_obj* suyo = pdf_dict_get(c, original, PDF_NAME(ColorSpace));
  const auto tipo =
      imagen->colorspace != nullptr ? fz_colorspace_type(c, imagen->colorspace) : FZ_COLORSPACE_NONE;
  if (tipo == FZ_COLORSPACE_GRAY || tipo == FZ_COLORSPACE_RGB || tipo == FZ_COLORSPACE_CMYK) {
    espacio = suyo != nullptr && n == fz_colorspace_n(c, imagen->colorspace)
                  ? suyo
                  : (n == 1   ? PDF_NAME(DeviceGray)
                     : n == 3 ? PDF_NAME(DeviceRGB)
                              : PDF_NAME(DeviceCMYK));
  }
  if (espacio == nullptr || (n != 1 && n != 3 && n != 4)) return std::nullopt;
  Plan p;
  p.espacio = espacio;
  p.n = n;
  p.largo = static_cast<std::size_t>(imagen->w) * static_cast<std::size_t>(n);
  const bool tinta = tipo == FZ_COLORSPACE_CMYK;
  p.blanco.assign(static_cast<std::size_t>(n), fondo == Fondo::Papel && !tinta ? 255 : 0);
  p.compresion = cabe_en_jpeg(imagen->w, imagen->h) ? Compresion::Jpeg : Compresion::Predictor;
  return p;
}

// The quality at which JPEG takes about as many bytes a pixel as the
// original's stream, for an image MuPDF holds decoded whole: tried on rows
// from the middle of the image (its colours; the alpha takes its share).
int calidad_de_decodificada(fz_context* c, fz_image* imagen, const Plan& p, pdf_obj* original) {
  const int filas = std::min(imagen->h, 256);
  auto lector = bandas(imagen, imagen->h, p.n == 1 ? fz_device_gray(c) : fz_device_rgb(c));
  std::vector<std::uint8_t> muestra;
  // The first row decodes the whole image: the rows asked after it are in it.
  const std::uint8_t* a = nullptr;
  lector->fila(0, a);
  bool alfa = false;
  for (int y = (imagen->h - filas) / 2, i = 0; i < filas; ++i, ++y) {
    const std::uint8_t* fila = lector->fila(y, a);
    muestra.insert(muestra.end(), fila, fila + p.largo);
    alfa = a != nullptr;
  }
  const auto bytes =
      static_cast<std::size_t>(std::max<std::int64_t>(pdf_dict_get_int(c, original, PDF_NAME(Length)), 0)) *
      static_cast<std::size_t>(p.n) / static_cast<std::size_t>(p.n + (alfa ? 1 : 0));
  return calidad_parecida(muestra, imagen->w, imagen->h, filas, p.n, bytes);
}

// Anything else, decoded by MuPDF a band at a time into gray or RGB. A JPEG
// 2000 image OpenJPEG cannot give a band at a time (subsampled, a palette)
// comes decoded whole, with its alpha if its dictionary says it holds one,
// and is a photo all the same.
Res<Plan> plan_convertido(fz_context* c, fz_image* imagen, fz_compressed_buffer* comprimido,
                          pdf_obj* original, Fondo fondo) {
  if (imagen->imagemask || imagen->colorspace == nullptr)
    return fallo(EngineError::internal("imagen sin espacio de color"));
  Plan p;
  // A palette of colours is converted to colours.
  fz_colorspace* espacio = fz_colorspace_is_indexed(c, imagen->colorspace)
                               ? imagen->colorspace->u.indexed.base
                               : imagen->colorspace;
  const bool gris = fz_colorspace_n(c, espacio) == 1;
  p.n = gris ? 1 : 3;
  p.espacio = gris ? PDF_NAME(DeviceGray) : PDF_NAME(DeviceRGB);
  p.largo = static_cast<std::size_t>(imagen->w) * static_cast<std::size_t>(p.n);
  p.blanco.assign(static_cast<std::size_t>(p.n), fondo == Fondo::Papel ? 255 : 0);
  // A band and its conversion take at most the budget; a format MuPDF only
  // decodes whole is taken whole, if it fits.
  const auto por_fila = static_cast<std::uint64_t>(imagen->w) * static_cast<std::uint64_t>(imagen->n + 5);
  const bool por_bandas = comprimido != nullptr && comprimido->params.type != FZ_IMAGE_JPX;
  const auto alto = static_cast<std::uint64_t>(imagen->h);
  const std::uint64_t filas = por_bandas ? limites::kBytesDeBandaBajoTapa / por_fila
                              : por_fila * alto <= limites::kBytesDeBandaBajoTapa ? alto
                                                                                  : 0;
  if (filas == 0) return fallo(EngineError(EngineError::Tipo::ImagenGrande));
  p.lector =
      bandas(imagen, static_cast<int>(std::min(filas, alto)), gris ? fz_device_gray(c) : fz_device_rgb(c));
  const bool foto = (comprimido != nullptr &&
                     (comprimido->params.type == FZ_IMAGE_JPEG || comprimido->params.type == FZ_IMAGE_JPX)) ||
                    (original != nullptr && pdf_is_jpx_image(c, original));
  p.compresion = foto && cabe_en_jpeg(imagen->w, imagen->h) ? Compresion::Jpeg : Compresion::Predictor;
  p.alfa_en_jpeg = p.compresion == Compresion::Jpeg;
  if (p.compresion == Compresion::Jpeg && comprimido == nullptr && original != nullptr && filas == alto)
    p.hechura.calidad = calidad_de_decodificada(c, imagen, p, original);
  return p;
}

Res<Plan> planear(fz_image* imagen, pdf_obj* original, Fondo fondo) {
  fz_compressed_buffer* comprimido =
      mupdf::llamar([&](fz_context* c) { return fz_compressed_image_buffer(c, imagen); });
  fz_context* c = mupdf::ctx();
  if (auto p = plan_de_muestras(c, imagen, comprimido, original, fondo)) {
    p->lector = muestras(comprimido, p->largo);
    return std::move(*p);
  }
  if (auto p = plan_jpx(c, imagen, original, fondo)) {
    p->fuente = mupdf::Buffer(mupdf::llamar([&](fz_context* cc) { return pdf_load_stream(cc, original); }));
    const fz_buffer& b = *p->fuente.get();
    // An alpha channel the image's dictionary tells to use is its soft
    // mask, blanked and written beside it as JPEG too.
    bool alfa = mupdf::leer(
        [&](fz_context* cc) { return pdf_dict_get_int(cc, original, PDF_NAME(SMaskInData)) != 0; });
    auto jpx = Jpx::abrir({b.data, b.len}, imagen->w, imagen->h, p->n, limites::kBytesDeBandaBajoTapa, alfa);
    // A file that holds no alpha channel although the dictionary says so.
    if (!jpx && alfa) {
      alfa = false;
      jpx = Jpx::abrir({b.data, b.len}, imagen->w, imagen->h, p->n, limites::kBytesDeBandaBajoTapa);
    }
    if (jpx) {
      p->alfa_en_jpeg = alfa && p->compresion == Compresion::Jpeg;
      // The colours take their share of the file's bytes.
      const std::size_t bytes =
          b.len * static_cast<std::size_t>(p->n) / static_cast<std::size_t>(p->n + alfa);
      if (p->compresion == Compresion::Jpeg) {
        const int filas = std::min(imagen->h, 256);
        p->hechura.calidad = calidad_parecida(jpx->filas((imagen->h - filas) / 2, filas), imagen->w,
                                              imagen->h, filas, p->n, bytes);
      }
      p->lector = std::move(jpx);
      return std::move(*p);
    }
  }
  return plan_convertido(c, imagen, comprimido, original, fondo);
}
}  // namespace

Tocados::Tocados(int ancho, int alto, fz_matrix ctm, std::span<const fz_rect> areas)
    : ancho_(ancho), alto_(alto), ctm_(ctm) {
  const bool recta = ctm.b == 0 && ctm.c == 0;
  const bool girada = ctm.a == 0 && ctm.d == 0;
  for (const fz_rect& a : areas) {
    Zona z;
    z.area = a;
    if (recta || girada) {
      // Upright, x runs along the page's x and y along its y; a quarter
      // turned, the other way round.
      const auto [x0, x1] = recta ? rango(ancho, ctm.a, ctm.e, a.x0, a.x1, false)
                                  : rango(ancho, ctm.b, ctm.f, a.y0, a.y1, false);
      const auto [y0, y1] =
          recta ? rango(alto, ctm.d, ctm.f, a.y0, a.y1, true) : rango(alto, ctm.c, ctm.e, a.x0, a.x1, true);
      z.x0 = x0, z.x1 = x1, z.y0 = y0, z.y1 = y1;
    } else {
      // Skewed: the pixels of the area's box in image space, tested one by one.
      const fz_rect r = fz_transform_rect(a, fz_invert_matrix(ctm));
      z.x0 = acotar(std::floor(r.x0 * ancho) - 1, ancho);
      z.x1 = acotar(std::ceil(r.x1 * ancho) + 1, ancho);
      z.y0 = acotar(std::floor((1 - r.y1) * alto) - 1, alto);
      z.y1 = acotar(std::ceil((1 - r.y0) * alto) + 1, alto);
      z.exacta = false;
    }
    if (z.x0 < z.x1 && z.y0 < z.y1) zonas_.push_back(z);
  }
}

bool Tocados::toca(int x, int y, const fz_rect& area) const {
  const fz_rect celda{static_cast<float>(x) / ancho_, 1 - static_cast<float>(y + 1) / alto_,
                      static_cast<float>(x + 1) / ancho_, 1 - static_cast<float>(y) / alto_};
  return !fz_is_empty_rect(fz_intersect_rect(fz_transform_rect(celda, ctm_), area));
}

const std::vector<std::pair<int, int>>& Tocados::fila(int y) {
  fila_.clear();
  for (const Zona& z : zonas_) {
    if (y < z.y0 || y >= z.y1) continue;
    if (z.exacta) {
      fila_.emplace_back(z.x0, z.x1);
      continue;
    }
    for (int x = z.x0; x < z.x1;) {
      if (!toca(x, y, z.area)) {
        ++x;
        continue;
      }
      const int desde = x;
      while (x < z.x1 && toca(x, y, z.area)) ++x;
      fila_.emplace_back(desde, x);
    }
  }
  return fila_;
}

namespace {

// ---------------------------------------------------------------------------
// The new image object.

// Keys of the original that do not hold for the new image: its encoding, its
// masks (written again on their own), and what carries its pixels elsewhere
// (alternate images, OPI proxies, metadata that may hold a thumbnail).
constexpr std::array kAjenas = {"Filter",  "DecodeParms",  "Length",     "DL",       "SMask",
                                "Mask",    "Alternates",   "OPI",        "Metadata", "F",
                                "FFilter", "FDecodeParms", "SMaskInData"};

pdf_obj* array_de(fz_context* c, pdf_document* d, const float* v, int n) {
  pdf_obj* a = pdf_new_array(c, d, n);
  fz_try(c) {
    for (int i = 0; i < n; ++i) pdf_array_push_real(c, a, v[i]);
  }
  fz_catch(c) {
    pdf_drop_obj(c, a);
    fz_rethrow(c);
  }
  return a;
}

void poner_compresion(fz_context* c, pdf_document* d, pdf_obj* dic, const Plan& p, int ancho, int alto) {
  switch (p.compresion) {
    case Compresion::Jpeg:
      pdf_dict_put(c, dic, PDF_NAME(Filter), PDF_NAME(DCTDecode));
      return;
    case Compresion::Flate:
      pdf_dict_put(c, dic, PDF_NAME(Filter), PDF_NAME(FlateDecode));
      return;
    case Compresion::Predictor: {
      pdf_dict_put(c, dic, PDF_NAME(Filter), PDF_NAME(FlateDecode));
      pdf_obj* parametros = pdf_dict_put_dict(c, dic, PDF_NAME(DecodeParms), 4);
      pdf_dict_put_int(c, parametros, PDF_NAME(Predictor), 15);
      pdf_dict_put_int(c, parametros, PDF_NAME(Colors), p.n);
      pdf_dict_put_int(c, parametros, PDF_NAME(BitsPerComponent), p.bpc);
      pdf_dict_put_int(c, parametros, PDF_NAME(Columns), ancho);
      return;
    }
    case Compresion::G4: {
      pdf_dict_put(c, dic, PDF_NAME(Filter), PDF_NAME(CCITTFaxDecode));
      pdf_obj* parametros = pdf_dict_put_dict(c, dic, PDF_NAME(DecodeParms), 3);
      pdf_dict_put_int(c, parametros, PDF_NAME(K), -1);
      pdf_dict_put_int(c, parametros, PDF_NAME(Columns), ancho);
      pdf_dict_put_int(c, parametros, PDF_NAME(Rows), alto);
      return;
    }
  }
  (void)d;
}

// The dictionary of the new image: the original's own with its encoding
// replaced when the samples are its own; otherwise a new one for 8-bit
// samples of the plan's colour space, keeping how the original is drawn.
pdf_obj* diccionario(fz_context* c, pdf_document* d, const fz_image* imagen, pdf_obj* original,
                     const Plan& p) {
  // Volatile: it is set inside fz_try and dropped in fz_catch, after a longjmp.
  pdf_obj* volatile dic = nullptr;
  fz_try(c) {
    if (p.mismas && original != nullptr) {
      dic = pdf_copy_dict(c, original);
      for (const char* clave : kAjenas) pdf_dict_dels(c, dic, clave);
      if (p.paleta) pdf_dict_put(c, dic, PDF_NAME(ColorSpace), p.paleta.get());
      // A colour key names sample values, which are the same.
      if (pdf_obj* clave = pdf_dict_get(c, original, PDF_NAME(Mask)); pdf_is_array(c, clave))
        pdf_dict_put(c, dic, PDF_NAME(Mask), clave);
      // A stencil that MuPDF read as one although its dictionary did not say so.
      if (imagen->imagemask) {
        pdf_dict_put_bool(c, dic, PDF_NAME(ImageMask), 1);
        pdf_dict_del(c, dic, PDF_NAME(ColorSpace));
      }
    } else {
      dic = pdf_new_dict(c, d, 12);
      pdf_dict_put(c, dic, PDF_NAME(Type), PDF_NAME(XObject));
      pdf_dict_put(c, dic, PDF_NAME(Subtype), PDF_NAME(Image));
      pdf_dict_put_int(c, dic, PDF_NAME(Width), imagen->w);
      pdf_dict_put_int(c, dic, PDF_NAME(Height), imagen->h);
      pdf_dict_put_int(c, dic, PDF_NAME(BitsPerComponent), p.bpc);
      if (p.mismas && imagen->imagemask) {
        pdf_dict_put_bool(c, dic, PDF_NAME(ImageMask), 1);
      } else {
        pdf_dict_put(c, dic, PDF_NAME(ColorSpace),
                     p.mismas ? nombre_de_dispositivo(c, imagen->colorspace) : p.espacio);
      }
      if (p.mismas && imagen->use_decode)
        pdf_dict_put_drop(c, dic, PDF_NAME(Decode), array_de(c, d, imagen->decode, 2 * p.n));
      if (p.mismas && imagen->use_colorkey) {
        float clave[FZ_MAX_COLORS * 2];
        for (int i = 0; i < 2 * p.n; ++i) clave[i] = static_cast<float>(imagen->colorkey[i]);
        pdf_dict_put_drop(c, dic, PDF_NAME(Mask), array_de(c, d, clave, 2 * p.n));
      }
      if (imagen->interpolate) pdf_dict_put_bool(c, dic, PDF_NAME(Interpolate), 1);
      if (original != nullptr)
        for (pdf_obj* clave : {PDF_NAME(Intent), PDF_NAME(OC), PDF_NAME(StructParent)})
          if (pdf_obj* v = pdf_dict_get(c, original, clave)) pdf_dict_put(c, dic, clave, v);
    }
    poner_compresion(c, d, dic, p, imagen->w, imagen->h);
  }
  fz_catch(c) {
    pdf_drop_obj(c, dic);
    fz_rethrow(c);
  }
  return dic;
}

mupdf::Obj agregar(pdf_document* documento, const std::vector<std::uint8_t>& datos, pdf_obj* dic) {
  mupdf::Buffer b(mupdf::llamar(
      [&](fz_context* c) { return fz_new_buffer_from_copied_data(c, datos.data(), datos.size()); }));
  return mupdf::Obj(
      mupdf::llamar([&](fz_context* c) { return pdf_add_stream(c, documento, b.get(), dic, 1); }));
}

Res<void> mascaras(pdf_document* documento, fz_image* imagen, pdf_obj* original, pdf_obj* dic, fz_matrix ctm,
                   std::span<const fz_rect> areas);

std::unique_ptr<Escritor> escritor_de(const Plan& p, int ancho, int alto) {
  switch (p.compresion) {
    case Compresion::Jpeg:
      return en_jpeg(ancho, alto, p.n, p.hechura);
    case Compresion::G4:
      return en_g4(ancho);
    case Compresion::Predictor:
      return en_flate(p.largo, std::max(1, p.n * p.bpc / 8));
    case Compresion::Flate:
      break;
  }
  return en_flate(p.largo, 0);
}

// The image with the pixels under the areas blank, or ImagenGrande past the caps.
// Whether MuPDF's filters decode the image. A decoder that fails (a JBIG2
// image MuPDF's decoder cannot read, which another reader may draw) throws,
// or, for the image codecs, gives no sample at all: the rows would come out
// as zeros and the image, written again, black wherever it is not blanked.
// A Flate or LZW stream that merely ends early is drawn so by MuPDF too, and
// is read as it comes.
bool legible(fz_image* imagen) {
  fz_compressed_buffer* comprimido =
      mupdf::llamar([&](fz_context* c) { return fz_compressed_image_buffer(c, imagen); });
  if (!en_flujo(comprimido)) return true;
  const int tipo = comprimido->params.type;
  const bool codec = tipo == FZ_IMAGE_JBIG2 || tipo == FZ_IMAGE_JPEG || tipo == FZ_IMAGE_FAX;
  try {
    int reduccion = 0;
    const mupdf::Stream flujo(mupdf::llamar(
        [&](fz_context* c) { return fz_open_image_decomp_stream_from_buffer(c, comprimido, &reduccion); }));
    unsigned char muestra = 0;
    const std::size_t n = mupdf::llamar([&](fz_context* c) { return fz_read(c, flujo.get(), &muestra, 1); });
    return n == 1 || !codec;
  } catch (const mupdf::Fallo&) {
    return false;
  }
}

Res<mupdf::Obj> reescribir(pdf_document* documento, fz_image* imagen, pdf_obj* original, fz_matrix ctm,
                           std::span<const fz_rect> areas, Fondo fondo) {
  const int ancho = imagen->w, alto = imagen->h;
  if (ancho <= 0 || alto <= 0) return fallo(EngineError::internal("imagen sin píxeles"));
  if (!legible(imagen))
    return fallo(
        inexacta("una tapa cubre parte de una imagen que este programa no puede leer: blanquear solo "
                 "lo que queda bajo la tapa la dejaría negra"));
  if (static_cast<std::uint64_t>(ancho) * static_cast<std::uint64_t>(alto) > limites::kPixelesBajoTapa)
    return fallo(EngineError(EngineError::Tipo::ImagenGrande));
  auto plan = planear(imagen, original, fondo);
  if (!plan) return fallo(plan.error());
  Plan& p = *plan;
  auto escritor = escritor_de(p, ancho, alto);
  // Bilevel rows are written both ways and the smaller kept: Group 4 codes
  // each row against the one above, Flate finds rows and runs repeated
  // anywhere, which a JBIG2 halftone or a clean page of repeated lines is.
  auto llano = p.compresion == Compresion::G4 ? en_flate(p.largo, 0) : nullptr;
  std::unique_ptr<Escritor> alfa;
  Tocados tocados(ancho, alto, ctm, areas);
  std::vector<std::uint8_t> fila(p.largo), alfa_blanca;
  for (int y = 0; y < alto; ++y) {
    const std::uint8_t* alfa_fila = nullptr;
    std::memcpy(fila.data(), p.lector->fila(y, alfa_fila), fila.size());
    const auto& tocadas = tocados.fila(y);
    for (const auto& [x0, x1] : tocadas) blanquear(fila.data(), p.bpc, p.n, x0, x1, p.blanco);
    escritor->fila(fila.data());
    if (llano) llano->fila(fila.data());
    if (alfa_fila != nullptr) {
      if (!alfa)
        alfa = p.alfa_en_jpeg ? en_jpeg(ancho, alto, 1, p.hechura)
                              : en_flate(static_cast<std::size_t>(ancho), 1);
      // Blank pixels are not painted, as under a soft mask.
      alfa_blanca.assign(alfa_fila, alfa_fila + ancho);
      for (const auto& [x0, x1] : tocadas) std::fill(alfa_blanca.begin() + x0, alfa_blanca.begin() + x1, 0);
      alfa->fila(alfa_blanca.data());
    }
  }
  auto datos = escritor->terminar();
  if (!datos) return fallo(datos.error());
  if (llano) {
    auto otros = llano->terminar();
    if (!otros) return fallo(otros.error());
    if (otros->size() < datos->size()) {
      datos = std::move(otros);
      p.compresion = Compresion::Flate;
    }
  }
  p.lector.reset();
  mupdf::Obj dic(
      mupdf::llamar([&](fz_context* c) { return diccionario(c, documento, imagen, original, p); }));
  if (alfa) {
    auto datos_alfa = alfa->terminar();
    if (!datos_alfa) return fallo(datos_alfa.error());
    Plan gris;
    gris.espacio = PDF_NAME(DeviceGray);
    gris.compresion = p.alfa_en_jpeg ? Compresion::Jpeg : Compresion::Predictor;
    mupdf::Obj dic_alfa(mupdf::llamar([&](fz_context* c) {
      pdf_obj* r = diccionario(c, documento, imagen, nullptr, gris);
      pdf_dict_put(c, r, PDF_NAME(ColorSpace), PDF_NAME(DeviceGray));
      pdf_dict_del(c, r, PDF_NAME(Interpolate));
      return r;
    }));
    const mupdf::Obj mascara = agregar(documento, *datos_alfa, dic_alfa.get());
    mupdf::llamar([&](fz_context* c) { pdf_dict_put(c, dic.get(), PDF_NAME(SMask), mascara.get()); });
  } else if (original != nullptr && fondo == Fondo::Papel) {
    if (auto r = mascaras(documento, imagen, original, dic.get(), ctm, areas); !r) return fallo(r.error());
  }
  return agregar(documento, *datos, dic.get());
}

// The original's soft mask, or its stencil mask, written again with the
// pixels under the areas not painted, into `dic`. A colour key stays as the
// dictionary has it.
Res<void> mascaras(pdf_document* documento, fz_image* imagen, pdf_obj* original, pdf_obj* dic, fz_matrix ctm,
                   std::span<const fz_rect> areas) {
  pdf_obj* suave = mupdf::leer([&](fz_context* c) { return pdf_dict_get(c, original, PDF_NAME(SMask)); });
  pdf_obj* dura = mupdf::leer([&](fz_context* c) { return pdf_dict_get(c, original, PDF_NAME(Mask)); });
  pdf_obj* clave = nullptr;
  mupdf::Imagen cargada;
  fz_image* mascara = nullptr;
  if (mupdf::leer([&](fz_context* c) { return pdf_is_stream(c, suave); })) {
    clave = PDF_NAME(SMask);
    cargada =
        mupdf::Imagen(mupdf::llamar([&](fz_context* c) { return pdf_load_image(c, documento, suave); }));
    mascara = cargada.get();
  } else if (mupdf::leer([&](fz_context* c) { return pdf_is_stream(c, dura); }) && imagen->mask != nullptr &&
             imagen->mask->imagemask) {
    // MuPDF read the stencil as one even when its dictionary does not say so.
    clave = PDF_NAME(Mask);
    mascara = imagen->mask;
  }
  if (mascara == nullptr) return {};
  auto nueva =
      reescribir(documento, mascara, clave == PDF_NAME(SMask) ? suave : dura, ctm, areas, Fondo::Nada);
  if (!nueva) return fallo(nueva.error());
  mupdf::llamar([&](fz_context* c) { pdf_dict_put(c, dic, clave, nueva->get()); });
  return {};
}

}  // namespace

Res<mupdf::Obj> blanqueada(pdf_document* documento, fz_image* imagen, pdf_obj* original, fz_matrix ctm,
                           std::span<const fz_rect> areas) {
  return reescribir(documento, imagen, original, ctm, areas, Fondo::Papel);
}

}  // namespace qel_pdf_core::editar::aplicar
