#include "editar/disposicion.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace qel_pdf_core::editar::aplicar {

namespace {

using types::RectPt;

// The column's lines around a block lie within this many sizes of it.
constexpr float kVecindad = 10;
// What a line's new text keeps clear of other text on its line, in sizes.
constexpr float kHueco = 0.5f;
// A line's ink below its baseline, in sizes.
constexpr float kDescenso = 0.3f;
// How far past its box's side a line may end, in points, and still be in it:
// a block wraps at its own width plus one point.
constexpr float kHolgura = 1.5f;

bool solapan(float a0, float a1, float b0, float b1) { return a0 < b1 && b0 < a1; }

// A line of the page that is one of the block's own: centred within the
// block's height and across its width.
bool suya(const RectPt& q, const RectPt& bloque) {
  const float medio = (q.y0 + q.y1) / 2;
  return medio >= bloque.y0 && medio <= bloque.y1 && solapan(q.x0, q.x1, bloque.x0, bloque.x1);
}

}  // namespace

float ancho_de_ajuste(const types::BloqueTexto& b, std::span<const RectPt> renglones) {
  const RectPt& r = b.rect;
  const float propio = r.x1 - r.x0 + 1;
  if (b.lineas.size() != 1) return propio;
  const float tamano = b.tamano > 0 ? b.tamano : r.y1 - r.y0;
  // The column's edge is where most of the lines around the block that
  // share its width end (a paragraph's full lines); with no such edge, the
  // farthest of them; with none around, the right edge of the page's text.
  std::map<long, int> bordes;
  float mas_lejos = r.x1, borde_del_texto = r.x1;
  for (const RectPt& q : renglones) {
    if (suya(q, r)) continue;
    borde_del_texto = std::fmax(borde_del_texto, q.x1);
    const float distancia = std::fmax(q.y0 - r.y1, r.y0 - q.y1);
    if (!solapan(q.x0, q.x1, r.x0, r.x1) || distancia > kVecindad * tamano) continue;
    ++bordes[std::lround(q.x1)];
    mas_lejos = std::fmax(mas_lejos, q.x1);
  }
  float borde = borde_del_texto;
  if (!bordes.empty()) {
    const auto comun = std::ranges::max_element(
        bordes, {}, [](const auto& par) { return std::pair(par.second, par.first); });
    borde = comun->second >= 2 ? static_cast<float>(comun->first) : mas_lejos;
  }
  for (const RectPt& q : renglones)
    if (!suya(q, r) && solapan(q.y0, q.y1, r.y0, r.y1) && q.x0 >= r.x1 - kHueco)
      borde = std::fmin(borde, q.x0 - kHueco * tamano);
  return std::fmax(borde - r.x0, propio);
}

bool fuera_de_caja(const types::BloqueTexto& b, const Escrito& e, std::size_t lineas,
                   std::span<const RectPt> renglones) {
  if (lineas == 0) return false;
  const float ultima = e.base + e.interlineado * static_cast<float>(lineas - 1);
  const float antes = b.lineas.empty() ? b.rect.y1 : b.lineas.back().base;
  if (ultima <= antes + 0.5f) return false;
  const RectPt banda{e.x, b.rect.y1, e.x + std::fmax(e.ancho_ajuste, e.ancho_alineacion),
                     ultima + kDescenso * e.tamano};
  return std::ranges::any_of(renglones, [&](const RectPt& q) {
    return !suya(q, b.rect) && solapan(q.x0, q.x1, banda.x0, banda.x1) &&
           solapan(q.y0, q.y1, banda.y0, banda.y1);
  });
}

bool sale_de_caja(const types::BloqueTexto& b, const Escrito& e, const std::vector<LineaCompuesta>& lineas) {
  if (lineas.empty()) return false;
  const float ultima = e.base + e.interlineado * static_cast<float>(lineas.size() - 1);
  const float antes = b.lineas.empty() ? b.rect.y1 : b.lineas.back().base;
  if (ultima >= antes + e.interlineado / 2) return true;
  return std::ranges::any_of(lineas, [&](const LineaCompuesta& l) {
    if (l.palabras.empty()) return false;
    const Colocacion c = colocar(e, l);
    const float ancho = c.extra != 0 ? e.ancho_alineacion : l.ancho;
    return c.x < b.rect.x0 - kHolgura || c.x + ancho > b.rect.x1 + kHolgura;
  });
}

std::vector<types::LineaDispuesta> dispuestas(const Escrito& e, const std::vector<LineaCompuesta>& lineas) {
  std::vector<types::LineaDispuesta> salida;
  for (std::size_t i = 0; i < lineas.size(); ++i) {
    const LineaCompuesta& l = lineas[i];
    const Colocacion c = colocar(e, l);
    salida.push_back({fmt::format("{}", fmt::join(l.palabras, " ")), c.x,
                      e.base + e.interlineado * static_cast<float>(i),
                      c.extra != 0 ? e.ancho_alineacion : 0});
  }
  return salida;
}

}  // namespace qel_pdf_core::editar::aplicar
