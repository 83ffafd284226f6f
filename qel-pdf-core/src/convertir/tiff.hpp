// TIFF files read with libtiff, one directory (page) after another. MuPDF's
// own TIFF reader gets some kinds wrong (16-bit RGBA with a predictor comes out
// with inverted colours and no alpha), while libtiff reads every kind people
// make: 1 to 16 bits a sample, grey, RGB, palette, CMYK, YCbCr, CIELab, with
// or without alpha, strips or tiles, any compression it was built with. Its
// RGBA reading leaves out 16-bit CMYK, which is read here row by row.
//
// Pixels are read as they come, a row (or a strip of tiles) at a time, and
// reduced as they are read: a page of 70 million pixels is never held whole.
// MuPDF's own TIFF reader is never used (tiff_de_mupdf.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "qel_pdf_core/error.hpp"
#include "reduccion.hpp"

namespace qel_pdf_core::convertir::tiff {

// What a directory declares, read before any pixel is decoded.
struct Cabecera {
  std::uint32_t ancho = 0, alto = 0;
  // Pixels per inch as the file gives them (centimetres converted); 0 when
  // it gives none or no absolute unit.
  float ppp_x = 0, ppp_y = 0;
  // How the stored raster is turned upright: the Orientation tag, 1 to 8,
  // the same eight values and meanings as a photo's EXIF orientation; 1 when
  // it is absent or out of range.
  int orientacion = 1;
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
  // The current directory's pixels as stored (rows and columns as the file
  // holds them, not yet turned by `orientacion`), reduced by `escala` (made
  // for the header's size) as they are read: grey when the directory is
  // grey, CMYK when it is CMYK with a CMYK profile, RGB otherwise, with alpha
  // when it has an alpha sample. ImagenGrande when it declares more than
  // limites::kPixelesDeclaradosDeImagen pixels, or when reading it would take
  // more than the engine job's budget has left (trabajo.hpp).
  Res<imagen::Muestras> pixeles(const imagen::Escala& escala);
  // The colour profile of the pixels the last `pixeles` gave, when the
  // directory has one for their colours; empty otherwise.
  const std::vector<std::uint8_t>& perfil() const { return perfil_; }
  // Moves to the next directory: false after the last one; an error when the
  // chain of directories is damaged, loops or passes limites::kDirectoriosTiff.
  Res<bool> siguiente();

 private:
  struct Estado;
  explicit Lector(std::unique_ptr<Estado> estado);
  Res<void> leer_cabecera();

  std::unique_ptr<Estado> estado_;
  Cabecera cabecera_;
  std::vector<std::uint8_t> perfil_;
};

}  // namespace qel_pdf_core::convertir::tiff
