#include "editar/regla.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

#include "editar/pagina_pdf.hpp"
#include "editar/teselas.hpp"
#include "unicode.hpp"

namespace qel_pdf_core::editar::aplicar {

namespace glifos {

using types::Quad;

bool tomado(const fz_rect& caja, std::span<const fz_rect> areas, Regla regla, float margen,
            const std::optional<fz_point>& tinta) {
  return std::ranges::any_of(areas, [&](const fz_rect& a) { return toma(caja, a, regla, margen, tinta); });
}

std::vector<fz_rect> rects_de(std::span<const Quad> quads) {
  std::vector<fz_rect> salida;
  for (const Quad& q : quads) salida.push_back(rect_de(q));
  return salida;
}

namespace {

int quitar_letra(fz_context*, void* opaco, int* ucs, int n_ucs, fz_matrix trm, fz_matrix ctm, fz_rect caja) {
  auto& q = *static_cast<Quitar*>(opaco);
  const fz_matrix m = fz_concat(fz_concat(trm, ctm), q.pagina);
  const fz_rect r = fz_transform_rect(caja, m);
  std::optional<fz_point> tinta;
  if (q.tintas != nullptr && n_ucs > 0)
    tinta = q.tintas->centro(ucs[0], fz_transform_point(fz_make_point(0, 0), m));
  if (!tomado(r, {q.areas, q.n_areas}, q.regla, 0, tinta)) return 0;
  ++q.tomadas;
  return 1;
}

}  // namespace

pdf_filter_options sin_letras_tomadas(Quitar& q, bool formas) {
  pdf_filter_options opciones{};
  opciones.opaque = &q;
  opciones.text_filter = quitar_letra;
  opciones.instance_forms = formas ? 1 : 0;
  opciones.sanitize = 1;
  return opciones;
}

}  // namespace glifos

namespace {

using glifos::kMargenDeGuardia;
using glifos::rects_de;
using glifos::tomado;
using types::Quad;

// Within this distance a kept character counts as not moved.
constexpr float kTolerancia = 0.1f;

std::vector<const Letrero*> fuera_de(const std::vector<Letrero>& letreros, std::span<const fz_rect> areas,
                                     Regla regla) {
  std::vector<const Letrero*> salida;
  for (const Letrero& l : letreros)
    if (!tomado(l.caja, areas, regla, kMargenDeGuardia, l.tinta)) salida.push_back(&l);
  return salida;
}

// Characters that read the same and lie within the tolerance, looked up in
// cells of a point: each character is matched once.
class Celdas {
 public:
  explicit Celdas(const std::vector<const Letrero*>& letreros) {
    for (const Letrero* l : letreros) celdas_[clave(l->caracter, celda(l->x), celda(l->y))].push_back(l);
  }

  bool quitar_igual(const Letrero& l) {
    for (int dx = -1; dx <= 1; ++dx)
      for (int dy = -1; dy <= 1; ++dy) {
        auto it = celdas_.find(clave(l.caracter, celda(l.x) + dx, celda(l.y) + dy));
        if (it == celdas_.end()) continue;
        auto& lista = it->second;
        const auto igual = std::ranges::find_if(lista, [&](const Letrero* o) {
          return std::fabs(o->x - l.x) <= kTolerancia && std::fabs(o->y - l.y) <= kTolerancia;
        });
        if (igual == lista.end()) continue;
        lista.erase(igual);
        return true;
      }
    return false;
  }

  std::vector<const Letrero*> restantes() const {
    std::vector<const Letrero*> salida;
    for (const auto& [clave, lista] : celdas_) salida.insert(salida.end(), lista.begin(), lista.end());
    return salida;
  }

 private:
  static std::int64_t celda(float v) {
    return static_cast<std::int64_t>(std::floor(std::clamp(v, -1e9f, 1e9f)));
  }
  static std::tuple<int, std::int64_t, std::int64_t> clave(int c, std::int64_t x, std::int64_t y) {
    return {c, x, y};
  }

  std::map<std::tuple<int, std::int64_t, std::int64_t>, std::vector<const Letrero*>> celdas_;
};

}  // namespace

bool toma(const fz_rect& caja, const fz_rect& area, Regla regla, float margen,
          const std::optional<fz_point>& tinta) {
  const fz_rect a{area.x0 - margen, area.y0 - margen, area.x1 + margen, area.y1 + margen};
  // A glyph wholly inside goes whatever its ink says.
  if (regla == Regla::Caja && caja.x0 >= a.x0 && caja.x1 <= a.x1 && caja.y0 >= a.y0 && caja.y1 <= a.y1)
    return true;
  if (regla == Regla::Caja && tinta)
    return tinta->x >= a.x0 && tinta->x <= a.x1 && tinta->y >= a.y0 && tinta->y <= a.y1;
  if (regla == Regla::Centro) {
    const float alto = a.y1 - a.y0;
    const float x = (caja.x0 + caja.x1) / 2, y = (caja.y0 + caja.y1) / 2;
    return x >= a.x0 && x <= a.x1 && y >= a.y0 - alto && y <= a.y1 + alto;
  }
  // Overlap with area on each axis, of the box shrunk by a tenth on each side;
  // on an axis where the box has no extent (a mark drawn without advance),
  // its coordinate lying within the area's closed range.
  const auto cruza = [](float b0, float b1, float a0, float a1) {
    if (!(b1 > b0)) return b0 >= a0 && b0 <= a1;
    const float d = (b1 - b0) / 10;
    return b0 + d < a1 && b1 - d > a0;
  };
  return cruza(caja.x0, caja.x1, a.x0, a.x1) && cruza(caja.y0, caja.y1, a.y0, a.y1);
}

std::vector<Letrero> letreros(pdf_document* documento, std::uint32_t indice, const Tintas* tintas) {
  const PaginaPdf pagina(documento, indice);
  const fz_rect caja = mupdf::llamar([&](fz_context* c) { return fz_bound_page(c, pagina.fz()); });
  mupdf::TextoEstructurado texto(mupdf::llamar([&](fz_context* c) { return fz_new_stext_page(c, caja); }));
  const fz_stext_options opciones{};
  mupdf::Ptr<fz_device, fz_drop_device> dispositivo(
      mupdf::llamar([&](fz_context* c) { return fz_new_stext_device(c, texto.get(), &opciones); }));
  // The text of a pattern's cell is read once, wherever the interpreter
  // draws the first cell, and goes with the last glyph or path painted with
  // it: it is no text of the page's own that could stay or move.
  const auto filtro = sin_teselas(dispositivo.get());
  mupdf::llamar([&](fz_context* c) {
    fz_run_page_contents(c, pagina.fz(), filtro.get(), fz_identity, nullptr);
    fz_close_device(c, filtro.get());
    fz_close_device(c, dispositivo.get());
  });
  std::vector<Letrero> salida;
  for (const fz_stext_block* b = texto->first_block; b != nullptr; b = b->next) {
    if (b->type != FZ_STEXT_BLOCK_TEXT) continue;
    for (const fz_stext_line* l = b->u.t.first_line; l != nullptr; l = l->next) {
      fz_rect previa = fz_empty_rect;
      std::optional<fz_point> tinta_previa;
      for (const fz_stext_char* ch = l->first_char; ch != nullptr; ch = ch->next) {
        const fz_quad& q = ch->quad;
        const fz_rect propia = fz_rect_from_quad(q);
        const bool sin_avance = q.ur.x == q.ul.x && q.ur.y == q.ul.y && !fz_is_empty_rect(previa);
        const fz_rect suya = sin_avance ? previa : propia;
        if (!sin_avance) {
          previa = propia;
          tinta_previa = tintas != nullptr ? tintas->centro(ch->c, ch->origin) : std::nullopt;
        }
        if (ch->c < 0 || (ch->c <= 0x10FFFF && unicode::es_blanco(static_cast<char32_t>(ch->c)))) continue;
        salida.push_back({ch->c, ch->origin.x, ch->origin.y, suya, tinta_previa});
      }
    }
  }
  return salida;
}

std::optional<std::string> movidos(const std::vector<Letrero>& antes, const std::vector<Letrero>& despues,
                                   std::span<const Quad> quads, Regla regla) {
  const auto areas = rects_de(quads);
  // The reading may group the lines of the page differently once some text is
  // gone: characters are matched by what they are and where they are.
  std::vector<const Letrero*> leidos;
  for (const Letrero& l : despues) leidos.push_back(&l);
  Celdas quedan(leidos);
  for (const Letrero* l : fuera_de(antes, areas, regla))
    if (!quedan.quitar_igual(*l))
      return fmt::format("quitarla movería o borraría texto que debe quedar (U+{:04X} en {} {})",
                         static_cast<unsigned>(l->caracter), l->x, l->y);
  // What is left is text the areas could take and kept where it was.
  std::vector<const Letrero*> tomables;
  for (const Letrero& l : antes)
    if (tomado(l.caja, areas, regla, kMargenDeGuardia, l.tinta)) tomables.push_back(&l);
  Celdas podian(tomables);
  for (const Letrero* l : quedan.restantes())
    if (!podian.quitar_igual(*l))
      return fmt::format("quitarla dejaría texto donde no lo había (U+{:04X} en {} {})",
                         static_cast<unsigned>(l->caracter), l->x, l->y);
  return std::nullopt;
}

}  // namespace qel_pdf_core::editar::aplicar
