/*
 * Builds the appearance of a signature widget: an optional image in the band above, and text lines
 * in a block at the bottom of the widget rectangle. apariencia checks the rectangle and sizes the
 * text block with bloque_de_texto. poner_imagen then decodes and adds the image, lineas writes one
 * text object per line, and a Helvetica font with WinAnsi encoding is added as its own object.
 * Both objects are named in the form's /Resources. The drawing operators become a Form XObject
 * whose /BBox is the rectangle mapped through the page's matrix.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "contenido.hpp"
#include "firma/digital.hpp"
#include "pdf_objetos.hpp"
#include "qel_pdf_core/geometria.hpp"
#include "unicode.hpp"

namespace qel_pdf_core::firma_digital {

namespace {

using geometria::Mat;
using geometria::num;

// Resource name of the font, used both as the key under /Font and in each Tf operator, so the two
// must stay the same.
constexpr std::string_view kFuente = "QelHelv";

// Formats the rectangle as a four-number PDF array.
std::string texto_rect(const types::RectPt& r) {
  return fmt::format("[{} {} {} {}]", num(r.x0), num(r.y0), num(r.x1), num(r.y1));
}

// Text lines sit in a block at the bottom of the rectangle, as large as fits
// up to 10 points and never below 3, even when they then overflow.
struct Bloque {
  float tamano = 0;
  float alto = 0;
};

// Example: two lines, the longest of 20 characters (width 11 at 0.55 per character), w 200, h 50,
// no image. min(50/2.4 = 20.8, 196/11 = 17.8, 10) gives size 10, and the block is 2*10*1.2+2 = 26
// high.
Bloque bloque_de_texto(const types::AparienciaFirma& a, float w, float h) {
  const auto n = static_cast<float>(a.lineas.size());
  // No lines give a zero block, so the image band then spans the whole height.
  if (a.lineas.empty()) return {};
  float ancha = 0;
  for (const auto& linea : a.lineas)
    ancha = std::max(ancha, static_cast<float>(unicode::caracteres(linea).size()) * 0.55f);
  // With an image, the text takes at most 40% of the height and the rest stays for the image.
  const float disponible = a.imagen ? 0.4f * h : h;
  const float tamano =
      std::max(std::min({disponible / (n * 1.2f), (w - 4) / std::max(ancha, 0.1f), 10.0f}), 3.0f);
  return {tamano, n * tamano * 1.2f + 2};
}

struct ImagenPuesta {
  mupdf::Obj objeto;
  std::string operadores;
};

// The image centred in the band above the text block, at least 1 point high.
Res<ImagenPuesta> poner_imagen(pdf_document* d, const types::AparienciaFirma& a, const Mat& m, float bloque) {
  const auto& png = *a.imagen;
  mupdf::Imagen imagen;
  try {
    mupdf::Buffer datos(mupdf::llamar(
        [&](fz_context* c) { return fz_new_buffer_from_copied_data(c, png.data(), png.size()); }));
    imagen =
        mupdf::Imagen(mupdf::llamar([&](fz_context* c) { return fz_new_image_from_buffer(c, datos.get()); }));
  } catch (const mupdf::Fallo& f) {
    // An image MuPDF cannot decode fails the whole appearance as corrupt input.
    return fallo(EngineError::corrupt(fmt::format("imagen de firma: {}", f.what())));
  }
  const auto& r = a.rect;
  const float w = r.x1 - r.x0;
  // The band runs from y0 to where the text block starts. For y0 0, y1 50 and a block of 26 it is
  // 24; a block taller than the rectangle leaves 1.
  const float banda = std::max(r.y1 - bloque, r.y0 + 1) - r.y0;
  // Width and height are taken as at least 1, so the scale never divides by zero.
  const auto pw = static_cast<float>(std::max(imagen->w, 1));
  const auto ph = static_cast<float>(std::max(imagen->h, 1));
  // The image keeps its aspect ratio. A 100x50 image in width 200 and band 24 scales by min(2,
  // 0.48) = 0.48 to 48x24, centred 76 points right of x0.
  const float escala = std::min(w / pw, banda / ph);
  const float dw = pw * escala;
  const float dh = ph * escala;
  const float x0 = r.x0 + (w - dw) / 2;
  const float y0 = r.y0 + (banda - dh) / 2;
  const types::RectPt dibujo{x0, y0, x0 + dw, y0 + dh};
  ImagenPuesta puesta;
  puesta.objeto = mupdf::Obj(mupdf::llamar([&](fz_context* c) { return pdf_add_image(c, d, imagen.get()); }));
  // /Im is the name apariencia gives this image under /XObject.
  puesta.operadores = fmt::format("q {} cm /Im Do Q\n", estampar::matriz_imagen(dibujo, m, 0).pdf());
  return puesta;
}

std::string lineas(const types::AparienciaFirma& a, const Mat& m, const Bloque& bloque) {
  std::string salida;
  for (std::size_t i = 0; i < a.lineas.size(); ++i) {
    types::TextoFecha t;
    t.pagina = a.pagina;
    t.x = a.rect.x0 + 2;
    t.y = a.rect.y1 - bloque.alto + 1 + bloque.tamano * (0.95f + 1.2f * static_cast<float>(i));
    t.tamano = bloque.tamano;
    t.texto = a.lineas[i];
    // The font is set at size 1 and scaled by the text matrix. The text is encoded as WinAnsi to
    // match the font's /Encoding.
    salida += fmt::format("q 0 g BT /{} 1 Tf {} Tm {} Tj ET Q\n", kFuente, estampar::matriz_texto(t, m).pdf(),
                          estampar::cadena_winansi(t.texto));
  }
  return salida;
}

}  // namespace

Res<Apariencia> apariencia(pdf_document* documento, const types::AparienciaFirma& a, pdf_obj* pagina) {
  // The page's matrix; a page it cannot read fails the whole appearance.
  const auto m = objetos::de_pagina(pagina);
  if (!m) return fallo(m.error());
  const float w = a.rect.x1 - a.rect.x0;
  const float h = a.rect.y1 - a.rect.y0;
  // Also refuses NaN, which no comparison lets through.
  if (!(w > 1) || !(h > 1)) return fallo(EngineError::internal("rectángulo de firma vacío"));
  const Bloque bloque = bloque_de_texto(a, w, h);
  std::string contenido;
  std::vector<std::string> recursos;
  std::optional<ImagenPuesta> imagen;
  if (a.imagen) {
    // The image band depends on the text block's height, which is why the block is sized first.
    auto puesta = poner_imagen(documento, a, *m, bloque.alto);
    if (!puesta) return fallo(puesta.error());
    contenido += puesta->operadores;
    recursos.push_back(fmt::format("/XObject << /Im {} 0 R >>", mupdf::llamar([&](fz_context* c) {
                                     return pdf_to_num(c, puesta->objeto.get());
                                   })));
    // Kept in `imagen`, so the image's object handle lives until the form is written.
    imagen = std::move(*puesta);
  }
  mupdf::Obj fuente;
  if (!a.lineas.empty()) {
    const mupdf::Obj texto = objeto_de_texto(
        documento, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    // The font dictionary is parsed from text, then added as an indirect object so /Resources can
    // name it by number.
    fuente =
        mupdf::Obj(mupdf::llamar([&](fz_context* c) { return pdf_add_object(c, documento, texto.get()); }));
    recursos.push_back(fmt::format("/Font << /{} {} 0 R >>", kFuente, mupdf::llamar([&](fz_context* c) {
                                     return pdf_to_num(c, fuente.get());
                                   })));
    contenido += lineas(a, *m, bloque);
  }
  Apariencia salida;
  salida.rect = texto_rect(m->rect(a.rect));
  const mupdf::Obj diccionario = objeto_de_texto(
      documento, fmt::format("<< /Type /XObject /Subtype /Form /BBox {} /Resources << {} >> >>", salida.rect,
                             fmt::join(recursos, " ")));
  salida.forma = estampar::agregar_flujo(documento, contenido, diccionario.get());
  return salida;
}

}  // namespace qel_pdf_core::firma_digital
