/*
 * Converts between UTF-8 and code points with ICU's macros: ill-formed bytes decode to U+FFFD, and
 * code points that `es_escalar` rejects are skipped when encoding.
 */
#include "unicode.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace qel_pdf_core::unicode {

std::u32string caracteres(std::string_view utf8) {
  std::u32string salida;
  salida.reserve(utf8.size());
  const auto* s = reinterpret_cast<const std::uint8_t*>(utf8.data());
  const auto largo = static_cast<std::int64_t>(utf8.size());
  std::int64_t i = 0;
  while (i < largo) {
    UChar32 c;
    // U8_NEXT advances `i` past one sequence and yields a negative value for an ill-formed one;
    // reserving the byte count is enough, since each character takes at least one byte.
    U8_NEXT(s, i, largo, c);
    salida.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return salida;
}

void agregar(std::string& utf8, char32_t c) {
  if (!es_escalar(c)) return;
  std::uint8_t bytes[U8_MAX_LENGTH];
  std::int32_t n = 0;
  U8_APPEND_UNSAFE(bytes, n, static_cast<UChar32>(c));
  utf8.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(n));
}

std::string utf8(std::u32string_view caracteres) {
  std::string salida;
  salida.reserve(caracteres.size());
  for (char32_t c : caracteres) agregar(salida, c);
  return salida;
}

// Whitespace here follows ICU's White_Space property.
bool es_blanco(char32_t c) { return es_escalar(c) && u_isUWhiteSpace(static_cast<UChar32>(c)); }

}  // namespace qel_pdf_core::unicode
