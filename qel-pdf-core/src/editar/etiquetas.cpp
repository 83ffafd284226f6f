/*
 * Strips alternate texts (the E, Alt and ActualText keys) that a covered or edited page could
 * still carry. It does this in inline marked-content dictionaries, in the dictionaries of the
 * page's Properties resource, and in structure elements reached through the ParentTree with their
 * ancestors. `limpiar_pagina` removes every one on the page. `limpiar_tocadas` removes only those
 * of marked content that `tramos` found touching the areas. It matches the lexer's BDC count
 * against `tramos`, so both sides index the same operators. The lexer copies content byte for byte
 * except for removed entries. Content it cannot parse is an error only when it could contain one
 * of those keys.
 */
#include "editar/etiquetas.hpp"

#include <array>
#include <set>
#include <vector>

#include "carga.hpp"
#include "contenido.hpp"
#include "editar/tramos.hpp"
#include "pdf_objetos.hpp"
#include "qel_pdf_core/limites.hpp"

namespace qel_pdf_core::editar::etiquetas {

namespace {

// Error text for page content the lexer could not parse that could still contain an alternate
// text.
constexpr std::string_view kIlegible =
    "no se pudo leer el contenido de una página tapada o editada para quitarle el texto alternativo "
    "(podría repetir lo borrado)";

// ---------------------------------------------------------------------------
// The content lexer. Each step takes the position where its token starts and
// gives the position after it, or none when the bytes cannot be read.

using Fin = std::optional<std::size_t>;

// PDF's white-space characters, NUL included.
bool blanco(unsigned char c) {
  return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

bool delimitador(unsigned char c) {
  static constexpr std::string_view kOtros = "%()/<>[]{}";
  return blanco(c) || kOtros.find(static_cast<char>(c)) != std::string_view::npos;
}

bool hexadecimal(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Only called after `hexadecimal` has accepted c. OR-ing with 0x20 lowercases a letter, so 'F'
// gives 15.
int valor_hex(unsigned char c) {
  if (c <= '9') return c - '0';
  return (c | 0x20) - 'a' + 10;
}

class Lexico {
 public:
  explicit Lexico(std::string_view s) : s_(s) {}

  // Stops at the line end without consuming it; the caller handles the newline as a blank.
  std::size_t fin_comentario(std::size_t p) const {
    while (p < s_.size() && s_[p] != '\r' && s_[p] != '\n') ++p;
    return p;
  }

  // From a "/" to the next delimiter.
  std::size_t fin_nombre(std::size_t p) const {
    ++p;
    while (p < s_.size() && !delimitador(s_[p])) ++p;
    return p;
  }

  // At least one byte, up to the next delimiter.
  std::size_t fin_palabra(std::size_t p) const {
    // The first byte is always consumed, so a token that begins with an unexpected character still
    // advances.
    ++p;
    while (p < s_.size() && !delimitador(s_[p])) ++p;
    return p;
  }

  // Expects p at '(', so the count starts at 1. A backslash skips the next byte, so escaped
  // parentheses do not count. For "(a(b)c)" the count returns to zero only at the last ')'. An
  // unbalanced string gives none.
  Fin fin_cadena(std::size_t p) const {
    int abiertos = 0;
    for (; p < s_.size(); ++p) {
      if (s_[p] == '\\') {
        ++p;
      } else if (s_[p] == '(') {
        ++abiertos;
      } else if (s_[p] == ')' && --abiertos == 0) {
        return p + 1;
      }
    }
    return std::nullopt;
  }

  Fin fin_hex(std::size_t p) const {
    // A hex string cannot nest, so it ends at the first '>'.
    const std::size_t cierre = s_.find('>', p);
    if (cierre == std::string_view::npos) return std::nullopt;
    return cierre + 1;
  }

  // An inline image's data, from just after ID: up to and including the
  // first blank followed by EI and then by a delimiter or the end.
  Fin fin_datos(std::size_t p) const {
    // Returns the position just after the blank, so EI is read next as an ordinary word. In "…\nEI
    // Q" with p on the newline, the result points at the 'E'.
    for (; p + 2 < s_.size(); ++p) {
      if (!blanco(s_[p]) || s_[p + 1] != 'E' || s_[p + 2] != 'I') continue;
      if (p + 3 == s_.size() || delimitador(s_[p + 3])) return p + 1;
    }
    return std::nullopt;
  }

  // Blanks and comments, copied to `salida` when it is given.
  std::size_t saltar(std::size_t p, std::string* salida) const {
    const std::size_t inicio = p;
    while (p < s_.size()) {
      if (blanco(s_[p])) {
        ++p;
      } else if (s_[p] == '%') {
        p = fin_comentario(p);
      } else {
        break;
      }
    }
    if (salida != nullptr) salida->append(s_.substr(inicio, p - inicio));
    return p;
  }

  // `salida` is the rewritten text, `fin` is the position after ">>" in the source, and `quitado`
  // tells whether an entry was removed.
  struct Dic {
    std::string salida;
    std::size_t fin = 0;
    bool quitado = false;
  };

  // One inline dictionary, starting at "<<". Only its own entries are
  // examined; a dictionary nested in a value is copied as it is.
  std::optional<Dic> diccionario(std::size_t p, int hondura) const {
    // Nesting past the limit counts as unreadable, which bounds recursion on hostile content.
    if (hondura > limites::kAnidamientoDeContenido) return std::nullopt;
    Dic d{"<<", 0, false};
    p += 2;
    for (;;) {
      // Blanks and comments between entries are kept in the output.
      p = saltar(p, &d.salida);
      if (p >= s_.size()) return std::nullopt;
      if (s_.substr(p, 2) == ">>") {
        d.salida += ">>";
        d.fin = p + 2;
        return d;
      }
      // Anything other than a name in key position makes the dictionary unreadable.
      if (s_[p] != '/') return std::nullopt;
      const std::size_t clave = p;
      const std::size_t fin_clave = fin_nombre(p);
      // The key's bytes, its blanks and its value are copied as one span from the source.
      const Fin fin_valor = fin_objeto(saltar(fin_clave, nullptr), hondura + 1);
      if (!fin_valor) return std::nullopt;
      // Keys are compared after #xx decoding, so a key spelled with escapes is still caught.
      if (alternativa(decodificar(s_.substr(clave + 1, fin_clave - clave - 1)))) {
        // A removed entry leaves a single space, which keeps the tokens around it apart.
        d.salida += ' ';
        d.quitado = true;
      } else {
        d.salida.append(s_.substr(clave, *fin_valor - clave));
      }
      p = *fin_valor;
    }
  }

  // The end of one object.
  Fin fin_objeto(std::size_t p, int hondura) const {
    // Blanks, comments and closing delimiters cannot start an object.
    if (p >= s_.size() || hondura > limites::kAnidamientoDeContenido) return std::nullopt;
    const unsigned char c = s_[p];
    if (blanco(c) || std::string_view("%)>]{}").find(static_cast<char>(c)) != std::string_view::npos)
      return std::nullopt;
    if (c == '(') return fin_cadena(p);
    if (c == '/') return fin_nombre(p);
    // Checked before the single '<' of a hex string, since both start with '<'.
    if (s_.substr(p, 2) == "<<") {
      const auto d = diccionario(p, hondura + 1);
      if (!d) return std::nullopt;
      return d->fin;
    }
    if (c == '<') return fin_hex(p);
    if (c == '[') return fin_arreglo(p, hondura);
    // Numbers, booleans, null and bare words all run to the next delimiter.
    return fin_palabra(p);
  }

  Fin fin_arreglo(std::size_t p, int hondura) const {
    ++p;
    for (;;) {
      p = saltar(p, nullptr);
      if (p >= s_.size()) return std::nullopt;
      if (s_[p] == ']') return p + 1;
      const Fin fin = fin_objeto(p, hondura + 1);
      if (!fin) return std::nullopt;
      p = *fin;
    }
  }

  // A name's bytes with "#xx" decoded; a "#" without two hex digits stays.
  static std::string decodificar(std::string_view nombre) {
    std::string salida;
    for (std::size_t i = 0; i < nombre.size(); ++i) {
      if (nombre[i] == '#' && i + 2 < nombre.size() && hexadecimal(nombre[i + 1]) &&
          hexadecimal(nombre[i + 2])) {
        salida += static_cast<char>(valor_hex(nombre[i + 1]) * 16 + valor_hex(nombre[i + 2]));
        i += 2;
      } else {
        salida += nombre[i];
      }
    }
    return salida;
  }

  static bool alternativa(std::string_view clave) {
    return clave == "E" || clave == "Alt" || clave == "ActualText";
  }

  // The whole content; none when it cannot be read. With `tocados`, an
  // inline dictionary is stripped only when the operator after it is the
  // BDC of that index (counted over every BDC); without, every one is.
  std::optional<Dic> todo(const std::vector<char>* tocados, std::size_t& marcados) const {
    Dic d;
    marcados = 0;
    // The last dictionary read, until the operator that takes it.
    struct Pendiente {
      std::size_t en;
      std::size_t largo;
      std::string limpio;
    };
    // Holds the stripped version of the last dictionary and the place in `d.salida` where its
    // original bytes were copied. The swap is made only if the next operator is a touched BDC.
    std::optional<Pendiente> pendiente;
    std::size_t p = 0;
    while (p < s_.size()) {
      const unsigned char c = s_[p];
      std::size_t fin = p + 1;
      // Stray single-byte tokens are copied one at a time.
      if (blanco(c) || std::string_view(")>[]{}").find(static_cast<char>(c)) != std::string_view::npos) {
        fin = p + 1;
      } else if (c == '%') {
        fin = fin_comentario(p);
      } else if (c == '(') {
        const Fin f = fin_cadena(p);
        if (!f) return std::nullopt;
        fin = *f;
      } else if (c == '/') {
        fin = fin_nombre(p);
      } else if (s_.substr(p, 2) == "<<") {
        auto dic = diccionario(p, 0);
        if (!dic) return std::nullopt;
        // Without `tocados`, every dictionary is written stripped at once.
        if (tocados == nullptr) {
          d.salida += dic->salida;
          d.quitado = d.quitado || dic->quitado;
        } else {
          // A new dictionary replaces any pending one, and only a dictionary that lost an entry
          // can become pending.
          pendiente.reset();
          if (dic->quitado) pendiente = Pendiente{d.salida.size(), dic->fin - p, std::move(dic->salida)};
          d.salida.append(s_.substr(p, dic->fin - p));
        }
        p = dic->fin;
        continue;
      } else if (c == '<') {
        const Fin f = fin_hex(p);
        if (!f) return std::nullopt;
        fin = *f;
      } else {
        fin = fin_palabra(p);
        const std::string_view palabra = s_.substr(p, fin - p);
        // ID is followed by binary image data, which is skipped whole so its bytes are never read
        // as tokens.
        if (palabra == "ID") {
          const Fin datos = fin_datos(fin);
          if (!datos) return std::nullopt;
          fin = *datos;
        }
        if (palabra == "BDC") {
          const std::size_t k = marcados++;
          // Indices beyond what `tramos` listed are never stripped.
          if (pendiente && tocados != nullptr && k < tocados->size() && (*tocados)[k] != 0) {
            d.salida.replace(pendiente->en, pendiente->largo, pendiente->limpio);
            d.quitado = true;
          }
        }
        // Any word ends the wait, so a dictionary is stripped only when the word right after it is
        // the BDC.
        pendiente.reset();
      }
      d.salida.append(s_.substr(p, fin - p));
      p = fin;
    }
    return d;
  }

 private:
  std::string_view s_;
};

// Content that cannot be read is harmless only when none of the three keys
// (nor a "#" that could spell one) appears anywhere in it.
bool puede_tener_alternativa(std::string_view s) {
  // "/E" also matches longer names, and "#" is included because a key could be written with
  // escapes. Both err towards reporting that content could contain a key.
  for (std::string_view aguja : {"ActualText", "Alt", "/E", "#"})
    if (s.find(aguja) != std::string_view::npos) return true;
  return false;
}

// ---------------------------------------------------------------------------
// The page.

std::string datos_de(pdf_obj* flujo) {
  // Loads the stream's bytes with its filters decoded.
  mupdf::Buffer b(mupdf::llamar([&](fz_context* c) { return pdf_load_stream(c, flujo); }));
  const auto bytes = mupdf::copiar(b.get());
  return std::string(bytes.begin(), bytes.end());
}

// The page's content streams decoded and joined, each followed by a line
// feed when they are an array.
std::string contenido_de(pdf_obj* pagina) {
  pdf_obj* contenidos =
      mupdf::llamar([&](fz_context* c) { return pdf_dict_get(c, pagina, PDF_NAME(Contents)); });
  // A single stream is returned without an added line feed.
  if (mupdf::llamar([&](fz_context* c) { return pdf_is_stream(c, contenidos); })) return datos_de(contenidos);
  std::string todo;
  const int n = mupdf::llamar(
      [&](fz_context* c) { return pdf_is_array(c, contenidos) ? pdf_array_len(c, contenidos) : 0; });
  for (int i = 0; i < n; ++i) {
    pdf_obj* parte = mupdf::llamar([&](fz_context* c) { return pdf_array_get(c, contenidos, i); });
    if (!mupdf::llamar([&](fz_context* c) { return pdf_is_stream(c, parte); })) continue;
    todo += datos_de(parte);
    // The line feed keeps the last token of one stream from running into the first token of the
    // next.
    todo += '\n';
  }
  return todo;
}

// Unreadable content that could contain a key fails as corrupt. Cleaned content becomes one new
// stream that replaces Contents, even when Contents was an array. Otherwise the page is left
// untouched.
Res<void> limpiar_flujos(pdf_document* documento, pdf_obj* pagina) {
  const Limpieza l = limpiar_contenido(contenido_de(pagina));
  if (l.lectura == Lectura::Ilegible) return fallo(EngineError::corrupt(kIlegible));
  if (l.lectura == Lectura::Limpio) {
    const auto nuevo = estampar::agregar_flujo(documento, l.bytes);
    mupdf::llamar([&](fz_context* c) { pdf_dict_put(c, pagina, PDF_NAME(Contents), nuevo.get()); });
  }
  return {};
}

// Resources may be inherited from a parent node. Every dictionary in its Properties loses the
// three keys.
void limpiar_propiedades(pdf_obj* pagina) {
  pdf_obj* propiedades = mupdf::llamar([&](fz_context* c) {
    return pdf_dict_get(c, pdf_dict_get_inheritable(c, pagina, PDF_NAME(Resources)), PDF_NAME(Properties));
  });
  const int n = mupdf::llamar(
      [&](fz_context* c) { return pdf_is_dict(c, propiedades) ? pdf_dict_len(c, propiedades) : 0; });
  for (int i = 0; i < n; ++i) {
    pdf_obj* valor = mupdf::llamar([&](fz_context* c) { return pdf_dict_get_val(c, propiedades, i); });
    if (mupdf::llamar([&](fz_context* c) { return pdf_is_dict(c, valor); })) quitar_claves(valor);
  }
}

// Gives none when the key is absent or its value is not an integer.
std::optional<std::int32_t> entero(pdf_obj* dic, pdf_obj* clave) {
  pdf_obj* v = mupdf::llamar([&](fz_context* c) { return pdf_dict_get(c, dic, clave); });
  if (!mupdf::llamar([&](fz_context* c) { return pdf_is_int(c, v); })) return std::nullopt;
  return mupdf::llamar([&](fz_context* c) { return pdf_to_int(c, v); });
}

// Which structure elements of the page lose their texts: every one, or
// those of the MCIDs given and of the annotations meeting one of the areas.
struct Alcance {
  // `pagina` turns an annotation's Rect into the space the areas are given in.
  const std::set<int>* mcids = nullptr;  // none: every one
  std::span<const fz_rect> areas;
  fz_matrix pagina = fz_identity;  // user space to display space
};

// When every element goes, every annotation counts. Otherwise an annotation counts when its Rect,
// in display space, meets one of the areas as `alcanza` decides.
bool anotacion_alcanzada(pdf_obj* anotacion, const Alcance& alcance) {
  if (alcance.mcids == nullptr) return true;
  const fz_rect r = mupdf::llamar([&](fz_context* c) {
    return fz_transform_rect(pdf_dict_get_rect(c, anotacion, PDF_NAME(Rect)), alcance.pagina);
  });
  return alcanza(r, alcance.areas);
}

// The structure parents the page reaches, each with whether all of its
// entries go (else only the MCIDs of the scope): the page's StructParents,
// then each annotation's StructParent.
std::vector<std::pair<std::int32_t, bool>> claves_de(pdf_obj* pagina, const Alcance& alcance) {
  std::vector<std::pair<std::int32_t, bool>> claves;
  // The page's entry is removed entirely only when there is no MCID scope.
  if (auto k = entero(pagina, PDF_NAME(StructParents))) claves.emplace_back(*k, alcance.mcids == nullptr);
  pdf_obj* anotaciones =
      mupdf::llamar([&](fz_context* c) { return pdf_dict_get(c, pagina, PDF_NAME(Annots)); });
  const int n = mupdf::llamar(
      [&](fz_context* c) { return pdf_is_array(c, anotaciones) ? pdf_array_len(c, anotaciones) : 0; });
  for (int i = 0; i < n; ++i) {
    pdf_obj* a = mupdf::llamar([&](fz_context* c) { return pdf_array_get(c, anotaciones, i); });
    if (!mupdf::llamar([&](fz_context* c) { return pdf_is_dict(c, a); })) continue;
    if (!anotacion_alcanzada(a, alcance)) continue;
    // An annotation's StructParent names one element, so all of it goes.
    if (auto k = entero(a, PDF_NAME(StructParent))) claves.emplace_back(*k, true);
  }
  return claves;
}

void limpiar_estructura(pdf_document* documento, pdf_obj* pagina, const Alcance& alcance) {
  // The tree comes from the trailer's Root, its StructTreeRoot and its ParentTree. If any link is
  // missing or is not a dictionary, nothing is changed.
  pdf_obj* arbol = mupdf::llamar([&](fz_context* c) {
    pdf_obj* raiz =
        pdf_dict_gets(c, pdf_dict_get(c, pdf_trailer(c, documento), PDF_NAME(Root)), "StructTreeRoot");
    return pdf_is_dict(c, raiz) ? pdf_dict_gets(c, raiz, "ParentTree") : nullptr;
  });
  if (arbol == nullptr || !mupdf::llamar([&](fz_context* c) { return pdf_is_dict(c, arbol); })) return;
  // `subidos` is shared across keys, so an ancestor common to several elements is stripped once.
  // `vistos` is fresh for each lookup, so one search does not hide nodes from the next.
  Visitados subidos;
  for (const auto& [clave, todas] : claves_de(pagina, alcance)) {
    Visitados vistos;
    const auto valor = buscar_numero(arbol, clave, 0, vistos);
    if (!valor) continue;
    if (!mupdf::llamar([&](fz_context* c) { return pdf_is_array(c, *valor); })) {
      // A value that is not an array is a single element. It is stripped when all entries go, or
      // when at least one MCID was touched.
      if (todas || !alcance.mcids->empty()) limpiar_con_ancestros(*valor, subidos);
      continue;
    }
    const int n = mupdf::llamar([&](fz_context* c) { return pdf_array_len(c, *valor); });
    for (int i = 0; i < n; ++i) {
      // In a page's ParentTree array, the index is the MCID.
      if (!todas && !alcance.mcids->contains(i)) continue;
      pdf_obj* e = mupdf::llamar([&](fz_context* c) { return pdf_array_get(c, *valor, i); });
      if (!mupdf::llamar([&](fz_context* c) { return pdf_is_null(c, e); })) limpiar_con_ancestros(e, subidos);
    }
  }
}

// Marks an indirect object as seen; false when it already was.
bool primera_vez(pdf_obj* o, Visitados& visitados) {
  // A direct object has number 0, cannot be tracked, and is always treated as new.
  const int num = objetos::numero(o);
  return num == 0 || visitados.insert(num).second;
}

}  // namespace

// If parsing fails, the result is Ilegible only when the text could contain a key; otherwise
// SinCambios. Either way `marcas` is 0. A parse that removes nothing is SinCambios with its BDC
// count.
Limpieza limpiar_contenido(std::string_view contenido, const std::vector<char>* tocados) {
  std::size_t marcados = 0;
  const auto leido = Lexico(contenido).todo(tocados, marcados);
  if (!leido) return {puede_tener_alternativa(contenido) ? Lectura::Ilegible : Lectura::SinCambios, {}, 0};
  if (!leido->quitado) return {Lectura::SinCambios, {}, marcados};
  return {Lectura::Limpio, leido->salida, marcados};
}

// Deletes only the keys that are present.
void quitar_claves(pdf_obj* diccionario) {
  mupdf::llamar([&](fz_context* c) {
    for (pdf_obj* clave : {PDF_NAME(ActualText), PDF_NAME(Alt), PDF_NAME(E)})
      if (pdf_dict_get(c, diccionario, clave) != nullptr) pdf_dict_del(c, diccionario, clave);
  });
}

// Searches a number tree for `clave`, returning its value or none. A depth limit and the visited
// set guard against cycles. A node is pruned when its Limits are two integers that exclude the
// key. Nums is scanned as key-value pairs, then Kids in order, and the first match wins. A null
// value counts as absent.
std::optional<pdf_obj*> buscar_numero(pdf_obj* nodo, std::int32_t clave, int profundidad,
                                      Visitados& visitados) {
  if (profundidad > limites::kProfundidadDeArbolDeNumeros) return std::nullopt;
  if (!mupdf::llamar([&](fz_context* c) { return pdf_is_dict(c, nodo); })) return std::nullopt;
  if (!primera_vez(nodo, visitados)) return std::nullopt;
  pdf_obj* limites = mupdf::llamar([&](fz_context* c) { return pdf_dict_get(c, nodo, PDF_NAME(Limits)); });
  const bool fuera = mupdf::llamar([&](fz_context* c) {
    if (!pdf_is_array(c, limites) || pdf_array_len(c, limites) != 2) return false;
    pdf_obj* bajo = pdf_array_get(c, limites, 0);
    pdf_obj* alto = pdf_array_get(c, limites, 1);
    if (pdf_is_null(c, bajo) || pdf_is_null(c, alto) || !pdf_is_int(c, bajo) || !pdf_is_int(c, alto))
      return false;
    // With Limits [10 20], key 25 lies outside and the node is skipped.
    return clave < pdf_to_int(c, bajo) || clave > pdf_to_int(c, alto);
  });
  if (fuera) return std::nullopt;
  pdf_obj* numeros = mupdf::llamar([&](fz_context* c) { return pdf_dict_get(c, nodo, PDF_NAME(Nums)); });
  const int n =
      mupdf::llamar([&](fz_context* c) { return pdf_is_array(c, numeros) ? pdf_array_len(c, numeros) : 0; });
  for (int i = 0; i < n; i += 2) {
    const bool es = mupdf::llamar([&](fz_context* c) {
      pdf_obj* k = pdf_array_get(c, numeros, i);
      return pdf_is_int(c, k) && pdf_to_int(c, k) == clave;
    });
    if (!es) continue;
    pdf_obj* valor = mupdf::llamar([&](fz_context* c) { return pdf_array_get(c, numeros, i + 1); });
    if (mupdf::llamar([&](fz_context* c) { return pdf_is_null(c, valor); })) return std::nullopt;
    return valor;
  }
  pdf_obj* hijos = mupdf::llamar([&](fz_context* c) { return pdf_dict_get(c, nodo, PDF_NAME(Kids)); });
  const int m =
      mupdf::llamar([&](fz_context* c) { return pdf_is_array(c, hijos) ? pdf_array_len(c, hijos) : 0; });
  for (int i = 0; i < m; ++i) {
    pdf_obj* hijo = mupdf::llamar([&](fz_context* c) { return pdf_array_get(c, hijos, i); });
    if (mupdf::llamar([&](fz_context* c) { return pdf_is_null(c, hijo); })) continue;
    if (auto v = buscar_numero(hijo, clave, profundidad + 1, visitados)) return v;
  }
  return std::nullopt;
}

// Climbs through the P links, up to kAncestrosDeEstructura steps, stripping each element. It stops
// at a non-dictionary, at the StructTreeRoot, or at an element already visited, so shared parents
// are done once and cycles end.
void limpiar_con_ancestros(pdf_obj* elemento, Visitados& visitados) {
  pdf_obj* actual = elemento;
  for (int i = 0; i < limites::kAncestrosDeEstructura && actual != nullptr; ++i) {
    const bool parar = mupdf::llamar([&](fz_context* c) {
      return !pdf_is_dict(c, actual) ||
             std::string_view(pdf_to_name(c, pdf_dict_get(c, actual, PDF_NAME(Type)))) == "StructTreeRoot";
    });
    if (parar || !primera_vez(actual, visitados)) return;
    quitar_claves(actual);
    actual = mupdf::llamar([&](fz_context* c) { return pdf_dict_get(c, actual, PDF_NAME(P)); });
  }
}

// Removes every alternate text the page reaches. A MuPDF failure becomes an error result.
Res<void> limpiar_pagina(pdf_document* documento, std::uint32_t indice) {
  try {
    pdf_obj* pagina = objetos::pagina(documento, indice);
    if (auto r = limpiar_flujos(documento, pagina); !r) return r;
    limpiar_propiedades(pagina);
    limpiar_estructura(documento, pagina, Alcance{});
    return {};
  } catch (const mupdf::Fallo& f) {
    return fallo(mupdf::error_de(f));
  }
}

// Returns false when the touched content cannot be pinned down: `tramos` incomplete, content
// unreadable, or BDC counts that differ. Each of these returns comes before any change to the
// page. Returns true once the touched streams, properties and structure elements have been
// stripped.
Res<bool> limpiar_tocadas(pdf_document* documento, std::uint32_t indice, std::span<const fz_rect> areas) {
  try {
    // The walk runs the page's content as the removal will, so it may start
    // only on a page the removal may start on: measured, and its images'
    // headers read, with the thread's budget started for it.
    carga::comprobar_bajo_tapa(documento, indice);
    pdf_obj* pagina = objetos::pagina(documento, indice);
    const Tramos t = tramos(documento, pagina, areas);
    if (!t.completo) return false;
    const Limpieza l = limpiar_contenido(contenido_de(pagina), &t.tocados);
    // Different counts mean the lexer and `tramos` saw different BDCs, so the index `k` would name
    // the wrong operators.
    if (l.lectura == Lectura::Ilegible || l.marcas != t.tocados.size()) return false;
    if (l.lectura == Lectura::Limpio) {
      const auto nuevo = estampar::agregar_flujo(documento, l.bytes);
      mupdf::llamar([&](fz_context* c) { pdf_dict_put(c, pagina, PDF_NAME(Contents), nuevo.get()); });
    }
    std::set<int> mcids;
    for (std::size_t i = 0; i < t.tocados.size(); ++i) {
      if (t.tocados[i] == 0) continue;
      // A negative MCID means the marked content had none.
      if (t.mcids[i] >= 0) mcids.insert(t.mcids[i]);
      if (t.propiedades[i] != nullptr) quitar_claves(t.propiedades[i]);
    }
    Alcance alcance{&mcids, areas, fz_identity};
    mupdf::llamar([&](fz_context* c) {
      fz_rect caja;
      // Only the transform is used; it places annotation Rects in the same space as the areas.
      pdf_page_obj_transform(c, pagina, &caja, &alcance.pagina);
    });
    limpiar_estructura(documento, pagina, alcance);
    return true;
  } catch (const mupdf::Fallo& f) {
    return fallo(mupdf::error_de(f));
  }
}

}  // namespace qel_pdf_core::editar::etiquetas
