#include "convertir/tiff.hpp"

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "convertir/perfil_color.hpp"
#include "qel_pdf_core/limites.hpp"
#include "trabajo.hpp"

namespace qel_pdf_core::convertir::tiff {

namespace {

using Bytes = std::span<const std::uint8_t>;

// The file as libtiff sees it: bytes read at a position, mapped whole.
struct Memoria {
  Bytes datos;
  toff_t posicion = 0;
  // libtiff's first error, which says what is wrong better than the last.
  std::string error;
};

Memoria* de(thandle_t h) { return static_cast<Memoria*>(h); }

tmsize_t leer(thandle_t h, void* destino, tmsize_t largo) {
  Memoria* m = de(h);
  if (largo <= 0 || m->posicion >= m->datos.size()) return 0;
  const auto n = std::min<std::uint64_t>(static_cast<std::uint64_t>(largo), m->datos.size() - m->posicion);
  std::copy_n(m->datos.data() + m->posicion, n, static_cast<std::uint8_t*>(destino));
  m->posicion += n;
  return static_cast<tmsize_t>(n);
}

tmsize_t escribir(thandle_t, void*, tmsize_t) { return 0; }

toff_t mover(thandle_t h, toff_t desplazamiento, int desde) {
  Memoria* m = de(h);
  const std::uint64_t base = desde == SEEK_CUR ? m->posicion : desde == SEEK_END ? m->datos.size() : 0;
  // libtiff passes negative offsets as huge unsigned numbers; those that
  // would go before the start fail.
  const std::uint64_t nueva = base + desplazamiento;
  if (desde != SEEK_SET && static_cast<std::int64_t>(desplazamiento) < 0 && nueva > base)
    return static_cast<toff_t>(-1);
  m->posicion = nueva;
  return nueva;
}

int cerrar(thandle_t) { return 0; }
toff_t tamano(thandle_t h) { return de(h)->datos.size(); }

int mapear(thandle_t h, void** base, toff_t* largo) {
  *base = const_cast<std::uint8_t*>(de(h)->datos.data());
  *largo = de(h)->datos.size();
  return 1;
}

void desmapear(thandle_t, void*, toff_t) {}

int al_fallar(TIFF*, void* usuario, const char* modulo, const char* formato, va_list args) {
  Memoria* m = static_cast<Memoria*>(usuario);
  if (m->error.empty()) {
    char texto[512];
    std::vsnprintf(texto, sizeof texto, formato, args);
    m->error = modulo != nullptr ? std::string(modulo) + ": " + texto : texto;
  }
  return 1;  // handled: libtiff prints nothing
}

int al_avisar(TIFF*, void*, const char*, const char*, va_list) { return 1; }

EngineError error_de(const Memoria& m, const char* por_omision) {
  return EngineError::corrupt(m.error.empty() ? por_omision : m.error);
}

float ppp(float valor, std::uint16_t unidad) {
  if (!std::isfinite(valor) || valor <= 0 || unidad == RESUNIT_NONE) return 0;
  return unidad == RESUNIT_CENTIMETER ? valor * 2.54f : valor;
}

// The fields that say how a directory's samples are laid out.
struct Campos {
  std::uint16_t fotometria = 0, bits = 0, muestras = 0, plano = 0, tintas = 0;
  bool teselas = false;
};

Campos campos(TIFF* t) {
  Campos c;
  TIFFGetFieldDefaulted(t, TIFFTAG_PHOTOMETRIC, &c.fotometria);
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &c.bits);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &c.muestras);
  TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &c.plano);
  TIFFGetFieldDefaulted(t, TIFFTAG_INKSET, &c.tintas);
  c.teselas = TIFFIsTiled(t) != 0;
  return c;
}

// CMYK with one pixel's inks together, in strips, as ImageMagick and
// Photoshop write it.
bool es_cmyk_en_filas(const Campos& c) {
  return c.fotometria == PHOTOMETRIC_SEPARATED && c.tintas == INKSET_CMYK && c.muestras == 4 &&
         c.plano == PLANARCONFIG_CONTIG && !c.teselas && (c.bits == 8 || c.bits == 16);
}

// How the samples become the reduced image's.
enum class Via {
  Rgba,    // libtiff's RGBA reading, made grey or RGB
  Cmyk16,  // 16-bit CMYK, which that reading leaves out, made RGB here
  Tintas,  // CMYK inks kept, for a CMYK colour profile
};

// libtiff's RGBA reading keeps colour premultiplied by alpha.
std::uint8_t sin_premultiplicar(std::uint32_t s, std::uint32_t a) {
  return static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (s * 255 + a / 2) / a));
}

// Ink to light as libtiff turns 8-bit CMYK into RGB, in 16 bits, then to 8.
std::uint8_t luz(std::uint32_t tinta, std::uint32_t negro) {
  const std::uint32_t v = (65535 - tinta) * (65535 - negro) / 65535;
  return static_cast<std::uint8_t>((v + 128) / 257);
}

std::uint8_t a_8(std::uint16_t v) { return static_cast<std::uint8_t>((v * 255u + 32767u) / 65535u); }

// One row as the reduction takes it: `canales` colours (the first of RGB for
// grey), then alpha when kept.
struct Conversion {
  Via via;
  int canales;
  bool alfa;
  int bits;

  void rgba(const std::uint32_t* s, std::uint32_t w, std::uint8_t* d) const {
    if (canales == 1 && !alfa) {
      // A grey scan, the most common page: plain pointers.
      for (std::uint32_t x = 0; x < w; ++x) d[x] = static_cast<std::uint8_t>(TIFFGetR(s[x]));
      return;
    }
    const int n = canales + (alfa ? 1 : 0);
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint32_t p = s[x];
      std::uint8_t* o = d + static_cast<std::size_t>(x) * static_cast<std::size_t>(n);
      const std::uint32_t a = TIFFGetA(p);
      const std::uint32_t rgb[3] = {TIFFGetR(p), TIFFGetG(p), TIFFGetB(p)};
      for (int k = 0; k < canales; ++k)
        o[k] = !alfa ? static_cast<std::uint8_t>(rgb[k]) : a == 0 ? 0 : sin_premultiplicar(rgb[k], a);
      if (alfa) o[canales] = static_cast<std::uint8_t>(a);
    }
  }

  void tintas(const std::uint8_t* s, std::uint32_t w, std::uint8_t* d) const {
    const auto* s16 = reinterpret_cast<const std::uint16_t*>(s);
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* o = d + static_cast<std::size_t>(x) * static_cast<std::size_t>(canales);
      const std::size_t i = std::size_t{x} * 4;
      if (via == Via::Cmyk16) {
        for (int k = 0; k < 3; ++k) o[k] = luz(s16[i + k], s16[i + 3]);
      } else {
        for (int k = 0; k < 4; ++k) o[k] = bits == 8 ? s[i + k] : a_8(s16[i + k]);
      }
    }
  }
};

// a x b, or the largest number when it does not fit.
std::uint64_t por(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r = 0;
  return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}
std::uint64_t mas(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// libtiff's RGBA reading of one directory, ended whatever happens.
class LecturaRgba {
 public:
  LecturaRgba() = default;
  LecturaRgba(const LecturaRgba&) = delete;
  LecturaRgba& operator=(const LecturaRgba&) = delete;
  ~LecturaRgba() {
    if (empezada_) TIFFRGBAImageEnd(&img_);
  }
  Res<void> empezar(TIFF* t) {
    char motivo[1024] = "";
    if (TIFFRGBAImageOK(t, motivo) != 1 || TIFFRGBAImageBegin(&img_, t, 0, motivo) != 1)
      return fallo(EngineError::corrupt(motivo));
    empezada_ = true;
    // Rows as the file holds them: the page turns them (Cabecera::orientacion).
    img_.req_orientation = img_.orientation;
    return {};
  }
  TIFFRGBAImage& img() { return img_; }

 private:
  TIFFRGBAImage img_{};
  bool empezada_ = false;
};

// The profile a directory holds for its colours, with the number of colour
// components it describes; none when absent or unfit.
std::pair<std::vector<std::uint8_t>, int> perfil_de(TIFF* t) {
  std::uint32_t largo = 0;
  const void* datos = nullptr;
  if (TIFFGetField(t, TIFFTAG_ICCPROFILE, &largo, &datos) != 1 || datos == nullptr) return {};
  const std::span bytes(static_cast<const std::uint8_t*>(datos), largo);
  const int n = perfil_color::componentes(bytes);
  if (n == 0) return {};
  return {std::vector<std::uint8_t>(bytes.begin(), bytes.end()), n};
}

// YCbCr stored at less than full resolution, which libtiff's conversion takes
// a block of rows at a time.
bool submuestreada(TIFF* t, const TIFFRGBAImage& img) {
  if (img.photometric != PHOTOMETRIC_YCBCR) return false;
  std::uint16_t horizontal = 1, vertical = 1;
  TIFFGetFieldDefaulted(t, TIFFTAG_YCBCRSUBSAMPLING, &horizontal, &vertical);
  return horizontal != 1 || vertical != 1;
}

// The rows of a strip, or of a row of tiles: each is decoded once.
std::uint32_t filas_por_banda(TIFF* t, const Campos& c, std::uint32_t alto) {
  std::uint32_t n = 0;
  if (c.teselas)
    TIFFGetField(t, TIFFTAG_TILELENGTH, &n);
  else
    TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &n);
  return std::clamp<std::uint32_t>(n, 1, alto);
}

}  // namespace

struct Lector::Estado {
  Memoria memoria;
  TIFF* tiff = nullptr;
  std::uint32_t directorios = 1;
  ~Estado() {
    if (tiff != nullptr) TIFFClose(tiff);
  }
};

Lector::Lector(std::unique_ptr<Estado> estado) : estado_(std::move(estado)) {}
Lector::Lector(Lector&&) noexcept = default;
Lector& Lector::operator=(Lector&&) noexcept = default;
Lector::~Lector() = default;

Res<Lector> Lector::abrir(Bytes datos) {
  auto estado = std::make_unique<Estado>();
  estado->memoria.datos = datos;
  Memoria* m = &estado->memoria;
  std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> opciones(TIFFOpenOptionsAlloc(),
                                                                        TIFFOpenOptionsFree);
  if (!opciones) return fallo(EngineError::internal("libtiff: sin memoria"));
  TIFFOpenOptionsSetMaxSingleMemAlloc(opciones.get(), static_cast<tmsize_t>(limites::kBloqueDeTiff));
  TIFFOpenOptionsSetErrorHandlerExtR(opciones.get(), al_fallar, m);
  TIFFOpenOptionsSetWarningHandlerExtR(opciones.get(), al_avisar, m);
  estado->tiff = TIFFClientOpenExt("tiff", "r", m, leer, escribir, mover, cerrar, tamano, mapear, desmapear,
                                   opciones.get());
  if (estado->tiff == nullptr) return fallo(error_de(*m, "no es un TIFF legible"));
  Lector lector(std::move(estado));
  if (auto r = lector.leer_cabecera(); !r) return fallo(r.error());
  return lector;
}

Res<void> Lector::leer_cabecera() {
  TIFF* t = estado_->tiff;
  Cabecera c;
  if (TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &c.ancho) != 1 ||
      TIFFGetField(t, TIFFTAG_IMAGELENGTH, &c.alto) != 1 || c.ancho == 0 || c.alto == 0)
    return fallo(error_de(estado_->memoria, "directorio sin tamaño"));
  float x = 0, y = 0;
  std::uint16_t unidad = RESUNIT_INCH;
  TIFFGetFieldDefaulted(t, TIFFTAG_RESOLUTIONUNIT, &unidad);
  if (TIFFGetField(t, TIFFTAG_XRESOLUTION, &x) == 1) c.ppp_x = ppp(x, unidad);
  if (TIFFGetField(t, TIFFTAG_YRESOLUTION, &y) == 1) c.ppp_y = ppp(y, unidad);
  std::uint16_t orientacion = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(t, TIFFTAG_ORIENTATION, &orientacion);
  if (orientacion >= ORIENTATION_TOPLEFT && orientacion <= ORIENTATION_LEFTBOT) c.orientacion = orientacion;
  cabecera_ = c;
  return {};
}

Res<imagen::Muestras> Lector::pixeles(const imagen::Escala& escala) {
  TIFF* t = estado_->tiff;
  const Memoria& m = estado_->memoria;
  const std::uint32_t w = cabecera_.ancho, h = cabecera_.alto;
  perfil_.clear();
  if (std::uint64_t{w} * h > limites::kPixelesDeclaradosDeImagen)
    return fallo(EngineError::Tipo::ImagenGrande);
  const Campos c = campos(t);
  auto [perfil, componentes] = perfil_de(t);
  Conversion conv{Via::Rgba, 3, false, c.bits};
  LecturaRgba rgba;
  if (es_cmyk_en_filas(c) && componentes == 4) {
    conv.via = Via::Tintas;
    conv.canales = 4;
  } else if (es_cmyk_en_filas(c) && c.bits == 16) {
    conv.via = Via::Cmyk16;
  } else {
    if (auto r = rgba.empezar(t); !r) return fallo(r.error());
    const bool gris = c.fotometria == PHOTOMETRIC_MINISBLACK || c.fotometria == PHOTOMETRIC_MINISWHITE;
    conv.canales = gris ? 1 : 3;
    conv.alfa = rgba.img().alpha != 0;
  }
  // The profile describes the samples as stored: grey stored white first,
  // or CMYK made RGB here, is no longer what it describes.
  const bool con_perfil = componentes == conv.canales && c.fotometria != PHOTOMETRIC_MINISWHITE;

  TIFFRGBAImage& img = rgba.img();
  const bool por_filas = conv.via != Via::Rgba || (!c.teselas && img.isContig != 0 && !submuestreada(t, img));
  const std::uint32_t banda = por_filas ? 1 : filas_por_banda(t, c, h);
  const std::uint64_t linea = TIFFScanlineSize64(t);
  if (linea == 0) return fallo(error_de(m, "fila sin tamaño"));
  const std::uint64_t lectura =
      por_filas ? mas(linea, por(w, 4))
                : mas(por(por(w, banda), 4), c.teselas ? TIFFTileSize64(t) : TIFFStripSize64(t));
  const std::uint64_t fila = por(w, static_cast<std::uint64_t>(conv.canales + (conv.alfa ? 1 : 0)));
  const trabajo::Reserva reserva(mas(mas(lectura, fila), imagen::memoria_de(escala, conv.canales, conv.alfa)),
                                 "una imagen TIFF no cabe en la memoria del trabajo");
  if (!reserva.hecha()) return fallo(EngineError::Tipo::ImagenGrande);

  imagen::Reductor reductor(escala, conv.canales, conv.alfa);
  std::vector<std::uint8_t> convertida(fila);
  std::vector<std::uint32_t> trama(conv.via == Via::Rgba ? std::size_t{w} * banda : 0);
  if (por_filas) {
    std::vector<std::uint8_t> muestras(linea);
    for (std::uint32_t y = 0; y < h; ++y) {
      if (TIFFReadScanline(t, muestras.data(), y, 0) != 1) return fallo(error_de(m, "fila ilegible"));
      if (conv.via == Via::Rgba) {
        img.put.contig(&img, trama.data(), 0, 0, w, 1, 0, 0, muestras.data());
        conv.rgba(trama.data(), w, convertida.data());
      } else {
        conv.tintas(muestras.data(), w, convertida.data());
      }
      reductor.fila(convertida.data());
    }
  } else {
    for (std::uint32_t y = 0; y < h; y += banda) {
      const std::uint32_t n = std::min(banda, h - y);
      img.row_offset = static_cast<int>(y);
      img.col_offset = 0;
      if (TIFFRGBAImageGet(&img, trama.data(), w, n) != 1) return fallo(error_de(m, "imagen ilegible"));
      for (std::uint32_t i = 0; i < n; ++i) {
        conv.rgba(trama.data() + std::size_t{i} * w, w, convertida.data());
        reductor.fila(convertida.data());
      }
    }
  }
  if (con_perfil) perfil_ = std::move(perfil);
  return reductor.terminar();
}

Res<bool> Lector::siguiente() {
  TIFF* t = estado_->tiff;
  if (TIFFLastDirectory(t) != 0) return false;
  if (estado_->directorios >= limites::kDirectoriosTiff)
    return fallo(EngineError::corrupt("demasiados directorios"));
  if (TIFFReadDirectory(t) != 1) return fallo(error_de(estado_->memoria, "directorio ilegible"));
  ++estado_->directorios;
  if (auto r = leer_cabecera(); !r) return fallo(r.error());
  return true;
}

}  // namespace qel_pdf_core::convertir::tiff
