/*
 * Offers UTF-8 helpers over byte strings: checking and repairing them, counting and trimming
 * Unicode whitespace, dropping bidirectional controls, and small path, hex, case and quoting
 * helpers. `secuencia` is the one validator, shared by `reparar_utf8` and `es_utf8`. `decodificar`
 * trusts its input, so `sin_espacios` and `recortar` need text that is already valid, such as the
 * output of `reparar_utf8`. `error_so` and `nombre_archivo` pass their text through
 * `reparar_utf8`, so what they return is always valid UTF-8.
 */
#include "qel_pdf_core/texto.hpp"

#include <algorithm>

#include <cstdint>

#include "qel_pdf_core/limites.hpp"

namespace qel_pdf_core::texto {

namespace {

// The UTF-8 encoding of U+FFFD, appended once for each ill-formed prefix that `secuencia` reports.
constexpr std::string_view kReemplazo = "\xEF\xBF\xBD";

// Length of the well-formed sequence starting at `i`, or 0 when the bytes there
// do not start one; `invalido` then holds how many bytes form the maximal
// ill-formed prefix that one U+FFFD replaces.
std::size_t secuencia(std::string_view s, std::size_t i, std::size_t& invalido) {
  auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  std::uint8_t c = b(i);
  invalido = 1;
  if (c < 0x80) return 1;
  std::size_t largo;
  // Only the second byte gets a narrower range. After E0 it must be A0..BF, which rules out
  // overlong forms; after ED it must be at most 9F, which rules out surrogates; after F0 it must
  // be at least 90; after F4 it must be at most 8F, which stops above U+10FFFF. For ED A0 80, the
  // check fails at k=1 with invalido 1, and A0 and 80 then fail as lead bytes, giving three
  // replacements.
  std::uint8_t bajo = 0x80, alto = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    largo = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    largo = 3;
    if (c == 0xE0) bajo = 0xA0;
    if (c == 0xED) alto = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    largo = 4;
    if (c == 0xF0) bajo = 0x90;
    if (c == 0xF4) alto = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < largo; ++k) {
    // A sequence cut off by the end counts the lead byte and every continuation byte so far as one
    // prefix: E2 82 at the end gives invalido 2 and a single U+FFFD.
    if (i + k >= s.size()) {
      invalido = k;
      return 0;
    }
    std::uint8_t d = b(i + k);
    std::uint8_t min = k == 1 ? bajo : 0x80;
    std::uint8_t max = k == 1 ? alto : 0xBF;
    if (d < min || d > max) {
      invalido = k;
      return 0;
    }
  }
  return largo;
}

// Decodes the (valid) scalar at `i`, returning its length.
std::size_t decodificar(std::string_view s, std::size_t i, char32_t& c) {
  // Nothing here checks bounds or continuation bytes, so bytes that are not valid UTF-8 can make
  // it read past the end.
  auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  std::uint8_t p = b(i);
  if (p < 0x80) {
    c = p;
    return 1;
  }
  if (p < 0xE0) {
    c = ((p & 0x1F) << 6) | (b(i + 1) & 0x3F);
    return 2;
  }
  if (p < 0xF0) {
    c = ((p & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
    return 3;
  }
  c = ((p & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) | (b(i + 3) & 0x3F);
  return 4;
}

}  // namespace

bool es_espacio(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Each decoded character counts once, unless it is whitespace as `es_espacio` defines it.
std::uint64_t sin_espacios(std::string_view utf8) {
  std::uint64_t n = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    char32_t c;
    i += decodificar(utf8, i, c);
    if (!es_espacio(c)) ++n;
  }
  return n;
}

std::string reparar_utf8(std::string_view bytes) {
  std::string salida;
  salida.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t invalido = 0;
    std::size_t largo = secuencia(bytes, i, invalido);
    if (largo > 0) {
      salida.append(bytes.substr(i, largo));
      i += largo;
    } else {
      salida.append(kReemplazo);
      i += invalido;
    }
  }
  return salida;
}

std::string sin_controles_bidi(std::string_view utf8) {
  std::string salida;
  salida.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    // U+202A..U+202E are E2 80 AA..AE, U+2066..U+2069 are E2 81 A6..A9.
    if (utf8[i] == '\xE2' && i + 2 < utf8.size()) {
      const auto b1 = static_cast<unsigned char>(utf8[i + 1]);
      const auto b2 = static_cast<unsigned char>(utf8[i + 2]);
      if ((b1 == 0x80 && b2 >= 0xAA && b2 <= 0xAE) || (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9)) {
        // Together with the loop's own increment, this skips all three bytes of the control.
        i += 2;
        continue;
      }
    }
    salida += utf8[i];
  }
  return salida;
}

bool es_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t invalido = 0;
    std::size_t largo = secuencia(bytes, i, invalido);
    if (largo == 0) return false;
    i += largo;
  }
  return true;
}

std::string_view recortar(std::string_view s) {
  std::size_t inicio = 0;
  while (inicio < s.size()) {
    char32_t c;
    std::size_t n = decodificar(s, inicio, c);
    if (!es_espacio(c)) break;
    inicio += n;
  }
  std::size_t fin = s.size();
  while (fin > inicio) {
    std::size_t atras = fin - 1;
    while (atras > inicio && (static_cast<std::uint8_t>(s[atras]) & 0xC0) == 0x80) --atras;
    char32_t c;
    decodificar(s, atras, c);
    if (!es_espacio(c)) break;
    fin = atras;
  }
  return s.substr(inicio, fin - inicio);
}

}  // namespace qel_pdf_core::texto

#include <fmt/format.h>
#include <cstring>

namespace qel_pdf_core::texto {

std::string error_so(int numero) {
  char buf[256];
  // The GNU strerror_r returns the message, which may not be in `buf`.
  const char* mensaje = strerror_r(numero, buf, sizeof buf);
  return fmt::format("{} (os error {})", reparar_utf8(mensaje), numero);
}

}  // namespace qel_pdf_core::texto

namespace qel_pdf_core::texto {

bool igual_sin_mayusculas(std::string_view a, std::string_view b) {
  // Only ASCII letters are folded, so non-ASCII bytes must match exactly.
  auto minuscula = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return minuscula(x) == minuscula(y); });
}

int valor_hexadecimal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string_view extension(std::string_view ruta) {
  const auto barra = ruta.rfind('/');
  const std::string_view nombre = barra == std::string_view::npos ? ruta : ruta.substr(barra + 1);
  const auto punto = nombre.rfind('.');
  // A leading dot marks a hidden name, not an extension: ".profile" gives an empty result, while
  // "a.tar.gz" gives "gz".
  if (punto == std::string_view::npos || punto == 0) return {};
  return nombre.substr(punto + 1);
}

}  // namespace qel_pdf_core::texto

namespace qel_pdf_core::texto {

std::string nombre_archivo(std::string_view ruta) {
  while (true) {
    while (ruta.size() > 1 && ruta.back() == '/') ruta.remove_suffix(1);
    const auto barra = ruta.rfind('/');
    const std::string_view ultimo = barra == std::string_view::npos ? ruta : ruta.substr(barra + 1);
    if (ultimo == "." && barra != std::string_view::npos) {
      ruta = ruta.substr(0, barra + 1);
      continue;
    }
    if (ultimo == "." || ultimo == ".." || ultimo == "/") return {};
    return reparar_utf8(ultimo);
  }
}

}  // namespace qel_pdf_core::texto

namespace qel_pdf_core::texto {

std::string citable(std::string_view valor) {
  std::size_t corte = 0;
  // Characters are counted by their lead bytes. A value with exactly the limit's number of
  // characters ends the loop before the check and comes back whole; a longer one keeps that many
  // characters and gains an ellipsis.
  for (std::size_t caracteres = 0; corte < valor.size(); ++caracteres) {
    if (caracteres == limites::kCaracteresCitados) return std::string(valor.substr(0, corte)) + "…";
    // A lead byte and the continuation bytes after it are one character.
    ++corte;
    while (corte < valor.size() && (static_cast<unsigned char>(valor[corte]) & 0xC0) == 0x80) ++corte;
  }
  return std::string(valor);
}

}  // namespace qel_pdf_core::texto
