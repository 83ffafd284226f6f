/*
 * Lists a document's form fields, above all its signature fields, and holds the string helpers
 * that code uses. campos walks /AcroForm/Fields through Recorrido, which carries each field's
 * inherited name, type and value down the tree. firmas_de_paginas instead goes page by page
 * through the /Annots widgets and climbs /Parent for the inherited type and value. Every MuPDF
 * read goes through leer or o_bien, so a failing read yields null or a default rather than an
 * exception, and missing entries simply end a loop. The text helpers decode PDF strings to UTF-8
 * and encode UTF-8 back as PDF string syntax.
 */
#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <set>

#include "firma/digital.hpp"
#include "guardado.hpp"
#include "nombre_campo.hpp"
#include "qel_pdf_core/limites.hpp"
#include "qel_pdf_core/texto.hpp"
#include "unicode.hpp"

namespace qel_pdf_core::firma_digital {

namespace {

template <class F>
pdf_obj* leer(F&& f) {
  // Any MuPDF error during the read becomes nullptr, which callers treat as an absent entry.
  return mupdf::o_bien(std::forward<F>(f), static_cast<pdf_obj*>(nullptr));
}

pdf_obj* catalogo(pdf_document* d) {
  return leer([&](fz_context* c) { return pdf_dict_get(c, pdf_trailer(c, d), PDF_NAME(Root)); });
}

std::string latin1(std::string_view bytes) {
  std::string salida;
  // Each byte becomes the code point of the same value, appended as UTF-8.
  for (char b : bytes) unicode::agregar(salida, static_cast<unsigned char>(b));
  return salida;
}

std::string utf16be(std::string_view bytes) {
  std::u32string caracteres;
  const auto unidad = [&](std::size_t i) {
    return static_cast<char32_t>((static_cast<unsigned char>(bytes[i]) << 8) |
                                 static_cast<unsigned char>(bytes[i + 1]));
  };
  // A trailing odd byte is dropped, as only whole 16-bit units are read.
  const std::size_t n = bytes.size() / 2;
  for (std::size_t i = 0; i < n; ++i) {
    const char32_t u = unidad(2 * i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
      const char32_t baja = unidad(2 * (i + 1));
      if (baja >= 0xDC00 && baja <= 0xDFFF) {
        // A surrogate pair joins into one code point: D83D DE00 gives 0x10000 + (0x3D << 10) +
        // 0x200 = 0x1F600.
        caracteres.push_back(0x10000 + ((u - 0xD800) << 10) + (baja - 0xDC00));
        ++i;
        continue;
      }
    }
    // A lone surrogate of either half becomes U+FFFD.
    caracteres.push_back(u >= 0xD800 && u <= 0xDFFF ? U'\uFFFD' : u);
  }
  return unicode::utf8(caracteres);
}

// The walk over the field tree. A crafted file may name one field object in
// several /Kids arrays, which would list it once per path and make the walk
// exponential; each object is walked once, where it is first reached.
class Recorrido {
 public:
  explicit Recorrido(std::vector<Campo>& salida) : salida_(salida) {}

  void recorrer(pdf_obj* nodo, const std::string& padre, bool es_firma, pdf_obj* valor, int profundidad) {
    // Depth beyond the limit ends the branch silently, listing nothing from it.
    if (profundidad > limites::kProfundidadDeCampos) return;
    pdf_obj* propio = leer([&](fz_context* c) { return pdf_resolve_indirect_chain(c, nodo); });
    if (!mupdf::o_bien([&](fz_context* c) { return pdf_is_dict(c, propio); }, 0)) return;
    // `vistos_` is shared by every root the caller walks, so a field reachable from two roots is
    // listed once.
    if (!vistos_.insert(propio).second) return;
    std::string nombre = padre;
    // Partial names join with dots: parent "a" and /T "b" give "a.b"; a node without /T keeps its
    // parent's name.
    if (auto t = texto_de(propio, PDF_NAME(T))) nombre = padre.empty() ? *t : fmt::format("{}.{}", padre, *t);
    // /FT is inherited and overridden only where a node states one.
    if (leer([&](fz_context* c) { return pdf_dict_get(c, propio, PDF_NAME(FT)); }) != nullptr)
      es_firma = es_nombre(propio, PDF_NAME(FT), "Sig");
    pdf_obj* v = leer([&](fz_context* c) { return pdf_dict_get(c, propio, PDF_NAME(V)); });
    // Only a dictionary /V replaces the inherited value, so text or name values of other field
    // types never count.
    if (mupdf::o_bien([&](fz_context* c) { return pdf_is_dict(c, v); }, 0)) valor = v;
    pdf_obj* hijos = leer([&](fz_context* c) { return pdf_dict_get(c, propio, PDF_NAME(Kids)); });
    const int n = mupdf::o_bien([&](fz_context* c) { return pdf_array_len(c, hijos); }, 0);
    bool con_nombre = false;
    // A node is a terminal field when none of its kids has /T: such kids are widgets, not
    // subfields. A node with no kids also lands here.
    for (int i = 0; i < n && !con_nombre; ++i) {
      con_nombre = leer([&](fz_context* c) {
                     return pdf_dict_get(c, pdf_array_get(c, hijos, i), PDF_NAME(T));
                   }) != nullptr;
    }
    if (!con_nombre) {
      salida_.push_back(Campo{std::move(nombre), valor, propio, es_firma});
      return;
    }
    for (int i = 0; i < n; ++i) {
      pdf_obj* hijo = leer([&](fz_context* c) { return pdf_array_get(c, hijos, i); });
      recorrer(hijo, nombre, es_firma, valor, profundidad + 1);
    }
  }

 private:
  // Borrowed from the caller, who must keep the vector alive for the walk.
  std::vector<Campo>& salida_;
  std::set<pdf_obj*> vistos_;
};

}  // namespace

std::vector<Campo> campos(pdf_document* documento) {
  std::vector<Campo> salida;
  pdf_obj* raiz = catalogo(documento);
  // A missing catalog or form yields null, a length of 0 and so an empty list.
  pdf_obj* lista = leer([&](fz_context* c) { return pdf_dict_getp(c, raiz, "AcroForm/Fields"); });
  const int n = mupdf::o_bien([&](fz_context* c) { return pdf_array_len(c, lista); }, 0);
  Recorrido recorrido(salida);
  for (int i = 0; i < n; ++i) {
    pdf_obj* campo = leer([&](fz_context* c) { return pdf_array_get(c, lista, i); });
    recorrido.recorrer(campo, "", false, nullptr, 0);
  }
  return salida;
}

namespace {

// The page objects of a tree that MuPDF cannot map, each once in the order
// the tree lists them: such a tree lists a page or a /Pages node many times
// (one page a million times makes a 6 MB file), and a lookup from the root
// for each page walked the tree a million times. A /Pages node reached again
// adds no page not already found, and the depth is bounded as at open.
std::vector<mupdf::Obj> paginas_del_arbol(pdf_document* documento) {
  std::vector<mupdf::Obj> paginas;
  // A stack of (node, depth) pairs in place of recursion.
  std::vector<std::pair<pdf_obj*, std::size_t>> pendientes{
      {leer([&](fz_context* c) { return pdf_dict_getp(c, pdf_trailer(c, documento), "Root/Pages"); }), 0}};
  std::set<pdf_obj*> vistos;
  while (!pendientes.empty()) {
    const auto [nodo, nivel] = pendientes.back();
    pendientes.pop_back();
    pdf_obj* propio = leer([&](fz_context* c) { return pdf_resolve_indirect_chain(c, nodo); });
    // Unresolvable nodes are skipped, and so is any object reached a second time.
    if (propio == nullptr || !vistos.insert(propio).second) continue;
    pdf_obj* hijos = leer([&](fz_context* c) { return pdf_dict_get(c, propio, PDF_NAME(Kids)); });
    // Any node without /Kids is taken as a page.
    if (hijos == nullptr) {
      paginas.emplace_back(leer([&](fz_context* c) { return pdf_keep_obj(c, propio); }));
      continue;
    }
    // Nodes at the depth limit are dropped along with what lies below them.
    if (nivel >= limites::kProfundidadDeArboles) continue;
    const int n = mupdf::o_bien([&](fz_context* c) { return pdf_array_len(c, hijos); }, 0);
    // Kids are pushed last first, so they pop in the order the tree lists them.
    for (int i = n - 1; i >= 0; --i)
      pendientes.emplace_back(leer([&](fz_context* c) { return pdf_array_get(c, hijos, i); }), nivel + 1);
  }
  return paginas;
}

// The page objects to look through: those of the page map's numbers, or,
// without a map, those of one walk of the tree.
std::vector<mupdf::Obj> paginas_de(pdf_document* documento, const std::vector<int>& numeros) {
  if (numeros.empty()) return paginas_del_arbol(documento);
  std::vector<mupdf::Obj> paginas;
  paginas.reserve(numeros.size());
  for (const int num : numeros)
    paginas.emplace_back(leer([&](fz_context* c) { return pdf_load_object(c, documento, num); }));
  return paginas;
}

}  // namespace

std::vector<Campo> firmas_de_paginas(pdf_document* documento, const std::vector<int>& paginas) {
  std::vector<Campo> salida;
  // Keyed by the resolved value, so a value several widgets share is listed once.
  std::set<pdf_obj*> vistos;
  for (const mupdf::Obj& pagina : paginas_de(documento, paginas)) {
    pdf_obj* lista = leer([&](fz_context* c) { return pdf_dict_get(c, pagina.get(), PDF_NAME(Annots)); });
    const int n = mupdf::o_bien([&](fz_context* c) { return pdf_array_len(c, lista); }, 0);
    for (int j = 0; j < n; ++j) {
      pdf_obj* widget = leer([&](fz_context* c) { return pdf_array_get(c, lista, j); });
      if (!es_nombre(widget, PDF_NAME(Subtype), "Widget")) continue;
      // The field's type and value, the widget's own or inherited.
      bool es_firma = false;
      pdf_obj* valor = nullptr;
      pdf_obj* nivel = widget;
      // Climbs /Parent at most kNivelesDeHerencia levels, which also ends /Parent cycles.
      for (int k = 0; nivel != nullptr && k < limites::kNivelesDeHerencia; ++k) {
        // The nearest /FT decides: a non-Sig type ends the climb, and once Sig is found higher /FT
        // entries are ignored.
        if (leer([&](fz_context* c) { return pdf_dict_get(c, nivel, PDF_NAME(FT)); }) != nullptr &&
            !es_firma) {
          es_firma = es_nombre(nivel, PDF_NAME(FT), "Sig");
          if (!es_firma) break;
        }
        pdf_obj* v = leer([&](fz_context* c) { return pdf_dict_get(c, nivel, PDF_NAME(V)); });
        // The nearest dictionary /V wins.
        if (valor == nullptr && mupdf::o_bien([&](fz_context* c) { return pdf_is_dict(c, v); }, 0)) valor = v;
        nivel = leer([&](fz_context* c) { return pdf_dict_get(c, nivel, PDF_NAME(Parent)); });
      }
      if (!es_firma || valor == nullptr) continue;
      pdf_obj* propio = leer([&](fz_context* c) { return pdf_resolve_indirect_chain(c, valor); });
      if (!vistos.insert(propio).second) continue;
      salida.push_back(Campo{nombre_completo(widget), valor, widget, true});
    }
  }
  return salida;
}

// A signature field with no value is unsigned; the first with that full name is returned with its
// widget.
std::optional<std::pair<pdf_obj*, pdf_obj*>> buscar_campo(pdf_document* documento, std::string_view nombre) {
  for (const Campo& campo : campos(documento)) {
    if (campo.es_firma && campo.valor == nullptr && campo.nombre == nombre)
      return std::pair{campo.objeto, widget_de(campo.objeto)};
  }
  return std::nullopt;
}

pdf_obj* widget_de(pdf_obj* campo) {
  // A field merged with its widget is its own widget.
  if (es_nombre(campo, PDF_NAME(Subtype), "Widget")) return campo;
  pdf_obj* primero =
      leer([&](fz_context* c) { return pdf_array_get(c, pdf_dict_get(c, campo, PDF_NAME(Kids)), 0); });
  // Otherwise the first kid, or the field itself when it has no kids.
  return primero != nullptr ? primero : campo;
}

std::optional<std::size_t> buscar(std::span<const std::uint8_t> datos, std::string_view patron) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(patron.data());
  const auto it =
      std::search(datos.begin(), datos.end(), std::boyer_moore_horspool_searcher(p, p + patron.size()));
  if (it == datos.end()) return std::nullopt;
  return static_cast<std::size_t>(it - datos.begin());
}

std::string texto_pdf(std::string_view texto) {
  const bool imprimible =
      std::all_of(texto.begin(), texto.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
  if (imprimible) {
    std::string salida = "(";
    for (char c : texto) {
      if (c == '(' || c == ')' || c == '\\') salida += '\\';
      salida += c;
    }
    return salida + ")";
  }
  // Anything else becomes UTF-16BE hex behind the FEFF mark, characters above the BMP split into
  // surrogates: U+1F600 gives D83DDE00.
  std::string salida = "<FEFF";
  for (char32_t c : unicode::caracteres(texto)) {
    if (c >= 0x10000) {
      const char32_t v = c - 0x10000;
      salida += fmt::format("{:04X}{:04X}", 0xD800 + (v >> 10), 0xDC00 + (v & 0x3FF));
    } else {
      salida += fmt::format("{:04X}", static_cast<std::uint32_t>(c));
    }
  }
  return salida + ">";
}

namespace {

std::string de_bytes(std::string_view bytes) {
  // A FE FF mark means UTF-16BE, an EF BB BF mark means UTF-8 (repaired), and anything else is
  // read byte per code point.
  if (bytes.size() >= 2 && bytes.starts_with("\xFE\xFF")) return utf16be(bytes.substr(2));
  if (bytes.size() >= 3 && bytes.starts_with("\xEF\xBB\xBF")) return texto::reparar_utf8(bytes.substr(3));
  return latin1(bytes);
}

}  // namespace

std::optional<std::string> texto_de(pdf_obj* diccionario, pdf_obj* clave) {
  pdf_obj* valor = leer([&](fz_context* c) { return pdf_dict_get(c, diccionario, clave); });
  // Absent keys and non-string values give nullopt, unlike an empty string.
  if (!mupdf::o_bien([&](fz_context* c) { return pdf_is_string(c, valor); }, 0)) return std::nullopt;
  const char* datos = mupdf::o_bien([&](fz_context* c) -> const char* { return pdf_to_str_buf(c, valor); },
                                    static_cast<const char*>(nullptr));
  const std::size_t largo =
      mupdf::o_bien([&](fz_context* c) { return pdf_to_str_len(c, valor); }, std::size_t{0});
  const std::string_view bytes(datos == nullptr ? "" : datos, datos == nullptr ? 0 : largo);
  // Bidirectional control characters are removed from the decoded text.
  return texto::sin_controles_bidi(de_bytes(bytes));
}

bool es_nombre(pdf_obj* diccionario, pdf_obj* clave, std::string_view nombre) {
  const char* leido = mupdf::o_bien(
      [&](fz_context* c) -> const char* {
        pdf_obj* v = pdf_dict_get(c, diccionario, clave);
        return pdf_is_name(c, v) ? pdf_to_name(c, v) : nullptr;
      },
      static_cast<const char*>(nullptr));
  // False when the key is missing or its value is not a name.
  return leido != nullptr && nombre == leido;
}

// Parses a single object from PDF syntax in memory, creating it in the document.
mupdf::Obj objeto_de_texto(pdf_document* documento, std::string_view texto) {
  mupdf::Stream flujo(mupdf::llamar([&](fz_context* c) {
    return fz_open_memory(c, reinterpret_cast<const unsigned char*>(texto.data()), texto.size());
  }));
  return mupdf::Obj(mupdf::llamar([&](fz_context* c) {
    // Set inside fz_try and read after it.
    pdf_obj* volatile objeto = nullptr;
    pdf_lexbuf lexico;
    pdf_lexbuf_init(c, &lexico, PDF_LEXBUF_SMALL);
    fz_try(c) { objeto = pdf_parse_stm_obj(c, documento, flujo.get(), &lexico); }
    // The lexer buffer is released whether or not parsing fails.
    fz_always(c) { pdf_lexbuf_fin(c, &lexico); }
    // Rethrown so that llamar reports the parse failure to the caller.
    fz_catch(c) { fz_rethrow(c); }
    return objeto;
  }));
}

}  // namespace qel_pdf_core::firma_digital
