// CCITT Group 4 (T.6) encoding of a bilevel image, a row at a time, as PDF's
// CCITTFaxDecode reads it with K -1 and its other parameters at their
// defaults: a 1 bit is white, a 0 bit black, rows padded to whole bytes, the
// data ended by an end-of-block code. MuPDF's own encoder takes the whole
// image at once and grows its output by reallocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace qel_pdf_core::g4 {

class Codificador {
 public:
  // Rows of `ancho` pixels; the output may take at most `maximo` bytes.
  Codificador(int ancho, std::size_t maximo);

  // The next row, (ancho + 7) / 8 bytes.
  void fila(const std::uint8_t* bits);
  // The encoded data, or why there is none.
  std::expected<std::vector<std::uint8_t>, std::string> terminar();

 private:
  void cambios(const std::uint8_t* bits, std::vector<int>& salida) const;
  void poner(int largo, std::uint32_t codigo);
  void tramo(int largo, bool negro);

  int ancho_;
  std::size_t maximo_;
  std::vector<int> referencia_, actual_;
  std::vector<std::uint8_t> salida_;
  std::uint32_t acumulado_ = 0;
  int bits_ = 0;
  bool excedido_ = false;
};

}  // namespace qel_pdf_core::g4
