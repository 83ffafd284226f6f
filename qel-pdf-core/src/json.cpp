/*
 * Appends pieces of JSON text to a caller's string: strings with their escapes, floats in shortest
 * round-trip form, integers and booleans. Nothing is cleared first, so calls can be chained to
 * build one document.
 */
#include "qel_pdf_core/json.hpp"

#include <fmt/format.h>
#include <charconv>
#include <cmath>

namespace qel_pdf_core::json {

void cadena(std::string& salida, std::string_view s) {
  salida += '"';
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        salida += "\\\"";
        break;
      case '\\':
        salida += "\\\\";
        break;
      case '\b':
        salida += "\\b";
        break;
      case '\f':
        salida += "\\f";
        break;
      case '\n':
        salida += "\\n";
        break;
      case '\r':
        salida += "\\r";
        break;
      case '\t':
        salida += "\\t";
        break;
      default:
        if (c < 0x20) {
          salida += fmt::format("\\u{:04x}", c);
        } else {
          salida += ch;
        }
    }
  }
  salida += '"';
}

void f32(std::string& salida, float valor) {
  // JSON has no literal for NaN or an infinity, so these are written as null.
  if (!std::isfinite(valor)) {
    salida += "null";
    return;
  }
  char buf[64];
  auto [fin, ec] = std::to_chars(buf, buf + sizeof buf, valor);
  std::string_view texto(buf, fin - buf);
  salida += texto;
  // to_chars picks the shorter of fixed and scientific notation; a plain
  // integer form still needs its ".0" to read as a float.
  if (texto.find_first_of(".eE") == std::string_view::npos) salida += ".0";
}

void entero(std::string& salida, std::uint64_t valor) { salida += std::to_string(valor); }
void entero(std::string& salida, std::int64_t valor) { salida += std::to_string(valor); }
void booleano(std::string& salida, bool valor) { salida += valor ? "true" : "false"; }

}  // namespace qel_pdf_core::json
