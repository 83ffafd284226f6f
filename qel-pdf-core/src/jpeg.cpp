#include "jpeg.hpp"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <jpeglib.h>

namespace qel_pdf_core::jpeg {

namespace {

// libjpeg's own error handler ends the process; this one jumps back to the
// encoder with the message instead.
struct Errores {
  jpeg_error_mgr libjpeg;
  std::jmp_buf salto;
  char mensaje[JMSG_LENGTH_MAX];
};

void al_fallar(j_common_ptr c) {
  auto* e = reinterpret_cast<Errores*>(c->err);
  (*c->err->format_message)(c, e->mensaje);
  std::longjmp(e->salto, 1);
}

void callar(j_common_ptr) {}

// The bytes land in a buffer libjpeg allocates with malloc. A failure leaves
// through longjmp, so this frame holds only plain values and nothing with a
// destructor.
bool comprimir(const Muestras& m, int calidad, int ppp, unsigned char** salida, unsigned long* largo,
               Errores& errores) {
  jpeg_compress_struct c;
  c.err = jpeg_std_error(&errores.libjpeg);
  errores.libjpeg.error_exit = al_fallar;
  errores.libjpeg.output_message = callar;
  if (setjmp(errores.salto)) {
    jpeg_destroy_compress(&c);
    return false;
  }
  jpeg_create_compress(&c);
  jpeg_mem_dest(&c, salida, largo);
  c.image_width = static_cast<JDIMENSION>(m.ancho);
  c.image_height = static_cast<JDIMENSION>(m.alto);
  c.input_components = m.componentes;
  c.in_color_space = m.componentes == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, calidad, TRUE);
  if (ppp > 0 && ppp <= 65535) {
    c.density_unit = 1;
    c.X_density = static_cast<UINT16>(ppp);
    c.Y_density = static_cast<UINT16>(ppp);
  }
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW fila = const_cast<JSAMPROW>(m.datos + static_cast<std::ptrdiff_t>(c.next_scanline) * m.paso);
    jpeg_write_scanlines(&c, &fila, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  return true;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> codificar(const Muestras& muestras, int calidad,
                                                                int ppp) {
  if (muestras.ancho <= 0 || muestras.alto <= 0 || muestras.ancho > limites::kLadoJpeg ||
      muestras.alto > limites::kLadoJpeg || (muestras.componentes != 1 && muestras.componentes != 3))
    return std::unexpected("dimensiones de imagen no válidas para JPEG");
  unsigned char* datos = nullptr;
  unsigned long largo = 0;
  Errores errores{};
  const bool hecho = comprimir(muestras, calidad, ppp, &datos, &largo, errores);
  const std::unique_ptr<unsigned char, decltype(&std::free)> propios(datos, &std::free);
  if (!hecho) return std::unexpected(std::string(errores.mensaje));
  return std::vector<std::uint8_t>(datos, datos + largo);
}

}  // namespace qel_pdf_core::jpeg
