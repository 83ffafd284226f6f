// Reading whole files, with the operating system's error kept apart so callers
// can tell a missing file from other failures.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace qel_pdf_core::archivo {

// The whole file, or the error number of the failing call.
std::expected<std::vector<std::uint8_t>, int> leer(const std::string& ruta);

// Creates a file for writing, exclusively and without following a link, so
// that nothing planted under a predictable temporary name is ever written
// through. The caller knows no write of its own uses the name, so a file
// already there is a leftover: it is removed once and the create retried.
std::expected<int, int> crear_exclusivo(const std::string& ruta);

// Writes every byte, resuming after interruptions and short writes.
std::expected<void, int> escribir_todo(int fd, std::span<const std::uint8_t> datos);

}  // namespace qel_pdf_core::archivo
