// Saving a MuPDF document into memory, whole or as an incremental update.
//
// MuPDF 1.21 writes an incremental update by first copying the original file
// into the output and then reading it back through the output's `as_stream`;
// its own buffer output has no such stream ("Cannot derive input stream from
// output stream"). `SalidaEnMemoria` is an output over a growable byte buffer
// that can seek, tell, truncate and be read back, so an incremental save into
// memory gives exactly the bytes a save to a file would, the original file
// first. Stamping, editing and signing save through here before the atomic
// writer puts the bytes in place.
#pragma once

#include <cstdint>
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

// The document written with `opciones`; MuPDF failures throw `mupdf::Fallo`,
// and so does a document the writer cannot collect the garbage of safely
// (`estructura::preparar_escritura`).
// With `do_incremental` the result starts with the bytes the document was
// opened from.
std::vector<std::uint8_t> escribir(pdf_document* documento, const pdf_write_options& opciones,
                                   std::size_t reserva = 0);

inline constexpr std::string_view kSinIncremental = "el PDF está dañado y no admite un guardado incremental";

// A changed copy of a document, written one of two ways: as an update after
// the bytes it was opened from, which keeps its signatures valid (refused as
// `Corrupt` for a file MuPDF had to repair), or rewritten whole without unused
// objects and without the catalog's /Perms, whose certification a rewrite
// would make false. `opciones` holds the caller's other choices.
Res<std::vector<std::uint8_t>> escribir_copia(pdf_document* documento, bool incremental,
                                              pdf_write_options opciones);

}  // namespace qel_pdf_core::guardado
