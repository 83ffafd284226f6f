// Saving a MuPDF document into memory, whole or as an incremental update.
//
// MuPDF 1.21 writes an incremental update by first copying the original file
// into the output and then reading it back through the output's `as_stream`;
// its own buffer output has no such stream ("Cannot derive input stream from
// output stream"). `SalidaEnMemoria` is an output over a growable byte buffer
// that can seek, tell, truncate and be read back, so an incremental save into
// memory gives exactly the bytes a save to a file would, the original file
// first. Copies that are written save through here, from the door that
// reads them back (escribir/copia.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "mupdf.hpp"
#include "qel_pdf_core/error.hpp"

namespace qel_pdf_core::guardado {

// An fz_output whose bytes stay in memory. Writes go at the current position
// (overwriting, then extending); reading back sees a copy of what has been
// written so far. Used on one thread, by MuPDF calls made through `llamar`.
class SalidaEnMemoria {
 public:
  // `reserva`: the bytes expected, taken at once so that a large incremental
  // update does not copy the original over and over while the buffer grows.
  explicit SalidaEnMemoria(std::size_t reserva = 0);
  SalidaEnMemoria(const SalidaEnMemoria&) = delete;
  SalidaEnMemoria& operator=(const SalidaEnMemoria&) = delete;

  fz_output* salida() const { return salida_.get(); }
  // Closes the output (flushing what MuPDF still buffers) and hands the bytes over.
  std::vector<std::uint8_t> cerrar();

  // The state behind the output's callbacks.
  struct Memoria {
    std::vector<std::uint8_t> datos;
    std::size_t posicion = 0;
  };

 private:
  Memoria memoria_;
  mupdf::Ptr<fz_output, fz_drop_output> salida_;
};

// An fz_output that stands after bytes already held, the original a document
// was opened from, and keeps only what is written after them: the bytes of an
// incremental update without a copy of the original. Asked for an
// incremental save, MuPDF 1.21 first reads its output back and, finding the
// original there already, goes on after it; so reading back shows the
// original and what follows, and only a write over the original (which an
// update never makes) spoils the result. Used on one thread, by MuPDF calls
// made through `llamar`; the original must outlive it.
class SalidaTrasOriginal {
 public:
  explicit SalidaTrasOriginal(std::span<const std::uint8_t> original);
  SalidaTrasOriginal(const SalidaTrasOriginal&) = delete;
  SalidaTrasOriginal& operator=(const SalidaTrasOriginal&) = delete;

  fz_output* salida() const { return salida_.get(); }
  // Closes the output (flushing what MuPDF still buffers) and hands over what
  // follows the original; none when something was written over it.
  std::optional<std::vector<std::uint8_t>> cerrar();

  // The state behind the output's callbacks.
  struct Memoria {
    std::span<const std::uint8_t> original;
    std::vector<std::uint8_t> anadido;
    std::size_t posicion = 0;
    bool tocado = false;
  };

 private:
  Memoria memoria_;
  mupdf::Ptr<fz_output, fz_drop_output> salida_;
};

// The document written with `opciones`; MuPDF failures throw `mupdf::Fallo`,
// and so does a document the writer cannot collect the garbage of safely
// (`estructura::preparar_escritura`).
// With `do_incremental` the result starts with the bytes the document was
// opened from.
std::vector<std::uint8_t> escribir(pdf_document* documento, const pdf_write_options& opciones,
                                   std::size_t reserva = 0);
// `escribir` for a document already made safe to collect the garbage of,
// whose caller answers that preparation's failure itself.
std::vector<std::uint8_t> escribir_preparado(pdf_document* documento, const pdf_write_options& opciones,
                                             std::size_t reserva = 0);

}  // namespace qel_pdf_core::guardado
