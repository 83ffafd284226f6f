// An image is decoded at the size it covers on the output, whatever its
// matrix says.
//
// MuPDF 1.21 decodes an image drawn on a page at a reduced size (a power of
// two, at most 64 times smaller) only when both of its sides, as drawn, are
// at least a pixel and smaller than the image. A matrix that squeezes an
// image to nothing on one side (`1e-5 0 0 1e5 0 0 cm`), or that stretches it
// along two almost parallel sides (`1e5 1e5 1e5 1.00001e5 0 0 cm`), covers a
// line of pixels, yet MuPDF decodes the image whole: a 770-byte file
// declaring 20,000 x 20,000 pixels took 1.5 GB and 15 s in every request that
// draws its page. So every draw of an image (`fz_get_pixmap_from_image`, the
// one entry the draw device decodes images through) is wrapped by the linker
// (qel-pdf-core/CMakeLists.txt): where the sides as drawn are under a pixel,
// or their product is more than `limites::kEstiramientoDeImagen` times the
// area the image covers, MuPDF is asked for the image as if it were drawn
// upright at that area, and the matrix it hands back is the drawn one, moved
// to the part of the image decoded. Images drawn upright, rotated or mildly
// sheared are left to MuPDF as they are, pixel for pixel. Before any of that,
// an image whose codestream declares more than its decoder can make within
// the unit of work is refused (imagen_declarada.hpp).
#include <algorithm>
#include <climits>
#include <cmath>

#include "imagen_declarada.hpp"
#include "mupdf.hpp"
#include "qel_pdf_core/limites.hpp"
#include "trabajo.hpp"

namespace {

// The size, in pixels, an image is asked for; the drawn matrix as MuPDF
// measures it. Plain values: used in MuPDF's C frames.
struct Medida {
  float ancho;
  float alto;
};

// A side as an int, as MuPDF takes it: clamped, since a float beyond an
// int's range has no conversion.
int lado(float v) { return v >= static_cast<float>(INT_MAX) ? INT_MAX : static_cast<int>(v); }

// Whether `m` leaves MuPDF to decode the image whole for a draw of a few
// pixels; the upright size to ask for instead, in `pedida`.
bool degenerada(const fz_matrix& m, Medida& pedida) {
  using qel_pdf_core::limites::kEstiramientoDeImagen;
  const float ancho = std::hypot(m.a, m.b);
  const float alto = std::hypot(m.c, m.d);
  const float area = std::abs(m.a * m.d - m.b * m.c);
  if (!std::isfinite(ancho) || !std::isfinite(alto)) {
    pedida = {1, 1};
    return true;
  }
  if (ancho >= 1 && alto >= 1 && ancho * alto <= kEstiramientoDeImagen * area) return false;
  // Both sides shrunk by one factor until they hold the covered area (a
  // pixel at least), and none under a pixel.
  const float a = std::max(ancho, 1.0f);
  const float b = std::max(alto, 1.0f);
  const float factor = std::min(1.0f, std::sqrt(std::max(area, 1.0f) / (a * b)));
  pedida = {std::max(1.0f, a * factor), std::max(1.0f, b * factor)};
  return true;
}

}  // namespace

extern "C" {

fz_pixmap* __real_fz_get_pixmap_from_image(fz_context* ctx, fz_image* image, const fz_irect* subarea,
                                           fz_matrix* ctm, int* dw, int* dh);

// MuPDF's own, unless the draw is degenerate (above). Runs in MuPDF's C
// frames: nothing here has a destructor.
fz_pixmap* __wrap_fz_get_pixmap_from_image(fz_context* ctx, fz_image* image, const fz_irect* subarea,
                                           fz_matrix* ctm, int* dw, int* dh) {
  // An image whose own header declares more than its decoder can make
  // within the unit of work is not decoded: the unit ends with the reason.
  char razon[256];
  if (image != nullptr && qel_pdf_core::imagen_declarada::excede(ctx, image, razon, sizeof razon))
    qel_pdf_core::trabajo::rechazar(ctx, razon);
  Medida pedida{};
  if (image == nullptr || ctm == nullptr || image->scalable || image->decoded || !degenerada(*ctm, pedida))
    return __real_fz_get_pixmap_from_image(ctx, image, subarea, ctm, dw, dh);
  // MuPDF moves the matrix it is given to the part it decoded (a scale and
  // a shift of the unit square); that move, read from the upright matrix,
  // is applied to the drawn one.
  const fz_matrix recta = fz_scale(pedida.ancho, pedida.alto);
  fz_matrix movida = recta;
  fz_pixmap* pixmap = __real_fz_get_pixmap_from_image(ctx, image, subarea, &movida, nullptr, nullptr);
  const fz_matrix parte = {movida.a / recta.a, 0, 0, movida.d / recta.d, movida.e / recta.a,
                           movida.f / recta.d};
  *ctm = fz_concat(parte, *ctm);
  // The drawn size, as MuPDF reports it, of the part decoded.
  if (dw != nullptr) *dw = lado(std::hypot(ctm->a, ctm->b));
  if (dh != nullptr) *dh = lado(std::hypot(ctm->c, ctm->d));
  return pixmap;
}

}  // extern "C"
