#include "convertir/tiff.hpp"

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "qel_pdf_core/limites.hpp"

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

// libtiff's RGBA reading keeps colour premultiplied by alpha.
std::uint8_t sin_premultiplicar(std::uint32_t s, std::uint32_t a) {
  return static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (s * 255 + a / 2) / a));
}

float ppp(float valor, std::uint16_t unidad) {
  if (!std::isfinite(valor) || valor <= 0 || unidad == RESUNIT_NONE) return 0;
  return unidad == RESUNIT_CENTIMETER ? valor * 2.54f : valor;
}

// Whether a directory holds 16-bit CMYK in strips, one pixel's inks
// together: what ImageMagick and Photoshop write, and what libtiff's RGBA
// reading leaves out.
bool es_cmyk16(TIFF* t) {
  std::uint16_t fotometria = 0, bits = 0, muestras = 0, plano = 0, tintas = 0;
  TIFFGetFieldDefaulted(t, TIFFTAG_PHOTOMETRIC, &fotometria);
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &muestras);
  TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &plano);
  TIFFGetFieldDefaulted(t, TIFFTAG_INKSET, &tintas);
  return fotometria == PHOTOMETRIC_SEPARATED && bits == 16 && muestras == 4 && plano == PLANARCONFIG_CONTIG &&
         tintas == INKSET_CMYK && TIFFIsTiled(t) == 0;
}

// Ink to light as libtiff turns 8-bit CMYK into RGB, in 16 bits, then to 8.
std::uint8_t luz(std::uint32_t tinta, std::uint32_t negro) {
  const std::uint32_t v = (65535 - tinta) * (65535 - negro) / 65535;
  return static_cast<std::uint8_t>((v + 128) / 257);
}

Res<imagen::Rgba> cmyk16(TIFF* t, std::uint32_t w, std::uint32_t h, const Memoria& m) {
  std::vector<std::uint16_t> fila(std::size_t{w} * 4);
  if (static_cast<std::uint64_t>(TIFFScanlineSize64(t)) != fila.size() * 2)
    return fallo(EngineError::corrupt("fila CMYK de otro tamaño"));
  imagen::Rgba salida{w, h, {}};
  salida.px.resize(std::size_t{w} * h * 4);
  std::uint8_t* d = salida.px.data();
  for (std::uint32_t y = 0; y < h; ++y) {
    if (TIFFReadScanline(t, fila.data(), y, 0) != 1) return fallo(error_de(m, "fila ilegible"));
    for (std::uint32_t x = 0; x < w; ++x, d += 4) {
      const std::uint16_t* p = &fila[std::size_t{x} * 4];
      for (int i = 0; i < 3; ++i) d[i] = luz(p[i], p[3]);
      d[3] = 255;
    }
  }
  return salida;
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
  cabecera_ = c;
  return {};
}

Res<imagen::Rgba> Lector::pixeles() {
  TIFF* t = estado_->tiff;
  const std::uint32_t w = cabecera_.ancho, h = cabecera_.alto;
  if (es_cmyk16(t)) return cmyk16(t, w, h, estado_->memoria);
  char motivo[1024] = "";
  if (TIFFRGBAImageOK(t, motivo) != 1) return fallo(EngineError::corrupt(motivo));
  std::vector<std::uint32_t> trama(std::size_t{w} * h);
  if (TIFFReadRGBAImageOriented(t, w, h, trama.data(), ORIENTATION_TOPLEFT, 1) != 1)
    return fallo(error_de(estado_->memoria, "imagen ilegible"));
  imagen::Rgba salida{w, h, {}};
  salida.px.resize(trama.size() * 4);
  std::uint8_t* d = salida.px.data();
  for (const std::uint32_t p : trama) {
    const std::uint32_t a = TIFFGetA(p);
    if (a == 0) {
      d[0] = d[1] = d[2] = 0;
    } else {
      d[0] = sin_premultiplicar(TIFFGetR(p), a);
      d[1] = sin_premultiplicar(TIFFGetG(p), a);
      d[2] = sin_premultiplicar(TIFFGetB(p), a);
    }
    d[3] = static_cast<std::uint8_t>(a);
    d += 4;
  }
  return salida;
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
