// MuPDF 1.21 writes an inline image back only in a device colour space or
// under a name from the resources; one in a palette written in place (as
// Ghostscript writes small images) made every rewrite of its page fail, and
// one that names no colour space at all (which the format does not allow)
// failed as a fault of ours; and one whose Flate or LZW predictor left
// /Colors out was written with /Colors 0. Every content writer MuPDF makes (ours and those
// inside its filters) comes from one entry, wrapped by the linker
// (qel-pdf-core/CMakeLists.txt): the first is written as MuPDF draws it, its
// samples in the palette's base colours, uncompressed, as inline images are
// small; the second refuses the page as damaged. Runs in MuPDF's C frames:
// nothing here has a destructor.
extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include "presupuesto.hpp"

namespace {

using EscribirEnLinea = void (*)(fz_context*, pdf_processor*, fz_image*, const char*);

// MuPDF's own writer of inline images, the same for every content writer.
EscribirEnLinea suyo = nullptr;

bool de_dispositivo(fz_context* c, const fz_colorspace* espacio) {
  return espacio == fz_device_gray(c) || espacio == fz_device_rgb(c) || espacio == fz_device_cmyk(c);
}

// The image drawn in device colours, as an inline image MuPDF can write: its
// samples at 8 bits, uncompressed. None where a colour key makes an alpha,
// which an inline image cannot hold.
fz_image* en_colores_de_dispositivo(fz_context* c, fz_image* imagen) {
  fz_pixmap* pixmap = fz_get_pixmap_from_image(c, imagen, nullptr, nullptr, nullptr, nullptr);
  fz_pixmap* convertido = nullptr;
  fz_buffer* muestras = nullptr;
  fz_image* salida = nullptr;
  fz_var(convertido);
  fz_var(muestras);
  fz_try(c) {
    fz_pixmap* p = pixmap;
    if (p->alpha != 0 || p->colorspace == nullptr) break;
    if (!de_dispositivo(c, p->colorspace)) {
      convertido = fz_convert_pixmap(c, p, fz_device_rgb(c), nullptr, nullptr, fz_default_color_params, 0);
      p = convertido;
    }
    const auto fila = static_cast<size_t>(p->w) * static_cast<size_t>(p->n);
    muestras = fz_new_buffer(c, fila * static_cast<size_t>(p->h));
    for (int y = 0; y < p->h; ++y)
      fz_append_data(c, muestras, p->samples + static_cast<size_t>(y) * static_cast<size_t>(p->stride), fila);
    fz_compressed_buffer* crudo = fz_malloc_struct(c, fz_compressed_buffer);
    crudo->params.type = FZ_IMAGE_RAW;
    crudo->buffer = fz_keep_buffer(c, muestras);
    salida = fz_new_image_from_compressed_buffer(c, p->w, p->h, 8, p->colorspace, imagen->xres, imagen->yres,
                                                 imagen->interpolate, 0, nullptr, nullptr, crudo, nullptr);
  }
  fz_always(c) {
    fz_drop_buffer(c, muestras);
    fz_drop_pixmap(c, convertido);
    fz_drop_pixmap(c, pixmap);
  }
  fz_catch(c) { fz_rethrow(c); }
  return salida;
}

// A predictor's parameters the image left out, given their default values:
// MuPDF reads a missing one as 0, which its decoder takes for the default
// but its writer writes as it is, and poppler draws an image of /Colors 0
// as garbage.
void parametros_completos(fz_context* c, fz_image* imagen) {
  fz_compressed_buffer* comprimido = fz_compressed_image_buffer(c, imagen);
  if (comprimido == nullptr) return;
  fz_compression_params& p = comprimido->params;
  const auto completar = [](int& predictor, int& colores, int& columnas, int& bits) {
    if (predictor <= 1) return;
    if (colores <= 0) colores = 1;
    if (columnas <= 0) columnas = 1;
    if (bits <= 0) bits = 8;
  };
  if (p.type == FZ_IMAGE_FLATE)
    completar(p.u.flate.predictor, p.u.flate.colors, p.u.flate.columns, p.u.flate.bpc);
  else if (p.type == FZ_IMAGE_LZW)
    completar(p.u.lzw.predictor, p.u.lzw.colors, p.u.lzw.columns, p.u.lzw.bpc);
}

void escribir_en_linea(fz_context* c, pdf_processor* p, fz_image* imagen, const char* espacio) {
  const EscribirEnLinea escribir = __atomic_load_n(&suyo, __ATOMIC_RELAXED);
  if (imagen != nullptr) parametros_completos(c, imagen);
  if (imagen != nullptr && !imagen->imagemask && espacio == nullptr && imagen->colorspace == nullptr)
    qel_pdf_core::presupuesto::rechazar(c, "una imagen en línea no nombra su espacio de color");
  if (imagen == nullptr || imagen->imagemask || espacio != nullptr || imagen->colorspace == nullptr ||
      de_dispositivo(c, imagen->colorspace)) {
    escribir(c, p, imagen, espacio);
    return;
  }
  fz_image* escrita = nullptr;
  fz_var(escrita);
  fz_try(c) {
    escrita = en_colores_de_dispositivo(c, imagen);
    // Without it MuPDF's writer refuses the image as it always did.
    if (escrita != nullptr)
      escribir(c, p, escrita, nullptr);
    else
      escribir(c, p, imagen, espacio);
  }
  fz_always(c) { fz_drop_image(c, escrita); }
  fz_catch(c) { fz_rethrow(c); }
}

}  // namespace

extern "C" {

pdf_processor* __real_pdf_new_buffer_processor(fz_context* ctx, fz_buffer* buffer, int ahxencode);

pdf_processor* __wrap_pdf_new_buffer_processor(fz_context* ctx, fz_buffer* buffer, int ahxencode) {
  pdf_processor* p = __real_pdf_new_buffer_processor(ctx, buffer, ahxencode);
  // Threads each store the same function.
  __atomic_store_n(&suyo, p->op_BI, __ATOMIC_RELAXED);
  p->op_BI = escribir_en_linea;
  return p;
}

}  // extern "C"
