/*
 * Inflates zlib data held in memory through MuPDF's flate filter, reading 64 KiB at a time. It
 * gives nothing when the data is corrupt or the output would pass limite.
 */
#include "qel_pdf_core/flujos.hpp"

#include "mupdf.hpp"

namespace qel_pdf_core::flujos {

std::optional<std::vector<std::uint8_t>> inflar(std::span<const std::uint8_t> datos, std::size_t limite) {
  try {
    mupdf::Stream crudo(
        mupdf::llamar([&](fz_context* c) { return fz_open_memory(c, datos.data(), datos.size()); }));
    mupdf::Stream flate(mupdf::llamar([&](fz_context* c) { return fz_open_flated(c, crudo.get(), 15); }));
    std::vector<std::uint8_t> salida;
    std::vector<std::uint8_t> trozo(64 * 1024);
    while (true) {
      const std::size_t n =
          mupdf::llamar([&](fz_context* c) { return fz_read(c, flate.get(), trozo.data(), trozo.size()); });
      if (n == 0) return salida;
      // The check comes before the append, so no more than limite bytes are ever held; exactly
      // limite is accepted.
      if (salida.size() + n > limite) return std::nullopt;
      salida.insert(salida.end(), trozo.begin(), trozo.begin() + static_cast<std::ptrdiff_t>(n));
    }
  } catch (const mupdf::Fallo&) {
    return std::nullopt;
  }
}

}  // namespace qel_pdf_core::flujos
