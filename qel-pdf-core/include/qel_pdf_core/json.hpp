// The compact JSON text writer behind every record sent to the page: members in
// declaration order, 32-bit floats in their shortest round-tripping form, and
// only the characters JSON requires escaped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qel_pdf_core::json {

// A JSON string. Only '"', '\\' and control characters are escaped; other
// characters, including those outside ASCII, are copied as they are.
void cadena(std::string& salida, std::string_view utf8);

// The shortest decimal that reads back as the same float; a whole value keeps
// ".0"; NaN and the infinities are written as null.
void f32(std::string& salida, float valor);

void entero(std::string& salida, std::uint64_t valor);
void entero(std::string& salida, std::int64_t valor);
void booleano(std::string& salida, bool valor);

}  // namespace qel_pdf_core::json
