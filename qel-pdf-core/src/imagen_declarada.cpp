#include "imagen_declarada.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "jpx_a_escala.hpp"
#include "presupuesto.hpp"
#include "qel_pdf_core/limites.hpp"
#include "tamano_declarado.hpp"
#include "trabajo.hpp"

namespace qel_pdf_core::imagen_declarada {

namespace {

using tamano_declarado::Lados;

enum class Formato { Otro, Jbig2, Ccitt, Jpeg, Jpx };

// The image filters by their names, the abbreviations of inline images
// included.
Formato formato_de(std::string_view filtro) {
  if (filtro == "JBIG2Decode") return Formato::Jbig2;
  if (filtro == "CCITTFaxDecode" || filtro == "CCF") return Formato::Ccitt;
  if (filtro == "DCTDecode" || filtro == "DCT") return Formato::Jpeg;
  if (filtro == "JPXDecode") return Formato::Jpx;
  return Formato::Otro;
}

const char* nombre_de(Formato f) {
  switch (f) {
    case Formato::Jbig2:
      return "JBIG2";
    case Formato::Ccitt:
      return "CCITT";
    case Formato::Jpeg:
      return "JPEG";
    case Formato::Jpx:
      return "JPEG 2000";
    case Formato::Otro:
      break;
  }
  return "";
}

// The names in the stream's /Filter, in order; anything else there counts
// as no filter.
std::vector<std::string> filtros(pdf_obj* flujo) {
  std::vector<std::string> nombres;
  pdf_obj* f = mupdf::o_bien([&](fz_context* c) { return pdf_dict_get(c, flujo, PDF_NAME(Filter)); },
                             static_cast<pdf_obj*>(nullptr));
  const auto nombre = [](pdf_obj* o) -> std::optional<std::string> {
    const char* n = mupdf::o_bien(
        [&](fz_context* c) {
          return pdf_is_name(c, o) ? pdf_to_name(c, o) : static_cast<const char*>(nullptr);
        },
        static_cast<const char*>(nullptr));
    return n != nullptr ? std::optional<std::string>(n) : std::nullopt;
  };
  if (auto uno = nombre(f)) return {*uno};
  const int n = mupdf::o_bien([&](fz_context* c) { return pdf_array_len(c, f); }, 0);
  for (int i = 0; i < n; ++i)
    if (auto cada = nombre(mupdf::o_bien([&](fz_context* c) { return pdf_array_get(c, f, i); },
                                         static_cast<pdf_obj*>(nullptr))))
      nombres.push_back(*cada);
  return nombres;
}

// The decoded bytes of a stream, at most `limites::kBytesDeContenido`: what
// a header can be read from.
std::vector<std::uint8_t> decodificado(pdf_obj* flujo) {
  std::vector<std::uint8_t> bytes;
  mupdf::Stream s;
  try {
    s = mupdf::Stream(mupdf::llamar([&](fz_context* c) { return pdf_open_stream(c, flujo); }));
  } catch (const mupdf::Fallo&) {
    return bytes;
  }
  std::array<unsigned char, 65536> bloque{};
  while (bytes.size() < limites::kBytesDeContenido) {
    const std::size_t leidos = mupdf::o_bien(
        [&](fz_context* c) { return fz_read(c, s.get(), bloque.data(), bloque.size()); }, std::size_t{0});
    if (leidos == 0) break;
    bytes.insert(bytes.end(), bloque.begin(), bloque.begin() + static_cast<std::ptrdiff_t>(leidos));
  }
  return bytes;
}

// The image's codestream: its bytes after the filters before the image's,
// with MuPDF's reading of the image filter's parameters.
using Comprimido = mupdf::Ptr<fz_compressed_buffer, fz_drop_compressed_buffer>;

Comprimido comprimido(pdf_obj* imagen) {
  const int num = mupdf::o_bien([&](fz_context* c) { return pdf_to_num(c, imagen); }, 0);
  pdf_document* documento = mupdf::o_bien([&](fz_context* c) { return pdf_get_bound_document(c, imagen); },
                                          static_cast<pdf_document*>(nullptr));
  if (num <= 0 || documento == nullptr) return Comprimido();
  try {
    return Comprimido(mupdf::llamar([&](fz_context* c) {
      return pdf_load_compressed_stream(c, documento, num, limites::kBytesDeContenido);
    }));
  } catch (const mupdf::Fallo&) {
    return Comprimido();
  }
}

tamano_declarado::Bytes bytes_de(const Comprimido& c) {
  if (c.get() == nullptr || c.get()->buffer == nullptr) return {};
  return {c.get()->buffer->data, c.get()->buffer->len};
}

// The globals a JBIG2 image refers to, in the parameters of its filter (the
// last one); a /DecodeParms array shorter than the filters gives none.
pdf_obj* globales(pdf_obj* imagen, std::size_t cuantos) {
  return mupdf::o_bien(
      [&](fz_context* c) {
        pdf_obj* p = pdf_dict_get(c, imagen, PDF_NAME(DecodeParms));
        if (pdf_is_array(c, p)) p = pdf_array_get(c, p, static_cast<int>(cuantos) - 1);
        return pdf_dict_get(c, p, PDF_NAME(JBIG2Globals));
      },
      static_cast<pdf_obj*>(nullptr));
}

// What the decoder of `f` takes at once for what `l` declares, beyond what
// it takes row by row: jbig2dec makes the whole page or region, a bit a
// pixel; libjpeg keeps every coefficient of a progressive frame, two bytes a
// sample. CCITT and baseline JPEG decoders give rows as they go.
std::uint64_t memoria(Formato f, const Lados& l, std::uint64_t componentes, bool progresivo) {
  if (f == Formato::Jbig2) return (l.ancho + 7) / 8 * l.alto;
  if (f == Formato::Jpeg && progresivo) return l.pixeles() * componentes * 2;
  return 0;
}

// Whether what the image declares takes more memory than the calling
// thread's unit of work has left; the refusal, in `mensaje`.
bool no_cabe(Formato f, const Lados& l, std::uint64_t bytes, char* mensaje, std::size_t largo) {
  if (bytes <= trabajo::libre()) return false;
  std::snprintf(mensaje, largo,
                "una imagen declara %llu × %llu píxeles en su cabecera %s: decodificarla toma %llu MiB, más "
                "de los que tiene el trabajo",
                static_cast<unsigned long long>(l.ancho), static_cast<unsigned long long>(l.alto),
                nombre_de(f), static_cast<unsigned long long>(bytes >> 20));
  return true;
}

[[noreturn]] void refusar(std::string_view nombre, const char* mensaje) {
  throw mupdf::Fallo(mupdf::kDemasiadoGrande, fmt::format("{}: {}", nombre, mensaje));
}

void medir(std::string_view nombre, Formato f, std::optional<Lados> l, std::uint64_t componentes = 1,
           bool progresivo = false) {
  char mensaje[256];
  if (l && no_cabe(f, *l, memoria(f, *l, componentes, progresivo), mensaje, sizeof mensaje))
    refusar(nombre, mensaje);
}

void una_imagen(std::string_view nombre, pdf_obj* imagen) {
  const bool flujo = mupdf::o_bien([&](fz_context* c) { return pdf_is_stream(c, imagen); }, 0) != 0;
  if (!flujo) return;
  const auto nombres = filtros(imagen);
  if (nombres.empty()) return;
  const Formato f = formato_de(nombres.back());
  if (f == Formato::Otro) return;
  // The globals first: MuPDF reads them with the image's parameters.
  if (f == Formato::Jbig2) {
    pdf_obj* g = globales(imagen, nombres.size());
    if (mupdf::o_bien([&](fz_context* c) { return pdf_is_stream(c, g); }, 0) != 0) {
      const auto bytes = decodificado(g);
      medir(nombre, f, tamano_declarado::jbig2(bytes));
    }
  }
  const Comprimido c = comprimido(imagen);
  const auto bytes = bytes_de(c);
  switch (f) {
    case Formato::Jbig2:
      medir(nombre, f, tamano_declarado::jbig2(bytes));
      break;
    case Formato::Jpeg:
      if (const auto marco = tamano_declarado::marco_jpeg(bytes))
        medir(nombre, f, marco->lados, marco->componentes, marco->progresivo);
      break;
    case Formato::Jpx:
      if (!jpx_a_escala::cabe(bytes)) {
        const auto l = tamano_declarado::jpx(bytes).value_or(Lados{});
        refusar(nombre,
                fmt::format("una imagen declara {} × {} píxeles en su cabecera JPEG 2000, que no caben "
                            "en la memoria del trabajo ni a su menor resolución",
                            l.ancho, l.alto)
                    .c_str());
      }
      break;
    case Formato::Ccitt:
    case Formato::Otro:
      break;
  }
}

}  // namespace

void comprobar_imagen(std::string_view nombre, pdf_obj* imagen) {
  una_imagen(nombre, imagen);
  for (pdf_obj* clave : {PDF_NAME(SMask), PDF_NAME(Mask)}) {
    pdf_obj* mascara = mupdf::o_bien([&](fz_context* c) { return pdf_dict_get(c, imagen, clave); },
                                     static_cast<pdf_obj*>(nullptr));
    if (mascara != nullptr && mascara != imagen)
      una_imagen(fmt::format("{} (/{})", nombre, clave == PDF_NAME(SMask) ? "SMask" : "Mask"), mascara);
  }
}

bool excede(fz_context* c, fz_image* imagen, char* mensaje, std::size_t largo) {
  fz_compressed_buffer* cb = fz_compressed_image_buffer(c, imagen);
  if (cb == nullptr || cb->buffer == nullptr) return false;
  const tamano_declarado::Bytes bytes(cb->buffer->data, cb->buffer->len);
  if (cb->params.type == FZ_IMAGE_JPEG) {
    const auto marco = tamano_declarado::marco_jpeg(bytes);
    return marco && no_cabe(Formato::Jpeg, marco->lados,
                            memoria(Formato::Jpeg, marco->lados, marco->componentes, marco->progresivo),
                            mensaje, largo);
  }
  if (cb->params.type != FZ_IMAGE_JBIG2) return false;
  std::optional<Lados> l = tamano_declarado::jbig2(bytes);
  fz_buffer* g =
      cb->params.u.jbig2.globals != nullptr ? fz_jbig2_globals_data(c, cb->params.u.jbig2.globals) : nullptr;
  const auto de_globales = g != nullptr ? tamano_declarado::jbig2({g->data, g->len}) : std::optional<Lados>();
  if (de_globales && (!l || de_globales->pixeles() > l->pixeles())) l = de_globales;
  return l && no_cabe(Formato::Jbig2, *l, memoria(Formato::Jbig2, *l, 1, false), mensaje, largo);
}

bool en_linea_rechazada(fz_context* c, pdf_obj* dict, char* mensaje, std::size_t largo) {
  pdf_obj* filtro = pdf_dict_geta(c, dict, PDF_NAME(Filter), PDF_NAME(F));
  const int n = pdf_is_array(c, filtro) ? pdf_array_len(c, filtro) : 1;
  pdf_obj* ultimo = pdf_is_array(c, filtro) ? pdf_array_get(c, filtro, n - 1) : filtro;
  const Formato f = pdf_is_name(c, ultimo) ? formato_de(pdf_to_name(c, ultimo)) : Formato::Otro;
  if (f != Formato::Jbig2 && f != Formato::Jpx) return false;
  std::snprintf(mensaje, largo, "una imagen en línea lleva el filtro %s, que no cabe en línea",
                pdf_to_name(c, ultimo));
  return true;
}

void comprobar_contenido(pdf_obj* flujo) {
  for (const auto& filtro : filtros(flujo)) {
    if (formato_de(filtro) == Formato::Otro) continue;
    const int num = mupdf::o_bien([&](fz_context* c) { return pdf_to_num(c, flujo); }, 0);
    throw mupdf::Fallo(
        mupdf::kSinPresupuesto,
        fmt::format("el flujo de contenido {} 0 R está codificado como imagen ({})", num, filtro));
  }
}

}  // namespace qel_pdf_core::imagen_declarada

// The entry MuPDF's content parser loads an inline image through, wrapped by
// the linker (qel-pdf-core/CMakeLists.txt): `__real_*` is MuPDF's own. Runs in
// MuPDF's C frames: nothing here has a destructor.
extern "C" {

fz_image* __real_pdf_load_inline_image(fz_context* ctx, pdf_document* doc, pdf_obj* rdb, pdf_obj* dict,
                                       fz_stream* file);

fz_image* __wrap_pdf_load_inline_image(fz_context* ctx, pdf_document* doc, pdf_obj* rdb, pdf_obj* dict,
                                       fz_stream* file) {
  char razon[256];
  if (qel_pdf_core::imagen_declarada::en_linea_rechazada(ctx, dict, razon, sizeof razon))
    qel_pdf_core::presupuesto::rechazar(ctx, razon);
  return __real_pdf_load_inline_image(ctx, doc, rdb, dict, file);
}

}  // extern "C"
