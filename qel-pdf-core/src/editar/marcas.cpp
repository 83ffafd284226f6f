/*
 * Turns a batch of user marks into PDF annotations on the document being edited. `agregar` groups
 * the marks by page. For each page it loads the page, checks each mark with `invalida`, creates it
 * through `Dibujante`, then draws all the page's appearances with one `pdf_update_page`. Failures
 * are sorted by where they arise. Bad geometry (`Invalida`) becomes Internal, a failure to create
 * the annotation object (`Danada`) becomes a corrupt page, and any other MuPDF failure goes
 * through `mupdf::error_de`. `dibujada` gives each mark's kind and its display-space box.
 */
#include "editar/marcas.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "editar/pagina_pdf.hpp"
#include "lista_de_anotaciones.hpp"
#include "pdf_objetos.hpp"

namespace qel_pdf_core::editar::marcas {

namespace {

using types::MarcaLinea;
using types::MarcaNota;
using types::MarcaRectangulo;
using types::MarcaTexto;
using types::MarcaTrazo;
using types::Punto;
using types::Quad;

using Anotacion = mupdf::Ptr<pdf_annot, pdf_drop_annot>;

// `kAreaMinima` is the quad area that `quad_valido` must exceed. `kMargenDeTrazo` pads an ink box
// on every side, so a stroke of one point still has area. `kLadoDeNota` is the side of a note's
// square.
constexpr float kAreaMinima = 1.1920929e-7f;
constexpr float kMargenDeTrazo = 3;
constexpr float kLadoDeNota = 20;

// A failure while the annotation's geometry is given: the mark itself is bad.
struct Invalida {
  std::string razon;
};

// A failure of MuPDF while it makes the annotation itself: the page it goes
// on is what is damaged.
struct Danada {
  std::string razon;
};

EngineError invalida_error(std::string_view razon) {
  return EngineError::internal(fmt::format("marca inválida: {}", razon));
}

// The box of some points; none when a coordinate is not finite or the box
// has no width or no height.
std::optional<fz_rect> caja(std::span<const fz_point> puntos, float margen) {
  if (puntos.empty()) return std::nullopt;
  // Starts inverted so that the first point sets every side. Example: the single point (5,5) with
  // margen 3 gives {2,2,8,8}, but with margen 0 it has no width and gives none.
  fz_rect r{INFINITY, INFINITY, -INFINITY, -INFINITY};
  for (const fz_point& p : puntos) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return std::nullopt;
    r = {std::fmin(r.x0, p.x), std::fmin(r.y0, p.y), std::fmax(r.x1, p.x), std::fmax(r.y1, p.y)};
  }
  r = {r.x0 - margen, r.y0 - margen, r.x1 + margen, r.y1 + margen};
  if (!(r.x0 < r.x1 && r.y0 < r.y1)) return std::nullopt;
  return r;
}

std::vector<fz_point> puntos_de(std::span<const Quad> quads) {
  std::vector<fz_point> p;
  for (const Quad& q : quads)
    for (std::size_t i = 0; i < 8; i += 2) p.push_back({q[i], q[i + 1]});
  return p;
}

// Width and height both positive, and an area (upper-left, upper-right,
// lower-right, lower-left) above the smallest float step.
bool quad_valido(const Quad& q) {
  // Quads are stored upper-left, upper-right, lower-left, lower-right, so the last two corners are
  // swapped to walk the outline. `doble` is the shoelace sum, twice the signed area: a 10 × 2 quad
  // gives ±40, area 20.
  const std::array<fz_point, 4> v{{{q[0], q[1]}, {q[2], q[3]}, {q[6], q[7]}, {q[4], q[5]}}};
  if (!caja(v, 0)) return false;
  float doble = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const fz_point& a = v[i];
    const fz_point& b = v[(i + 1) % 4];
    doble += a.x * b.y - b.x * a.y;
  }
  return std::fabs(doble) / 2 > kAreaMinima;
}

// `Tachado`, and any value the switch does not list, give StrikeOut.
std::string_view tipo_pdf(MarcaTexto::Clase clase) {
  switch (clase) {
    case MarcaTexto::Clase::Resaltado:
      return "Highlight";
    case MarcaTexto::Clase::Subrayado:
      return "Underline";
    case MarcaTexto::Clase::Tachado:
      break;
  }
  return "StrikeOut";
}

constexpr std::string_view kCaja =
    "invalid argument: annotation requires a non-empty valid point bounding box";

// Each quad is checked before the union box, so an empty list or a single bad quad reports the
// quad-points reason.
std::optional<std::string> razon(const MarcaTexto& m) {
  if (m.quads.empty() || !std::ranges::all_of(m.quads, quad_valido))
    return fmt::format("invalid argument: {} annotation requires non-empty valid quad points",
                       tipo_pdf(m.clase));
  if (!caja(puntos_de(m.quads), 0)) return std::string(kCaja);
  return std::nullopt;
}

std::vector<fz_point> puntos_de(const std::vector<std::vector<Punto>>& trazos) {
  std::vector<fz_point> p;
  for (const auto& t : trazos)
    for (const Punto& q : t) p.push_back({q.x, q.y});
  return p;
}

std::optional<std::string> razon(const MarcaTrazo& m) {
  if (m.trazos.empty()) return "invalid argument: ink annotation requires at least one stroke";
  if (std::ranges::any_of(m.trazos, [](const auto& t) { return t.empty(); }))
    return "invalid argument: ink annotation strokes must not be empty";
  // Uses the same margin that `uno` writes into /Rect, so a one-point stroke passes but a
  // non-finite coordinate does not.
  if (!caja(puntos_de(m.trazos), kMargenDeTrazo)) return std::string(kCaja);
  return std::nullopt;
}

// Rectangles, lines and notes get no check here. A geometry that MuPDF refuses while `uno` sets it
// still ends as invalid through `forma`.
template <class M>
std::optional<std::string> razon(const M&) {
  return std::nullopt;
}

void color_rgb(const types::Color& c, float salida[3]) {
  // Example: 255 gives 1 and 128 gives about 0.502.
  for (std::size_t i = 0; i < 3; ++i) salida[i] = static_cast<float>(c[i]) / 255.0f;
}

// Builds the annotations of one page. Geometry goes through `forma`, whose
// MuPDF failure makes the mark invalid; the rest fails as Internal.
class Dibujante {
 public:
  explicit Dibujante(const PaginaPdf& pagina) : pagina_(pagina) {}

  void crear(const types::Marca& marca) {
    std::visit([this](const auto& m) { uno(m); }, marca);
  }

  // The appearances of every new annotation, in one pass over the page:
  // MuPDF's update of one annotation walks all the page's annotations, which
  // made a batch at the cap (10,000 marks) quadratic.
  void dibujar() {
    mupdf::llamar([&](fz_context* c) { pdf_update_page(c, pagina_.pdf()); });
  }

 private:
  // Only geometry setters go through here, so only their failures become `Invalida`. Other
  // `mupdf::llamar` calls let `mupdf::Fallo` through.
  template <class F>
  void forma(F&& f) {
    try {
      mupdf::llamar(std::forward<F>(f));
    } catch (const mupdf::Fallo& fallo) {
      throw Invalida{fallo.what()};
    }
  }

  // A creation failure becomes `Danada`, which `agregar` reports as a corrupt page rather than as
  // a bad mark.
  Anotacion nueva(enum pdf_annot_type tipo) {
    try {
      return Anotacion(
          mupdf::llamar([&](fz_context* c) { return pdf_create_annot(c, pagina_.pdf(), tipo); }));
    } catch (const mupdf::Fallo& fallo) {
      throw Danada{fallo.what()};
    }
  }

  // /Rect written by hand: MuPDF 1.21 refuses to set it for these kinds.
  void rect(pdf_annot* a, const fz_rect& r) {
    forma([&](fz_context* c) {
      // Marks are in display space and /Rect is in PDF space, so the box goes through the page's
      // inverse transform.
      pdf_dict_put_rect(c, pdf_annot_obj(c, a), PDF_NAME(Rect), fz_transform_rect(r, pagina_.inversa()));
    });
  }

  void estilo(pdf_annot* a, const types::Color& color, std::optional<float> borde, float opacidad_) {
    float rgb[3];
    color_rgb(color, rgb);
    mupdf::llamar([&](fz_context* c) {
      pdf_set_annot_color(c, a, 3, rgb);
      if (borde) pdf_set_annot_border(c, a, *borde);
      pdf_set_annot_opacity(c, a, opacidad_);
    });
  }

  void uno(const MarcaTexto& m) {
    static constexpr std::array<enum pdf_annot_type, 3> kTipos{PDF_ANNOT_HIGHLIGHT, PDF_ANNOT_UNDERLINE,
                                                               PDF_ANNOT_STRIKE_OUT};
    // `kTipos` is indexed by the `Clase` value, so its order must follow the order of the
    // enumerators.
    auto a = nueva(kTipos[static_cast<std::size_t>(m.clase)]);
    std::vector<fz_quad> quads;
    for (const Quad& q : m.quads) quads.push_back({{q[0], q[1]}, {q[2], q[3]}, {q[4], q[5]}, {q[6], q[7]}});
    forma([&](fz_context* c) {
      pdf_set_annot_quad_points(c, a.get(), static_cast<int>(quads.size()), quads.data());
    });
    // The dereference relies on `agregar` having accepted the mark through `invalida`.
    rect(a.get(), *caja(puntos_de(m.quads), 0));
    estilo(a.get(), m.color, std::nullopt, opacidad(m.opacidad));
  }

  void uno(const MarcaRectangulo& m) {
    auto a = nueva(PDF_ANNOT_SQUARE);
    // Corners given in either order give a positive box: x0 50 and x1 10 become 10..50.
    const fz_rect r{std::fmin(m.rect.x0, m.rect.x1), std::fmin(m.rect.y0, m.rect.y1),
                    std::fmax(m.rect.x0, m.rect.x1), std::fmax(m.rect.y0, m.rect.y1)};
    forma([&](fz_context* c) { pdf_set_annot_rect(c, a.get(), r); });
    estilo(a.get(), m.color, grosor(m.grosor), opacidad(m.opacidad));
  }

  void uno(const MarcaLinea& m) {
    auto a = nueva(PDF_ANNOT_LINE);
    forma([&](fz_context* c) { pdf_set_annot_line(c, a.get(), {m.a.x, m.a.y}, {m.b.x, m.b.y}); });
    // Only the end at `b` gets a closed arrow, and its interior takes the stroke colour so the
    // head is filled alike.
    if (m.flecha) {
      float rgb[3];
      color_rgb(m.color, rgb);
      mupdf::llamar([&](fz_context* c) {
        pdf_set_annot_line_ending_styles(c, a.get(), PDF_ANNOT_LE_NONE, PDF_ANNOT_LE_CLOSED_ARROW);
        pdf_set_annot_interior_color(c, a.get(), 3, rgb);
      });
    }
    estilo(a.get(), m.color, grosor(m.grosor), opacidad(m.opacidad));
  }

  void uno(const MarcaTrazo& m) {
    auto a = nueva(PDF_ANNOT_INK);
    // One count per stroke, in the same order as the flattened `puntos`, so MuPDF can split the
    // list back into strokes.
    std::vector<int> cuentas;
    for (const auto& t : m.trazos) cuentas.push_back(static_cast<int>(t.size()));
    const auto puntos = puntos_de(m.trazos);
    rect(a.get(), *caja(puntos, kMargenDeTrazo));
    forma([&](fz_context* c) {
      pdf_set_annot_ink_list(c, a.get(), static_cast<int>(cuentas.size()), cuentas.data(), puntos.data());
    });
    estilo(a.get(), m.color, grosor(m.grosor), opacidad(m.opacidad));
  }

  void uno(const MarcaNota& m) {
    auto a = nueva(PDF_ANNOT_TEXT);
    forma([&](fz_context* c) {
      // The square runs from (x, y) to (x+20, y+20). Notes get colour only, with no border and no
      // opacity.
      pdf_set_annot_rect(c, a.get(), {m.x, m.y, m.x + kLadoDeNota, m.y + kLadoDeNota});
    });
    float rgb[3];
    color_rgb(m.color, rgb);
    mupdf::llamar([&](fz_context* c) {
      pdf_set_annot_contents(c, a.get(), m.texto.c_str());
      pdf_set_annot_color(c, a.get(), 3, rgb);
    });
  }

  const PaginaPdf& pagina_;
};

std::uint32_t pagina_de(const types::Marca& m) {
  return std::visit([](const auto& v) { return v.pagina; }, m);
}

}  // namespace

float opacidad(float valor) {
  return std::isnan(valor) || std::isinf(valor) ? 1.0f : std::clamp(valor, 0.0f, 1.0f);
}

float grosor(float valor) { return std::isfinite(valor) && valor > 0 ? std::fmin(valor, 100.0f) : 1.0f; }

std::optional<std::string> invalida(const types::Marca& marca) {
  return std::visit([](const auto& m) { return razon(m); }, marca);
}

namespace {

// The box of some points, which may have no height or no width (a line, a
// stroke of one point).
types::RectPt rect_de(std::span<const fz_point> puntos) {
  // Unlike `caja`, this adds no margin and rejects nothing, so an ink box here is 3 points smaller
  // per side than the /Rect written.
  types::RectPt r{INFINITY, INFINITY, -INFINITY, -INFINITY};
  for (const fz_point& p : puntos)
    r = {std::fmin(r.x0, p.x), std::fmin(r.y0, p.y), std::fmax(r.x1, p.x), std::fmax(r.y1, p.y)};
  return r;
}

types::RectPt rect_de(const Punto& a, const Punto& b) {
  const std::array<fz_point, 2> puntos{{{a.x, a.y}, {b.x, b.y}}};
  return rect_de(puntos);
}

verificar::AnotacionDibujada dibujada(const MarcaTexto& m) {
  return {std::string(tipo_pdf(m.clase)), rect_de(puntos_de(m.quads))};
}
verificar::AnotacionDibujada dibujada(const MarcaRectangulo& m) {
  return {"Square", rect_de({m.rect.x0, m.rect.y0}, {m.rect.x1, m.rect.y1})};
}
verificar::AnotacionDibujada dibujada(const MarcaLinea& m) { return {"Line", rect_de(m.a, m.b)}; }
verificar::AnotacionDibujada dibujada(const MarcaTrazo& m) { return {"Ink", rect_de(puntos_de(m.trazos))}; }
verificar::AnotacionDibujada dibujada(const MarcaNota& m) {
  return {"Text", {m.x, m.y, m.x + kLadoDeNota, m.y + kLadoDeNota}};
}

}  // namespace

verificar::AnotacionDibujada dibujada(const types::Marca& marca) {
  return std::visit([](const auto& m) { return dibujada(m); }, marca);
}

Res<void> agregar(pdf_document* documento, std::span<const types::Marca> marcas) {
  std::map<std::uint32_t, std::vector<const types::Marca*>> por_pagina;
  // `std::map` visits the pages in ascending order, and the pointers keep each page's marks in
  // batch order.
  for (const auto& m : marcas) por_pagina[pagina_de(m)].push_back(&m);
  try {
    for (const auto& [indice, lista] : por_pagina) {
      // Before the page is loaded: MuPDF reads the list once, at the load.
      anotaciones::lista(documento, objetos::pagina(documento, indice));
      // `pagina` must outlive `d`, which holds a reference to it; both end with this iteration.
      const PaginaPdf pagina(documento, indice);
      Dibujante d(pagina);
      for (const types::Marca* m : lista) {
        // Each mark is checked just before it is made, so an invalid mark returns after the
        // earlier pages, and this page's earlier marks, were created.
        if (auto r = invalida(*m)) return fallo(invalida_error(*r));
        d.crear(*m);
      }
      d.dibujar();
    }
  } catch (const Invalida& i) {
    return fallo(invalida_error(i.razon));
  } catch (const Danada& d) {
    return fallo(
        EngineError::corrupt(fmt::format("las anotaciones de la página no se pueden crear: {}", d.razon)));
  } catch (const mupdf::Fallo& f) {
    return fallo(mupdf::error_de(f));
  }
  return {};
}

}  // namespace qel_pdf_core::editar::marcas
