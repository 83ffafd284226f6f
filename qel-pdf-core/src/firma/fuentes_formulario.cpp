/*
 * Decides whether fonts that a later revision added to the form's /DR /Font dictionary can change
 * how the signed revision's fields draw. An added font matters only when its name is new to /DR
 * and some /DA string of the signed revision names it. Those /DA strings are the form's own, each
 * field's widget's, and those of each field and its ancestors; a field using the name would now
 * resolve it to the added font. Such a font passes only when it is one of the twelve standard
 * Type1 text fonts with no font descriptor. Its encoding must also keep every printable ASCII code
 * on its WinAnsi glyph.
 */
#include "firma/fuentes_formulario.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <string_view>

#include "firma/digital.hpp"
#include "firma/valores.hpp"
#include "qel_pdf_core/limites.hpp"

namespace qel_pdf_core::firma_digital::fuentes_formulario {

namespace {

using valores::es_dict;
using valores::obtener;
using valores::resolver;

// The standard text fonts: Symbol and ZapfDingbats, standard too, draw
// other glyphs than a reader's stand-in for the same codes.
constexpr std::array<std::string_view, 12> kEstandar = {
    "Times-Roman", "Times-Bold",     "Times-Italic",      "Times-BoldItalic",
    "Helvetica",   "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique",
    "Courier",     "Courier-Bold",   "Courier-Oblique",   "Courier-BoldOblique"};

// The glyph names of WinAnsi for the codes 32 to 126.
constexpr std::array<std::string_view, 95> kAscii = {"space",       "exclam",
                                                     "quotedbl",    "numbersign",
                                                     "dollar",      "percent",
                                                     "ampersand",   "quotesingle",
                                                     "parenleft",   "parenright",
                                                     "asterisk",    "plus",
                                                     "comma",       "hyphen",
                                                     "period",      "slash",
                                                     "zero",        "one",
                                                     "two",         "three",
                                                     "four",        "five",
                                                     "six",         "seven",
                                                     "eight",       "nine",
                                                     "colon",       "semicolon",
                                                     "less",        "equal",
                                                     "greater",     "question",
                                                     "at",          "A",
                                                     "B",           "C",
                                                     "D",           "E",
                                                     "F",           "G",
                                                     "H",           "I",
                                                     "J",           "K",
                                                     "L",           "M",
                                                     "N",           "O",
                                                     "P",           "Q",
                                                     "R",           "S",
                                                     "T",           "U",
                                                     "V",           "W",
                                                     "X",           "Y",
                                                     "Z",           "bracketleft",
                                                     "backslash",   "bracketright",
                                                     "asciicircum", "underscore",
                                                     "grave",       "a",
                                                     "b",           "c",
                                                     "d",           "e",
                                                     "f",           "g",
                                                     "h",           "i",
                                                     "j",           "k",
                                                     "l",           "m",
                                                     "n",           "o",
                                                     "p",           "q",
                                                     "r",           "s",
                                                     "t",           "u",
                                                     "v",           "w",
                                                     "x",           "y",
                                                     "z",           "braceleft",
                                                     "bar",         "braceright",
                                                     "asciitilde"};

// Any object other than a name gives an empty string, which matches no entry of kEstandar or
// kAscii.
std::string nombre_de(pdf_obj* o) {
  const char* n = mupdf::llamar([&](fz_context* c) { return pdf_is_name(c, o) ? pdf_to_name(c, o) : ""; });
  return n;
}

bool es_nombre(pdf_obj* o) {
  return mupdf::llamar([&](fz_context* c) { return pdf_is_name(c, o); }) != 0;
}

// A /Differences array that gives no printable ASCII code another glyph.
bool diferencias_inocuas(pdf_obj* diferencias) {
  // Differences run as a code followed by names for consecutive codes: [65 /A /B] gives 65 the
  // name A and 66 the name B, matching kAscii[33] and kAscii[34], while [65 /B] gives 65 the glyph
  // B and fails.
  int codigo = 0;
  for (pdf_obj* e : valores::elementos(resolver(diferencias))) {
    pdf_obj* v = resolver(e);
    if (mupdf::llamar([&](fz_context* c) { return pdf_is_int(c, v); }) != 0) {
      codigo = mupdf::llamar([&](fz_context* c) { return pdf_to_int(c, v); });
      continue;
    }
    // Any element other than an integer or a name makes the array unsafe.
    if (!es_nombre(v)) return false;
    // Codes outside 32 to 126 may take any name, and this range check also keeps the index inside
    // kAscii.
    if (codigo >= 32 && codigo <= 126 && nombre_de(v) != kAscii[static_cast<std::size_t>(codigo - 32)])
      return false;
    ++codigo;
  }
  return true;
}

bool encoding_inocua(pdf_obj* encoding) {
  pdf_obj* e = resolver(encoding);
  // No /Encoding, or a named one, is accepted as it stands; an array, a stream or any other object
  // is not.
  if (e == nullptr || es_nombre(e)) return true;
  if (!es_dict(e)) return false;
  pdf_obj* base = obtener(e, "BaseEncoding");
  // A base encoding, when present, must be a name, and the differences must leave printable ASCII
  // alone.
  return (base == nullptr || es_nombre(resolver(base))) && diferencias_inocuas(obtener(e, "Differences"));
}

bool estandar(pdf_obj* fuente) {
  pdf_obj* f = resolver(fuente);
  // Only a simple Type1 font with a standard text BaseFont passes; Type0, TrueType and Type3 fonts
  // fail here.
  if (!es_dict(f) || !valores::nombre_es(f, "Subtype", "Type1")) return false;
  const std::string base = nombre_de(resolver(obtener(f, "BaseFont")));
  if (std::find(kEstandar.begin(), kEstandar.end(), base) == kEstandar.end()) return false;
  // With no /FontDescriptor the font has nowhere to carry an embedded font program, so only the
  // encoding is left to check.
  return obtener(f, "FontDescriptor") == nullptr && encoding_inocua(obtener(f, "Encoding"));
}

pdf_obj* formulario(pdf_document* d) {
  pdf_obj* raiz = resolver(obtener(mupdf::llamar([&](fz_context* c) { return pdf_trailer(c, d); }), "Root"));
  return resolver(obtener(raiz, "AcroForm"));
}

pdf_obj* fuentes(pdf_document* d) {
  return resolver(obtener(resolver(obtener(formulario(d), "DR")), "Font"));
}

// The names of resources a /DA text uses ("/Helv 0 Tf 0 g" uses Helv).
void nombres_en(pdf_obj* da, std::set<std::string>& nombres) {
  pdf_obj* t = resolver(da);
  if (mupdf::llamar([&](fz_context* c) { return pdf_is_string(c, t); }) == 0) return;
  const char* datos = mupdf::llamar([&](fz_context* c) { return pdf_to_str_buf(c, t); });
  const std::size_t largo = mupdf::llamar([&](fz_context* c) { return pdf_to_str_len(c, t); });
  const std::string_view texto(datos, largo);
  static constexpr std::string_view kFin = " \t\r\n\f/[]()<>{}%";
  // Each '/' starts a name that runs to the next delimiter or to the end: "/F1 9 Tf /CS0 cs"
  // yields F1 and CS0. Names that are not fonts only add names to check.
  for (std::size_t i = texto.find('/'); i != std::string_view::npos; i = texto.find('/', i + 1)) {
    const std::size_t fin = texto.find_first_of(kFin, i + 1);
    // With no delimiter left, npos as the length takes the rest of the text.
    nombres.insert(std::string(texto.substr(i + 1, fin == std::string_view::npos ? fin : fin - i - 1)));
  }
}

std::set<std::string> nombres_de_aspecto(pdf_document* d) {
  std::set<std::string> nombres;
  nombres_en(obtener(formulario(d), "DA"), nombres);
  // Each field's /DA is taken from its widget and from the field up its /Parent chain, since /DA
  // is inherited. The walk stops after limites::kNivelesDeHerencia levels, so a /Parent cycle
  // ends.
  for (const Campo& campo : campos(d)) {
    nombres_en(obtener(widget_de(campo.objeto), "DA"), nombres);
    pdf_obj* c = campo.objeto;
    for (int i = 0; c != nullptr && i < limites::kNivelesDeHerencia; ++i) {
      nombres_en(obtener(c, "DA"), nombres);
      c = resolver(obtener(c, "Parent"));
    }
  }
  return nombres;
}

}  // namespace

bool agregadas_inocuas(pdf_document* f, pdf_document* s) {
  // The fonts of f are taken as the new set, those of s as the old one, and the names in use come
  // from s.
  pdf_obj* nuevas = fuentes(f);
  pdf_obj* viejas = fuentes(s);
  const int n = mupdf::llamar([&](fz_context* c) { return es_dict(nuevas) ? pdf_dict_len(c, nuevas) : 0; });
  // No font dictionary in f, or an empty one, adds nothing to judge.
  if (n == 0) return true;
  // The names the signed revision's fields draw with: a new field names
  // fonts of its own (pdfsig embeds one for its signature's widget), and an
  // old field's /DA that changed is a change of its own.
  const std::set<std::string> usados = nombres_de_aspecto(s);
  for (int i = 0; i < n; ++i) {
    const std::string clave =
        mupdf::llamar([&](fz_context* c) { return pdf_to_name(c, pdf_dict_get_key(c, nuevas, i)); });
    // A name already in the old /DR, or one that no /DA of s uses, is skipped: only a new font
    // under a name the signed fields draw with can change them.
    if (obtener(viejas, clave.c_str()) != nullptr || !usados.contains(clave)) continue;
    // One such font that is not standard makes the whole addition count as not harmless.
    if (!estandar(obtener(nuevas, clave.c_str()))) return false;
  }
  return true;
}

}  // namespace qel_pdf_core::firma_digital::fuentes_formulario
