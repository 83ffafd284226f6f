/*
 * Rewrites one page for an edit batch, driven by `Reescritura::hacer`. It first prepares a font
 * and a layout for every edited block and new text box, reading the page's line boxes and
 * invisible-text areas while the page is still untouched. It then cleans the alternate texts over
 * the areas to be taken out, and `quitar` redacts the covers (checked against a `Promesa` taken
 * before) and the edited lines' bands. It can record a re-read judgement of the page, and
 * `agregar` finally appends one stream that paints the covers and writes the text. Built-in fonts
 * come from the batch-wide cache, and each font object is added to the document only when a block
 * first writes with it.
 */
#include "editar/pagina.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "contenido.hpp"
#include "editar/anotaciones.hpp"
#include "editar/direccion.hpp"
#include "editar/disposicion.hpp"
#include "editar/etiquetas.hpp"
#include "editar/invisibles.hpp"
#include "editar/leer.hpp"
#include "editar/operadores.hpp"
#include "editar/pagina_pdf.hpp"
#include "editar/promesa.hpp"
#include "editar/redaccion.hpp"
#include "editar/releida.hpp"
#include "fuente_original.hpp"
#include "pdf_objetos.hpp"
#include "unicode.hpp"

namespace qel_pdf_core::editar::aplicar {

namespace {

using geometria::num;
using types::Familia;
using types::Quad;
using types::RectPt;

// The base name passed to `agregar_recurso` for every font resource the appended stream uses.
constexpr std::string_view kBaseDeLetra = "QelTexto";

// Corners go top-left, top-right, bottom-left, bottom-right, so indices 0,1 and 6,7 are the two
// extreme corners that callers read back. Reversed or zero-size boxes give nothing: x0 = x1 = 5
// fails the strict test, so `quad_de` normalises first.
std::optional<Quad> quad_si_valido(float x0, float y0, float x1, float y1) {
  if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1))
    return std::nullopt;
  if (!(x0 < x1 && y0 < y1)) return std::nullopt;
  return Quad{x0, y0, x1, y0, x0, y1, x1, y1};
}

// Swaps reversed corners: {10, 20, 5, 8} becomes {5, 8, 10, 20}.
RectPt normal(const RectPt& r) {
  return {std::fmin(r.x0, r.x1), std::fmin(r.y0, r.y1), std::fmax(r.x0, r.x1), std::fmax(r.y0, r.y1)};
}

// NaN or infinity gives 12; 0.5 is raised to 1 and 2000 is cut to 1000.
float tamano_de(const types::EstiloTexto& e) {
  return std::isfinite(e.tamano) ? std::clamp(e.tamano, 1.0f, 1000.0f) : 12.0f;
}

// Absent, non-finite or non-positive spacing gives 1.2 times the size (12 gives 14.4); an explicit
// one is capped at 10000.
float interlineado_de(const types::EstiloTexto& e, float tamano) {
  if (e.interlineado && std::isfinite(*e.interlineado) && *e.interlineado > 0)
    return std::fmin(*e.interlineado, 10000.0f);
  return 1.2f * tamano;
}

// The pointer is into a std::map, whose elements keep their addresses as the map grows, so fonts
// borrowed by earlier blocks stay valid while later ones are loaded. The font object stays empty
// until `objeto_de` needs it.
Res<Incluida*> incluida(CacheDeLetras& cache, Familia familia, bool negrita, bool cursiva) {
  const auto clave = std::make_tuple(familia, negrita, cursiva);
  if (auto it = cache.find(clave); it != cache.end()) return &it->second;
  auto letra = fuentes::letra(familia, negrita, cursiva);
  if (!letra) return fallo(letra.error());
  return &cache.emplace(clave, Incluida{std::move(*letra), {}}).first->second;
}

// `LetraIncluida` borrows the fz_font owned by the cache entry, so the cache must outlive the
// `Preparado`; `clave` lets `objeto_de` find that entry again.
Res<void> con_incluida(Preparado& p, CacheDeLetras& cache, Familia familia, bool negrita, bool cursiva) {
  auto i = incluida(cache, familia, negrita, cursiva);
  if (!i) return fallo(i.error());
  p.letra = std::make_unique<LetraIncluida>((*i)->letra.get());
  p.clave = {familia, negrita, cursiva};
  return {};
}

// The document's own font, when its program draws every character of the
// text with one glyph each: a script whose letters take their shape from
// their neighbours (Arabic) would come out unjoined, since a subset keeps
// only the forms the page used and the rules that pick them are gone; such
// a text takes the substitute, which the result counts. Right-to-left text
// without joining (Hebrew) is drawn reordered (operadores.hpp).
bool con_propia(Preparado& p, pdf_obj* pagina, const Editado& e, const std::string& texto) {
  const std::u32string caracteres = unicode::caracteres(texto);
  if (direccion::necesita_formas(caracteres)) return false;
  auto hallada = fuente_original::buscar(pagina, e.fuente);
  if (!hallada) return false;
  auto codificador = fuente_original::Codificador::desde_objeto(hallada->fuente.get());
  if (!codificador) return false;
  // Spaces and newlines are not required of the font's map; every other character must be in it,
  // or the substitute is used.
  for (char32_t c : caracteres)
    if (c != U' ' && c != U'\n' && !codificador->mapa().contains(c)) return false;
  p.letra = std::make_unique<LetraPropia>(std::move(*codificador));
  // Keeping the page's font object makes `objeto_de` use it instead of adding a built-in one.
  p.propia = std::move(hallada->fuente);
  return true;
}

// `alinear` is the width the lines are aligned in and `ajustar` the width they wrap to. `e.letra`
// points into the `Preparado`'s own unique_ptr, whose target does not move when the `Preparado` is
// moved.
void colocar(Preparado& p, const types::EstiloTexto& estilo, float x, float alinear, float ajustar,
             float base) {
  Escrito& e = p.escrito;
  e.tamano = tamano_de(estilo);
  e.interlineado = interlineado_de(estilo, e.tamano);
  e.x = x;
  e.ancho_alineacion = alinear;
  e.ancho_ajuste = ajustar;
  e.base = base;
  e.alineacion = estilo.alineacion;
  e.color = estilo.color;
  e.letra = p.letra.get();
}

// Used once per page: `hacer` prepares every block, takes content out, then `agregar` writes.
// `pagina_obj_` is fetched again before writing, because `quitar` changes the page.
class Reescritura {
 public:
  Reescritura(pdf_document* d, std::uint32_t pagina, CacheDeLetras& cache, types::ResultadoEdicion& r,
              std::vector<verificar::Juicio>* juicios)
      : d_(d), pagina_(pagina), cache_(cache), resultado_(r), juicios_(juicios) {}

  Res<void> hacer(std::span<const types::Tapa> tapas, std::span<const Editado> editados,
                  std::span<const types::TextoNuevo> textos);

 private:
  Res<void> editado(const Editado& e, std::span<const RectPt> renglones, const Invisibles& invisibles) {
    auto p = preparar(pagina_obj_, e, cache_, renglones);
    if (!p) return fallo(p.error());
    // Invisible when the block's box lies where the untouched page drew invisible text.
    p->escrito.invisible = invisibles.en(e.bloque.rect);
    if (p->sustituida) ++resultado_.sustituidas;
    if (p->sale) resultado_.fuera_de_caja.push_back({pagina_, e.bloque.indice});
    bloques_.push_back(std::move(*p));
    return {};
  }

  Res<void> nuevo(const types::TextoNuevo& t) {
    Preparado p;
    p.escrito.texto = limpiar(t.texto);
    // New text has no document font to keep, so "Original" becomes Helvetica.
    const Familia familia = t.estilo.familia == Familia::Original ? Familia::Helvetica : t.estilo.familia;
    if (auto r = con_incluida(p, cache_, familia, t.estilo.negrita, t.estilo.cursiva); !r) return r;
    float ancho = std::fabs(t.rect.x1 - t.rect.x0);
    if (!std::isfinite(ancho)) ancho = 0;
    const float tamano = tamano_de(t.estilo);
    // The first baseline sits 0.8 of the size below the box's top: top 100 at size 10 puts it at
    // 108.
    colocar(p, t.estilo, std::fmin(t.rect.x0, t.rect.x1), ancho, ancho,
            std::fmin(t.rect.y0, t.rect.y1) + 0.8f * tamano);
    bloques_.push_back(std::move(p));
    return {};
  }

  // The built-in font object is added with Latin encoding once per cache entry; later blocks and
  // pages with the same key reuse it.
  pdf_obj* objeto_de(Preparado& p) {
    if (p.propia) return p.propia.get();
    Incluida& i = cache_.at(p.clave);
    if (!i.objeto)
      i.objeto = mupdf::Obj(mupdf::llamar([&](fz_context* c) {
        return pdf_add_simple_font(c, d_, i.letra.get(), PDF_SIMPLE_ENCODING_LATIN);
      }));
    return i.objeto.get();
  }

  Res<void> quitar(std::span<const types::Tapa> tapas, std::span<const Editado> editados, bool& hubo);
  Res<void> agregar(std::span<const types::Tapa> tapas);

  pdf_document* d_;
  std::uint32_t pagina_;
  CacheDeLetras& cache_;
  types::ResultadoEdicion& resultado_;
  std::vector<verificar::Juicio>* juicios_;
  std::shared_ptr<const Promesa> promesa_;
  pdf_obj* pagina_obj_ = nullptr;
  std::vector<Preparado> bloques_;
};

// Where text is taken out, in display space: the removing covers, and each
// edited line's band grown up and down by its own height, as far as the
// rule that takes the line's glyphs reaches.
std::vector<fz_rect> areas_de_etiquetas(std::span<const types::Tapa> tapas,
                                        std::span<const Editado> editados) {
  // Each cover quad's corners 0,1 and 6,7 become the rect's top-left and bottom-right.
  std::vector<fz_rect> areas;
  for (const auto& t : tapas)
    if (t.borrar)
      if (auto q = quad_de(t.rect)) areas.push_back({(*q)[0], (*q)[1], (*q)[6], (*q)[7]});
  for (const auto& e : editados)
    for (const Quad& q : franjas(e.bloque)) {
      // At size 10 and baseline 100 the band is 94.5 to 98, 3.5 high, so the area is 91 to 101.5.
      const float alto = q[7] - q[1];
      areas.push_back({q[0], q[1] - alto, q[6], q[7] + alto});
    }
  return areas;
}

// Pass 2 leaves every annotation where it was: MuPDF's redaction would also
// delete the links over the erased lines.
Res<void> sin_tocar_anotaciones(pdf_document* d, std::uint32_t pagina, std::span<const Quad> franjas_) {
  pdf_obj* p = objetos::pagina(d, pagina);
  // The /Annots array is copied before redacting so it can be put back afterwards; with none
  // before, any the redaction leaves is deleted.
  mupdf::Obj apartadas(mupdf::llamar([&](fz_context* c) -> pdf_obj* {
    pdf_obj* a = pdf_dict_get(c, p, PDF_NAME(Annots));
    return pdf_is_array(c, a) ? pdf_copy_array(c, a) : nullptr;
  }));
  auto r = redactar(d, pagina, franjas_, OpcionesRedaccion{Regla::Centro, false});
  if (!r) return r;
  // The page dictionary is fetched again after the redaction rather than reusing `p`.
  p = objetos::pagina(d, pagina);
  mupdf::llamar([&](fz_context* c) {
    if (apartadas) {
      pdf_dict_put(c, p, PDF_NAME(Annots), apartadas.get());
    } else {
      pdf_dict_del(c, p, PDF_NAME(Annots));
    }
  });
  return {};
}

Res<void> Reescritura::quitar(std::span<const types::Tapa> tapas, std::span<const Editado> editados,
                              bool& hubo) {
  // Only covers marked `borrar` with a valid box take content out.
  std::vector<Quad> tapadas;
  for (const auto& t : tapas)
    if (t.borrar)
      if (auto q = quad_de(t.rect)) tapadas.push_back(*q);
  if (!tapadas.empty()) {
    // The `Promesa` is taken before the annotations go or the redaction runs. `cumplida` then
    // fails the page if text is still read under a cover or pixels changed where they had to stay.
    auto promesa = Promesa::antes(d_, pagina_, tapadas);
    if (!promesa) return fallo(promesa.error());
    borrar_anotaciones(d_, pagina_, tapadas);
    auto r = redactar(d_, pagina_, tapadas, OpcionesRedaccion{Regla::Caja, true});
    if (!r) return r;
    if (auto cumplida = promesa->cumplida(d_, pagina_); !cumplida) return cumplida;
    promesa_ = std::make_shared<const Promesa>(std::move(*promesa));
  }
  std::vector<Quad> bandas;
  for (const auto& e : editados)
    for (const Quad& q : franjas(e.bloque)) bandas.push_back(q);
  if (!bandas.empty())
    if (auto r = sin_tocar_anotaciones(d_, pagina_, bandas); !r) return r;
  // True when any cover took content out or any block was edited, even one whose lines gave no
  // band.
  hubo = !tapadas.empty() || !editados.empty();
  return {};
}

Res<void> Reescritura::agregar(std::span<const types::Tapa> tapas) {
  pagina_obj_ = objetos::pagina(d_, pagina_);
  const auto inversa = objetos::de_pagina(pagina_obj_);
  if (!inversa) return fallo(inversa.error());
  // The inverse of the page's display transform as `cm` lets every operator after it use display
  // coordinates, origin top-left.
  std::string ops = fmt::format("q {} cm\n", inversa->pdf());
  for (const auto& t : tapas) {
    const RectPt r = normal(t.rect);
    // A cover with no area or non-finite coordinates is not painted.
    if (!quad_si_valido(r.x0, r.y0, r.x1, r.y1)) continue;
    ops += fmt::format("{} rg {} {} {} {} re f\n", color(t.color), num(r.x0), num(r.y0), num(r.x1 - r.x0),
                       num(r.y1 - r.y0));
  }
  const auto recursos = estampar::recursos_propios(d_, pagina_obj_);
  // Seeded with the batch's flag, so once set by any block or earlier page it stays set.
  bool sin_letra = resultado_.sin_letra;
  for (Preparado& p : bloques_) {
    const std::string nombre =
        estampar::agregar_recurso(d_, recursos.get(), "Font", kBaseDeLetra, objeto_de(p));
    ops += operadores_texto(p.escrito, nombre, sin_letra);
  }
  resultado_.sin_letra = sin_letra;
  ops += "Q\n";
  // Resources are put back on the page so the font names the stream uses resolve.
  mupdf::llamar([&](fz_context* c) { pdf_dict_put(c, pagina_obj_, PDF_NAME(Resources), recursos.get()); });
  return estampar::agregar_contenido(d_, pagina_obj_, pagina_, ops);
}

Res<void> Reescritura::hacer(std::span<const types::Tapa> tapas, std::span<const Editado> editados,
                             std::span<const types::TextoNuevo> textos) {
  pagina_obj_ = objetos::pagina(d_, pagina_);
  // The page's text as it is before anything is taken out: what new text
  // must not run over.
  std::vector<RectPt> renglones;
  Invisibles invisibles;
  // Only `preparar` uses the line boxes and invisible areas, so they are read only when blocks are
  // edited.
  if (!editados.empty()) {
    auto leidos = editar::renglones(d_, pagina_);
    if (!leidos) return fallo(leidos.error());
    renglones = std::move(*leidos);
    invisibles = Invisibles::de_pagina(PaginaPdf(d_, pagina_).fz());
  }
  // Every block is prepared before the page is changed, so a failing block leaves the page's
  // content as it was.
  for (const Editado& e : editados)
    if (auto r = editado(e, renglones, invisibles); !r) return r;
  for (const auto& t : textos)
    if (auto r = nuevo(t); !r) return r;
  mupdf::llamar([&](fz_context* c) {
    pdf_dict_dels(c, pagina_obj_, "Thumb");
    pdf_dict_dels(c, pagina_obj_, "PieceInfo");
  });
  // Alternate texts go where something is taken out, judged while it is
  // still drawn; content that cannot be followed so loses every one of the
  // page's once it is rewritten.
  const auto areas = areas_de_etiquetas(tapas, editados);
  // With nothing taken out there are no tags to clean. Otherwise `limpiar_tocadas` reports whether
  // it managed; if not, every alternate text of the page goes once content is removed.
  bool limpias = areas.empty();
  if (!limpias) {
    auto r = etiquetas::limpiar_tocadas(d_, pagina_, areas);
    if (!r) return fallo(r.error());
    limpias = *r;
  }
  bool hubo = false;
  if (auto r = quitar(tapas, editados, hubo); !r) return r;
  if (hubo && !limpias)
    if (auto r = etiquetas::limpiar_pagina(d_, pagina_); !r) return r;
  // The page as checked, before anything is added after it: the written
  // file must draw it so.
  if (hubo && juicios_ != nullptr) {
    // The page is judged after removal and before `agregar`, so the appended text does not enter
    // the comparison.
    auto releida = Releida::de(d_, pagina_, promesa_);
    if (!releida) return fallo(releida.error());
    juicios_->push_back(Releida::juicio(std::move(*releida)));
  }
  return agregar(tapas);
}

}  // namespace

// Three ways to a font: an explicit family is built-in; "Original" uses the page's own font when
// `con_propia` accepts the text; otherwise the family the reading found, Helvetica if that was
// "Original" too, and the block is counted as substituted.
Res<Preparado> preparar(pdf_obj* pagina, const Editado& e, CacheDeLetras& cache,
                        std::span<const RectPt> renglones) {
  const auto& estilo = e.pedido->estilo;
  Preparado p;
  p.escrito.texto = limpiar(e.pedido->texto);
  if (estilo.familia != Familia::Original) {
    if (auto r = con_incluida(p, cache, estilo.familia, estilo.negrita, estilo.cursiva); !r)
      return fallo(r.error());
  } else if (!con_propia(p, pagina, e, p.escrito.texto)) {
    p.sustituida = true;
    const Familia leida = e.bloque.familia == Familia::Original ? Familia::Helvetica : e.bloque.familia;
    if (auto r = con_incluida(p, cache, leida, estilo.negrita, estilo.cursiva); !r) return fallo(r.error());
  }
  const RectPt& r = e.bloque.rect;
  colocar(p, estilo, r.x0, r.x1 - r.x0, ancho_de_ajuste(e.bloque, renglones),
          e.bloque.lineas.empty() ? r.y1 : e.bloque.lineas.front().base);
  p.lineas = componer(p.escrito);
  // `fuera` depends on how many lines the text took, and `sale` also covers a line that leaves its
  // box sideways.
  p.fuera = fuera_de_caja(e.bloque, p.escrito, p.lineas.size(), renglones);
  p.sale = p.fuera || sale_de_caja(e.bloque, p.escrito, p.lineas);
  return p;
}

// "a\r\nb\rc\td" becomes "a\nb\nc d"; a lone LF stays.
std::string limpiar(std::string_view texto) {
  std::string salida;
  for (std::size_t i = 0; i < texto.size(); ++i) {
    const char c = texto[i];
    if (c == '\r') {
      salida += '\n';
      if (i + 1 < texto.size() && texto[i + 1] == '\n') ++i;
    } else {
      salida += c == '\t' ? ' ' : c;
    }
  }
  return salida;
}

std::optional<Quad> quad_de(const RectPt& rect) {
  const RectPt r = normal(rect);
  return quad_si_valido(r.x0, r.y0, r.x1, r.y1);
}

std::vector<Quad> franjas(const types::BloqueTexto& bloque) {
  std::vector<Quad> salida;
  const float s = bloque.tamano;
  for (const auto& l : bloque.lineas)
    if (auto q = quad_si_valido(l.rect.x0 + 0.1f, l.base - 0.55f * s, l.rect.x1 - 0.1f, l.base - 0.2f * s))
      salida.push_back(*q);
  return salida;
}

Res<void> escribir_pagina(pdf_document* documento, std::uint32_t pagina, std::span<const types::Tapa> tapas,
                          std::span<const Editado> editados, std::span<const types::TextoNuevo> textos,
                          CacheDeLetras& cache, types::ResultadoEdicion& resultado,
                          std::vector<verificar::Juicio>* juicios) {
  try {
    // The `Reescritura` lives only for this call; the cache, result and judgements belong to the
    // caller and outlive it.
    return Reescritura(documento, pagina, cache, resultado, juicios).hacer(tapas, editados, textos);
  } catch (const mupdf::Fallo& f) {
    return fallo(mupdf::error_de(f));
  }
}

}  // namespace qel_pdf_core::editar::aplicar
