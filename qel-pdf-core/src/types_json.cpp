/*
 * Builds JSON text by appending to a caller's string: each `escribir` writes one object with its
 * members in a fixed order, and `miembro` puts the comma before every member but the first.
 * Enumerations go out as names looked up in tables by the enumerator's value. Optional values are
 * written as null rather than left out. The document writer checks that its path is UTF-8 before
 * appending anything, and `a_json` turns a failed check into an error instead of text.
 */
#include "qel_pdf_core/types_json.hpp"

#include <array>

#include "qel_pdf_core/json.hpp"
#include "qel_pdf_core/texto.hpp"

namespace qel_pdf_core::types {

namespace {

// Indexes by the enumerator's numeric value with no bounds check, so each table must list one name
// per enumerator, in value order; for TipoLugar a value of 2 gives "linea".
template <class E, std::size_t N>
std::string_view de_tabla(const std::array<std::string_view, N>& tabla, E valor) {
  return tabla[static_cast<std::size_t>(valor)];
}

// Writes `"nombre":` preceded by a comma unless it is the first member.
void miembro(std::string& s, std::string_view nombre, bool primero = false) {
  if (!primero) s += ',';
  s += '"';
  s += nombre;
  s += "\":";
}

// An absent value still writes its member, as the literal null, so every key appears in every
// object.
void texto_o_null(std::string& s, const std::optional<std::string>& t) {
  if (t) {
    json::cadena(s, *t);
  } else {
    s += "null";
  }
}

}  // namespace

std::string_view nombre(TipoLugar v) {
  static constexpr std::array<std::string_view, 3> t{"campo", "texto", "linea"};
  return de_tabla(t, v);
}
std::string_view nombre(Familia v) {
  static constexpr std::array<std::string_view, 6> t{"original", "helvetica", "times",
                                                     "courier",  "notosans",  "notoserif"};
  return de_tabla(t, v);
}
std::string_view nombre_visible(Familia v) {
  static constexpr std::array<std::string_view, 6> t{"Original", "Helvetica", "Times",
                                                     "Courier",  "NotoSans",  "NotoSerif"};
  return de_tabla(t, v);
}
std::string_view nombre(Alineacion v) {
  static constexpr std::array<std::string_view, 4> t{"izquierda", "centro", "derecha", "justificada"};
  return de_tabla(t, v);
}
std::string_view nombre(ModoFirma v) {
  static constexpr std::array<std::string_view, 2> t{"contenido", "incremental"};
  return de_tabla(t, v);
}

void escribir(std::string& s, const RectPt& r) {
  // `append` returns the string, so the brace and the first member go in one expression; passing
  // true leaves out the leading comma, giving `{"x0":` followed by `,"y0":` and so on.
  miembro(s.append("{"), "x0", true);
  json::f32(s, r.x0);
  miembro(s, "y0");
  json::f32(s, r.y0);
  miembro(s, "x1");
  json::f32(s, r.x1);
  miembro(s, "y1");
  json::f32(s, r.y1);
  s += '}';
}

void escribir(std::string& s, const OpenOutcome& o) {
  miembro(s.append("{"), "id", true);
  json::entero(s, o.id);
  miembro(s, "locked");
  json::booleano(s, o.locked);
  s += '}';
}

void escribir(std::string& s, const PageSize& p) {
  miembro(s.append("{"), "width", true);
  json::f32(s, p.width);
  miembro(s, "height");
  json::f32(s, p.height);
  miembro(s, "rotacion");
  json::entero(s, static_cast<std::int64_t>(p.rotacion));
  s += '}';
}

void escribir(std::string& s, const SearchHit& h) {
  miembro(s.append("{"), "page", true);
  json::entero(s, static_cast<std::uint64_t>(h.page));
  miembro(s, "rects");
  escribir(s, h.rects);
  s += '}';
}

void escribir(std::string& s, const OutlineItem& o) {
  miembro(s.append("{"), "title", true);
  json::cadena(s, o.title);
  miembro(s, "page");
  // A missing page is written as null, as `texto_o_null` does for strings, so the key is always
  // present.
  if (o.page) {
    json::entero(s, static_cast<std::uint64_t>(*o.page));
  } else {
    s += "null";
  }
  miembro(s, "children");
  escribir(s, o.children);
  s += '}';
}

void escribir(std::string& s, const LugarFirma& l) {
  miembro(s.append("{"), "pagina", true);
  json::entero(s, static_cast<std::uint64_t>(l.pagina));
  miembro(s, "rect");
  escribir(s, l.rect);
  miembro(s, "tipo");
  json::cadena(s, nombre(l.tipo));
  miembro(s, "etiqueta");
  json::cadena(s, l.etiqueta);
  miembro(s, "campo");
  texto_o_null(s, l.campo);
  s += '}';
}

// The colour becomes a JSON array of its components as unsigned integers, one per element; an
// empty colour gives [].
void escribir(std::string& s, const Color& c) {
  s += '[';
  for (std::size_t i = 0; i < c.size(); ++i) {
    if (i > 0) s += ',';
    json::entero(s, static_cast<std::uint64_t>(c[i]));
  }
  s += ']';
}

void escribir(std::string& s, const LineaTexto& l) {
  miembro(s.append("{"), "rect", true);
  escribir(s, l.rect);
  miembro(s, "base");
  json::f32(s, l.base);
  miembro(s, "texto");
  json::cadena(s, l.texto);
  s += '}';
}

// Family and alignment go out as their lower-case names from the tables above, not as numbers;
// `nombre_visible` is not used here.
void escribir(std::string& s, const BloqueTexto& b) {
  miembro(s.append("{"), "pagina", true);
  json::entero(s, static_cast<std::uint64_t>(b.pagina));
  miembro(s, "indice");
  json::entero(s, static_cast<std::uint64_t>(b.indice));
  miembro(s, "rect");
  escribir(s, b.rect);
  miembro(s, "lineas");
  escribir(s, b.lineas);
  miembro(s, "texto");
  json::cadena(s, b.texto);
  miembro(s, "fuente");
  json::cadena(s, b.fuente);
  miembro(s, "familia");
  json::cadena(s, nombre(b.familia));
  miembro(s, "negrita");
  json::booleano(s, b.negrita);
  miembro(s, "cursiva");
  json::booleano(s, b.cursiva);
  miembro(s, "tamano");
  json::f32(s, b.tamano);
  miembro(s, "color");
  escribir(s, b.color);
  miembro(s, "interlineado");
  json::f32(s, b.interlineado);
  miembro(s, "alineacion");
  json::cadena(s, nombre(b.alineacion));
  miembro(s, "disponibles");
  texto_o_null(s, b.disponibles);
  miembro(s, "fondo");
  escribir(s, b.fondo);
  s += '}';
}

// A signing mode is a bare JSON string of its name, so `modo` below holds "contenido" or
// "incremental".
void escribir(std::string& s, ModoFirma m) { json::cadena(s, nombre(m)); }

void escribir(std::string& s, const ResultadoEdicion& r) {
  miembro(s.append("{"), "modo", true);
  escribir(s, r.modo);
  miembro(s, "sustituidas");
  json::entero(s, static_cast<std::uint64_t>(r.sustituidas));
  miembro(s, "sin_letra");
  json::booleano(s, r.sin_letra);
  s += '}';
}

std::expected<void, std::string> escribir(std::string& s, const DocInfo& d) {
  // The check runs before the opening brace is appended, so on failure `s` is left as it was and
  // nothing partial needs undoing.
  if (!texto::es_utf8(d.path)) return std::unexpected("path contains invalid UTF-8 characters");
  miembro(s.append("{"), "page_count", true);
  json::entero(s, static_cast<std::uint64_t>(d.page_count));
  miembro(s, "pages");
  escribir(s, d.pages);
  miembro(s, "title");
  texto_o_null(s, d.title);
  miembro(s, "path");
  json::cadena(s, d.path);
  // The seven flags are written in this array's order after `path`, each as `"clave":true` or
  // false.
  const std::pair<std::string_view, bool> banderas[] = {
      {"firmado", d.firmado},
      {"anotaciones", d.anotaciones},
      {"cifrado", d.cifrado},
      {"firmas_digitales", d.firmas_digitales},
      {"permite_editar", d.permite_editar},
      {"permite_anotar", d.permite_anotar},
      {"permite_imprimir", d.permite_imprimir},
  };
  for (const auto& [clave, valor] : banderas) {
    miembro(s, clave);
    json::booleano(s, valor);
  }
  miembro(s, "docmdp");
  // Written as a signed integer, or null when the document has none.
  if (d.docmdp) {
    json::entero(s, static_cast<std::int64_t>(*d.docmdp));
  } else {
    s += "null";
  }
  s += '}';
  return {};
}

// Starts from an empty string, so the result holds only the document's object; a path that is not
// UTF-8 returns the check's message instead.
std::expected<std::string, std::string> a_json(const DocInfo& valor) {
  std::string salida;
  if (auto r = escribir(salida, valor); !r) return std::unexpected(r.error());
  return salida;
}

}  // namespace qel_pdf_core::types
