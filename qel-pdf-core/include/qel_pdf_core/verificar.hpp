// A written PDF read back before the command that wrote it answers: the
// bytes open as they are (with the password the input needed, and without a
// repair), hold the pages they should, and each page that got something new
// draws it. Only the pages named are read, so the check costs an opening, a
// count and those pages' content.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qel_pdf_core/error.hpp"
#include "qel_pdf_core/types.hpp"

namespace qel_pdf_core::verificar {

struct Esperado {
  // The password that opened the input; the written file must take it.
  std::optional<std::string> contrasena;
  // The pages the file must hold; none: at least one.
  std::optional<std::uint32_t> paginas;
  // By page index, operators that page must draw: each found whole in one of
  // its content streams or in the normal appearance of one of its
  // annotations.
  std::map<std::uint32_t, std::vector<std::string>> anadido;
};

// Escritura naming what failed when the bytes are not such a file.
Res<void> escrito(std::span<const std::uint8_t> bytes, const Esperado& esperado);
// The same for a file written as an update after its original.
Res<void> escrito(const types::Incremental& archivo, const Esperado& esperado);

}  // namespace qel_pdf_core::verificar
