#include "qel_pdf_core/imagenes_a_pdf.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "convertir/marcas_jpeg.hpp"
#include "convertir/perfil_color.hpp"
#include "convertir/png.hpp"
#include "convertir/tiff.hpp"
#include "convertir/xobjeto.hpp"
#include "mupdf.hpp"
#include "qel_pdf_core/archivo.hpp"
#include "qel_pdf_core/componer.hpp"
#include "qel_pdf_core/limites.hpp"
#include "qel_pdf_core/texto.hpp"
#include "reduccion.hpp"
#include "trabajo.hpp"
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

// Appends a page that shows the image XObject `xobjeto` through `matriz`.
// Throws mupdf::Fallo.
void poner_pagina(pdf_document* doc, pdf_obj* xobjeto, const std::array<float, 6>& matriz, float ancho,
                  float alto) {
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
    pdf_dict_puts(c, xobjetos, "Im", xobjeto);
    pdf_dict_put(c, pagina.get(), PDF_NAME(Contents), contenido.get());
  });
  mupdf::Obj referencia(mupdf::llamar([&](fz_context* c) { return pdf_add_object(c, doc, pagina.get()); }));
  mupdf::llamar([&](fz_context* c) { pdf_insert_page(c, doc, pdf_count_pages(c, doc), referencia.get()); });
}

EngineError no_admitido(const std::string& nombre) { return EngineError::formato_no_admitido(nombre); }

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

// The scale a PNG or TIFF page is decoded at: whole when its pixels fit what
// the job may still take, reduced to what fits beyond.
imagen::Escala escala_de_pagina(imagen::Lados lados) {
  const double caben = static_cast<double>(trabajo::libre() / limites::kBytesPorPixelDePagina);
  return imagen::Escala::dentro_de(lados, std::max(caben, 1.0), limites::kLadoDeImagenEnPagina);
}

// A page's image is as many pixels across as `escala` leaves on a page `ancho`
// points wide (its stored width, before any turn): its resolution, and the
// one it had.
PaginaReducida reducida(std::uint32_t pagina, const std::string& nombre, const imagen::Escala& escala,
                        float ancho) {
  const auto ppp = [&](std::uint32_t px) {
    return static_cast<std::uint32_t>(std::lround(static_cast<double>(px) * 72.0 / ancho));
  };
  return {pagina,
          0,
          nombre,
          ppp(escala.entrada.ancho),
          ppp(escala.salida.ancho),
          escala.salida.ancho,
          escala.salida.alto};
}

std::uint32_t paginas_de(pdf_document* doc) {
  return static_cast<std::uint32_t>(mupdf::llamar([&](fz_context* c) { return pdf_count_pages(c, doc); }));
}

// A file its decoder cannot read is named; one past a budget says so.
EngineError de_lectura(const EngineError& e, const std::string& nombre) {
  return e.tipo() == EngineError::Tipo::ImagenGrande ? e : no_admitido(nombre);
}

// The image of decoded samples, in their own profile when they have one
// for their colours. Throws mupdf::Fallo.
mupdf::Obj agregar_muestras(pdf_document* doc, imagen::Muestras m, std::span<const std::uint8_t> perfil) {
  const int n = perfil_color::componentes(perfil);
  imagen::simplificar(m, n != m.canales);
  const int canales = m.canales;
  mupdf::Obj xobjeto = xobjeto::imagen(doc, std::move(m));
  if (n == canales) perfil_color::poner(doc, xobjeto.get(), perfil, n);
  return xobjeto;
}

// What a JPEG says of its colours that MuPDF does not write: Adobe's CMYK is
// stored inverted, which a PDF reader undoes only through /Decode (without
// it the page shows the picture's negative), and Adobe's transform says
// whether the samples are YCC (YCbCr or YCCK) or stored as they are.
void colores_jpeg(fz_context* c, pdf_obj* xobjeto, const marcas_jpeg::Marcas& m, int componentes) {
  if (!m.adobe || (componentes != 3 && componentes != 4)) return;
  pdf_obj* parametros = pdf_dict_get(c, xobjeto, PDF_NAME(DecodeParms));
  if (!pdf_is_dict(c, parametros)) parametros = pdf_dict_put_dict(c, xobjeto, PDF_NAME(DecodeParms), 1);
  pdf_dict_put_int(c, parametros, PDF_NAME(ColorTransform), *m.adobe == 0 ? 0 : 1);
  if (componentes != 4) return;
  pdf_obj* decode = pdf_dict_put_array(c, xobjeto, PDF_NAME(Decode), 8);
  for (int i = 0; i < 4; ++i) {
    pdf_array_push_int(c, decode, 1);
    pdf_array_push_int(c, decode, 0);
  }
}

// An image MuPDF embeds itself (a JPEG as its own bytes, a PNG decoded), with
// the profile, and for a JPEG the colour facts, that it leaves out. Throws
// mupdf::Fallo.
mupdf::Obj agregar_imagen(pdf_document* doc, fz_image* imagen, std::span<const std::uint8_t> perfil,
                          const marcas_jpeg::Marcas* jpeg) {
  mupdf::Obj xobjeto(mupdf::llamar([&](fz_context* c) { return pdf_add_image(c, doc, imagen); }));
  const int componentes = mupdf::llamar([&](fz_context* c) {
    return imagen->colorspace != nullptr ? fz_colorspace_n(c, imagen->colorspace) : 0;
  });
  if (jpeg != nullptr)
    mupdf::llamar([&](fz_context* c) { colores_jpeg(c, xobjeto.get(), *jpeg, componentes); });
  const int n = perfil_color::componentes(perfil);
  if (n != 0 && n == componentes) perfil_color::poner(doc, xobjeto.get(), perfil, n);
  return xobjeto;
}

Res<void> imagen_suelta(pdf_document* doc, Bytes datos, Clase clase, const std::string& nombre,
                        std::vector<PaginaReducida>& reducidas) {
  const bool jpeg = clase == Clase::Jpeg;
  const int orientacion = jpeg ? orientacion_exif(datos) : 1;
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
  // MuPDF's own resolution query substitutes 72 for a missing one; the fields
  // hold what the file says.
  const auto medida =
      medida_de_pagina(ancho_px, alto_px, static_cast<float>(imagen->xres), static_cast<float>(imagen->yres));
  if (!medida) return fallo(medida.error());
  const marcas_jpeg::Marcas marcas = jpeg ? marcas_jpeg::marcas(datos) : marcas_jpeg::Marcas{};
  const std::vector<std::uint8_t> perfil = jpeg ? marcas.perfil : png::perfil(datos);
  const Colocacion c = colocar(orientacion, medida->ancho, medida->alto);
  try {
    mupdf::Obj xobjeto;
    // A JPEG goes in as its own bytes; MuPDF would decode a large PNG whole,
    // more than once, so one is read here as it comes, reduced only when it
    // cannot fit.
    const imagen::Escala escala = escala_de_pagina({ancho_px, alto_px});
    if (!jpeg && (!escala.identidad() ||
                  static_cast<double>(escala.entrada.pixeles()) > limites::kPixelesDePaginaDeImagen)) {
      auto muestras = png::pixeles(datos, [&](imagen::Lados) { return escala; });
      if (!muestras) return fallo(de_lectura(muestras.error(), nombre));
      xobjeto = agregar_muestras(doc, std::move(*muestras), perfil);
    } else {
      xobjeto = agregar_imagen(doc, imagen.get(), perfil, jpeg ? &marcas : nullptr);
    }
    poner_pagina(doc, xobjeto.get(), c.matriz, c.ancho, c.alto);
    if (!jpeg && !escala.identidad())
      reducidas.push_back(reducida(paginas_de(doc), nombre, escala, medida->ancho));
  } catch (const mupdf::Fallo& f) {
    return fallo(mupdf::error_de(f));
  }
  return {};
}

Res<void> pagina_tiff(pdf_document* doc, tiff::Lector& lector, const std::string& nombre,
                      std::vector<PaginaReducida>& reducidas) {
  const tiff::Cabecera& cabecera = lector.cabecera();
  const auto medida = medida_de_pagina(cabecera.ancho, cabecera.alto, cabecera.ppp_x, cabecera.ppp_y);
  if (!medida) return fallo(medida.error());
  const imagen::Escala escala = escala_de_pagina({cabecera.ancho, cabecera.alto});
  auto muestras = lector.pixeles(escala);
  if (!muestras) return fallo(de_lectura(muestras.error(), nombre));
  try {
    const mupdf::Obj xobjeto = agregar_muestras(doc, std::move(*muestras), lector.perfil());
    // The raster as stored, turned upright by its Orientation tag as a JPEG
    // is by its EXIF orientation: the same eight values, the same rule.
    const Colocacion c = colocar(cabecera.orientacion, medida->ancho, medida->alto);
    poner_pagina(doc, xobjeto.get(), c.matriz, c.ancho, c.alto);
    if (!escala.identidad()) reducidas.push_back(reducida(paginas_de(doc), nombre, escala, medida->ancho));
  } catch (const mupdf::Fallo& f) {
    return fallo(mupdf::error_de(f));
  }
  return {};
}

// One page per directory, read by libtiff.
Res<void> paginas_tiff(pdf_document* doc, Bytes datos, const std::string& nombre,
                       std::vector<PaginaReducida>& reducidas) {
  auto lector = tiff::Lector::abrir(datos);
  if (!lector) return fallo(no_admitido(nombre));
  for (;;) {
    if (auto r = pagina_tiff(doc, *lector, nombre, reducidas); !r) return r;
    const auto otra = lector->siguiente();
    if (!otra) return fallo(no_admitido(nombre));
    if (!*otra) return {};
  }
}

Res<void> poner_archivo(pdf_document* doc, const std::string& ruta, std::vector<PaginaReducida>& reducidas) {
  const std::string nombre = texto::citable(texto::nombre_archivo(ruta));
  const auto datos = archivo::leer(ruta);
  if (!datos)
    return fallo(EngineError::escritura(fmt::format("{}: {}", nombre, texto::error_so(datos.error()))));
  switch (const Clase clase = clasificar(*datos)) {
    case Clase::Tiff:
      return paginas_tiff(doc, *datos, nombre, reducidas);
    case Clase::Png:
    case Clase::Jpeg:
      return imagen_suelta(doc, *datos, clase, nombre, reducidas);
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
  constexpr std::uint8_t kExif[] = {'E', 'x', 'i', 'f', 0, 0};
  int orientacion = 1;
  // The first EXIF segment decides, whatever it holds.
  marcas_jpeg::recorrer(d, [&](std::uint8_t marcador, Bytes datos) {
    if (marcador != 0xE1 || datos.size() < 6 ||
        !std::equal(std::begin(kExif), std::end(kExif), datos.begin()))
      return true;
    orientacion = orientacion_de(datos.subspan(6));
    return false;
  });
  return orientacion;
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
                                  const Progreso& progreso, std::vector<PaginaReducida>* reducidas) {
  std::vector<PaginaReducida> propias;
  const auto total = static_cast<std::uint32_t>(rutas.size());
  if (!progreso(0, total)) return fallo(EngineError::Tipo::Cancelado);
  mupdf::Documento doc;
  try {
    doc = mupdf::Documento(mupdf::llamar([](fz_context* c) { return pdf_create_document(c); }));
  } catch (const mupdf::Fallo& f) {
    return fallo(mupdf::error_de(f));
  }
  for (std::uint32_t i = 0; i < total; ++i) {
    const std::size_t antes = propias.size();
    if (auto r = poner_archivo(doc.get(), rutas[i], propias); !r) return fallo(r.error());
    for (std::size_t k = antes; k < propias.size(); ++k) propias[k].indice = i;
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
  if (reducidas != nullptr) *reducidas = std::move(propias);
  return paginas;
}

}  // namespace qel_pdf_core::convertir
