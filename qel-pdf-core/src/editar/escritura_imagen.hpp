// Encoders for an image written again a row at a time, each keeping the kind
// of compression that keeps the image near its size: CCITT Group 4 for
// bilevel images, JPEG for photos and scans, Flate (with PNG predictors for
// samples of 8 and 16 bits) for the rest. Each holds at most
// `kBytesDeImagenBajoTapa` bytes of output and answers ImagenGrande past it.
// Runs on the engine thread; MuPDF failures throw `mupdf::Fallo`.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "jpeg.hpp"
#include "mupdf.hpp"
#include "qel_pdf_core/error.hpp"

namespace qel_pdf_core::editar::aplicar {

class Escritor {
 public:
  virtual ~Escritor() = default;
  virtual void fila(const std::uint8_t* datos) = 0;
  // The encoded bytes, or why there are none.
  virtual Res<std::vector<std::uint8_t>> terminar() = 0;
};

// `componentes` 8-bit samples a pixel: 1 (gray), 3 (RGB) or 4 (CMYK).
std::unique_ptr<Escritor> en_jpeg(int ancho, int alto, int componentes, const jpeg::Hechura& hechura);

// Rows of `largo` bytes. With `por_pixel` > 0 every row gets the PNG
// predictor that makes it smallest, over pixels of that many bytes.
std::unique_ptr<Escritor> en_flate(std::size_t largo, int por_pixel);

// Rows of one bit a pixel, 0 black, padded to whole bytes.
std::unique_ptr<Escritor> en_g4(int ancho);

}  // namespace qel_pdf_core::editar::aplicar
