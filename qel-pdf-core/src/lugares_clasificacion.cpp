// The decisions of the detection of places to sign: which lines are signature
// lines, which texts are labels, names or identity numbers, and the boxes
// where a signature would go. Everything here works on collected values.
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#include "lugares.hpp"
#include "unicode.hpp"

namespace qel_pdf_core::lugares {

namespace {

using types::TipoLugar;

// The words that make a text a signature label.
constexpr std::array<std::u32string_view, 8> kPalabrasDeFirma = {
    U"sign", U"firma", U"firmas", U"signed", U"firmado", U"firmante", U"signature", U"signatory"};
// The words that name what is written below a signature line.
constexpr std::array<std::u32string_view, 9> kIdentificadores = {
    U"nombre", U"name", U"rut", U"run", U"r.u.t", U"r.u.t.", U"dni", U"c.i", U"cedula"};
// The small words a person's name may hold in lower case.
constexpr std::array<std::u32string_view, 6> kParticulas = {U"y", U"de", U"la", U"del", U"las", U"los"};

// A label longer than this is a sentence, not a label.
constexpr std::size_t kLargoDeEtiqueta = 40;

// A place's box stays this far from the printed text around it; one left
// narrower or lower than a few points holds no signature and is no place.
constexpr float kHolgura = 1;
constexpr float kLadoMinimo = 6;

bool alfabetico(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }

bool numerico(char32_t c) {
  const auto tipo = u_charType(static_cast<UChar32>(c));
  return tipo == U_DECIMAL_DIGIT_NUMBER || tipo == U_LETTER_NUMBER || tipo == U_OTHER_NUMBER;
}

bool alfanumerico(char32_t c) { return alfabetico(c) || numerico(c); }
bool mayuscula(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE); }
bool digito(char32_t c) { return c >= U'0' && c <= U'9'; }

template <std::size_t N>
bool una_de(const std::array<std::u32string_view, N>& lista, std::u32string_view palabra) {
  return std::find(lista.begin(), lista.end(), palabra) != lista.end();
}

// The full lower-case mapping of one character (without context, so a final
// sigma stays σ).
std::u32string minuscula(char32_t c) {
  UChar fuente[2];
  int32_t largo = 0;
  U16_APPEND_UNSAFE(fuente, largo, static_cast<UChar32>(c));
  UChar destino[8];
  UErrorCode error = U_ZERO_ERROR;
  const int32_t n = u_strToLower(destino, 8, fuente, largo, "", &error);
  if (U_FAILURE(error)) return std::u32string(1, c);
  std::u32string salida;
  for (int32_t i = 0; i < n;) {
    UChar32 d;
    U16_NEXT_UNSAFE(destino, i, d);
    salida.push_back(static_cast<char32_t>(d));
  }
  return salida;
}

char32_t sin_acento(char32_t c) {
  switch (c) {
    case U'à':
    case U'á':
    case U'â':
    case U'ä':
      return U'a';
    case U'è':
    case U'é':
    case U'ê':
    case U'ë':
      return U'e';
    case U'ì':
    case U'í':
    case U'î':
    case U'ï':
      return U'i';
    case U'ò':
    case U'ó':
    case U'ô':
    case U'ö':
      return U'o';
    case U'ù':
    case U'ú':
    case U'û':
    case U'ü':
      return U'u';
    default:
      return c;
  }
}

std::u32string_view recortar(std::u32string_view s) {
  while (!s.empty() && unicode::es_blanco(s.front())) s.remove_prefix(1);
  while (!s.empty() && unicode::es_blanco(s.back())) s.remove_suffix(1);
  return s;
}

std::u32string util32(std::string_view t) {
  std::u32string s;
  for (char32_t c : unicode::caracteres(t))
    if (c != U'_' && c != U'\u2026') s.push_back(c);
  std::u32string_view v = recortar(s);
  while (!v.empty() && (v.back() == U' ' || v.back() == U'.' || v.back() == U':')) v.remove_suffix(1);
  return std::u32string(recortar(v));
}

std::u32string normalizar32(std::u32string_view s) {
  std::u32string salida;
  for (char32_t c : s)
    for (char32_t m : minuscula(c)) salida.push_back(sin_acento(m));
  return salida;
}

bool empieza(std::u32string_view s, std::u32string_view prefijo) {
  return s.substr(0, prefijo.size()) == prefijo;
}

// 7 or 8 digits, dots allowed between them, a hyphen and one check
// character: the shape of a Chilean RUT and of most national identity numbers.
bool numero_de_identidad(std::u32string_view t) {
  for (std::size_t i = 1; i + 1 < t.size(); ++i) {
    if (t[i] != U'-' || !(digito(t[i + 1]) || t[i + 1] == U'k')) continue;
    if (i + 2 < t.size() && digito(t[i + 2])) continue;
    int digitos = 0;
    for (std::size_t k = i; k-- > 0;) {
      if (digito(t[k])) {
        ++digitos;
      } else if (t[k] != U'.') {
        break;
      }
    }
    if (digitos == 7 || digitos == 8) return true;
  }
  return false;
}

bool palabra_clave(std::u32string_view t) {
  std::size_t i = 0;
  while (i < t.size()) {
    std::size_t j = i;
    while (j < t.size() && (alfanumerico(t[j]) || t[j] == U'.')) ++j;
    if (j > i && una_de(kIdentificadores, t.substr(i, j - i))) return true;
    i = j + 1;
  }
  return false;
}

bool capitalizada(std::u32string_view palabra) { return !palabra.empty() && mayuscula(palabra.front()); }

bool nombre_de_persona(std::u32string_view s) {
  std::vector<std::u32string_view> palabras;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && unicode::es_blanco(s[i])) ++i;
    std::size_t j = i;
    while (j < s.size() && !unicode::es_blanco(s[j])) ++j;
    if (j > i) palabras.push_back(s.substr(i, j - i));
    i = j;
  }
  if (palabras.size() < 2 || palabras.size() > 6) return false;
  int capitalizadas = 0;
  for (auto p : palabras) {
    const bool letras =
        std::all_of(p.begin(), p.end(), [](char32_t c) { return alfabetico(c) || c == U'\'' || c == U'.'; });
    if (!letras) return false;
    if (capitalizada(p)) {
      ++capitalizadas;
    } else if (!una_de(kParticulas, p)) {
      return false;
    }
  }
  return capitalizadas >= 2;
}

// Rust's f32::total_cmp: -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.
std::int32_t orden_total(float x) {
  auto bits = std::bit_cast<std::int32_t>(x);
  bits ^= static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
  return bits;
}

// The label-free run just left of a line, within 120 of its start and 6 of
// its height; the nearest one wins, the later one on a tie.
std::optional<std::size_t> a_la_izquierda(std::span<const Tramo> tramos, const Linea& l) {
  std::optional<std::size_t> mejor;
  for (std::size_t i = 0; i < tramos.size(); ++i) {
    const auto& c = tramos[i].caja;
    if (!tramos[i].rayas.empty() || !(c.x1 <= l.x0 + 2) || !(l.x0 - c.x1 <= 120) ||
        !(std::fabs(c.y1 - l.y) <= 6))
      continue;
    if (!mejor || orden_total(c.x1) >= orden_total(tramos[*mejor].caja.x1)) mejor = i;
  }
  return mejor;
}

// Where a signature goes on a fill-in line: standing on its bottom edge,
// from its left end, at least 100 wide and 35 to 60 high.
RectPt caja_sobre(const RectPt& raya) {
  const float w = std::fmax(raya.x1 - raya.x0, 100.0f);
  const float h = std::fmin(0.35f * w, 60.0f);
  return RectPt{raya.x0, raya.y1 - h, raya.x0 + w, raya.y1};
}

// Where a signature goes over a label alone: 45 high, at least 140 wide,
// centred over it and ending 2 above it.
RectPt caja_sobre_etiqueta(const RectPt& c) {
  const float w = std::fmax(c.x1 - c.x0, 140.0f);
  const float izquierda = (c.x0 + c.x1) * 0.5f - w * 0.5f;
  const float abajo = c.y0 - 2;
  return RectPt{izquierda, abajo - 45, izquierda + w, abajo};
}

// A place's box kept off the printed text around it, so that a signature
// put there covers no word: it ends below the nearest text above it and
// above text below it, in the width it spans, and short of text further
// along its own line. The runs the place is made of are not in its way.
// None when no room is left.
std::optional<RectPt> despejar(RectPt caja, std::span<const Tramo> tramos, std::size_t propio,
                               std::optional<std::size_t> otro = std::nullopt) {
  const RectPt original = caja;
  for (std::size_t k = 0; k < tramos.size(); ++k) {
    if (k == propio || k == otro) continue;
    const RectPt& t = tramos[k].caja;
    if (!(t.x0 < caja.x1 && caja.x0 < t.x1 && t.y0 < caja.y1 && caja.y0 < t.y1)) continue;
    const float medio = (t.y0 + t.y1) / 2;
    const bool en_su_renglon = medio > original.y1 - (t.y1 - t.y0) && medio < original.y1 + (t.y1 - t.y0);
    if (en_su_renglon && t.x0 > original.x0) {
      caja.x1 = t.x0 - kHolgura;
    } else if (medio < original.y1) {
      caja.y0 = t.y1 + kHolgura;
    } else {
      caja.y1 = t.y0 - kHolgura;
    }
  }
  if (!(caja.x1 - caja.x0 >= kLadoMinimo && caja.y1 - caja.y0 >= kLadoMinimo)) return std::nullopt;
  return caja;
}

bool de_relleno(std::string_view texto) {
  const auto s = unicode::caracteres(texto);
  return std::all_of(s.begin(), s.end(), [](char32_t c) {
    return c == U' ' || c == U'.' || c == U'_' || c == U'\u2026' || unicode::es_blanco(c);
  });
}

// The first run below a fill-in line that names who signs on it.
std::optional<std::size_t> identificador_bajo(std::span<const Tramo> tramos, std::size_t propio,
                                              const RectPt& r) {
  for (std::size_t k = 0; k < tramos.size(); ++k) {
    const auto& o = tramos[k];
    if (k == propio || !o.rayas.empty()) continue;
    const auto& c = o.caja;
    if (!(c.y0 >= r.y0 - 1 && c.y0 - r.y1 <= 60 && c.x0 < r.x1 && r.x0 < c.x1)) continue;
    if (es_etiqueta(o.texto) || identifica(o.texto)) return k;
  }
  return std::nullopt;
}

int rango(TipoLugar t) {
  switch (t) {
    case TipoLugar::Campo:
      return 0;
    case TipoLugar::Linea:
      return 1;
    case TipoLugar::Texto:
      return 2;
  }
  return 2;
}

bool se_cruzan(const RectPt& a, const RectPt& b) {
  return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}

float area(const RectPt& r) { return std::fmax(r.x1 - r.x0, 0.0f) * std::fmax(r.y1 - r.y0, 0.0f); }

bool cubierto(const RectPt& p, const RectPt& f) {
  const float menor = std::fmin(area(p), area(f));
  const float comun = std::fmax(std::fmin(p.x1, f.x1) - std::fmax(p.x0, f.x0), 0.0f) *
                      std::fmax(std::fmin(p.y1, f.y1) - std::fmax(p.y0, f.y0), 0.0f);
  return menor > 0 && comun >= 0.15f * area(p) && comun >= 0.25f * menor;
}

}  // namespace

std::string util(std::string_view texto) { return unicode::utf8(util32(texto)); }

std::string normalizar(std::string_view texto) {
  return unicode::utf8(normalizar32(unicode::caracteres(texto)));
}

bool es_etiqueta(std::string_view texto) {
  const std::u32string s = normalizar32(util32(texto));
  std::u32string_view r = s;
  while (!r.empty() && !alfanumerico(r.front())) r.remove_prefix(1);
  if (r.empty() || r.size() > kLargoDeEtiqueta) return false;
  const auto fin = std::find_if(r.begin(), r.end(), [](char32_t c) { return !alfanumerico(c); });
  if (una_de(kPalabrasDeFirma, r.substr(0, static_cast<std::size_t>(fin - r.begin())))) return true;
  // "P.P." (por poder): signing on behalf of someone.
  return empieza(r, U"p.p.") || empieza(r, U"p. p.") || empieza(r, U"pp.") || empieza(r, U"pp ") ||
         r == U"pp";
}

bool identifica(std::string_view texto) {
  const std::u32string u = util32(texto);
  const std::u32string t = normalizar32(u);
  return numero_de_identidad(t) || palabra_clave(t) || nombre_de_persona(u);
}

std::vector<Linea> lineas_de_firma(std::span<const Linea> fusionadas, float ancho_pagina,
                                   std::span<const Linea> verticales, std::span<const Tramo> tramos) {
  std::vector<Linea> salida;
  for (std::size_t i = 0; i < fusionadas.size(); ++i) {
    const Linea& l = fusionadas[i];
    const float largo = l.x1 - l.x0;
    if (!(largo >= 50 && largo <= 0.6f * ancho_pagina && l.grosor <= 3)) continue;
    // A vertical touching the line marks a box or a table edge.
    const bool marco = std::any_of(verticales.begin(), verticales.end(), [&](const Linea& v) {
      return l.x0 - 3 <= v.y && v.y <= l.x1 + 3 && v.x0 <= l.y + 3 && v.x1 >= l.y - 3;
    });
    if (marco) continue;
    // A twin of equal extent close above or below: a double rule or a box.
    const auto izquierda = a_la_izquierda(tramos, l);
    if (!izquierda || !es_etiqueta(tramos[*izquierda].texto)) {
      bool gemela = false;
      for (std::size_t k = 0; k < fusionadas.size() && !gemela; ++k) {
        const Linea& m = fusionadas[k];
        const float dy = std::fabs(m.y - l.y);
        gemela = k != i && dy > 1 && dy < 40 && std::fabs(m.x0 - l.x0) <= 3 && std::fabs(m.x1 - l.x1) <= 3;
      }
      if (gemela) continue;
    }
    // A rule under a word underlines it.
    const bool subraya = std::any_of(tramos.begin(), tramos.end(), [&](const Tramo& r) {
      return std::fmin(r.caja.x1, l.x1) - std::fmax(r.caja.x0, l.x0) > 5 && l.y - 18 < r.caja.y1 &&
             r.caja.y1 <= l.y + 1.5f;
    });
    if (!subraya) salida.push_back(l);
  }
  return salida;
}

void adjuntar(std::vector<Tramo>& tramos, std::span<const Linea> lineas) {
  for (const Linea& l : lineas) {
    const float arriba = l.y - l.grosor * 0.5f - 0.5f;
    const float abajo = l.y + l.grosor * 0.5f + 0.5f;
    const RectPt b{l.x0, arriba, l.x1, abajo};
    const auto i = a_la_izquierda(tramos, l);
    if (!i) {
      tramos.push_back(Tramo{"_____", {b}, b});
      continue;
    }
    Tramo& t = tramos[*i];
    t.texto += " _____";
    t.caja.y0 = std::fmin(t.caja.y0, arriba);
    t.caja.x1 = l.x1;
    t.caja.y1 = std::fmax(t.caja.y1, abajo);
    t.rayas.push_back(b);
  }
}

std::vector<LugarFirma> clasificar(std::span<const Tramo> tramos, std::uint32_t pagina) {
  std::vector<LugarFirma> lugares;
  for (std::size_t i = 0; i < tramos.size(); ++i) {
    const Tramo& t = tramos[i];
    const bool etiqueta = es_etiqueta(t.texto);
    if (etiqueta && !t.rayas.empty()) {
      if (const auto caja = despejar(caja_sobre(t.rayas.front()), tramos, i))
        lugares.push_back({pagina, *caja, TipoLugar::Linea, util(t.texto), std::nullopt});
    } else if (!t.rayas.empty() && de_relleno(t.texto)) {
      for (const RectPt& r : t.rayas) {
        const auto o = identificador_bajo(tramos, i, r);
        if (!o) continue;
        if (const auto caja = despejar(caja_sobre(r), tramos, i, o))
          lugares.push_back({pagina, *caja, TipoLugar::Linea, util(tramos[*o].texto), std::nullopt});
      }
    } else if (etiqueta && t.rayas.empty()) {
      if (const auto caja = despejar(caja_sobre_etiqueta(t.caja), tramos, i))
        lugares.push_back({pagina, *caja, TipoLugar::Texto, util(t.texto), std::nullopt});
    }
  }
  return lugares;
}

std::vector<LugarFirma> sin_cruces(std::vector<LugarFirma> candidatos) {
  std::stable_sort(candidatos.begin(), candidatos.end(),
                   [](const LugarFirma& a, const LugarFirma& b) { return rango(a.tipo) < rango(b.tipo); });
  std::vector<LugarFirma> guardados;
  for (auto& c : candidatos) {
    const bool cruza = std::any_of(guardados.begin(), guardados.end(),
                                   [&](const LugarFirma& g) { return se_cruzan(c.rect, g.rect); });
    if (!cruza) guardados.push_back(std::move(c));
  }
  std::stable_sort(guardados.begin(), guardados.end(), [](const LugarFirma& a, const LugarFirma& b) {
    const auto ya = orden_total(a.rect.y0), yb = orden_total(b.rect.y0);
    if (ya != yb) return ya < yb;
    return orden_total(a.rect.x0) < orden_total(b.rect.x0);
  });
  return guardados;
}

std::vector<LugarFirma> sin_firmadas(std::vector<LugarFirma> lugares, std::span<const RectPt> puestas) {
  std::erase_if(lugares, [&](const LugarFirma& l) {
    return std::any_of(puestas.begin(), puestas.end(), [&](const RectPt& f) { return cubierto(l.rect, f); });
  });
  return lugares;
}

}  // namespace qel_pdf_core::lugares
