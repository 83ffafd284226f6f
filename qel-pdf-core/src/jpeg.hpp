// JPEG files from 8-bit samples, through libjpeg-turbo: MuPDF writes none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qel_pdf_core/limites.hpp"

namespace qel_pdf_core::jpeg {

// Where the samples lie: `alto` rows `paso` bytes apart, each starting with
// `ancho` pixels of `componentes` bytes (1: gray, 3: RGB, 4: CMYK); what follows in a
// row is padding and is not read.
struct Muestras {
  const std::uint8_t* datos = nullptr;
  int ancho = 0;
  int alto = 0;
  int componentes = 3;
  std::ptrdiff_t paso = 0;
};

// A baseline JPEG file at `calidad` (1 to 100), its resolution recorded as
// `ppp` dots per inch when given; or the encoder's error text.
std::expected<std::vector<std::uint8_t>, std::string> codificar(const Muestras& muestras, int calidad,
                                                                int ppp = 0);

// How a JPEG file was made, as far as writing its image again needs: its
// quality (1 to 100), estimated from its luminance quantization table, and
// whether its colour is kept at full resolution (no chroma subsampling).
struct Hechura {
  int calidad = 90;
  bool color_completo = false;
};

// None when the file's header cannot be read.
std::optional<Hechura> hechura(std::span<const std::uint8_t> archivo);

// A baseline JPEG file written a row at a time, so that a large image never
// has to be in memory whole. The first failure, or the file passing `maximo`
// bytes, is kept: later rows are ignored and `terminar` answers it.
class Compresor {
 public:
  // `componentes` is 1 (gray), 3 (RGB) or 4 (CMYK).
  Compresor(int ancho, int alto, int componentes, const Hechura& hechura, std::size_t maximo);
  ~Compresor();
  Compresor(const Compresor&) = delete;
  Compresor& operator=(const Compresor&) = delete;

  // The next row: `ancho` pixels of `componentes` bytes.
  void fila(const std::uint8_t* datos);
  // The file, or the encoder's error text.
  std::expected<std::vector<std::uint8_t>, std::string> terminar();

  struct Estado;

 private:
  std::unique_ptr<Estado> e_;
};

}  // namespace qel_pdf_core::jpeg
