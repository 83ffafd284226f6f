// The atomic file writer behind every file written for the user: the data goes
// to a hidden temporary file beside the target, is synced, and takes the
// target's place in one rename. The target then holds either its old content or
// the whole new content, never a part.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "qel_pdf_core/error.hpp"
#include "qel_pdf_core/pendientes.hpp"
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

// The same for a person's private data (settings): the file is written with
// permissions 0600, whatever the file it replaces allowed.
Res<void> escribir_privado(const std::string& destino, std::span<const std::uint8_t> datos);

// Many files written at once, each replacing its target atomically as
// `escribir_atomico` does, for less than the price of each alone: every file
// goes to its hidden temporary beside its target at once; `confirmar` makes
// them all durable with one sync of their file system and only then gives each
// its target's name, so that every target holds its old content or the whole
// new one. Leftovers of processes gone are looked for once per folder. What is
// not confirmed is removed with the batch. One thread uses a batch.
class Lote {
 public:
  Lote() = default;
  Lote(const Lote&) = delete;
  Lote& operator=(const Lote&) = delete;
  ~Lote();

  // A target written twice gets its last bytes.
  Res<void> escribir(const std::string& destino, std::span<const std::uint8_t> datos);
  // Syncs, then renames each temporary over its target in the order written;
  // the first failure stops it, and the targets already renamed are in
  // `puestos()`.
  Res<void> confirmar();
  const std::vector<std::string>& puestos() const { return puestos_; }

 private:
  struct Pendiente {
    std::string dado;      // the target as the caller named it
    std::string destino;   // the file that gets replaced
    std::string temporal;  // reserved while the batch lives
    bool puesto = false;
  };
  std::vector<Pendiente> pendientes_;
  std::vector<std::string> carpetas_;  // swept of leftovers already
  std::vector<std::string> puestos_;
  // One per folder, kept until the destructor has removed what was not
  // confirmed.
  std::map<std::string, std::unique_ptr<pendientes::Nota>> notas_;
};

// The names a new file may take, in order of preference: k = 1, 2, 3, ...
using Nombres = std::function<std::string(std::size_t k)>;

// Writes `datos` as a new file, never over anything: the file takes the first
// of `nombres` at which nothing exists (no file, folder or link, even a
// dangling one) at the moment it takes its place, so that two writers racing
// for one name, in this process or in another, each keep their own file. All
// names lie in one folder. The path written; `Escritura` otherwise, leaving
// nothing behind.
Res<std::string> escribir_nuevo(const Nombres& nombres, std::span<const std::uint8_t> datos);

// The same, with the content produced by `escribir`. Its own error is returned
// unchanged after the temporary file is removed.
Res<void> escribir_atomico_con(const std::string& destino, const std::function<Res<void>(Salida&)>& escribir);

// The same for a file written as an update: the original goes out straight
// from the buffer that holds it, then the update; neither is copied.
Res<void> escribir_atomico_incremental(const std::string& destino, const types::Incremental& archivo);

}  // namespace qel_pdf_core::componer
