/*
 * Turns the bytes of an image file into straight-alpha RGBA pixels and, for a signature, into a
 * cropped PNG. A TIFF goes to the libtiff reader, which reduces it as it reads. Any other kind
 * goes through MuPDF as buffer, image and pixmap, and its declared size is checked before a pixel
 * is decoded. The pixmap's premultiplied samples are then unpremultiplied into RGBA, reduced and
 * turned upright. `preparar` chains decoding, optional background removal, cropping and
 * `codificar`, which premultiplies again into a MuPDF pixmap for PNG output; the engine runs it
 * through `ejecutar`.
 */
#include "imagen.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "convertir/tiff.hpp"
#include "mupdf.hpp"
#include "peticiones.hpp"
#include "qel_pdf_core/imagenes_a_pdf.hpp"
#include "reduccion.hpp"
#include "render.hpp"

namespace qel_pdf_core::imagen {

namespace {

// A MuPDF failure while reading is reported as a corrupt file, its message prefixed with "imagen:
// ".
EngineError ilegible(const mupdf::Fallo& f) {
  return EngineError::corrupt(fmt::format("imagen: {}", f.what()));
}

// A pixmap's layout, read in one MuPDF call: `n` counts components including alpha, and `paso` is
// the bytes from one row to the next, which rows are stepped by rather than by ancho times n.
struct Lienzo {
  int ancho, alto, n, alfa;
  std::ptrdiff_t paso;
  unsigned char* datos;
  int cmyk;
};

Lienzo lienzo(fz_pixmap* p) {
  return mupdf::llamar([&](fz_context* c) {
    return Lienzo{fz_pixmap_width(c, p),
                  fz_pixmap_height(c, p),
                  fz_pixmap_components(c, p),
                  fz_pixmap_alpha(c, p),
                  fz_pixmap_stride(c, p),
                  fz_pixmap_samples(c, p),
                  fz_colorspace_is_cmyk(c, fz_pixmap_colorspace(c, p))};
  });
}

// MuPDF keeps colour premultiplied by alpha.
std::uint8_t sin_premultiplicar(unsigned s, unsigned a) {
  // Rounds to nearest and caps at 255, since a sample may exceed its alpha; the caller ensures `a`
  // is not zero. Example: s=64, a=128 gives (16320+64)/128 = 128.
  return static_cast<std::uint8_t>(std::min(255u, (s * 255 + a / 2) / a));
}

void pixel(const unsigned char* s, int canales, bool cmyk, unsigned a, std::uint8_t* d) {
  // A fully transparent pixel keeps no colour to recover; it becomes (255,255,255,0) from CMYK and
  // (0,0,0,0) otherwise.
  if (a == 0) {
    const std::uint8_t fondo = cmyk ? 255 : 0;
    d[0] = d[1] = d[2] = fondo;
    d[3] = 0;
    return;
  }
  if (canales == 1) {
    d[0] = d[1] = d[2] = sin_premultiplicar(s[0], a);
  } else if (cmyk) {
    // Each RGB channel is 255 minus its ink plus black, clamped: C=100, K=50 gives R=105.
    const unsigned k = sin_premultiplicar(s[3], a);
    for (int i = 0; i < 3; ++i)
      d[i] = static_cast<std::uint8_t>(255 - std::min(255u, sin_premultiplicar(s[i], a) + k));
  } else {
    for (int i = 0; i < 3; ++i) d[i] = sin_premultiplicar(s[i], a);
  }
  d[3] = static_cast<std::uint8_t>(a);
}

Res<Rgba> a_rgba(fz_pixmap* pixmap) {
  const Lienzo m = lienzo(pixmap);
  // Alpha is not a colour channel, so only gray, three-channel and four-channel samples are
  // accepted.
  const int canales = m.n - m.alfa;
  if (canales != 1 && canales != 3 && canales != 4)
    return fallo(EngineError::corrupt(fmt::format("imagen con {} canales", canales)));
  Rgba salida{static_cast<std::uint32_t>(m.ancho), static_cast<std::uint32_t>(m.alto), {}};
  salida.px.resize(std::size_t{salida.ancho} * salida.alto * 4);
  // Four channels in a colourspace that is not CMYK fall to the RGB branch, which reads the first
  // three.
  const bool cmyk = canales == 4 && m.cmyk != 0;
  std::uint8_t* d = salida.px.data();
  for (int y = 0; y < m.alto; ++y) {
    const unsigned char* s = m.datos + y * m.paso;
    for (int x = 0; x < m.ancho; ++x, s += m.n, d += 4) {
      // Without an alpha channel every pixel counts as opaque.
      const unsigned a = m.alfa ? s[canales] : 255;
      pixel(s, canales, cmyk, a, d);
    }
  }
  return salida;
}

}  // namespace

namespace {

// Samples of any kind made RGBA; CMYK as the preparation turns MuPDF's
// CMYK into RGB.
Rgba de_muestras(const Muestras& m) {
  Rgba salida{m.ancho, m.alto, {}};
  salida.px.resize(std::size_t{m.ancho} * m.alto * 4);
  const std::size_t n = static_cast<std::size_t>(m.canales);
  for (std::size_t i = 0; i < std::size_t{m.ancho} * m.alto; ++i) {
    const std::uint8_t* s = &m.color[i * n];
    std::uint8_t* d = &salida.px[i * 4];
    if (m.canales == 4) {
      // Same ink-plus-black formula as `pixel`, on samples that are not premultiplied; alpha comes
      // from a separate plane, opaque when that plane is empty.
      for (int k = 0; k < 3; ++k) d[k] = static_cast<std::uint8_t>(255 - std::min(255, s[k] + s[3]));
    } else {
      for (std::size_t k = 0; k < 3; ++k) d[k] = s[n == 1 ? 0 : k];
    }
    d[3] = m.alfa.empty() ? 255 : m.alfa[i];
  }
  return salida;
}

// Whether the bytes are a TIFF file, classic or big.
bool es_tiff(std::span<const std::uint8_t> d) {
  const auto empieza = [&](std::initializer_list<std::uint8_t> p) {
    return d.size() >= p.size() && std::equal(p.begin(), p.end(), d.begin());
  };
  // The byte-order mark "II" or "MM" followed by 42 for classic TIFF or 43 for BigTIFF, in that
  // byte order.
  return empieza({'I', 'I', 0x2A, 0}) || empieza({'M', 'M', 0, 0x2A}) || empieza({'I', 'I', 0x2B, 0}) ||
         empieza({'M', 'M', 0, 0x2B});
}

// A TIFF, with libtiff: MuPDF's reader is unsafe on crafted files. Its
// first page, reduced as it is read.
Res<Rgba> decodificar_tiff(std::span<const std::uint8_t> datos, std::uint32_t lado) {
  const auto ilegible = [](const EngineError& e) {
    return EngineError::corrupt(fmt::format("imagen: {}", e.texto()));
  };
  auto lector = convertir::tiff::Lector::abrir(datos);
  if (!lector) return fallo(ilegible(lector.error()));
  const Lados lados{lector->cabecera().ancho, lector->cabecera().alto};
  // The header's size is refused before any row is decoded.
  if (lados.pixeles() > limites::kPixelesDeImagen) return fallo(EngineError::Tipo::ImagenGrande);
  auto muestras = lector->pixeles(Escala::por_factor(lados, lado));
  if (!muestras) {
    // ImagenGrande from the reader keeps its kind; every other failure becomes a corrupt image.
    if (muestras.error().tipo() == EngineError::Tipo::ImagenGrande) return fallo(muestras.error());
    return fallo(ilegible(muestras.error()));
  }
  // Orientation is applied after reduction, so it turns the smaller image.
  return orientar(de_muestras(*muestras), lector->cabecera().orientacion);
}

}  // namespace

Rgba orientar(Rgba imagen, int orientacion) {
  if (orientacion < 2 || orientacion > 8) return imagen;
  const std::uint32_t w = imagen.ancho, h = imagen.alto;
  // Orientations 5 to 8 transpose, so width and height swap.
  const bool cuarto = orientacion >= 5;
  Rgba salida{cuarto ? h : w, cuarto ? w : h, {}};
  salida.px.resize(imagen.px.size());
  // For each upright pixel (X, Y), the stored pixel (x, y) it shows.
  const auto fuente = [&](std::uint32_t X, std::uint32_t Y) -> std::pair<std::uint32_t, std::uint32_t> {
    // Example: orientation 6 on a 4×2 image gives a 2×4 one whose upright (0,0) is stored (0,1),
    // the bottom-left pixel.
    switch (orientacion) {
      case 2:
        return {w - 1 - X, Y};
      case 3:
        return {w - 1 - X, h - 1 - Y};
      case 4:
        return {X, h - 1 - Y};
      case 5:
        return {Y, X};
      case 6:
        return {Y, h - 1 - X};
      case 7:
        return {w - 1 - Y, h - 1 - X};
      default:  // 8
        return {w - 1 - Y, X};
    }
  };
  std::uint8_t* d = salida.px.data();
  for (std::uint32_t Y = 0; Y < salida.alto; ++Y) {
    for (std::uint32_t X = 0; X < salida.ancho; ++X, d += 4) {
      const auto [x, y] = fuente(X, Y);
      std::copy_n(&imagen.px[(std::size_t{y} * w + x) * 4], 4, d);
    }
  }
  return salida;
}

Res<Rgba> decodificar(std::span<const std::uint8_t> datos, std::uint32_t lado) {
  // TIFF is detected by its signature and never reaches MuPDF.
  if (es_tiff(datos)) return decodificar_tiff(datos, lado);
  mupdf::Imagen imagen;
  try {
    mupdf::Buffer buffer(mupdf::llamar(
        [&](fz_context* c) { return fz_new_buffer_from_shared_data(c, datos.data(), datos.size()); }));
    imagen = mupdf::Imagen(
        mupdf::llamar([&](fz_context* c) { return fz_new_image_from_buffer(c, buffer.get()); }));
  } catch (const mupdf::Fallo& f) {
    return fallo(ilegible(f));
  }
  // Negative sides count as zero, and the product is taken in 64 bits so huge declared sides
  // cannot overflow.
  const std::uint64_t declarados =
      std::uint64_t(std::max(0, imagen->w)) * std::uint64_t(std::max(0, imagen->h));
  if (declarados > limites::kPixelesDeImagen) return fallo(EngineError::Tipo::ImagenGrande);
  mupdf::Pixmap pixmap;
  try {
    pixmap = mupdf::Pixmap(mupdf::llamar([&](fz_context* c) {
      // With no subarea or matrix, MuPDF decodes the image at full size.
      return fz_get_pixmap_from_image(c, imagen.get(), nullptr, nullptr, nullptr, nullptr);
    }));
  } catch (const mupdf::Fallo& f) {
    return fallo(ilegible(f));
  }
  auto rgba = a_rgba(pixmap.get());
  if (!rgba) return rgba;
  // A photo's EXIF orientation read as photos to PDF reads it.
  const bool jpeg = datos.size() >= 3 && datos[0] == 0xFF && datos[1] == 0xD8 && datos[2] == 0xFF;
  return orientar(reducir(std::move(*rgba), lado), jpeg ? convertir::orientacion_exif(datos) : 1);
}

namespace {

// The PNG of a straight-alpha image; MuPDF wants premultiplied samples.
std::vector<std::uint8_t> codificar(const Rgba& imagen) {
  mupdf::Pixmap pixmap(mupdf::llamar([&](fz_context* c) {
    // An RGB pixmap with alpha, so each pixel is four bytes, as the copy below writes them.
    return fz_new_pixmap(c, fz_device_rgb(c), static_cast<int>(imagen.ancho), static_cast<int>(imagen.alto),
                         nullptr, 1);
  }));
  const Lienzo m = lienzo(pixmap.get());
  const std::uint8_t* s = imagen.px.data();
  for (std::uint32_t y = 0; y < imagen.alto; ++y) {
    unsigned char* d = m.datos + static_cast<std::ptrdiff_t>(y) * m.paso;
    for (std::uint32_t x = 0; x < imagen.ancho; ++x, s += 4, d += 4) {
      const unsigned a = s[3];
      // Premultiplies with rounding: s=255, a=128 gives (32640+127)/255 = 128.
      for (int i = 0; i < 3; ++i) d[i] = static_cast<unsigned char>((s[i] * a + 127) / 255);
      d[3] = static_cast<unsigned char>(a);
    }
  }
  return render::png(pixmap.get());
}

}  // namespace

Rgba reducir(Rgba imagen, std::uint32_t lado) {
  const Escala escala = Escala::por_factor({imagen.ancho, imagen.alto}, lado);
  // An image within `lado` is returned unchanged.
  if (escala.identidad()) return imagen;
  Reductor reductor(escala, 3, true);
  // Rows go to the reducer one at a time; what it collects is turned back into RGBA by
  // `de_muestras`.
  for (std::uint32_t y = 0; y < imagen.alto; ++y)
    reductor.fila(&imagen.px[std::size_t{y} * imagen.ancho * 4]);
  return de_muestras(reductor.terminar());
}

void quitar_fondo(Rgba& imagen) {
  for (std::size_t i = 0; i < imagen.px.size(); i += 4) {
    std::uint8_t* p = &imagen.px[i];
    // Rec. 601 luma weights.
    const float l = 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2];
    // Example: luminance 217.5 gives factor (235-217.5)/35 = 0.5, which halves the pixel's alpha.
    const float factor = l >= 235.0f ? 0.0f : l > 200.0f ? (235.0f - l) / 35.0f : 1.0f;
    p[3] = static_cast<std::uint8_t>(std::min(255L, std::lround(factor * static_cast<float>(p[3]))));
  }
}

std::optional<Rgba> recortar(const Rgba& imagen) {
  // The bounds start inverted so the first visible pixel sets them; x1 and y1 are exclusive.
  std::uint32_t x0 = imagen.ancho, y0 = imagen.alto, x1 = 0, y1 = 0;
  for (std::uint32_t y = 0; y < imagen.alto; ++y) {
    for (std::uint32_t x = 0; x < imagen.ancho; ++x) {
      if (imagen.px[(std::size_t{y} * imagen.ancho + x) * 4 + 3] == 0) continue;
      x0 = std::min(x0, x);
      y0 = std::min(y0, y);
      x1 = std::max(x1, x + 1);
      y1 = std::max(y1, y + 1);
    }
  }
  // Bounds still inverted mean no pixel had nonzero alpha.
  if (x0 >= x1 || y0 >= y1) return std::nullopt;
  Rgba salida{x1 - x0, y1 - y0, {}};
  salida.px.reserve(std::size_t{salida.ancho} * salida.alto * 4);
  for (std::uint32_t y = y0; y < y1; ++y) {
    const auto fila =
        imagen.px.begin() + static_cast<std::ptrdiff_t>((std::size_t{y} * imagen.ancho + x0) * 4);
    salida.px.insert(salida.px.end(), fila, fila + static_cast<std::ptrdiff_t>(salida.ancho) * 4);
  }
  return salida;
}

Res<types::ImagenFirma> preparar(const std::vector<std::uint8_t>& datos, bool quitar) {
  auto decodificada = decodificar(datos, limites::kLadoDeImagen);
  if (!decodificada) return fallo(decodificada.error());
  Rgba imagen = std::move(*decodificada);
  if (quitar) quitar_fondo(imagen);
  auto recortada = recortar(imagen);
  // A fully transparent image, such as blank paper after `quitar_fondo`, has nothing to crop to.
  if (!recortada) return fallo(EngineError::corrupt("la imagen está vacía"));
  try {
    return types::ImagenFirma{codificar(*recortada), recortada->ancho, recortada->alto};
  } catch (const mupdf::Fallo& f) {
    // `codificar` throws on MuPDF failures; they are mapped to the engine's error here.
    return fallo(mupdf::error_de(f));
  }
}

}  // namespace qel_pdf_core::imagen

namespace qel_pdf_core::engine {

Res<types::ImagenFirma> Engine::preparar_imagen(std::vector<std::uint8_t> datos, bool quitar_fondo) const {
  // The bytes move into the task, which uses none of the engine's state.
  return ejecutar<types::ImagenFirma>(
      [datos = std::move(datos), quitar_fondo](Estado&) { return imagen::preparar(datos, quitar_fondo); });
}

}  // namespace qel_pdf_core::engine
