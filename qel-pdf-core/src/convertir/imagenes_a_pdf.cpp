#include "qel_pdf_core/imagenes_a_pdf.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "convertir/tiff.hpp"
#include "imagen.hpp"
#include "mupdf.hpp"
#include "qel_pdf_core/archivo.hpp"
#include "qel_pdf_core/componer.hpp"
#include "qel_pdf_core/limites.hpp"
#include "qel_pdf_core/texto.hpp"
#include "verificar_escrito.hpp"

namespace qel_pdf_core::convertir {

namespace {

using Bytes = std::span<const std::uint8_t>;
using Documento = mupdf::Ptr<fz_document, fz_drop_document>;

enum class Clase { Tiff, Png, Jpeg, Otra };

Clase clasificar(Bytes d) {
  constexpr std::uint8_t kPng[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  const auto empieza = [&](std::initializer_list<std::uint8_t> p) {
    return d.size() >= p.size() && std::equal(p.begin(), p.end(), d.begin());
  };
  if (empieza({'I', 'I', 0x2A, 0x00}) || empieza({'M', 'M', 0x00, 0x2A})) return Clase::Tiff;
  if (d.size() >= sizeof kPng && std::equal(std::begin(kPng), std::end(kPng), d.begin())) return Clase::Png;
  if (empieza({0xFF, 0xD8, 0xFF})) return Clase::Jpeg;
  return Clase::Otra;
}

// Bounded reads of TIFF numbers in the byte order of the structure. A read
// past the end answers nothing.
class Tiff {
 public:
  Tiff(Bytes datos, bool intel) : d_(datos), intel_(intel) {}
  std::optional<std::uint32_t> u16(std::uint64_t en) const { return numero(en, 2); }
  std::optional<std::uint32_t> u32(std::uint64_t en) const { return numero(en, 4); }

 private:
  std::optional<std::uint32_t> numero(std::uint64_t en, int bytes) const {
    if (en + static_cast<std::uint64_t>(bytes) > d_.size()) return std::nullopt;
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) {
      const std::uint32_t b = d_[en + static_cast<std::uint64_t>(intel_ ? bytes - 1 - i : i)];
      v = (v << 8) | b;
    }
    return v;
  }

  Bytes d_;
  bool intel_;
};

// The orientation tag of the first directory of an EXIF TIFF structure.
int orientacion_de(Bytes tiff) {
  if (tiff.size() < 2 || tiff[0] != tiff[1] || (tiff[0] != 'I' && tiff[0] != 'M')) return 1;
  const Tiff t(tiff, tiff[0] == 'I');
  const auto directorio = t.u32(4);
  if (!directorio) return 1;
  const auto entradas = t.u16(*directorio);
  if (!entradas) return 1;
  for (std::uint32_t i = 0; i < *entradas; ++i) {
    const std::uint64_t entrada = *directorio + 2 + std::uint64_t{12} * i;
    const auto etiqueta = t.u16(entrada);
    if (!etiqueta) return 1;
    if (*etiqueta != 0x0112) continue;
    const auto valor = t.u16(entrada + 8);
    return valor && *valor >= 1 && *valor <= 8 ? static_cast<int>(*valor) : 1;
  }
  return 1;
}

// The fewest digits that read back as the same float, never an exponent.
std::string numero(float v) {
  char buf[64];
  const auto [fin, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, ec == std::errc{} ? fin : buf);
}

pdf_obj* caja(fz_context* c, pdf_document* doc, float ancho, float alto) {
  pdf_obj* a = pdf_new_array(c, doc, 4);
  pdf_array_push_int(c, a, 0);
  pdf_array_push_int(c, a, 0);
  pdf_array_push_real(c, a, ancho);
  pdf_array_push_real(c, a, alto);
  return a;
}

// Appends a page that shows `imagen` through `matriz`. Throws mupdf::Fallo.
void poner_pagina(pdf_document* doc, fz_image* imagen, const std::array<float, 6>& matriz, float ancho,
                  float alto) {
  mupdf::Obj xobjeto(mupdf::llamar([&](fz_context* c) { return pdf_add_image(c, doc, imagen); }));
  std::string ordenes = "q";
  for (float v : matriz) {
    ordenes += ' ';
    ordenes += numero(v);
  }
  ordenes += " cm /Im Do Q\n";
  mupdf::Buffer buffer(mupdf::llamar([&](fz_context* c) {
    return fz_new_buffer_from_copied_data(c, reinterpret_cast<const unsigned char*>(ordenes.data()),
                                          ordenes.size());
  }));
  mupdf::Obj contenido(
      mupdf::llamar([&](fz_context* c) { return pdf_add_stream(c, doc, buffer.get(), nullptr, 0); }));
  mupdf::Obj pagina(mupdf::llamar([&](fz_context* c) { return pdf_new_dict(c, doc, 4); }));
  mupdf::llamar([&](fz_context* c) {
    pdf_dict_put(c, pagina.get(), PDF_NAME(Type), PDF_NAME(Page));
    pdf_dict_put_drop(c, pagina.get(), PDF_NAME(MediaBox), caja(c, doc, ancho, alto));
    pdf_obj* recursos = pdf_dict_put_dict(c, pagina.get(), PDF_NAME(Resources), 1);
    pdf_obj* xobjetos = pdf_dict_put_dict(c, recursos, PDF_NAME(XObject), 1);
    pdf_dict_puts(c, xobjetos, "Im", xobjeto.get());
    pdf_dict_put(c, pagina.get(), PDF_NAME(Contents), contenido.get());
  });
  mupdf::Obj referencia(mupdf::llamar([&](fz_context* c) { return pdf_add_object(c, doc, pagina.get()); }));
  mupdf::llamar([&](fz_context* c) { pdf_insert_page(c, doc, pdf_count_pages(c, doc), referencia.get()); });
}

EngineError no_admitido(const std::string& nombre) { return EngineError::formato_no_admitido(nombre); }

bool demasiados_pixeles(std::uint64_t ancho, std::uint64_t alto) {
  return ancho * alto > limites::kPixelesDeImagen;
}

struct Medida {
  float ancho, alto;
};

// The page of an image of `ancho` x `alto` pixels at the resolution it
// declares (96 dpi where it declares none), scaled down to fit the longest
// page side; ImagenGrande when no page within the sides readers accept holds
// it unstretched.
Res<Medida> medida_de_pagina(std::uint32_t ancho_px, std::uint32_t alto_px, float ppp_x, float ppp_y) {
  const auto resolucion = [](float r) { return r > 0 ? r : kResolucionPorOmision; };
  const float ancho = static_cast<float>(std::max(ancho_px, 1u)) * 72.0f / resolucion(ppp_x);
  const float alto = static_cast<float>(std::max(alto_px, 1u)) * 72.0f / resolucion(ppp_y);
  const float largo = std::max(ancho, alto);
  if (!std::isfinite(largo) || largo > std::min(ancho, alto) * limites::kProporcionDePagina)
    return fallo(EngineError::Tipo::ImagenGrande);
  const float k = std::min(limites::kLadoDePagina / largo, 1.0f);
  return Medida{ancho * k, alto * k};
}

// An image of `canales` of the four channels of `px` from `primero` on,
// grey or RGB, with `mascara` as its soft mask. Throws mupdf::Fallo.
mupdf::Imagen plano(const imagen::Rgba& px, int canales, int primero, fz_image* mascara) {
  mupdf::Pixmap pixmap(mupdf::llamar([&](fz_context* c) {
    return fz_new_pixmap(c, canales == 1 ? fz_device_gray(c) : fz_device_rgb(c), static_cast<int>(px.ancho),
                         static_cast<int>(px.alto), nullptr, 0);
  }));
  unsigned char* muestras = mupdf::llamar([&](fz_context* c) { return fz_pixmap_samples(c, pixmap.get()); });
  const std::ptrdiff_t paso = mupdf::llamar([&](fz_context* c) { return fz_pixmap_stride(c, pixmap.get()); });
  const std::uint8_t* s = px.px.data() + primero;
  for (std::uint32_t y = 0; y < px.alto; ++y) {
    unsigned char* d = muestras + static_cast<std::ptrdiff_t>(y) * paso;
    for (std::uint32_t x = 0; x < px.ancho; ++x, s += 4)
      for (int k = 0; k < canales; ++k) *d++ = s[k];
  }
  return mupdf::Imagen(
      mupdf::llamar([&](fz_context* c) { return fz_new_image_from_pixmap(c, pixmap.get(), mascara); }));
}

// The image a page shows of decoded pixels: reduced as a signature image is
// when a side passes what readers load, grey when every pixel is, RGB
// otherwise, with its alpha as a soft mask when any pixel is not opaque.
// Throws mupdf::Fallo.
mupdf::Imagen imagen_de(imagen::Rgba px) {
  px = imagen::reducir(std::move(px), limites::kLadoDeImagenEnPagina);
  bool gris = true, opaca = true;
  for (std::size_t i = 0; i < px.px.size(); i += 4) {
    const std::uint8_t* p = &px.px[i];
    gris = gris && p[0] == p[1] && p[1] == p[2];
    opaca = opaca && p[3] == 255;
  }
  mupdf::Imagen mascara;
  if (!opaca) mascara = plano(px, 1, 3, nullptr);
  return plano(px, gris ? 1 : 3, 0, mascara.get());
}

Res<void> imagen_suelta(pdf_document* doc, Bytes datos, Clase clase, const std::string& nombre) {
  const int orientacion = clase == Clase::Jpeg ? orientacion_exif(datos) : 1;
  mupdf::Imagen imagen;
  try {
    // The document keeps the buffer of an image it embeds as it is, so it
    // gets a copy of its own rather than a view of bytes that go with the file.
    mupdf::Buffer buffer(mupdf::llamar(
        [&](fz_context* c) { return fz_new_buffer_from_copied_data(c, datos.data(), datos.size()); }));
    imagen = mupdf::Imagen(
        mupdf::llamar([&](fz_context* c) { return fz_new_image_from_buffer(c, buffer.get()); }));
  } catch (const mupdf::Fallo&) {
    return fallo(no_admitido(nombre));
  }
  const auto ancho_px = static_cast<std::uint32_t>(std::max(imagen->w, 1));
  const auto alto_px = static_cast<std::uint32_t>(std::max(imagen->h, 1));
  // MuPDF embeds a PNG decoded whole; a JPEG goes in as its own bytes.
  const bool png = clase == Clase::Png;
  if (png && demasiados_pixeles(ancho_px, alto_px)) return fallo(EngineError::Tipo::ImagenGrande);
  // MuPDF's own resolution query substitutes 72 for a missing one; the fields
  // hold what the file says.
  const auto medida =
      medida_de_pagina(ancho_px, alto_px, static_cast<float>(imagen->xres), static_cast<float>(imagen->yres));
  if (!medida) return fallo(medida.error());
  if (png && std::max(ancho_px, alto_px) > limites::kLadoDeImagenEnPagina) {
    auto pixeles = imagen::decodificar(datos);
    if (!pixeles)
      return fallo(pixeles.error().tipo() == EngineError::Tipo::ImagenGrande ? pixeles.error()
                                                                             : no_admitido(nombre));
    try {
      imagen = imagen_de(std::move(*pixeles));
    } catch (const mupdf::Fallo& f) {
      return fallo(mupdf::error_de(f));
    }
  }
  const Colocacion c = colocar(orientacion, medida->ancho, medida->alto);
  try {
    poner_pagina(doc, imagen.get(), c.matriz, c.ancho, c.alto);
  } catch (const mupdf::Fallo& f) {
    return fallo(mupdf::error_de(f));
  }
  return {};
}

Res<void> pagina_tiff(pdf_document* doc, tiff::Lector& lector, const std::string& nombre) {
  const tiff::Cabecera& cabecera = lector.cabecera();
  if (demasiados_pixeles(cabecera.ancho, cabecera.alto)) return fallo(EngineError::Tipo::ImagenGrande);
  const auto medida = medida_de_pagina(cabecera.ancho, cabecera.alto, cabecera.ppp_x, cabecera.ppp_y);
  if (!medida) return fallo(medida.error());
  auto pixeles = lector.pixeles();
  if (!pixeles) return fallo(no_admitido(nombre));
  try {
    mupdf::Imagen imagen = imagen_de(std::move(*pixeles));
    const auto [w, h] = *medida;
    poner_pagina(doc, imagen.get(), {w, 0, 0, h, 0, 0}, w, h);
  } catch (const mupdf::Fallo& f) {
    return fallo(mupdf::error_de(f));
  }
  return {};
}

// One page per directory, read by libtiff.
Res<void> paginas_tiff(pdf_document* doc, Bytes datos, const std::string& nombre) {
  auto lector = tiff::Lector::abrir(datos);
  if (!lector) return fallo(no_admitido(nombre));
  for (;;) {
    if (auto r = pagina_tiff(doc, *lector, nombre); !r) return r;
    const auto otra = lector->siguiente();
    if (!otra) return fallo(no_admitido(nombre));
    if (!*otra) return {};
  }
}

Res<void> poner_archivo(pdf_document* doc, const std::string& ruta) {
  const std::string nombre = texto::citable(texto::nombre_archivo(ruta));
  const auto datos = archivo::leer(ruta);
  if (!datos)
    return fallo(EngineError::escritura(fmt::format("{}: {}", nombre, texto::error_so(datos.error()))));
  switch (const Clase clase = clasificar(*datos)) {
    case Clase::Tiff:
      return paginas_tiff(doc, *datos, nombre);
    case Clase::Png:
    case Clase::Jpeg:
      return imagen_suelta(doc, *datos, clase, nombre);
    case Clase::Otra:
      break;
  }
  return fallo(no_admitido(nombre));
}

Res<std::vector<std::uint8_t>> guardar(pdf_document* doc) {
  try {
    pdf_write_options opciones = pdf_default_write_options;
    opciones.do_garbage = 1;
    opciones.do_compress_images = 1;
    opciones.do_encrypt = PDF_ENCRYPT_NONE;
    mupdf::Buffer datos(mupdf::llamar([&](fz_context* c) { return fz_new_buffer(c, 64 * 1024); }));
    mupdf::Ptr<fz_output, fz_drop_output> salida(
        mupdf::llamar([&](fz_context* c) { return fz_new_output_with_buffer(c, datos.get()); }));
    mupdf::llamar([&](fz_context* c) {
      pdf_write_document(c, doc, salida.get(), &opciones);
      fz_close_output(c, salida.get());
    });
    return mupdf::copiar(datos.get());
  } catch (const mupdf::Fallo& f) {
    return fallo(mupdf::error_de(f));
  }
}

}  // namespace

int orientacion_exif(std::span<const std::uint8_t> d) {
  std::size_t p = 2;
  while (p + 6 <= d.size()) {
    if (d[p] != 0xFF) break;
    const std::uint8_t marcador = d[p + 1];
    if (marcador == 0xD9 || marcador == 0xDA) break;
    const std::size_t largo = (std::size_t{d[p + 2]} << 8) | d[p + 3];
    if (largo < 2) break;
    const std::size_t fin = std::min(p + 2 + largo, d.size());
    constexpr std::uint8_t kExif[] = {'E', 'x', 'i', 'f', 0, 0};
    if (marcador == 0xE1 && fin >= p + 10 &&
        std::equal(std::begin(kExif), std::end(kExif), d.begin() + p + 4))
      return orientacion_de(d.subspan(p + 10, fin - (p + 10)));
    if (fin + 4 > d.size()) break;
    p = fin;
  }
  return 1;
}

Colocacion colocar(int o, float w, float h) {
  switch (o) {
    case 2:
      return {{-w, 0, 0, h, w, 0}, w, h};
    case 3:
      return {{-w, 0, 0, -h, w, h}, w, h};
    case 4:
      return {{w, 0, 0, -h, 0, h}, w, h};
    case 5:
      return {{0, -w, -h, 0, h, w}, h, w};
    case 6:
      return {{0, -w, h, 0, 0, w}, h, w};
    case 7:
      return {{0, w, h, 0, 0, 0}, h, w};
    case 8:
      return {{0, w, -h, 0, h, 0}, h, w};
    default:
      return {{w, 0, 0, h, 0, 0}, w, h};
  }
}

Res<std::uint32_t> imagenes_a_pdf(const std::vector<std::string>& rutas, const std::string& destino,
                                  const Progreso& progreso) {
  const auto total = static_cast<std::uint32_t>(rutas.size());
  if (!progreso(0, total)) return fallo(EngineError::Tipo::Cancelado);
  mupdf::Documento doc;
  try {
    doc = mupdf::Documento(mupdf::llamar([](fz_context* c) { return pdf_create_document(c); }));
  } catch (const mupdf::Fallo& f) {
    return fallo(mupdf::error_de(f));
  }
  for (std::uint32_t i = 0; i < total; ++i) {
    if (auto r = poner_archivo(doc.get(), rutas[i]); !r) return fallo(r.error());
    if (!progreso(i + 1, total)) return fallo(EngineError::Tipo::Cancelado);
  }
  std::uint32_t paginas = 0;
  try {
    paginas = static_cast<std::uint32_t>(
        mupdf::llamar([&](fz_context* c) { return pdf_count_pages(c, doc.get()); }));
  } catch (const mupdf::Fallo& f) {
    return fallo(mupdf::error_de(f));
  }
  auto bytes = guardar(doc.get());
  if (!bytes) return fallo(bytes.error());
  if (auto r = verificar::escrito(*bytes, {{}, paginas, {}, {}}); !r) return fallo(r.error());
  if (auto r = componer::escribir_atomico(destino, *bytes); !r) return fallo(r.error());
  return paginas;
}

}  // namespace qel_pdf_core::convertir
