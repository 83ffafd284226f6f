// Pages to PNG or JPEG files, one per entry of the page list.
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "copia.hpp"
#include "en_paralelo.hpp"
#include "jpeg.hpp"
#include "presupuesto.hpp"
#include "qel_pdf_core/componer.hpp"
#include "qel_pdf_core/convertir.hpp"
#include "qel_pdf_core/limites.hpp"
#include "render.hpp"

namespace qel_pdf_core::convertir {

namespace {

constexpr int kCalidadJpeg = 90;

std::size_t cifras(std::uint32_t n) { return std::to_string(n).size(); }

std::vector<std::uint32_t> lista_de_paginas(const std::vector<std::uint32_t>& paginas, std::uint32_t total) {
  if (!paginas.empty()) return paginas;
  std::vector<std::uint32_t> todas(total);
  for (std::uint32_t i = 0; i < total; ++i) todas[i] = i;
  return todas;
}

std::string unir(const std::string& carpeta, const std::string& nombre) {
  if (carpeta.empty()) return nombre;
  return carpeta.back() == '/' ? carpeta + nombre : carpeta + "/" + nombre;
}

Res<std::vector<std::uint8_t>> codificar(fz_pixmap* pixmap, types::FormatoImagen formato, int ppp) {
  if (formato == types::FormatoImagen::Png) return render::png(pixmap);
  const fz_pixmap& p = *pixmap;
  if (p.w > limites::kLadoJpeg || p.h > limites::kLadoJpeg) return fallo(EngineError::Tipo::ImagenGrande);
  const jpeg::Muestras muestras{p.samples, p.w, p.h, std::min<int>(p.n, 3), p.stride};
  auto archivo = jpeg::codificar(muestras, kCalidadJpeg, ppp);
  if (!archivo) return fallo(EngineError::internal(archivo.error()));
  return std::move(*archivo);
}

// One page drawn at `escala` (lowered to the pixel cap) and encoded. The
// drawing goes through a display list, as mutool draws, so that the pixels
// are the same.
Res<std::vector<std::uint8_t>> dibujar(const Copia& copia, std::uint32_t pagina, float escala,
                                       types::FormatoImagen formato) {
  using Lista = mupdf::Ptr<fz_display_list, fz_drop_display_list>;
  Lista lista;
  fz_rect caja;
  {
    const mupdf::Pagina cargada = copia.pagina(pagina);
    caja = mupdf::llamar([&](fz_context* c) { return fz_bound_page(c, cargada.get()); });
    lista =
        Lista(mupdf::llamar([&](fz_context* c) { return fz_new_display_list_from_page(c, cargada.get()); }));
  }
  const float area = (caja.x1 - caja.x0) * (caja.y1 - caja.y0);
  const float s = std::fmin(escala, render::limite_de_escala(area));
  mupdf::Pixmap pixmap(mupdf::llamar([&](fz_context* c) {
    return fz_new_pixmap_from_display_list(c, lista.get(), fz_scale(s, s), fz_device_rgb(c), 0);
  }));
  lista.reset();
  // Drawing a list goes on past a failed glyph.
  presupuesto::comprobar();
  const int ppp = static_cast<int>(std::lround(s * 72.0f));
  mupdf::llamar([&](fz_context* c) { fz_set_pixmap_resolution(c, pixmap.get(), ppp, ppp); });
  return codificar(pixmap.get(), formato, ppp);
}

}  // namespace

std::vector<std::string> nombres_imagenes(const std::string& base, const std::vector<std::uint32_t>& paginas,
                                          std::uint32_t total, types::FormatoImagen formato) {
  const std::size_t ancho = cifras(std::max<std::uint32_t>(total, 1));
  const std::string_view extension = formato == types::FormatoImagen::Png ? "png" : "jpg";
  std::vector<std::string> nombres;
  for (const std::uint32_t p : lista_de_paginas(paginas, total))
    nombres.push_back(fmt::format("{}-{:0{}}.{}", base, std::uint64_t{p} + 1, ancho, extension));
  return nombres;
}

Res<std::vector<std::string>> a_imagenes(const types::Fuente& fuente, const types::OpcionesImagenes& opciones,
                                         const Progreso& progreso) {
  auto copia = abrir(fuente);
  if (!copia) return fallo(copia.error());
  auto contadas = total_paginas(*copia);
  if (!contadas) return fallo(contadas.error());
  const std::uint32_t total = *contadas;
  const std::vector<std::uint32_t> paginas = lista_de_paginas(opciones.paginas, total);
  if (paginas.empty()) return fallo(EngineError::Tipo::SinPaginas);
  for (const std::uint32_t p : paginas)
    if (p >= total) return fallo(EngineError::page_out_of_range(p, total));
  const auto nombres = nombres_imagenes(opciones.base, paginas, total, opciones.formato);
  const auto n = static_cast<std::uint32_t>(paginas.size());
  if (!progreso(0, n)) return fallo(EngineError::Tipo::Cancelado);
  copia->mapear();

  const std::uint32_t ppp = std::clamp(opciones.ppp, limites::kPppMinimo, limites::kPppMaximo);
  const float escala = static_cast<float>(ppp) / 72.0f;
  // Every page waits in its temporary file until the last is drawn: then one
  // sync makes them all durable before each takes its name, and a failure or
  // a cancel before that leaves none of them.
  componer::Lote lote;
  std::vector<std::string> rutas;
  const Trabajo<std::vector<std::uint8_t>> trabajo = [&](const Copia& propia, std::size_t i) {
    return dibujar(propia, paginas[i], escala, opciones.formato);
  };
  const Entrega<std::vector<std::uint8_t>> entregar = [&](std::size_t i,
                                                          std::vector<std::uint8_t>& datos) -> Res<void> {
    std::string ruta = unir(opciones.carpeta, nombres[i]);
    if (auto r = lote.escribir(ruta, datos); !r) return r;
    rutas.push_back(std::move(ruta));
    if (!progreso(static_cast<std::uint32_t>(i + 1), n)) return fallo(EngineError::Tipo::Cancelado);
    return {};
  };
  // Contexts of their own: MuPDF shares its built-in fonts between contexts
  // cloned from one base, and fills some of a font's caches (its glyph boxes)
  // without a lock, so two threads drawing the same font race there and one
  // table is lost.
  auto hecho = en_paralelo(fuente, copia->mapa, paginas.size(), trabajo, entregar);
  if (hecho) hecho = lote.confirmar();
  if (!hecho) {
    for (const std::string& puesta : lote.puestos()) unlink(puesta.c_str());
    return fallo(hecho.error());
  }
  return rutas;
}

}  // namespace qel_pdf_core::convertir
