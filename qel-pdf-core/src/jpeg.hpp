// JPEG files from 8-bit samples, through libjpeg-turbo: MuPDF writes none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "qel_pdf_core/limites.hpp"

namespace qel_pdf_core::jpeg {

// Where the samples lie: `alto` rows `paso` bytes apart, each starting with
// `ancho` pixels of `componentes` bytes (1: gray, 3: RGB); what follows in a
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

}  // namespace qel_pdf_core::jpeg
