// Reading whole files, with the operating system's error kept apart so callers
// can tell a missing file from other failures.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace qel_pdf_core::archivo {

// The whole file, or the error number of the failing call.
std::expected<std::vector<std::uint8_t>, int> leer(const std::string& ruta);

}  // namespace qel_pdf_core::archivo
