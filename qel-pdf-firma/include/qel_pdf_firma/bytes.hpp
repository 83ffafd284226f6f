// Byte strings as the signature code passes them around: owned DER values and
// read-only views into them.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace qel_pdf_firma {

using Bytes = std::vector<std::uint8_t>;
using Vista = std::span<const std::uint8_t>;

inline Vista vista(std::string_view texto) {
  return {reinterpret_cast<const std::uint8_t*>(texto.data()), texto.size()};
}

inline std::string_view como_texto(Vista datos) {
  return {reinterpret_cast<const char*>(datos.data()), datos.size()};
}

}  // namespace qel_pdf_firma
