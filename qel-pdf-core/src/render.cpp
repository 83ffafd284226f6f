#include "render.hpp"

#include <algorithm>
#include <cmath>

#include "doc.hpp"
#include "peticiones.hpp"

namespace qel_pdf_core::render {

namespace {

using Salida = mupdf::Ptr<fz_output, fz_drop_output>;
using Escritor = mupdf::Ptr<fz_band_writer, fz_drop_band_writer>;

// MuPDF's PNG writer keeps a filtered copy of the rows it is given; handing it
// the pixmap in bands keeps that copy small instead of a second whole image.
constexpr int kFilasPorBanda = 256;

}  // namespace

float normalizar_escala(float escala) {
  // Infinities must not be clamped to 8: a scale that is not a number of any
  // size is a broken request, not a large one.
  if (!std::isfinite(escala)) return 1.0f;
  if (escala < limites::kEscalaMinima) return limites::kEscalaMinima;
  if (escala > limites::kEscalaMaxima) return limites::kEscalaMaxima;
  return escala;
}

std::uint32_t centesimas(float escala) {
  const float producto = escala * 100.0f;
  return static_cast<std::uint32_t>(std::lround(producto));
}

float limite_de_escala(float area) {
  const double medida = std::fmax(static_cast<double>(area), 1.0);
  return static_cast<float>(std::sqrt(limites::kPixelesDeRender / medida)) * 0.999f;
}

mupdf::Pixmap dibujar(fz_page* pagina, float escala) {
  return mupdf::Pixmap(mupdf::llamar([&](fz_context* c) {
    return fz_new_pixmap_from_page(c, pagina, fz_scale(escala, escala), fz_device_rgb(c), 0);
  }));
}

std::vector<std::uint8_t> png(fz_pixmap* pixmap) {
  const fz_pixmap& p = *pixmap;
  mupdf::Buffer datos(mupdf::llamar([&](fz_context* c) { return fz_new_buffer(c, 64 * 1024); }));
  Salida salida(mupdf::llamar([&](fz_context* c) { return fz_new_output_with_buffer(c, datos.get()); }));
  Escritor escritor(mupdf::llamar([&](fz_context* c) { return fz_new_png_band_writer(c, salida.get()); }));
  mupdf::llamar([&](fz_context* c) {
    fz_write_header(c, escritor.get(), p.w, p.h, p.n, p.alpha, p.xres, p.yres, 0, p.colorspace, p.seps);
  });
  for (int y = 0; y < p.h; y += kFilasPorBanda) {
    const int filas = std::min(kFilasPorBanda, p.h - y);
    mupdf::llamar(
        [&](fz_context* c) { fz_write_band(c, escritor.get(), p.stride, filas, p.samples + y * p.stride); });
  }
  mupdf::llamar([&](fz_context* c) {
    fz_close_band_writer(c, escritor.get());
    fz_close_output(c, salida.get());
  });
  return mupdf::copiar(datos.get());
}

}  // namespace qel_pdf_core::render

namespace qel_pdf_core::doc {

Res<types::RenderedPage> Doc::dibujar(std::uint32_t pagina, float escala) {
  if (auto valida = pagina_valida(pagina); !valida) return fallo(valida.error());
  try {
    mupdf::Pagina cargada(
        mupdf::llamar([&](fz_context* c) { return fz_load_page(c, fz(), static_cast<int>(pagina)); }));
    const fz_rect caja = mupdf::llamar([&](fz_context* c) { return fz_bound_page(c, cargada.get()); });
    const float area = (caja.x1 - caja.x0) * (caja.y1 - caja.y0);
    const float s = std::fmin(escala, render::limite_de_escala(area));
    mupdf::Pixmap pixmap = render::dibujar(cargada.get(), s);
    types::RenderedPage hecha;
    hecha.width = static_cast<std::uint32_t>(
        mupdf::llamar([&](fz_context* c) { return fz_pixmap_width(c, pixmap.get()); }));
    hecha.height = static_cast<std::uint32_t>(
        mupdf::llamar([&](fz_context* c) { return fz_pixmap_height(c, pixmap.get()); }));
    hecha.png = render::png(pixmap.get());
    return hecha;
  } catch (const mupdf::Fallo& f) {
    return fallo(mupdf::internal(f));
  }
}

}  // namespace qel_pdf_core::doc

namespace qel_pdf_core::engine {

namespace {

// A hit is answered without looking the document up: an open document never
// changes, and closing it removes its pages from the cache.
Res<types::RenderedPage> servir_pagina(Estado& e, types::DocId id, std::uint32_t pagina, float escala) {
  const cache::Clave clave{id, pagina, render::centesimas(escala)};
  if (cache::Entrada guardada = e.cache.buscar(clave)) return *guardada;
  auto d = pagina_abierta(e, id, pagina);
  if (!d) return fallo(d.error());
  auto hecha = (*d)->dibujar(pagina, escala);
  if (!hecha) return fallo(hecha.error());
  auto entrada = std::make_shared<const types::RenderedPage>(std::move(*hecha));
  e.cache.guardar(clave, entrada);
  return *entrada;
}

}  // namespace

Res<types::RenderedPage> Engine::render(types::DocId id, std::uint32_t pagina, float escala) const {
  return ejecutar<types::RenderedPage>([id, pagina, normal = render::normalizar_escala(escala)](Estado& e) {
    return servir_pagina(e, id, pagina, normal);
  });
}

}  // namespace qel_pdf_core::engine
