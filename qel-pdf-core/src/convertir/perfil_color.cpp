/*
 * Checks whether raw bytes form an ICC profile that can serve as an image's colour space, and
 * writes one into a PDF image as an ICCBased stream. componentes reads only the 128-byte header.
 * The 1, 3 or 4 it returns is the form of the component count that poner's n takes to pick the
 * alternate device space.
 */
#include "convertir/perfil_color.hpp"

#include <algorithm>
#include <string_view>

#include "convertir/xobjeto.hpp"
#include "mupdf.hpp"
#include "qel_pdf_core/limites.hpp"

namespace qel_pdf_core::convertir::perfil_color {

namespace {

// The header's fields, as ICC.1 places them.
constexpr std::size_t kCabecera = 128;
constexpr std::size_t kClase = 12, kEspacio = 16, kFirma = 36;

std::string_view campo(std::span<const std::uint8_t> p, std::size_t en) {
  return {reinterpret_cast<const char*>(p.data() + en), 4};
}

}  // namespace

int componentes(std::span<const std::uint8_t> p) {
  if (p.size() < kCabecera || p.size() > limites::kBytesDePerfilDeColor) return 0;
  // The profile's declared size is big-endian in bytes 0–3 and must equal the buffer's length, so
  // a cut or padded profile gives 0.
  const std::uint32_t largo =
      (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
  if (largo != p.size() || campo(p, kFirma) != "acsp") return 0;
  constexpr std::string_view kClases[] = {"scnr", "mntr", "prtr", "spac"};
  if (std::find(std::begin(kClases), std::end(kClases), campo(p, kClase)) == std::end(kClases)) return 0;
  const std::string_view espacio = campo(p, kEspacio);
  if (espacio == "GRAY") return 1;
  if (espacio == "RGB ") return 3;
  if (espacio == "CMYK") return 4;
  return 0;
}

void poner(pdf_document* doc, pdf_obj* imagen, std::span<const std::uint8_t> perfil, int n) {
  mupdf::Obj dict(mupdf::llamar([&](fz_context* c) { return pdf_new_dict(c, doc, 3); }));
  mupdf::llamar([&](fz_context* c) {
    pdf_dict_put_int(c, dict.get(), PDF_NAME(N), n);
    // Any n other than 1 or 3 gets DeviceCMYK as alternate.
    pdf_dict_put(c, dict.get(), PDF_NAME(Alternate),
                 n == 1   ? PDF_NAME(DeviceGray)
                 : n == 3 ? PDF_NAME(DeviceRGB)
                          : PDF_NAME(DeviceCMYK));
  });
  // The profile's bytes become a stream whose dictionary holds N and Alternate.
  const mupdf::Obj flujo = xobjeto::flujo(doc, perfil, dict.get());
  mupdf::llamar([&](fz_context* c) {
    // The image's ColorSpace becomes the array [/ICCBased stream], replacing whatever value the
    // key held.
    pdf_obj* espacio = pdf_dict_put_array(c, imagen, PDF_NAME(ColorSpace), 2);
    pdf_array_push(c, espacio, PDF_NAME(ICCBased));
    pdf_array_push(c, espacio, flujo.get());
  });
}

}  // namespace qel_pdf_core::convertir::perfil_color
