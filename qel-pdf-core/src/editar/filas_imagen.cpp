/*
 * Supplies image rows one at a time through the Lector interface, each call returning a pointer to
 * one row plus an optional separate alpha row. Flujo reads raw decoded samples straight from a
 * compressed buffer, in order. Bandas has MuPDF decode the image a band of rows at a time,
 * converts it to a target colourspace and un-premultiplies alpha. Jpx decodes JPEG 2000 data
 * itself with OpenJPEG over bytes in memory, sizing its bands from a memory budget. The row
 * pointers point into buffers the reader reuses, so each is only good until the call that loads
 * the next band or row.
 */
#include "editar/filas_imagen.hpp"

#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace qel_pdf_core::editar::aplicar {

namespace {

// The decoded samples as they come out of the image's filters.
class Flujo : public Lector {
 public:
  // fila_ holds exactly one row of `largo` bytes; reduccion starts at 0 so no subsampled decode is
  // asked for.
  Flujo(fz_compressed_buffer* comprimido, std::size_t largo) : fila_(largo) {
    int reduccion = 0;
    flujo_ = mupdf::Stream(mupdf::llamar(
        [&](fz_context* c) { return fz_open_image_decomp_stream_from_buffer(c, comprimido, &reduccion); }));
  }

  // A stream that ends early leaves the rest of the image as zeros, as MuPDF
  // draws a truncated image.
  const std::uint8_t* fila(int, const std::uint8_t*& alfa) override {
    alfa = nullptr;
    std::size_t leidos = 0;
    // fz_read may return fewer bytes than asked, so it loops until the row is full or a read
    // returns 0 at the end of the stream. The row number is ignored: each call consumes the next
    // row, so rows must be asked for in order, once each.
    while (leidos < fila_.size()) {
      const std::size_t n = mupdf::llamar([&](fz_context* c) {
        return fz_read(c, flujo_.get(), fila_.data() + leidos, fila_.size() - leidos);
      });
      if (n == 0) break;
      leidos += n;
    }
    // For a 300-byte row where the stream ends after 120 bytes, bytes 120 to 299 become 0, and so
    // does every later row.
    std::fill(fila_.begin() + static_cast<std::ptrdiff_t>(leidos), fila_.end(), 0);
    return fila_.data();
  }

 private:
  mupdf::Stream flujo_;
  std::vector<std::uint8_t> fila_;
};

// Decodes `filas_` rows at a time through MuPDF, converted to `destino_` when the decoded
// colourspace differs.
class Bandas : public Lector {
 public:
  Bandas(fz_image* imagen, int filas, fz_colorspace* destino)
      : imagen_(imagen), filas_(filas), destino_(destino) {}

  const std::uint8_t* fila(int y, const std::uint8_t*& alfa) override {
    // A new band starting at y is decoded when none is held yet or y lies past the current one.
    if (!banda_ || y >= desde_ + banda_->h) cargar(y);
    const fz_pixmap& p = *banda_.get();
    const std::uint8_t* datos = p.samples + static_cast<std::ptrdiff_t>(y - desde_) * p.stride;
    if (!p.alpha) {
      alfa = nullptr;
      return datos;
    }
    // MuPDF's pixmaps with alpha hold their colours multiplied by it; the
    // copy is written with its alpha as a soft mask beside colours that
    // are not, or every pixel that is not opaque would come out darker.
    const int n = p.n - 1;
    color_.resize(static_cast<std::size_t>(p.w) * static_cast<std::size_t>(n));
    alfa_.resize(static_cast<std::size_t>(p.w));
    for (int x = 0; x < p.w; ++x) {
      const std::uint8_t a = datos[x * p.n + n];
      alfa_[static_cast<std::size_t>(x)] = a;
      for (int k = 0; k < n; ++k) {
        const int v = datos[x * p.n + k];
        color_[static_cast<std::size_t>(x * n + k)] =
            a == 0 ? 0 : static_cast<std::uint8_t>(std::min(255, (v * 255 + a / 2) / a));
      }
    }
    alfa = alfa_.data();
    return color_.data();
  }

 private:
  void cargar(int y) {
    banda_ = {};
    // The last band is shorter: with h=1000, filas_=256 and y=768, hasta is 1000 and the band has
    // 232 rows.
    const int hasta = std::min(imagen_->h, y + filas_);
    const fz_irect parte{0, y, imagen_->w, hasta};
    // The whole image at its own size: MuPDF decodes the band at full resolution.
    fz_matrix ctm = fz_scale(static_cast<float>(imagen_->w), static_cast<float>(imagen_->h));
    mupdf::Pixmap leida(mupdf::llamar(
        [&](fz_context* c) { return fz_get_pixmap_from_image(c, imagen_, &parte, &ctm, nullptr, nullptr); }));
    // A pixmap of another size would make the row arithmetic in fila read the wrong samples, so it
    // is rejected.
    if (leida->w != imagen_->w || leida->h != hasta - y)
      throw mupdf::Fallo(FZ_ERROR_GENERIC, "la imagen no se pudo leer por bandas");
    // The colourspaces are compared as pointers; the conversion's last argument keeps the alpha
    // channel.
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
// OpenJPEG over bytes in memory.

struct Memoria {
  // The bytes and the read position shared by leer, saltar and ir through the stream's user data.
  std::span<const std::uint8_t> datos;
  std::size_t pos = 0;
};

OPJ_SIZE_T leer(void* destino, OPJ_SIZE_T n, void* usuario) {
  auto& m = *static_cast<Memoria*>(usuario);
  const std::size_t quedan = m.datos.size() - m.pos;
  // Returning (OPJ_SIZE_T)-1 tells OpenJPEG the stream has ended.
  if (quedan == 0) return static_cast<OPJ_SIZE_T>(-1);
  const std::size_t k = std::min<std::size_t>(n, quedan);
  std::memcpy(destino, m.datos.data() + m.pos, k);
  m.pos += k;
  return k;
}

OPJ_OFF_T saltar(OPJ_OFF_T n, void* usuario) {
  auto& m = *static_cast<Memoria*>(usuario);
  const auto quedan = static_cast<OPJ_OFF_T>(m.datos.size() - m.pos);
  // Clamps a relative skip to the data and returns the distance actually moved: at pos 10 of 100,
  // a skip of 200 moves 90 and a skip of -50 moves -10.
  const OPJ_OFF_T k = std::clamp<OPJ_OFF_T>(n, -static_cast<OPJ_OFF_T>(m.pos), quedan);
  m.pos = static_cast<std::size_t>(static_cast<OPJ_OFF_T>(m.pos) + k);
  return k;
}

OPJ_BOOL ir(OPJ_OFF_T n, void* usuario) {
  auto& m = *static_cast<Memoria*>(usuario);
  // An absolute seek outside [0, size] fails; seeking exactly to the end is allowed.
  if (n < 0 || static_cast<std::uint64_t>(n) > m.datos.size()) return OPJ_FALSE;
  m.pos = static_cast<std::size_t>(n);
  return OPJ_TRUE;
}

// Discards OpenJPEG's messages; failures surface only through its return values.
void callar(const char*, void*) {}

// One decoding of the file: OpenJPEG's codec, stream and image, released together.
class Decodificacion {
 public:
  explicit Decodificacion(std::span<const std::uint8_t> archivo) : memoria_{archivo} {
    constexpr std::string_view kFirmaJp2("\0\0\0\x0cjP  ", 8);
    // A file starting with these eight bytes is opened as JP2, any other as a bare J2K codestream.
    const bool jp2 = archivo.size() >= kFirmaJp2.size() &&
                     std::memcmp(archivo.data(), kFirmaJp2.data(), kFirmaJp2.size()) == 0;
    codec_ = opj_create_decompress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
    flujo_ = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE);
    // Returning here leaves listo_ false, so cabecera and decodificar give null, and the
    // destructor frees only what was created.
    if (codec_ == nullptr || flujo_ == nullptr) return;
    opj_set_info_handler(codec_, callar, nullptr);
    opj_set_warning_handler(codec_, callar, nullptr);
    opj_set_error_handler(codec_, callar, nullptr);
    opj_dparameters_t parametros;
    opj_set_default_decoder_parameters(&parametros);
    // The stream keeps memoria_'s address, so the object must stay in place; copying is deleted
    // and no move is declared.
    opj_stream_set_user_data(flujo_, &memoria_, nullptr);
    opj_stream_set_user_data_length(flujo_, archivo.size());
    opj_stream_set_read_function(flujo_, leer);
    opj_stream_set_skip_function(flujo_, saltar);
    opj_stream_set_seek_function(flujo_, ir);
    // listo_ is set only when both the setup and the header read succeed.
    listo_ = opj_setup_decoder(codec_, &parametros) && opj_read_header(flujo_, codec_, &imagen_);
  }
  ~Decodificacion() {
    if (imagen_ != nullptr) opj_image_destroy(imagen_);
    if (flujo_ != nullptr) opj_stream_destroy(flujo_);
    if (codec_ != nullptr) opj_destroy_codec(codec_);
  }
  Decodificacion(const Decodificacion&) = delete;
  Decodificacion& operator=(const Decodificacion&) = delete;

  // The header's image, or null when it could not be read.
  const opj_image_t* cabecera() const { return listo_ ? imagen_ : nullptr; }

  // Rows [desde, hasta) of the image, whole width; the decoded image or null.
  const opj_image_t* decodificar(int desde, int hasta) {
    if (!listo_) return nullptr;
    const auto x0 = static_cast<OPJ_INT32>(imagen_->x0), x1 = static_cast<OPJ_INT32>(imagen_->x1);
    const auto y0 = static_cast<OPJ_INT32>(imagen_->y0);
    // The area is in canvas coordinates, so rows are offset by the image's y0.
    if (!opj_set_decode_area(codec_, imagen_, x0, y0 + desde, x1, y0 + hasta)) return nullptr;
    // Each Decodificacion is decoded once; Jpx::cargar builds a new one for every band.
    if (!opj_decode(codec_, flujo_, imagen_) || !opj_end_decompress(codec_, flujo_)) return nullptr;
    return imagen_;
  }

 private:
  Memoria memoria_;
  opj_codec_t* codec_ = nullptr;
  opj_stream_t* flujo_ = nullptr;
  opj_image_t* imagen_ = nullptr;
  bool listo_ = false;
};

// Whether every component is a whole-size plane of at most 16 bits, and
// there are `componentes` of them, one more with an alpha channel.
bool planos(const opj_image_t& im, int ancho, int alto, int componentes, bool alfa) {
  // For RGB with alpha, numcomps must be 4.
  if (static_cast<int>(im.numcomps) != componentes + (alfa ? 1 : 0) || im.comps == nullptr) return false;
  if (static_cast<std::int64_t>(im.x1) - im.x0 != ancho || static_cast<std::int64_t>(im.y1) - im.y0 != alto)
    return false;
  for (OPJ_UINT32 k = 0; k < im.numcomps; ++k) {
    const opj_image_comp_t& c = im.comps[k];
    // dx and dy of 1 mean no subsampled planes. An alpha-flagged component is only accepted when
    // alpha is expected.
    if (c.dx != 1 || c.dy != 1 || c.prec < 1 || c.prec > 16 || (c.alpha != 0 && !alfa)) return false;
  }
  return true;
}

// The component that holds the alpha channel: the one the file's channel
// definitions mark as such, else the last.
OPJ_UINT32 canal_alfa(const opj_image_t& im) {
  for (OPJ_UINT32 k = 0; k < im.numcomps; ++k)
    if (im.comps[k].alpha != 0) return k;
  return im.numcomps - 1;
}

std::uint8_t a_8_bits(OPJ_INT32 v, const opj_image_comp_t& c) {
  // Signed samples are shifted to unsigned. Precisions of 8 bits or more keep the top 8 bits
  // (12-bit 4095 >> 4 = 255), and smaller ones are scaled (1-bit 1 becomes 255).
  if (c.sgnd) v += 1 << (c.prec - 1);
  const OPJ_INT32 maximo = (1 << c.prec) - 1;
  v = std::clamp(v, 0, maximo);
  if (c.prec >= 8) return static_cast<std::uint8_t>(v >> (c.prec - 8));
  return static_cast<std::uint8_t>(v * 255 / maximo);
}

}  // namespace

std::unique_ptr<Lector> muestras(fz_compressed_buffer* comprimido, std::size_t largo) {
  return std::make_unique<Flujo>(comprimido, largo);
}

std::unique_ptr<Lector> bandas(fz_image* imagen, int filas, fz_colorspace* destino) {
  return std::make_unique<Bandas>(imagen, filas, destino);
}

std::unique_ptr<Jpx> Jpx::abrir(std::span<const std::uint8_t> archivo, int ancho, int alto, int componentes,
                                std::uint64_t presupuesto, bool alfa) {
  {
    Decodificacion d(archivo);
    const opj_image_t* cabecera = d.cabecera();
    if (cabecera == nullptr || !planos(*cabecera, ancho, alto, componentes, alfa)) return nullptr;
    // A palette or channel definitions change the components only once decoded:
    // the first row, decoded, must still be the same planes.
    const opj_image_t* primera = d.decodificar(0, 1);
    // Decoding may change the component count from the header's, and then the planes checked above
    // no longer apply.
    if (primera == nullptr || primera->numcomps != cabecera->numcomps) return nullptr;
  }
  // OpenJPEG holds 32 bits a sample of the band, and wavelet work space of
  // about as much again; the band as bytes comes on top.
  const std::uint64_t por_fila =
      static_cast<std::uint64_t>(ancho) * static_cast<std::uint64_t>(componentes + (alfa ? 1 : 0)) * 9;
  const std::uint64_t filas =
      std::min<std::uint64_t>(presupuesto / por_fila, static_cast<std::uint64_t>(alto));
  // A budget smaller than one row yields no reader.
  if (filas == 0) return nullptr;
  return std::unique_ptr<Jpx>(new Jpx(archivo, ancho, alto, componentes, static_cast<int>(filas), alfa));
}

Jpx::Jpx(std::span<const std::uint8_t> archivo, int ancho, int alto, int componentes, int filas, bool alfa)
    : archivo_(archivo), ancho_(ancho), alto_(alto), componentes_(componentes), filas_(filas), alfa_(alfa) {}

// Decodes rows [desde, desde+n) afresh, interleaving the colour components into destino and the
// alpha component into *alfa.
void Jpx::cargar(int desde, int n, std::vector<std::uint8_t>& destino, std::vector<std::uint8_t>* alfa) {
  Decodificacion d(archivo_);
  const opj_image_t* im = d.decodificar(desde, desde + n);
  const int total = componentes_ + (alfa_ ? 1 : 0);
  if (im == nullptr || static_cast<int>(im->numcomps) != total)
    throw mupdf::Fallo(FZ_ERROR_GENERIC, "la imagen JPEG 2000 no se pudo leer por bandas");
  const auto ancho = static_cast<std::size_t>(ancho_);
  const auto k = static_cast<std::size_t>(componentes_);
  const std::size_t muestras = ancho * static_cast<std::size_t>(n);
  // Without alpha, opacidad equals numcomps, which no component index matches.
  const OPJ_UINT32 opacidad = alfa_ ? canal_alfa(*im) : im->numcomps;
  destino.assign(muestras * k, 0);
  // *alfa ends up empty when the image carries no alpha.
  if (alfa != nullptr) alfa->assign(alfa_ ? muestras : 0, 0);
  std::size_t c = 0;
  for (OPJ_UINT32 j = 0; j < im->numcomps; ++j) {
    const opj_image_comp_t& comp = im->comps[j];
    if (comp.data == nullptr || comp.w != ancho || comp.h != static_cast<OPJ_UINT32>(n))
      throw mupdf::Fallo(FZ_ERROR_GENERIC, "la imagen JPEG 2000 no se pudo leer por bandas");
    if (j == opacidad) {
      if (alfa != nullptr)
        for (std::size_t i = 0; i < muestras; ++i) (*alfa)[i] = a_8_bits(comp.data[i], comp);
      continue;
    }
    // Sample i of colour component c goes to i*k+c; with k=3, sample 2 of component 1 lands at 7.
    for (std::size_t i = 0; i < muestras; ++i) destino[i * k + c] = a_8_bits(comp.data[i], comp);
    ++c;
  }
}

const std::uint8_t* Jpx::fila(int y, const std::uint8_t*& alfa) {
  // Any y outside the held band, backwards too, decodes a new band from the start of the file.
  if (banda_.empty() || y < desde_ || y >= hasta_) {
    desde_ = y;
    hasta_ = std::min(alto_, y + filas_);
    cargar(desde_, hasta_ - desde_, banda_, &banda_alfa_);
  }
  const auto desplazamiento = static_cast<std::size_t>(y - desde_) * static_cast<std::size_t>(ancho_);
  // The pointers stay valid only until a later call loads another band.
  alfa = alfa_ ? banda_alfa_.data() + desplazamiento : nullptr;
  return banda_.data() + desplazamiento * static_cast<std::size_t>(componentes_);
}

std::vector<std::uint8_t> Jpx::filas(int desde, int n) {
  std::vector<std::uint8_t> salida;
  // n is cut to the rows left in the image, and alpha is not decoded into the result.
  cargar(desde, std::min(n, alto_ - desde), salida, nullptr);
  return salida;
}

}  // namespace qel_pdf_core::editar::aplicar
