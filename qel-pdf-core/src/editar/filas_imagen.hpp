// The rows of an image that is written again with some pixels blanked, read
// in order without ever holding the whole image: as the samples its filters
// give (any depth, any colour space), decoded by MuPDF a band of rows at a
// time and turned into gray or RGB, or, for JPEG 2000, which MuPDF decodes
// only whole, decoded by OpenJPEG a band of rows at a time. Runs on the
// engine thread; MuPDF failures throw `mupdf::Fallo`.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "mupdf.hpp"

namespace qel_pdf_core::editar::aplicar {

class Lector {
 public:
  virtual ~Lector() = default;
  // Row `y` (asked in order): the colour bytes, then `alfa` holds the alpha
  // bytes when the image has them.
  virtual const std::uint8_t* fila(int y, const std::uint8_t*& alfa) = 0;
};

// The samples as they come out of the image's filters, `largo` bytes a row.
std::unique_ptr<Lector> muestras(fz_compressed_buffer* comprimido, std::size_t largo);

// Rows decoded by MuPDF `filas` at a time and turned into `destino`'s
// components, 8 bits each.
std::unique_ptr<Lector> bandas(fz_image* imagen, int filas, fz_colorspace* destino);

// A JPEG 2000 image decoded by OpenJPEG a band of rows at a time, each sample
// scaled to 8 bits, `componentes` to a pixel.
class Jpx : public Lector {
 public:
  // None when the file is not one whose components are whole-size planes
  // of `componentes` colours of the image's size, and of an alpha channel
  // after them when `alfa` asks for one (not a palette, subsampled or odd
  // components), or when a band of rows would take more than `presupuesto`
  // bytes. The alpha channel, if any, comes apart from the colours.
  static std::unique_ptr<Jpx> abrir(std::span<const std::uint8_t> archivo, int ancho, int alto,
                                    int componentes, std::uint64_t presupuesto, bool alfa = false);

  const std::uint8_t* fila(int y, const std::uint8_t*& alfa) override;

  // Rows [desde, desde + n) at once, for a trial of how they compress.
  std::vector<std::uint8_t> filas(int desde, int n);

 private:
  Jpx(std::span<const std::uint8_t> archivo, int ancho, int alto, int componentes, int filas, bool alfa);
  void cargar(int desde, int n, std::vector<std::uint8_t>& destino, std::vector<std::uint8_t>* alfa);

  std::span<const std::uint8_t> archivo_;
  int ancho_, alto_, componentes_, filas_;
  bool alfa_;
  std::vector<std::uint8_t> banda_, banda_alfa_;
  int desde_ = 0, hasta_ = 0;
};

}  // namespace qel_pdf_core::editar::aplicar
