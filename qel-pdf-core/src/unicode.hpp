// Characters and numbers as the editing code needs them: Unicode properties
// from ICU (MuPDF's tables are simple mappings only), UTF-8 in and out, and
// float-to-integer conversions that are defined for every input.
#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace qel_pdf_core::unicode {

// The characters of a UTF-8 text; each ill-formed sequence becomes U+FFFD.
std::u32string caracteres(std::string_view utf8);

// Appends a Unicode scalar value as UTF-8; anything else is not appended.
void agregar(std::string& utf8, char32_t c);

// The UTF-8 text of characters, each appended as `agregar` does.
std::string utf8(std::u32string_view caracteres);

// A Unicode scalar value: not a surrogate and not above U+10FFFF.
constexpr bool es_escalar(std::int64_t c) { return c >= 0 && c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

// The White_Space property.
bool es_blanco(char32_t c);

// `valor` truncated toward zero into I, clamped to I's range; NaN gives 0.
// A plain cast is undefined outside the range.
template <std::integral I>
I saturar(double valor) {
  if (std::isnan(valor)) return 0;
  if (valor <= static_cast<double>(std::numeric_limits<I>::min())) return std::numeric_limits<I>::min();
  if (valor >= static_cast<double>(std::numeric_limits<I>::max())) return std::numeric_limits<I>::max();
  return static_cast<I>(valor);
}

}  // namespace qel_pdf_core::unicode
