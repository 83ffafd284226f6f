// TIFF files read with libtiff, one directory (page) after another. MuPDF's
// own TIFF reader gets some kinds wrong (16-bit RGBA with a predictor comes out
// with inverted colours and no alpha), while libtiff reads every kind people
// make: 1 to 16 bits a sample, grey, RGB, palette, CMYK, YCbCr, CIELab, with
// or without alpha, strips or tiles, any compression it was built with. Its
// RGBA reading leaves out 16-bit CMYK, which is read here row by row.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "imagen.hpp"
#include "qel_pdf_core/error.hpp"

namespace qel_pdf_core::convertir::tiff {

// What a directory declares, read before any pixel is decoded.
struct Cabecera {
  std::uint32_t ancho = 0, alto = 0;
  // Pixels per inch as the file gives them (centimetres converted); 0 when
  // it gives none or no absolute unit.
  float ppp_x = 0, ppp_y = 0;
};

// Walks the directories of a TIFF file held in memory, which must outlive it.
// Every failure is the text libtiff gave, or ours.
class Lector {
 public:
  static Res<Lector> abrir(std::span<const std::uint8_t> datos);
  Lector(Lector&&) noexcept;
  Lector& operator=(Lector&&) noexcept;
  ~Lector();

  const Cabecera& cabecera() const { return cabecera_; }
  // The current directory's pixels, straight alpha, turned upright.
  Res<imagen::Rgba> pixeles();
  // Moves to the next directory: false after the last one; an error when the
  // chain of directories is damaged, loops or passes limites::kDirectoriosTiff.
  Res<bool> siguiente();

 private:
  struct Estado;
  explicit Lector(std::unique_ptr<Estado> estado);
  Res<void> leer_cabecera();

  std::unique_ptr<Estado> estado_;
  Cabecera cabecera_;
};

}  // namespace qel_pdf_core::convertir::tiff
