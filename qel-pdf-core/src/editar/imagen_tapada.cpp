#include "editar/imagen_tapada.hpp"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "jpeg.hpp"
#include "qel_pdf_core/limites.hpp"

namespace qel_pdf_core::editar::aplicar {

namespace {

constexpr std::uint8_t kBlanco = 255;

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

// ---------------------------------------------------------------------------
// Reading the rows.

class Lector {
 public:
  virtual ~Lector() = default;
  // Row `y` (asked in order): the colour bytes, then `alfa` holds the alpha
  // bytes when the image has them.
  virtual const std::uint8_t* fila(int y, const std::uint8_t*& alfa) = 0;
};

// The decoded samples as they come out of the image's filters.
class Flujo : public Lector {
 public:
  Flujo(fz_compressed_buffer* comprimido, int ancho, int componentes)
      : fila_(static_cast<std::size_t>(ancho) * static_cast<std::size_t>(componentes)) {
    int reduccion = 0;
    flujo_ = mupdf::Stream(mupdf::llamar(
        [&](fz_context* c) { return fz_open_image_decomp_stream_from_buffer(c, comprimido, &reduccion); }));
  }

  // A stream that ends early leaves the rest of the image black, as MuPDF
  // draws a truncated image.
  const std::uint8_t* fila(int, const std::uint8_t*& alfa) override {
    alfa = nullptr;
    std::size_t leidos = 0;
    while (leidos < fila_.size()) {
      const std::size_t n = mupdf::llamar([&](fz_context* c) {
        return fz_read(c, flujo_.get(), fila_.data() + leidos, fila_.size() - leidos);
      });
      if (n == 0) break;
      leidos += n;
    }
    std::fill(fila_.begin() + static_cast<std::ptrdiff_t>(leidos), fila_.end(), 0);
    return fila_.data();
  }

 private:
  mupdf::Stream flujo_;
  std::vector<std::uint8_t> fila_;
};

// Rows decoded by MuPDF a band at a time and turned into gray or RGB.
class Bandas : public Lector {
 public:
  Bandas(fz_image* imagen, int filas, fz_colorspace* destino)
      : imagen_(imagen), filas_(filas), destino_(destino) {}

  const std::uint8_t* fila(int y, const std::uint8_t*& alfa) override {
    if (!banda_ || y >= desde_ + banda_->h) cargar(y);
    const fz_pixmap& p = *banda_.get();
    const std::uint8_t* datos = p.samples + static_cast<std::ptrdiff_t>(y - desde_) * p.stride;
    if (!p.alpha) {
      alfa = nullptr;
      return datos;
    }
    const int n = p.n - 1;
    color_.resize(static_cast<std::size_t>(p.w) * static_cast<std::size_t>(n));
    alfa_.resize(static_cast<std::size_t>(p.w));
    for (int x = 0; x < p.w; ++x) {
      std::memcpy(&color_[static_cast<std::size_t>(x * n)], datos + x * p.n, static_cast<std::size_t>(n));
      alfa_[static_cast<std::size_t>(x)] = datos[x * p.n + n];
    }
    alfa = alfa_.data();
    return color_.data();
  }

 private:
  void cargar(int y) {
    banda_ = {};
    const int hasta = std::min(imagen_->h, y + filas_);
    const fz_irect parte{0, y, imagen_->w, hasta};
    // The whole image at its own size: MuPDF decodes the band at full resolution.
    fz_matrix ctm = fz_scale(static_cast<float>(imagen_->w), static_cast<float>(imagen_->h));
    mupdf::Pixmap leida(mupdf::llamar(
        [&](fz_context* c) { return fz_get_pixmap_from_image(c, imagen_, &parte, &ctm, nullptr, nullptr); }));
    if (leida->w != imagen_->w || leida->h != hasta - y)
      throw mupdf::Fallo(FZ_ERROR_GENERIC, "la imagen no se pudo leer por bandas");
    if (leida->colorspace == destino_) {
      banda_ = std::move(leida);
    } else {
      banda_ = mupdf::Pixmap(mupdf::llamar([&](fz_context* c) {
        return fz_convert_pixmap(c, leida.get(), destino_, nullptr, nullptr, fz_default_color_params, 1);
      }));
    }
    desde_ = y;
  }

  fz_image* imagen_;
  int filas_;
  fz_colorspace* destino_;
  mupdf::Pixmap banda_;
  int desde_ = 0;
  std::vector<std::uint8_t> color_, alfa_;
};

// ---------------------------------------------------------------------------
// Writing the rows.

class Escritor {
 public:
  virtual ~Escritor() = default;
  virtual void fila(const std::uint8_t* datos) = 0;
  // The encoded bytes, or why there are none.
  virtual Res<std::vector<std::uint8_t>> terminar() = 0;
};

EngineError demasiado_grande() { return EngineError(EngineError::Tipo::ImagenGrande); }

class Jpeg : public Escritor {
 public:
  Jpeg(int ancho, int alto, int componentes, const jpeg::Hechura& hechura)
      : compresor_(ancho, alto, componentes, hechura, limites::kBytesDeImagenBajoTapa) {}
  void fila(const std::uint8_t* datos) override { compresor_.fila(datos); }
  Res<std::vector<std::uint8_t>> terminar() override {
    auto r = compresor_.terminar();
    if (!r)
      return fallo(r.error().starts_with("el JPEG pasa de") ? demasiado_grande()
                                                            : EngineError::internal(r.error()));
    return std::move(*r);
  }

 private:
  jpeg::Compresor compresor_;
};

class Flate : public Escritor {
 public:
  explicit Flate(std::size_t largo_fila) : largo_(largo_fila) {
    listo_ = deflateInit(&z_, Z_DEFAULT_COMPRESSION) == Z_OK;
  }
  ~Flate() override {
    if (listo_) deflateEnd(&z_);
  }
  Flate(const Flate&) = delete;
  Flate& operator=(const Flate&) = delete;

  void fila(const std::uint8_t* datos) override {
    z_.next_in = const_cast<Bytef*>(datos);
    z_.avail_in = static_cast<uInt>(largo_);
    vaciar(Z_NO_FLUSH);
  }

  Res<std::vector<std::uint8_t>> terminar() override {
    vaciar(Z_FINISH);
    if (excedido_) return fallo(demasiado_grande());
    if (!listo_ || !acabado_) return fallo(EngineError::internal("no se pudo comprimir la imagen"));
    return std::move(salida_);
  }

 private:
  void vaciar(int modo) {
    while (listo_ && !excedido_) {
      std::uint8_t trozo[65536];
      z_.next_out = trozo;
      z_.avail_out = sizeof trozo;
      const int r = deflate(&z_, modo);
      const std::size_t n = sizeof trozo - z_.avail_out;
      if (salida_.size() + n > limites::kBytesDeImagenBajoTapa) {
        excedido_ = true;
        return;
      }
      salida_.insert(salida_.end(), trozo, trozo + n);
      if (r == Z_STREAM_END) acabado_ = true;
      if (r == Z_STREAM_END || (modo == Z_NO_FLUSH && z_.avail_in == 0 && z_.avail_out != 0)) return;
      if (r != Z_OK && r != Z_BUF_ERROR) {
        listo_ = false;
        return;
      }
    }
  }

  z_stream z_{};
  std::size_t largo_;
  std::vector<std::uint8_t> salida_;
  bool listo_ = false, acabado_ = false, excedido_ = false;
};

// ---------------------------------------------------------------------------
// The new image object.

// An 8-bit gray or RGB image whose samples are read as they are: the stream
// gives exactly the rows to write, in the image's own colour space.
bool legible_como_flujo(fz_context* c, fz_image* imagen, fz_compressed_buffer* comprimido,
                        pdf_obj* original) {
  if (original == nullptr || comprimido == nullptr || imagen->imagemask || imagen->use_decode ||
      imagen->bpc != 8 || (imagen->n != 1 && imagen->n != 3) || imagen->colorspace == nullptr)
    return false;
  const auto tipo = fz_colorspace_type(c, imagen->colorspace);
  if (tipo != FZ_COLORSPACE_GRAY && tipo != FZ_COLORSPACE_RGB) return false;
  switch (comprimido->params.type) {
    case FZ_IMAGE_RAW:
    case FZ_IMAGE_FLATE:
    case FZ_IMAGE_LZW:
    case FZ_IMAGE_RLD:
    case FZ_IMAGE_JPEG:
      return true;
    default:
      return false;
  }
}

// The entries of the original's dictionary that hold for the new image too.
void copiar(fz_context* c, pdf_obj* original, pdf_obj* dic, bool mismas_muestras) {
  if (original == nullptr) return;
  for (pdf_obj* clave : {PDF_NAME(SMask), PDF_NAME(Intent), PDF_NAME(Interpolate)})
    if (pdf_obj* v = pdf_dict_get(c, original, clave)) pdf_dict_put(c, dic, clave, v);
  pdf_obj* mascara = pdf_dict_get(c, original, PDF_NAME(Mask));
  // A colour key names sample values: it holds only for the same samples.
  if (mascara != nullptr && (mismas_muestras || pdf_is_stream(c, mascara)))
    pdf_dict_put(c, dic, PDF_NAME(Mask), mascara);
  if (mismas_muestras)
    pdf_dict_put(c, dic, PDF_NAME(ColorSpace), pdf_dict_get(c, original, PDF_NAME(ColorSpace)));
}

mupdf::Obj agregar(pdf_document* documento, const std::vector<std::uint8_t>& datos, pdf_obj* dic) {
  mupdf::Buffer b(mupdf::llamar(
      [&](fz_context* c) { return fz_new_buffer_from_copied_data(c, datos.data(), datos.size()); }));
  return mupdf::Obj(
      mupdf::llamar([&](fz_context* c) { return pdf_add_stream(c, documento, b.get(), dic, 1); }));
}

mupdf::Obj diccionario(pdf_document* documento, int ancho, int alto, pdf_obj* espacio, pdf_obj* filtro) {
  mupdf::Obj dic(mupdf::llamar([&](fz_context* c) { return pdf_new_dict(c, documento, 10); }));
  mupdf::llamar([&](fz_context* c) {
    pdf_dict_put(c, dic.get(), PDF_NAME(Type), PDF_NAME(XObject));
    pdf_dict_put(c, dic.get(), PDF_NAME(Subtype), PDF_NAME(Image));
    pdf_dict_put_int(c, dic.get(), PDF_NAME(Width), ancho);
    pdf_dict_put_int(c, dic.get(), PDF_NAME(Height), alto);
    pdf_dict_put_int(c, dic.get(), PDF_NAME(BitsPerComponent), 8);
    pdf_dict_put(c, dic.get(), PDF_NAME(ColorSpace), espacio);
    pdf_dict_put(c, dic.get(), PDF_NAME(Filter), filtro);
  });
  return dic;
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

Res<mupdf::Obj> blanqueada(pdf_document* documento, fz_image* imagen, pdf_obj* original, fz_matrix ctm,
                           std::span<const fz_rect> areas) {
  const int ancho = imagen->w, alto = imagen->h;
  if (ancho <= 0 || alto <= 0) return fallo(EngineError::internal("imagen sin píxeles"));
  if (static_cast<std::uint64_t>(ancho) * static_cast<std::uint64_t>(alto) > limites::kPixelesBajoTapa)
    return fallo(demasiado_grande());
  fz_compressed_buffer* comprimido =
      mupdf::llamar([&](fz_context* c) { return fz_compressed_image_buffer(c, imagen); });
  const bool flujo =
      mupdf::llamar([&](fz_context* c) { return legible_como_flujo(c, imagen, comprimido, original); });
  const bool gris = imagen->colorspace != nullptr && imagen->n == 1;
  const int componentes = flujo ? imagen->n : gris ? 1 : 3;
  std::unique_ptr<Lector> lector;
  if (flujo) {
    lector = std::make_unique<Flujo>(comprimido, ancho, componentes);
  } else {
    // A band and its conversion take at most the budget; a format MuPDF only
    // decodes whole is taken whole, if it fits.
    const auto por_fila = static_cast<std::uint64_t>(ancho) * static_cast<std::uint64_t>(imagen->n + 5);
    const bool por_bandas = comprimido != nullptr && comprimido->params.type != FZ_IMAGE_JPX;
    const std::uint64_t filas =
        por_bandas
            ? limites::kBytesDeBandaBajoTapa / por_fila
            : (por_fila * static_cast<std::uint64_t>(alto) <= limites::kBytesDeBandaBajoTapa ? alto : 0);
    if (filas == 0) return fallo(demasiado_grande());
    fz_colorspace* destino =
        mupdf::llamar([&](fz_context* c) { return gris ? fz_device_gray(c) : fz_device_rgb(c); });
    lector =
        std::make_unique<Bandas>(imagen, static_cast<int>(std::min<std::uint64_t>(filas, alto)), destino);
  }
  const bool como_jpeg = comprimido != nullptr && comprimido->params.type == FZ_IMAGE_JPEG &&
                         ancho <= limites::kLadoJpeg && alto <= limites::kLadoJpeg;
  std::unique_ptr<Escritor> escritor;
  if (como_jpeg) {
    const fz_buffer& b = *comprimido->buffer;
    escritor = std::make_unique<Jpeg>(ancho, alto, componentes,
                                      jpeg::hechura({b.data, b.len}).value_or(jpeg::Hechura{}));
  } else {
    escritor =
        std::make_unique<Flate>(static_cast<std::size_t>(ancho) * static_cast<std::size_t>(componentes));
  }
  std::unique_ptr<Flate> alfa;
  Tocados tocados(ancho, alto, ctm, areas);
  std::vector<std::uint8_t> fila(static_cast<std::size_t>(ancho) * static_cast<std::size_t>(componentes));
  for (int y = 0; y < alto; ++y) {
    const std::uint8_t* alfa_fila = nullptr;
    std::memcpy(fila.data(), lector->fila(y, alfa_fila), fila.size());
    for (const auto& [x0, x1] : tocados.fila(y))
      std::fill(fila.begin() + x0 * componentes, fila.begin() + x1 * componentes, kBlanco);
    escritor->fila(fila.data());
    if (alfa_fila != nullptr) {
      if (!alfa) alfa = std::make_unique<Flate>(static_cast<std::size_t>(ancho));
      alfa->fila(alfa_fila);
    }
  }
  auto datos = escritor->terminar();
  if (!datos) return fallo(datos.error());
  pdf_obj* espacio = componentes == 1 ? PDF_NAME(DeviceGray) : PDF_NAME(DeviceRGB);
  mupdf::Obj dic =
      diccionario(documento, ancho, alto, espacio, como_jpeg ? PDF_NAME(DCTDecode) : PDF_NAME(FlateDecode));
  mupdf::llamar([&](fz_context* c) { copiar(c, original, dic.get(), flujo); });
  if (alfa) {
    auto datos_alfa = alfa->terminar();
    if (!datos_alfa) return fallo(datos_alfa.error());
    mupdf::Obj dic_alfa = diccionario(documento, ancho, alto, PDF_NAME(DeviceGray), PDF_NAME(FlateDecode));
    const mupdf::Obj mascara = agregar(documento, *datos_alfa, dic_alfa.get());
    mupdf::llamar([&](fz_context* c) { pdf_dict_put(c, dic.get(), PDF_NAME(SMask), mascara.get()); });
  }
  return agregar(documento, *datos, dic.get());
}

}  // namespace qel_pdf_core::editar::aplicar
