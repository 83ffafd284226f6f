// The atomic file writer behind every file written for the user: the data goes
// to a hidden temporary file beside the target, is synced, and takes the
// target's place in one rename. The target then holds either its old content or
// the whole new content, never a part.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "qel_pdf_core/error.hpp"
#include "qel_pdf_core/types.hpp"

namespace qel_pdf_core::componer {

// The buffered sink over the temporary file that a streaming writer fills.
class Salida {
 public:
  explicit Salida(int fd) : fd_(fd) { buffer_.reserve(kBuffer); }
  Res<void> escribir(std::span<const std::uint8_t> datos);
  Res<void> escribir(std::string_view datos);
  Res<void> vaciar();

  static constexpr std::size_t kBuffer = 8192;

 private:
  Res<void> escribir_directo(std::span<const std::uint8_t> datos);

  int fd_;
  std::vector<std::uint8_t> buffer_;
};

// Writes `datos` over `destino` atomically. A symbolic link at `destino` stays
// a link and the file it points to is replaced; an existing file's read, write
// and execute permissions carry over (never its set-id bits). Temporaries of
// the same target left by processes that no longer run are removed first.
// Failures are `Escritura` and leave the target as it was.
Res<void> escribir_atomico(const std::string& destino, std::span<const std::uint8_t> datos);

// The same, with the content produced by `escribir`. Its own error is returned
// unchanged after the temporary file is removed.
Res<void> escribir_atomico_con(const std::string& destino, const std::function<Res<void>(Salida&)>& escribir);

// The same for a file written as an update: the original goes out straight
// from the buffer that holds it, then the update; neither is copied.
Res<void> escribir_atomico_incremental(const std::string& destino, const types::Incremental& archivo);

}  // namespace qel_pdf_core::componer
