/*
 * Finds a font already used by a page and turns it into a Codificador that maps characters to the
 * font's codes and widths. buscar walks the page's resources and nested form XObjects for a
 * matching /BaseFont. Codificador::desde_objeto builds the map from the font's ToUnicode CMap
 * (split by fichas, read by Lector) or from WinAnsi. It takes widths from /Widths, /W or MuPDF's
 * base-14 fonts, then keeps only the characters whose glyph the loaded program draws. Every MuPDF
 * lookup goes through o_bien, so a broken object reads as absent.
 */
#include "fuente_original.hpp"

#include <algorithm>
#include <unordered_set>

#include "fuentes.hpp"
#include "qel_pdf_core/limites.hpp"
#include "qel_pdf_core/texto.hpp"
#include "unicode.hpp"

namespace qel_pdf_core::fuente_original {

namespace {

using mupdf::o_bien;

// Lookups that treat a MuPDF failure as an absent value.
pdf_obj* valor(pdf_obj* dic, pdf_obj* clave) {
  return o_bien([&](fz_context* c) { return pdf_dict_get(c, dic, clave); }, nullptr);
}
pdf_obj* elemento(pdf_obj* arreglo, int i) {
  return o_bien([&](fz_context* c) { return pdf_array_get(c, arreglo, i); }, nullptr);
}
int largo_arreglo(pdf_obj* arreglo) {
  return o_bien([&](fz_context* c) { return pdf_is_array(c, arreglo) ? pdf_array_len(c, arreglo) : 0; }, 0);
}
int largo_dic(pdf_obj* dic) {
  return o_bien([&](fz_context* c) { return pdf_is_dict(c, dic) ? pdf_dict_len(c, dic) : 0; }, 0);
}
bool es_numero(pdf_obj* o) {
  return o_bien([&](fz_context* c) { return pdf_is_number(c, o) != 0; }, false);
}
bool es_nombre(pdf_obj* o, pdf_obj* nombre) {
  return o_bien([&](fz_context* c) { return pdf_is_name(c, o) && pdf_name_eq(c, o, nombre); }, false);
}
bool es_arreglo(pdf_obj* o) {
  return o_bien([&](fz_context* c) { return pdf_is_array(c, o) != 0; }, false);
}
bool es_dic(pdf_obj* o) {
  return o_bien([&](fz_context* c) { return pdf_is_dict(c, o) != 0; }, false);
}

// The name's bytes as written (a font's reported name is cut from them, so
// matching is done on bytes); none for an empty name or another type.
std::optional<std::string> nombre_crudo(pdf_obj* dic, pdf_obj* clave) {
  pdf_obj* v = valor(dic, clave);
  const char* texto = o_bien([&](fz_context* c) { return pdf_is_name(c, v) ? pdf_to_name(c, v) : ""; }, "");
  if (texto == nullptr || *texto == '\0') return std::nullopt;
  return std::string(texto);
}

// A number as a 64-bit integer, truncated toward zero and saturated.
std::int64_t entero64(pdf_obj* o) {
  if (o_bien([&](fz_context* c) { return pdf_is_int(c, o) != 0; }, false))
    return o_bien([&](fz_context* c) { return pdf_to_int64(c, o); }, std::int64_t{0});
  return unicode::saturar<std::int64_t>(o_bien([&](fz_context* c) { return pdf_to_real(c, o); }, 0.0f));
}

float real(pdf_obj* o) {
  return o_bien([&](fz_context* c) { return pdf_to_real(c, o); }, 0.0f);
}

// Example: a buscado of 31 bytes matches any candidate starting with it, while one of 10 bytes
// must be equal.
bool coincide(std::string_view candidato, std::string_view buscado) {
  // MuPDF reports at most 31 bytes of a font's name: a longer name is known
  // only by its beginning.
  return candidato == buscado || (buscado.size() > 30 && candidato.starts_with(buscado));
}

// The resources dictionaries already searched without a match, with the
// least depth they were searched at: searching one again at that depth or
// deeper finds nothing either. Forms shared by many resources would
// otherwise be walked once per path to them, 256³ times in a crafted file.
using Vistos = std::unordered_map<pdf_obj*, int>;

// Checks each /Font entry and its first descendant font. On a match it gives the top-level font
// dictionary, with an extra reference that Hallada owns, and the matched name as valid UTF-8.
std::optional<Hallada> buscar_en_fuentes(pdf_obj* recursos, std::string_view buscado) {
  pdf_obj* tabla = valor(recursos, PDF_NAME(Font));
  const int n = largo_dic(tabla);
  for (int i = 0; i < n; ++i) {
    pdf_obj* fuente = o_bien([&](fz_context* c) { return pdf_dict_get_val(c, tabla, i); }, nullptr);
    pdf_obj* descendiente = elemento(valor(fuente, PDF_NAME(DescendantFonts)), 0);
    for (pdf_obj* dic : {fuente, descendiente}) {
      const auto candidato = nombre_crudo(dic, PDF_NAME(BaseFont));
      if (!candidato || !coincide(*candidato, buscado)) continue;
      pdf_obj* guardada = o_bien([&](fz_context* c) { return pdf_keep_obj(c, fuente); }, nullptr);
      return Hallada{texto::reparar_utf8(*candidato), mupdf::Obj(guardada)};
    }
  }
  return std::nullopt;
}

std::optional<Hallada> buscar_con(pdf_obj* recursos, std::string_view buscado, int profundidad,
                                  Vistos& vistos) {
  // Past kProfundidadDeFormas nested forms the search stops, which also ends chains of forms that
  // contain each other.
  if (profundidad > limites::kProfundidadDeFormas) return std::nullopt;
  // Entries are keyed by the resolved object, so two references to one dictionary share an entry.
  pdf_obj* propio = o_bien([&](fz_context* c) { return pdf_resolve_indirect(c, recursos); }, nullptr);
  if (propio == nullptr) return std::nullopt;
  // Example: a dictionary searched without a match at depth 2 is skipped at depth 2 or deeper, but
  // searched again at depth 1, where one more level of forms can be reached.
  if (auto v = vistos.find(propio); v != vistos.end() && v->second <= profundidad) return std::nullopt;
  if (auto h = buscar_en_fuentes(propio, buscado)) return h;
  pdf_obj* xobjects = valor(propio, PDF_NAME(XObject));
  // Only the first kXObjectsPorRecursos XObjects are looked at.
  const int n = std::min(largo_dic(xobjects), limites::kXObjectsPorRecursos);
  for (int i = 0; i < n; ++i) {
    pdf_obj* x = o_bien([&](fz_context* c) { return pdf_dict_get_val(c, xobjects, i); }, nullptr);
    // Images and other XObjects that are not forms have no resources to search.
    if (!es_nombre(valor(x, PDF_NAME(Subtype)), PDF_NAME(Form))) continue;
    pdf_obj* suyos = valor(x, PDF_NAME(Resources));
    if (suyos == nullptr) continue;
    if (auto h = buscar_con(suyos, buscado, profundidad + 1, vistos)) return h;
  }
  // A dictionary is recorded only after a full search finds nothing (a match returns earlier), and
  // the least depth is kept.
  auto [v, nuevo] = vistos.try_emplace(propio, profundidad);
  if (!nuevo) v->second = std::min(v->second, profundidad);
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// CMap tokens.

bool es_separador(std::uint8_t b) { return b == '\t' || b == '\n' || b == '\f' || b == '\r' || b == ' '; }

// A word ends at white space or any PostScript delimiter, so beginbfchar< splits into a word and a
// hex string.
bool termina_palabra(std::uint8_t b) {
  return es_separador(b) ||
         std::string_view("%()/<>[]{}").find(static_cast<char>(b)) != std::string_view::npos;
}

// Stops at the line end and leaves it to the separator branch.
std::size_t saltar_comentario(std::span<const std::uint8_t> d, std::size_t i) {
  while (i < d.size() && d[i] != '\r' && d[i] != '\n') ++i;
  return i;
}

// Past a literal string that starts at `i`, nested parentheses and escapes included.
std::size_t saltar_cadena(std::span<const std::uint8_t> d, std::size_t i) {
  // Starts on the opening '(', which sets nivel to 1. A backslash skips the next byte, so \) does
  // not close the string. An unclosed string runs to the end of the data.
  int nivel = 0;
  for (; i < d.size(); ++i) {
    if (d[i] == '\\') {
      ++i;
    } else if (d[i] == '(') {
      ++nivel;
    } else if (d[i] == ')' && --nivel == 0) {
      return i + 1;
    }
  }
  return i;
}

// A hex string from `i` (just past "<"): non-hex characters are ignored and
// an odd digit count is completed with 0.
std::size_t leer_hex(std::span<const std::uint8_t> d, std::size_t i, std::string& bytes) {
  // Example: <4 1 G 2> gives 0x41 and then 0x20, since G is skipped and the lone 2 is padded.
  int alto = -1;
  for (; i < d.size() && d[i] != '>'; ++i) {
    const int v = texto::valor_hexadecimal(static_cast<char>(d[i]));
    if (v < 0) continue;
    if (alto < 0) {
      alto = v;
    } else {
      bytes.push_back(static_cast<char>(alto * 16 + v));
      alto = -1;
    }
  }
  if (alto >= 0) bytes.push_back(static_cast<char>(alto * 16));
  // Steps past the '>' when there is one; an unterminated string stops at the end of the data.
  return i < d.size() ? i + 1 : i;
}

// ---------------------------------------------------------------------------
// CMap mappings.

std::uint32_t codigo_de(std::string_view bytes) {
  // Big-endian value of at most the first four bytes; <01 02> gives 0x0102.
  std::uint32_t c = 0;
  for (std::size_t k = 0; k < std::min<std::size_t>(bytes.size(), 4); ++k)
    c = (c << 8) | static_cast<std::uint8_t>(bytes[k]);
  return c;
}

// A destination holding exactly one character in UTF-16BE.
std::optional<char32_t> caracter_de(std::string_view bytes) {
  // Example: D8 3D DE 00 gives U+1F600. A lone surrogate, a low surrogate first, or two characters
  // such as a ligature's give nothing.
  if (bytes.empty() || bytes.size() % 2 != 0) return std::nullopt;
  auto unidad = [&](std::size_t k) {
    return static_cast<char32_t>((static_cast<std::uint8_t>(bytes[k]) << 8) |
                                 static_cast<std::uint8_t>(bytes[k + 1]));
  };
  const char32_t u = unidad(0);
  if (u < 0xD800 || u > 0xDFFF) {
    if (bytes.size() != 2) return std::nullopt;
    return u;
  }
  if (u > 0xDBFF || bytes.size() != 4) return std::nullopt;
  const char32_t v = unidad(2);
  if (v < 0xDC00 || v > 0xDFFF) return std::nullopt;
  return 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00);
}

using Tipo = Ficha::Tipo;

// Reads the bfchar and bfrange sections of a token list into entries, up to kEntradasDeCMap, and
// skips every other token. i_ is shared by leer and the section readers. Each reader consumes its
// groups and leaves i_ on the first token that does not belong to one.
class Lector {
 public:
  explicit Lector(const std::vector<Ficha>& f) : f_(f) {}

  std::vector<Entrada> leer() {
    while (i_ < f_.size() && salida_.size() < limites::kEntradasDeCMap) {
      const Ficha& t = f_[i_++];
      if (t.tipo != Tipo::Palabra) continue;
      if (t.texto == "beginbfchar") bfchar();
      if (t.texto == "beginbfrange") bfrange();
    }
    // The array form of bfrange adds entries without checking the cap, so the list is cut here.
    if (salida_.size() > limites::kEntradasDeCMap) salida_.resize(limites::kEntradasDeCMap);
    return std::move(salida_);
  }

 private:
  bool es(std::size_t k, Tipo tipo) const { return k < f_.size() && f_[k].tipo == tipo; }

  // largo is the source's byte count, which later tells one-byte codes from two-byte ones. A
  // destination that is not exactly one character is dropped.
  void agregar(std::size_t largo, std::uint32_t codigo, std::string_view destino) {
    if (auto c = caracter_de(destino)) salida_.push_back({largo, codigo, *c});
  }

  void bfchar() {
    // Pairs of hex strings, source then destination; the first token of another kind ends the
    // section.
    while (es(i_, Tipo::Hex) && es(i_ + 1, Tipo::Hex) && salida_.size() < limites::kEntradasDeCMap) {
      const std::string& origen = f_[i_].texto;
      agregar(origen.size(), codigo_de(origen), f_[i_ + 1].texto);
      i_ += 2;
    }
  }

  void bfrange() {
    while (es(i_, Tipo::Hex) && es(i_ + 1, Tipo::Hex) && salida_.size() < limites::kEntradasDeCMap) {
      const std::string& bajo_texto = f_[i_].texto;
      const std::uint32_t bajo = codigo_de(bajo_texto);
      const std::uint32_t alto = codigo_de(f_[i_ + 1].texto);
      // n is how many codes follow bajo, capped at kCodigosTrasElBajoBfrange. Example: <20> <7E>
      // gives n = 94, so 95 codes. A reversed range gets 0.
      const std::uint32_t n = alto >= bajo ? std::min(alto - bajo, limites::kCodigosTrasElBajoBfrange) : 0;
      i_ += 2;
      if (es(i_, Tipo::AbreArreglo)) {
        ++i_;
        // A reversed range adds nothing but still consumes its array.
        if (alto < bajo) {
          while (i_ < f_.size() && f_[i_].tipo != Tipo::CierraArreglo) ++i_;
        } else {
          // The k-th destination maps to bajo + k; destinations past n are read and ignored.
          for (std::uint32_t k = 0; es(i_, Tipo::Hex); ++k, ++i_)
            if (k <= n) agregar(bajo_texto.size(), bajo + k, f_[i_].texto);
        }
        if (es(i_, Tipo::CierraArreglo)) ++i_;
      } else if (es(i_, Tipo::Hex)) {
        if (alto >= bajo) rango(bajo_texto.size(), bajo, n, f_[i_].texto);
        ++i_;
      } else {
        // A range followed by neither an array nor a hex string ends the section, leaving i_ on
        // that token.
        return;
      }
    }
  }

  // Codes bajo to bajo + n, the destination's last two bytes counting up.
  void rango(std::size_t largo, std::uint32_t bajo, std::uint32_t n, std::string destino) {
    // Example: <0041> with n = 2 gives U+0041, U+0042 and U+0043. The 16-bit sum wraps, and no
    // carry reaches earlier bytes. destino is a copy because it is changed in place.
    if (destino.size() < 2 || destino.size() % 2 != 0) return;
    const std::size_t u = destino.size() - 2;
    const auto base = static_cast<std::uint16_t>((static_cast<std::uint8_t>(destino[u]) << 8) |
                                                 static_cast<std::uint8_t>(destino[u + 1]));
    for (std::uint32_t k = 0; k <= n && salida_.size() < limites::kEntradasDeCMap; ++k) {
      const auto v = static_cast<std::uint16_t>(base + k);
      destino[u] = static_cast<char>(v >> 8);
      destino[u + 1] = static_cast<char>(v & 0xFF);
      agregar(largo, bajo + k, destino);
    }
  }

  // Refers to the caller's tokens, so a Lector must not outlive them.
  const std::vector<Ficha>& f_;
  std::size_t i_ = 0;
  std::vector<Entrada> salida_;
};

// Gives the decoded stream bytes, or nothing past kBytesDeCMap or when MuPDF fails; the 64 KiB
// buffer lives on the stack.
std::optional<std::vector<std::uint8_t>> leer_flujo(pdf_obj* flujo) {
  try {
    mupdf::Stream s(mupdf::llamar([&](fz_context* c) { return pdf_open_stream(c, flujo); }));
    std::vector<std::uint8_t> datos;
    std::uint8_t trozo[65536];
    for (;;) {
      const std::size_t n =
          mupdf::llamar([&](fz_context* c) { return fz_read(c, s.get(), trozo, sizeof trozo); });
      if (n == 0) return datos;
      if (datos.size() + n > limites::kBytesDeCMap) return std::nullopt;
      datos.insert(datos.end(), trozo, trozo + n);
    }
  } catch (const mupdf::Fallo&) {
    return std::nullopt;
  }
}

// ---------------------------------------------------------------------------
// Encoders.

using Anchos = std::unordered_map<std::uint32_t, float>;
using Mapa = std::map<char32_t, std::uint32_t>;

// Codes are 32-bit; a code computed beyond that range names no character.
void poner_ancho(Anchos& anchos, std::int64_t codigo, float ancho) {
  if (codigo >= 0 && codigo <= 0xFFFFFFFF) anchos[static_cast<std::uint32_t>(codigo)] = ancho;
}

// Only Identity-H fonts with a descendant and a ToUnicode map are read, and only their two-byte
// sources are kept. The first code listed for a character wins. Widths come from the descendant's
// /W, and every other code gets /DW, or 1000 without one.
std::optional<Codificador> compuesta(pdf_obj* fuente) {
  if (!es_nombre(valor(fuente, PDF_NAME(Encoding)), PDF_NAME(Identity_H))) return std::nullopt;
  pdf_obj* descendiente = elemento(valor(fuente, PDF_NAME(DescendantFonts)), 0);
  if (descendiente == nullptr) return std::nullopt;
  auto entradas = tounicode(fuente);
  if (!entradas) return std::nullopt;
  Mapa mapa;
  for (const Entrada& e : *entradas)
    if (e.largo == 2) mapa.try_emplace(e.caracter, e.codigo);
  if (mapa.empty()) return std::nullopt;
  const float defecto = numero(descendiente, PDF_NAME(DW)).value_or(1000);
  return Codificador::compuesta(leer_w(valor(descendiente, PDF_NAME(W))), std::move(mapa), defecto);
}

// WinAnsiEncoding as a name, or a dictionary with WinAnsi as its base and no /Differences, since
// differences would change which byte stands for which character.
bool es_winansi(pdf_obj* codificacion) {
  if (es_nombre(codificacion, PDF_NAME(WinAnsiEncoding))) return true;
  return es_dic(codificacion) && valor(codificacion, PDF_NAME(Differences)) == nullptr &&
         es_nombre(valor(codificacion, PDF_NAME(BaseEncoding)), PDF_NAME(WinAnsiEncoding));
}

// Every WinAnsi character, each under its byte.
Mapa mapa_winansi() {
  // Asks fuentes::winansi for each character from space to U+21FF and keeps those it gives a byte
  // for.
  Mapa mapa;
  for (char32_t c = 0x20; c <= 0x21FF; ++c)
    if (auto b = fuentes::winansi(c)) mapa.emplace(c, *b);
  return mapa;
}

// Any of the three /FontFile keys counts as an embedded program.
bool lleva_programa(pdf_obj* descriptor) {
  return valor(descriptor, PDF_NAME(FontFile)) != nullptr ||
         valor(descriptor, PDF_NAME(FontFile2)) != nullptr ||
         valor(descriptor, PDF_NAME(FontFile3)) != nullptr;
}

// Widths of codes FirstChar to FirstChar + 255.
Anchos leer_widths(pdf_obj* fuente, pdf_obj* widths) {
  pdf_obj* primero_obj = valor(fuente, PDF_NAME(FirstChar));
  // A missing or negative FirstChar counts as 0.
  const std::int64_t primero = es_numero(primero_obj) ? std::max<std::int64_t>(entero64(primero_obj), 0) : 0;
  Anchos anchos;
  // At most kAnchosDeWidths entries are read. An entry that is not a number still takes its code's
  // place: FirstChar 32 and [250 x 500] give 32→250 and 34→500.
  const int n = std::min(largo_arreglo(widths), limites::kAnchosDeWidths);
  for (int i = 0; i < n; ++i) {
    pdf_obj* w = elemento(widths, i);
    if (es_numero(w)) poner_ancho(anchos, primero + i, real(w));
  }
  return anchos;
}

// The twelve standard fonts whose widths are taken from MuPDF; Symbol and ZapfDingbats are not
// among them.
constexpr std::string_view kBase14ConAnchos[] = {
    "Courier",     "Courier-Bold",   "Courier-Oblique",   "Courier-BoldOblique",
    "Helvetica",   "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique",
    "Times-Roman", "Times-Bold",     "Times-Italic",      "Times-BoldItalic",
};

// Widths of a standard font that lists none, from MuPDF's base-14 font.
std::optional<Anchos> anchos_base14(pdf_obj* fuente, const Mapa& mapa) {
  const auto base = nombre_crudo(fuente, PDF_NAME(BaseFont));
  if (!base) return std::nullopt;
  // A subset tag is removed first, so ABCDEF+Helvetica matches Helvetica.
  const std::string nombre_base(sin_prefijo(*base));
  if (std::ranges::find(kBase14ConAnchos, nombre_base) == std::end(kBase14ConAnchos)) return std::nullopt;
  fuentes::Letra letra;
  try {
    letra = fuentes::Letra(
        mupdf::llamar([&](fz_context* c) { return fz_new_base14_font(c, nombre_base.c_str()); }));
  } catch (const mupdf::Fallo&) {
    return std::nullopt;
  }
  Anchos anchos;
  for (const auto& [caracter, codigo] : mapa) {
    // Advances come in ems, and times 1000 they are in PDF glyph units. A character MuPDF cannot
    // encode or measure gets 0.
    anchos[codigo] = 1000 * o_bien(
                                [&](fz_context* c) {
                                  const int g =
                                      fz_encode_character(c, letra.get(), static_cast<int>(caracter));
                                  return fz_advance_glyph(c, letra.get(), g, 0);
                                },
                                0.0f);
  }
  return anchos;
}

bool estandar(pdf_obj* fuente) {
  const auto base = nombre_crudo(fuente, PDF_NAME(BaseFont));
  return base && std::ranges::find(kBase14ConAnchos, sin_prefijo(*base)) != std::end(kBase14ConAnchos);
}

using Descriptor = mupdf::Ptr<pdf_font_desc, pdf_drop_font>;

// Whether the glyph a code leads to draws something: a subset program keeps
// only the glyphs its document used, while its maps and widths may still list
// every character, and a code without a glyph draws nothing (or the
// program's box for a missing glyph). White space draws nothing anyway; it
// only needs a glyph of its own.
bool dibuja(fz_context* c, pdf_font_desc* d, std::uint32_t codigo, char32_t caracter) {
  // The code goes through the font's CMap to a CID, then to a GID; GID 0 is the missing glyph.
  const int cid = pdf_lookup_cmap(d->encoding, codigo);
  if (cid < 0) return false;
  const int gid = pdf_font_cid_to_gid(c, d, cid);
  if (gid <= 0) return false;
  if (unicode::es_blanco(caracter)) return true;
  // MuPDF keeps a glyph that has no outline as a box of 1e-7 of an em.
  const fz_rect r = fz_bound_glyph(c, d->font, gid, fz_identity);
  // A real outline is wider or taller than 1e-4 em, far above that box.
  return r.x1 - r.x0 > 1e-4f || r.y1 - r.y0 > 1e-4f;
}

// The characters whose glyph the font's program draws. A font that carries
// no program is drawn by whatever the reader has at hand, so only the
// standard fonts every reader has are trusted without one; any other gives
// nothing, as does a program MuPDF cannot load.
std::optional<Mapa> con_glifos(pdf_obj* fuente, Mapa mapa) {
  try {
    // The descriptor is dropped when d leaves scope, and a failure while loading gives nothing.
    Descriptor d(mupdf::llamar(
        [&](fz_context* c) { return pdf_load_font(c, pdf_get_bound_document(c, fuente), nullptr, fuente); }));
    if (!d->is_embedded && !estandar(fuente)) return std::nullopt;
    // A failure while testing one character removes only that character.
    std::erase_if(mapa, [&](const auto& par) {
      return !o_bien([&](fz_context* c) { return dibuja(c, d.get(), par.second, par.first); }, false);
    });
  } catch (const mupdf::Fallo&) {
    return std::nullopt;
  }
  // A font that draws none of the mapped characters cannot be used.
  if (mapa.empty()) return std::nullopt;
  return mapa;
}

// With a ToUnicode map, one-byte sources and two-byte sources whose code fits a byte make the map.
// Without one, only a WinAnsi encoding is understood.
std::optional<Codificador> simple(pdf_obj* fuente) {
  Mapa mapa;
  const auto entradas = tounicode(fuente);
  if (entradas) {
    for (const Entrada& e : *entradas)
      if (e.largo == 1 || (e.largo == 2 && e.codigo < 256)) mapa.try_emplace(e.caracter, e.codigo);
  } else if (es_winansi(valor(fuente, PDF_NAME(Encoding)))) {
    mapa = mapa_winansi();
  } else {
    return std::nullopt;
  }
  pdf_obj* descriptor = valor(fuente, PDF_NAME(FontDescriptor));
  // Codes with no width use the descriptor's /MissingWidth, or 0.
  const float defecto = numero(descriptor, PDF_NAME(MissingWidth)).value_or(0);
  pdf_obj* widths = valor(fuente, PDF_NAME(Widths));
  Anchos anchos;
  if (widths != nullptr) {
    anchos = leer_widths(fuente, widths);
    // An embedded program cut to a subset draws nothing for the codes it
    // lacks, and those are the ones it lists as 0 wide or not at all.
    if (!entradas && lleva_programa(descriptor)) {
      std::erase_if(mapa, [&](const auto& par) {
        const auto w = anchos.find(par.second);
        return w == anchos.end() || !(w->second > 0);
      });
    }
  } else {
    // Without /Widths, only the twelve standard fonts are accepted, with widths measured from
    // MuPDF's copies.
    auto base = anchos_base14(fuente, mapa);
    if (!base) return std::nullopt;
    anchos = std::move(*base);
  }
  if (mapa.empty()) return std::nullopt;
  return Codificador::simple(std::move(anchos), std::move(mapa), defecto);
}

}  // namespace

// Resources may be inherited from the page tree, and a page without any gives nothing. The search
// starts at depth 0.
std::optional<Hallada> buscar(pdf_obj* pagina, std::string_view nombre) {
  pdf_obj* recursos = o_bien(
      [&](fz_context* c) { return pdf_dict_get_inheritable(c, pagina, PDF_NAME(Resources)); }, nullptr);
  if (recursos == nullptr) return std::nullopt;
  return buscar_en(recursos, nombre, 0);
}

// Each call gets its own Vistos, so no record carries over from one search to the next.
std::optional<Hallada> buscar_en(pdf_obj* recursos, std::string_view nombre, int profundidad) {
  Vistos vistos;
  return buscar_con(recursos, nombre, profundidad, vistos);
}

// A subset tag is six capital letters and '+', with at least one byte after it. ABCDEF+Times-Roman
// gives Times-Roman, while AbCDEF+X and ABCDEF+ stay as they are.
std::string_view sin_prefijo(std::string_view nombre) {
  if (nombre.size() > 7 && nombre[6] == '+' &&
      std::all_of(nombre.begin(), nombre.begin() + 6, [](char c) { return c >= 'A' && c <= 'Z'; }))
    return nombre.substr(7);
  return nombre;
}

std::optional<std::string> nombre(pdf_obj* dic, pdf_obj* clave) {
  auto crudo = nombre_crudo(dic, clave);
  if (!crudo) return std::nullopt;
  return texto::reparar_utf8(*crudo);
}

std::optional<float> numero(pdf_obj* dic, pdf_obj* clave) {
  pdf_obj* v = valor(dic, clave);
  if (!es_numero(v)) return std::nullopt;
  return real(v);
}

// Splits a CMap stream into hex strings, array brackets and words. Comments, literal strings and
// << >> are skipped, and numbers and names come out as words. Example: 1 beginbfchar <01> <0041>
// endbfchar gives word, word, hex, hex, word.
std::vector<Ficha> fichas(std::span<const std::uint8_t> d) {
  std::vector<Ficha> salida;
  std::size_t i = 0;
  while (i < d.size()) {
    const std::uint8_t b = d[i];
    // doble catches << and >>, which are skipped as a pair, before a single '<' can open a hex
    // string.
    const bool doble = i + 1 < d.size() && d[i + 1] == b;
    if (es_separador(b)) {
      ++i;
    } else if (b == '%') {
      i = saltar_comentario(d, i);
    } else if (b == '(') {
      i = saltar_cadena(d, i);
    } else if ((b == '<' || b == '>') && doble) {
      i += 2;
    } else if (b == '<') {
      Ficha f{Tipo::Hex, {}};
      i = leer_hex(d, i + 1, f.texto);
      salida.push_back(std::move(f));
    } else if (b == '[' || b == ']') {
      salida.push_back({b == '[' ? Tipo::AbreArreglo : Tipo::CierraArreglo, {}});
      ++i;
    } else {
      const std::size_t inicio = i++;
      while (i < d.size() && !termina_palabra(d[i])) ++i;
      salida.push_back(
          {Tipo::Palabra, std::string(reinterpret_cast<const char*>(d.data()) + inicio, i - inicio)});
    }
  }
  return salida;
}

std::vector<Entrada> entradas(const std::vector<Ficha>& f) { return Lector(f).leer(); }

// Gives nothing when /ToUnicode is not a stream or cannot be read within the size cap. A readable
// stream with no usable mapping gives an empty list.
std::optional<std::vector<Entrada>> tounicode(pdf_obj* fuente) {
  pdf_obj* flujo = valor(fuente, PDF_NAME(ToUnicode));
  if (!o_bien([&](fz_context* c) { return pdf_is_stream(c, flujo) != 0; }, false)) return std::nullopt;
  const auto datos = leer_flujo(flujo);
  if (!datos) return std::nullopt;
  return entradas(fichas(*datos));
}

// Reads both forms of /W: c [w1 w2 ...] sets c, c+1 and so on, and c1 c2 w sets c1 through c2.
// Example: [1 [500 600] 10 12 250] gives 1→500, 2→600 and 10 to 12→250. The first malformed group
// ends reading, and what came before is kept.
std::unordered_map<std::uint32_t, float> leer_w(pdf_obj* w) {
  Anchos anchos;
  const int largo = largo_arreglo(w);
  for (int i = 0; i < largo;) {
    pdf_obj* c = elemento(w, i);
    if (!es_numero(c)) break;
    const std::int64_t primero = std::max<std::int64_t>(entero64(c), 0);
    pdf_obj* siguiente = elemento(w, i + 1);
    if (siguiente == nullptr) break;
    if (es_arreglo(siguiente)) {
      const int n = std::min(largo_arreglo(siguiente), limites::kAnchosPorArregloW);
      for (int k = 0; k < n; ++k) {
        pdf_obj* ancho = elemento(siguiente, k);
        if (es_numero(ancho)) poner_ancho(anchos, primero + k, real(ancho));
      }
      i += 2;
      continue;
    }
    pdf_obj* ancho = elemento(w, i + 2);
    if (!es_numero(siguiente) || !es_numero(ancho)) break;
    // A run is capped at kCodigosTrasElPrimeroW codes after the first, and a last code below the
    // first adds nothing.
    const std::int64_t ultimo =
        std::min(std::max<std::int64_t>(entero64(siguiente), 0), primero + limites::kCodigosTrasElPrimeroW);
    for (std::int64_t codigo = primero; codigo <= ultimo && codigo <= 0xFFFFFFFF; ++codigo)
      poner_ancho(anchos, codigo, real(ancho));
    i += 3;
  }
  return anchos;
}

// clase decides whether codigos writes one or two bytes per character.
Codificador::Codificador(std::unordered_map<std::uint32_t, float> anchos,
                         std::map<char32_t, std::uint32_t> mapa, float defecto, Clase clase)
    : anchos_(std::move(anchos)), mapa_(std::move(mapa)), ancho_por_defecto_(defecto), clase_(clase) {}

Codificador Codificador::simple(std::unordered_map<std::uint32_t, float> anchos,
                                std::map<char32_t, std::uint32_t> mapa, float defecto) {
  return Codificador(std::move(anchos), std::move(mapa), defecto, Clase::Simple);
}

Codificador Codificador::compuesta(std::unordered_map<std::uint32_t, float> anchos,
                                   std::map<char32_t, std::uint32_t> mapa, float defecto) {
  return Codificador(std::move(anchos), std::move(mapa), defecto, Clase::Compuesta);
}

// Type0 goes to the composite reader, and Type1, MMType1 and TrueType go to the simple one. Type3
// and any other subtype give nothing.
std::optional<Codificador> Codificador::del_diccionario(pdf_obj* fuente) {
  pdf_obj* subtipo = valor(fuente, PDF_NAME(Subtype));
  if (es_nombre(subtipo, PDF_NAME(Type0))) return fuente_original::compuesta(fuente);
  if (es_nombre(subtipo, PDF_NAME(Type1)) || es_nombre(subtipo, PDF_NAME(MMType1)) ||
      es_nombre(subtipo, PDF_NAME(TrueType)))
    return fuente_original::simple(fuente);
  return std::nullopt;
}

// del_diccionario reads the map from the dictionary alone. con_glifos then drops the characters
// the program cannot draw, and the result is used only if some remain.
std::optional<Codificador> Codificador::desde_objeto(pdf_obj* fuente) {
  auto leido = del_diccionario(fuente);
  if (!leido) return std::nullopt;
  auto mapa = con_glifos(fuente, std::move(leido->mapa_));
  if (!mapa) return std::nullopt;
  leido->mapa_ = std::move(*mapa);
  return leido;
}

float Codificador::ancho_de(std::uint32_t codigo) const {
  const auto w = anchos_.find(codigo);
  return w == anchos_.end() ? ancho_por_defecto_ : w->second;
}

// Gives the characters this font can write, in code point order, as UTF-8. A space comes first
// when the map has none.
std::string Codificador::disponibles() const {
  std::string salida;
  if (!mapa_.contains(U' ')) salida += ' ';
  for (const auto& par : mapa_) unicode::agregar(salida, par.first);
  return salida;
}

// Characters the font cannot write add nothing. Example: two characters 500 wide at size 12 give
// 12 × 1000 / 1000 = 12.
float Codificador::ancho(std::string_view texto, float tamano) const {
  float suma = 0;
  for (char32_t c : unicode::caracteres(texto))
    if (auto m = mapa_.find(c); m != mapa_.end()) suma += ancho_de(m->second);
  return tamano * suma / 1000;
}

// One character outside the map gives no bytes at all. Composite codes are written high byte
// first, so 0x0123 becomes 01 23, and simple codes as their low byte.
std::optional<std::vector<std::uint8_t>> Codificador::codigos(std::string_view texto) const {
  std::vector<std::uint8_t> bytes;
  for (char32_t c : unicode::caracteres(texto)) {
    const auto m = mapa_.find(c);
    if (m == mapa_.end()) return std::nullopt;
    if (clase_ == Clase::Compuesta) bytes.push_back(static_cast<std::uint8_t>(m->second >> 8));
    bytes.push_back(static_cast<std::uint8_t>(m->second & 0xFF));
  }
  return bytes;
}

// Gives the width of the space's code in glyph units, not scaled by size, or nothing when the font
// has no space.
std::optional<float> Codificador::espacio() const {
  const auto m = mapa_.find(U' ');
  if (m == mapa_.end()) return std::nullopt;
  return ancho_de(m->second);
}

}  // namespace qel_pdf_core::fuente_original
