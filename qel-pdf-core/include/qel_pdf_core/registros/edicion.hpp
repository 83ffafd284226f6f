// The JSON form of the records of editing: text styles, new and edited text,
// covers, the marks, text blocks as read from a page, and what an edit did.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel_pdf_core/registros/comun.hpp"

namespace qel_pdf_core::lectura {

// The six JSON names of the families, in the same order as the display names in nombre_visible
// below, so a family added here must be added in the same place there.
template <>
struct Enumeracion<types::Familia> {
  static constexpr std::string_view descripcion = "enum Familia";
  static constexpr std::array<std::string_view, 6> nombres{"original", "helvetica", "times",
                                                           "courier",  "notosans",  "notoserif"};
};

template <>
struct Enumeracion<types::Alineacion> {
  static constexpr std::string_view descripcion = "enum Alineacion";
  // The four alignments a text style may name, read and written as these lowercase strings.
  static constexpr std::array<std::string_view, 4> nombres{"izquierda", "centro", "derecha", "justificada"};
};

template <>
struct Enumeracion<types::ModoFirma> {
  static constexpr std::string_view descripcion = "enum ModoFirma";
  // The two modes an edit may report in ResultadoEdicion, written as "contenido" or "incremental".
  static constexpr std::array<std::string_view, 2> nombres{"contenido", "incremental"};
};

template <>
struct Registro<types::EstiloTexto> {
  using R = types::EstiloTexto;
  // Bold, italic and line spacing may be left out of the JSON, while family, size, colour and
  // alignment are required; both size and line spacing must lie within 10000 points (kTamano).
  static inline const auto tabla = lectura::tabla<R>(
      "struct EstiloTexto", "struct EstiloTexto with 7 elements", requerido("familia", &R::familia),
      opcional("negrita", &R::negrita), opcional("cursiva", &R::cursiva),
      requerido("tamano", &R::tamano, &kTamano), requerido("color", &R::color),
      requerido("alineacion", &R::alineacion), opcional("interlineado", &R::interlineado, &kTamano));
};

template <>
struct Registro<types::TextoNuevo> {
  using R = types::TextoNuevo;
  // A text to add: its page, the rectangle it goes in, the text itself and the style it is set in.
  static inline const auto tabla = lectura::tabla<R>(
      "struct TextoNuevo", "struct TextoNuevo with 4 elements", requerido("pagina", &R::pagina),
      requerido("rect", &R::rect), requerido("texto", &R::texto), requerido("estilo", &R::estilo));
};

template <>
struct Registro<types::BloqueEditado> {
  using R = types::BloqueEditado;
  // The same members as a new text plus indice, which together with pagina picks the existing
  // block to replace.
  static inline const auto tabla = lectura::tabla<R>(
      "struct BloqueEditado", "struct BloqueEditado with 5 elements", requerido("pagina", &R::pagina),
      requerido("indice", &R::indice), requerido("rect", &R::rect), requerido("texto", &R::texto),
      requerido("estilo", &R::estilo));
};

template <>
struct Registro<types::Tapa> {
  using R = types::Tapa;
  // A rectangle on a page with a fill colour; borrar is a required flag read alongside it.
  static inline const auto tabla = lectura::tabla<R>(
      "struct Tapa", "struct Tapa with 4 elements", requerido("pagina", &R::pagina),
      requerido("rect", &R::rect), requerido("color", &R::color), requerido("borrar", &R::borrar));
};

template <>
struct Registro<types::Ediciones> {
  using R = types::Ediciones;
  // Every list is optional, so a batch carries only the kinds of edit it has, and a missing list
  // reads as an empty one.
  static inline const auto tabla = lectura::tabla<R>(
      "struct Ediciones", "", opcional("textos", &R::textos), opcional("bloques", &R::bloques),
      opcional("tapas", &R::tapas), opcional("marcas", &R::marcas));
};

// Why the batch is beyond its caps (`limites::kElementosDeEdicion` edits,
// `limites::kPuntosDeEdicion` points in its marks), or nothing.
std::optional<std::string> lote_excedido(const types::Ediciones& ediciones);

// A batch beyond its caps is a malformed argument, refused as it is read.
template <>
struct Lector<types::Ediciones> {
  // The record is read through its table first, and the caps are checked only when that succeeds,
  // so a field error is returned as it is.
  static Leido<types::Ediciones> leer(const Json& valor, const Contexto& contexto) {
    auto leido = leer_registro(valor, Registro<types::Ediciones>::tabla, contexto);
    if (leido)
      if (auto excedido = lote_excedido(*leido)) return std::unexpected(std::move(*excedido));
    return leido;
  }
};

template <>
struct Registro<types::LineaTexto> {
  using R = types::LineaTexto;
  // One line of a block as read from a page: its rectangle, its baseline and its text.
  static inline const auto tabla =
      lectura::tabla<R>("struct LineaTexto", "struct LineaTexto with 3 elements", requerido("rect", &R::rect),
                        requerido("base", &R::base), requerido("texto", &R::texto));
};

template <>
struct Registro<types::BloqueTexto> {
  using R = types::BloqueTexto;
  // All fifteen members are required and none carries a range, unlike the records the page sends
  // for editing.
  static inline const auto tabla = lectura::tabla<R>(
      "struct BloqueTexto", "struct BloqueTexto with 15 elements", requerido("pagina", &R::pagina),
      requerido("indice", &R::indice), requerido("rect", &R::rect), requerido("lineas", &R::lineas),
      requerido("texto", &R::texto), requerido("fuente", &R::fuente), requerido("familia", &R::familia),
      requerido("negrita", &R::negrita), requerido("cursiva", &R::cursiva), requerido("tamano", &R::tamano),
      requerido("color", &R::color), requerido("interlineado", &R::interlineado),
      requerido("alineacion", &R::alineacion), requerido("disponibles", &R::disponibles),
      requerido("fondo", &R::fondo));
};

template <>
struct Registro<types::RefBloque> {
  using R = types::RefBloque;
  // Names a block by the same page and index pair that BloqueEditado uses.
  static inline const auto tabla =
      lectura::tabla<R>("struct RefBloque", "struct RefBloque with 2 elements",
                        requerido("pagina", &R::pagina), requerido("indice", &R::indice));
};

template <>
struct Registro<types::ResultadoEdicion> {
  using R = types::ResultadoEdicion;
  // What an edit did: the mode it used (a ModoFirma name) and the three members sustituidas,
  // sin_letra and fuera_de_caja.
  static inline const auto tabla =
      lectura::tabla<R>("struct ResultadoEdicion", "struct ResultadoEdicion with 4 elements",
                        requerido("modo", &R::modo), requerido("sustituidas", &R::sustituidas),
                        requerido("sin_letra", &R::sin_letra), requerido("fuera_de_caja", &R::fuera_de_caja));
};

template <>
struct Registro<types::LineaDispuesta> {
  using R = types::LineaDispuesta;
  // One laid-out line: its text, starting x, baseline and whether it was justified.
  static inline const auto tabla = lectura::tabla<R>(
      "struct LineaDispuesta", "struct LineaDispuesta with 4 elements", requerido("texto", &R::texto),
      requerido("x", &R::x), requerido("base", &R::base), requerido("justificada", &R::justificada));
};

template <>
struct Registro<types::Disposicion> {
  using R = types::Disposicion;
  // The lines of a layout plus fuera, read as one more required member.
  static inline const auto tabla =
      lectura::tabla<R>("struct Disposicion", "struct Disposicion with 2 elements",
                        requerido("lineas", &R::lineas), requerido("fuera", &R::fuera));
};

namespace marcas {

using types::MarcaTexto;

// The three text marks share their members and differ in their class.
inline Tabla<MarcaTexto, std::uint32_t, std::vector<types::Quad>, types::Color, float> tabla_de_texto(
    MarcaTexto::Clase clase, std::string_view descripcion, std::string_view descripcion_arreglo) {
  // Page, quads, colour and opacity; every coordinate in the quads must lie within ±1000000
  // points, while opacity has no range here.
  auto t =
      tabla<MarcaTexto>(descripcion, descripcion_arreglo, requerido("pagina", &MarcaTexto::pagina),
                        requerido("quads", &MarcaTexto::quads, &kCoordenada),
                        requerido("color", &MarcaTexto::color), requerido("opacidad", &MarcaTexto::opacidad));
  // The class goes into the table's starting value rather than a JSON member, so a record read
  // through this table already has the class of the tag that chose it.
  t.inicial.clase = clase;
  return t;
}

// The three text-mark tables differ only in the class they set and in their descriptions.
inline const auto resaltado = tabla_de_texto(MarcaTexto::Clase::Resaltado, "struct variant Marca::Resaltado",
                                             "struct variant Marca::Resaltado with 4 elements");
inline const auto subrayado = tabla_de_texto(MarcaTexto::Clase::Subrayado, "struct variant Marca::Subrayado",
                                             "struct variant Marca::Subrayado with 4 elements");
inline const auto tachado = tabla_de_texto(MarcaTexto::Clase::Tachado, "struct variant Marca::Tachado",
                                           "struct variant Marca::Tachado with 4 elements");

using Rect = types::MarcaRectangulo;
// The rectangle's corners are checked by RectPt's own table; the line width must lie within 10000
// points.
inline const auto rectangulo = tabla<Rect>(
    "struct variant Marca::Rectangulo", "struct variant Marca::Rectangulo with 5 elements",
    requerido("pagina", &Rect::pagina), requerido("rect", &Rect::rect), requerido("color", &Rect::color),
    requerido("grosor", &Rect::grosor, &kTamano), requerido("opacidad", &Rect::opacidad));

using Linea = types::MarcaLinea;
// Both end points a and b are checked against the coordinate range, and the width against the size
// range.
inline const auto linea =
    tabla<Linea>("struct variant Marca::Linea", "struct variant Marca::Linea with 7 elements",
                 requerido("pagina", &Linea::pagina), requerido("a", &Linea::a, &kCoordenada),
                 requerido("b", &Linea::b, &kCoordenada), requerido("flecha", &Linea::flecha),
                 requerido("color", &Linea::color), requerido("grosor", &Linea::grosor, &kTamano),
                 requerido("opacidad", &Linea::opacidad));

using Trazo = types::MarcaTrazo;
// Every point of every stroke must lie within ±1000000 points.
inline const auto trazo =
    tabla<Trazo>("struct variant Marca::Trazo", "struct variant Marca::Trazo with 5 elements",
                 requerido("pagina", &Trazo::pagina), requerido("trazos", &Trazo::trazos, &kCoordenada),
                 requerido("color", &Trazo::color), requerido("grosor", &Trazo::grosor, &kTamano),
                 requerido("opacidad", &Trazo::opacidad));

using Nota = types::MarcaNota;
// A note's position is range-checked on both axes; its text and colour are not.
inline const auto nota =
    tabla<Nota>("struct variant Marca::Nota", "struct variant Marca::Nota with 5 elements",
                requerido("pagina", &Nota::pagina), requerido("x", &Nota::x, &kCoordenada),
                requerido("y", &Nota::y, &kCoordenada), requerido("texto", &Nota::texto),
                requerido("color", &Nota::color));

}  // namespace marcas

template <>
struct Etiquetado<types::Marca> {
  using V = types::Marca;
  // The member that picks the variant: {"tipo": "linea", ...} is read with marcas::linea and the
  // remaining members fill a MarcaLinea.
  static constexpr std::string_view etiqueta = "tipo";
  static constexpr std::string_view descripcion = "internally tagged enum Marca";
  // One entry per tag, each bound to the table that reads that variant's members; the three text
  // marks share one record type and are told apart only by the class their table sets.
  static constexpr std::array variantes{
      variante<V, marcas::resaltado>("resaltado"), variante<V, marcas::subrayado>("subrayado"),
      variante<V, marcas::tachado>("tachado"),     variante<V, marcas::rectangulo>("rectangulo"),
      variante<V, marcas::linea>("linea"),         variante<V, marcas::trazo>("trazo"),
      variante<V, marcas::nota>("nota"),
  };
};

}  // namespace qel_pdf_core::lectura

namespace qel_pdf_core::types {

// The JSON name of a value, taken from the Enumeracion tables above; nombre(Familia) gives e.g.
// "helvetica".
inline std::string_view nombre(Familia valor) { return lectura::nombre_de(valor); }
inline std::string_view nombre(Alineacion valor) { return lectura::nombre_de(valor); }
// Gives "contenido" or "incremental".
inline std::string_view nombre(ModoFirma valor) { return lectura::nombre_de(valor); }

// The capitalised display names of the families ("Original", "Helvetica", ...).
inline std::string_view nombre_visible(Familia valor) {
  // Same order as the JSON names of Familia, so index 1 is "Helvetica" here and "helvetica" there.
  static constexpr std::array<std::string_view, 6> nombres{"Original", "Helvetica", "Times",
                                                           "Courier",  "NotoSans",  "NotoSerif"};
  // The family's underlying value is used directly as the index, so valor must be one of the six
  // families listed.
  return nombres[static_cast<std::size_t>(valor)];
}

}  // namespace qel_pdf_core::types
