#include "render.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>

#include "doc.hpp"
#include "peticiones.hpp"
#include "presupuesto.hpp"

namespace qel_pdf_core::render {

namespace {

// libdeflate 1.14's level 2 is its fastest on page images (its level 1 is
// slower on their long runs of white): about twice as fast as zlib's default
// level, which MuPDF's own PNG writer uses, for files a few percent larger.
// Page images never leave the process, so a few percent more bytes cost only
// a few percent of the render cache's page count.
constexpr int kNivelDeCompresion = 2;

constexpr std::size_t kBytesPorPixel = 3;  // RGB, 8 bits each

using Compresor = std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)>;

void big_endian(std::uint8_t* destino, std::uint32_t valor) {
  destino[0] = static_cast<std::uint8_t>(valor >> 24);
  destino[1] = static_cast<std::uint8_t>(valor >> 16);
  destino[2] = static_cast<std::uint8_t>(valor >> 8);
  destino[3] = static_cast<std::uint8_t>(valor);
}

// Writes a chunk's length and type at `chunk`, the `largo` bytes of its data
// being already in place after them, and its CRC after the data. Returns the
// bytes the chunk takes.
std::size_t cerrar_chunk(std::uint8_t* chunk, const char (&tipo)[5], std::size_t largo) {
  big_endian(chunk, static_cast<std::uint32_t>(largo));
  std::memcpy(chunk + 4, tipo, 4);
  const auto crc = static_cast<std::uint32_t>(libdeflate_crc32(0, chunk + 4, largo + 4));
  big_endian(chunk + 8 + largo, crc);
  return 12 + largo;
}

using Salida = mupdf::Ptr<fz_output, fz_drop_output>;
using Escritor = mupdf::Ptr<fz_band_writer, fz_drop_band_writer>;

// MuPDF's PNG writer keeps a filtered copy of the rows it is given; handing it
// the pixmap in bands keeps that copy small instead of a second whole image.
constexpr int kFilasPorBanda = 256;

[[noreturn]] void fallar(const char* por_que) { throw mupdf::Fallo(FZ_ERROR_GENERIC, por_que); }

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

Lienzo dibujar_en_filas(fz_page* pagina, float escala) {
  const fz_matrix ctm = fz_scale(escala, escala);
  const fz_irect caja = fz_round_rect(
      fz_transform_rect(mupdf::llamar([&](fz_context* c) { return fz_bound_page(c, pagina); }), ctm));
  const std::size_t ancho = static_cast<std::size_t>(std::max(0, caja.x1 - caja.x0));
  const std::size_t alto = static_cast<std::size_t>(std::max(0, caja.y1 - caja.y0));
  const std::size_t fila = ancho * kBytesPorPixel + 1;
  if (fila > INT_MAX) fallar("la página es demasiado ancha para dibujarla");
  Lienzo lienzo;
  lienzo.largo = fila * alto;
  lienzo.filas.reset(new (std::nothrow) std::uint8_t[lienzo.largo]);
  if (lienzo.filas == nullptr) fallar("no hay memoria para dibujar la página");
  for (std::size_t y = 0; y < alto; ++y) lienzo.filas[y * fila] = 0;
  std::uint8_t* muestras = lienzo.filas.get() + 1;
  lienzo.pixmap = mupdf::Pixmap(mupdf::llamar([&](fz_context* c) {
    return fz_new_pixmap_with_data(c, fz_device_rgb(c), static_cast<int>(ancho), static_cast<int>(alto),
                                   nullptr, 0, static_cast<int>(fila), muestras);
  }));
  lienzo.pixmap->x = caja.x0;
  lienzo.pixmap->y = caja.y0;
  // As fz_new_pixmap_from_page draws, so that the pixels are the ones
  // `mutool draw` gives for the same page and resolution.
  using Dispositivo = mupdf::Ptr<fz_device, fz_drop_device>;
  mupdf::llamar([&](fz_context* c) { fz_clear_pixmap_with_value(c, lienzo.pixmap.get(), 0xFF); });
  Dispositivo dispositivo(
      mupdf::llamar([&](fz_context* c) { return fz_new_draw_device(c, ctm, lienzo.pixmap.get()); }));
  mupdf::correr_pagina(pagina, dispositivo.get());
  presupuesto::comprobar();
  return lienzo;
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

std::vector<std::uint8_t> png_de_pagina(const Lienzo& lienzo) {
  static constexpr std::array<std::uint8_t, 8> kFirma = {137, 80, 78, 71, 13, 10, 26, 10};
  const fz_pixmap& p = *lienzo.pixmap.get();
  Compresor compresor(libdeflate_alloc_compressor(kNivelDeCompresion), libdeflate_free_compressor);
  if (!compresor) fallar("no hay memoria para comprimir la página");
  const std::size_t cota = libdeflate_zlib_compress_bound(compresor.get(), lienzo.largo);
  // Signature, IHDR (13 bytes of data), IDAT, IEND: each chunk adds 12 bytes.
  // The file is first written into room for the worst case, of which only
  // the pages written become resident, then copied to its exact length.
  const std::size_t ihdr = kFirma.size(), idat = ihdr + 12 + 13;
  std::unique_ptr<std::uint8_t[]> borrador(new (std::nothrow) std::uint8_t[idat + 12 + cota + 12]);
  if (borrador == nullptr) fallar("no hay memoria para comprimir la página");
  std::uint8_t* b = borrador.get();
  std::copy(kFirma.begin(), kFirma.end(), b);
  big_endian(b + ihdr + 8, static_cast<std::uint32_t>(p.w));
  big_endian(b + ihdr + 12, static_cast<std::uint32_t>(p.h));
  // 8 bits per sample, RGB; deflate, adaptive filtering, no interlacing.
  const std::array<std::uint8_t, 5> resto = {8, 2, 0, 0, 0};
  std::copy(resto.begin(), resto.end(), b + ihdr + 16);
  cerrar_chunk(b + ihdr, "IHDR", 13);
  const std::size_t comprimidos =
      libdeflate_zlib_compress(compresor.get(), lienzo.filas.get(), lienzo.largo, b + idat + 8, cota);
  if (comprimidos == 0 || comprimidos > INT_MAX) fallar("la página no cabe en un PNG");
  const std::size_t iend = idat + cerrar_chunk(b + idat, "IDAT", comprimidos);
  const std::size_t fin = iend + cerrar_chunk(b + iend, "IEND", 0);
  return std::vector<std::uint8_t>(b, b + fin);
}

}  // namespace qel_pdf_core::render

namespace qel_pdf_core::doc {

Res<types::RenderedPage> Doc::dibujar(std::uint32_t pagina, float escala) {
  if (auto valida = pagina_valida(pagina); !valida) return fallo(valida.error());
  try {
    const mupdf::Pagina cargada = this->pagina(pagina);
    const fz_rect caja = mupdf::llamar([&](fz_context* c) { return fz_bound_page(c, cargada.get()); });
    const float area = (caja.x1 - caja.x0) * (caja.y1 - caja.y0);
    const float s = std::fmin(escala, render::limite_de_escala(area));
    const render::Lienzo lienzo = render::dibujar_en_filas(cargada.get(), s);
    types::RenderedPage hecha;
    hecha.width = static_cast<std::uint32_t>(lienzo.pixmap->w);
    hecha.height = static_cast<std::uint32_t>(lienzo.pixmap->h);
    hecha.png = render::png_de_pagina(lienzo);
    return hecha;
  } catch (const mupdf::Fallo& f) {
    return fallo(mupdf::error_de(f));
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
  // A page drawn by a job that ran out is not kept: asked again, it is
  // drawn again and refused again, never served half drawn.
  if (trabajo::agotado() || !trabajo::a_tiempo()) return fallo(trabajo::error_agotado());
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
