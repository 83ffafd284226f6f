// Base64 as the updater's signed files and announcements carry it: the
// standard alphabet, with padding, no spaces or line breaks tolerated.
#pragma once

#include <sodium.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace qel_pdf::actualizador {

// The decoded bytes, or nothing when `texto` is not Base64 as above.
inline std::optional<std::vector<std::uint8_t>> de_base64(std::string_view texto) {
  std::vector<std::uint8_t> bytes(texto.size());
  std::size_t largo = 0;
  if (sodium_base642bin(bytes.data(), bytes.size(), texto.data(), texto.size(), nullptr, &largo, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  bytes.resize(largo);
  return bytes;
}

}  // namespace qel_pdf::actualizador
