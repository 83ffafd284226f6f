// An image made smaller while it is decoded: rows are given one at a time, in
// the order the decoder makes them, and only the reduced image and two rows of
// sums are kept. A 70-million-pixel scan is never held whole.
//
// Each output pixel is the average of the input area it covers, colours
// weighted by alpha. The sizes either divide by a whole factor (a block of
// factor x factor pixels for each output pixel, the columns and rows past the
// last whole block left out: a signature image's rule), or map the whole input
// onto the output size, pixels that straddle two output pixels counted in both
// by the part they cover.
#pragma once

#include <cstdint>
#include <vector>

namespace qel_pdf_core::imagen {

struct Lados {
  std::uint32_t ancho = 0, alto = 0;
  std::uint64_t pixeles() const { return std::uint64_t{ancho} * alto; }
  bool operator==(const Lados&) const = default;
};

// 8-bit samples, row after row: `canales` colour samples a pixel (1 grey,
// 3 RGB, 4 CMYK) in `color`, and one alpha sample a pixel in `alfa`, which is
// empty for an opaque image. Alpha is straight, not premultiplied.
struct Muestras {
  std::uint32_t ancho = 0, alto = 0;
  int canales = 0;
  std::vector<std::uint8_t> color;
  std::vector<std::uint8_t> alfa;
  // Grey made from black and white alone (a bilevel scan, of one bit a pixel
  // or of 8): grey only where it was reduced.
  bool bilevel = false;
  // Made smaller than it was decoded: averaged, not the source's own pixels.
  bool reducida = false;
};

// Drops an alpha plane where every pixel is opaque and, when `a_gris`, makes
// RGB samples grey where every pixel is grey: what a page then holds is
// smaller and draws the same.
void simplificar(Muestras& muestras, bool a_gris);

// How an input size becomes an output size.
struct Escala {
  Lados entrada, salida;
  // Input pixels per output pixel, along each side, as a fraction: a whole
  // factor f is f/1; mapping the whole side is input/output.
  std::uint64_t px, qx, py, qy;

  bool identidad() const { return entrada == salida; }
  // By ⌈longer side / lado⌉ when a side passes `lado`, else none.
  static Escala por_factor(Lados entrada, std::uint32_t lado);
  // The whole image within `pixeles` pixels and `lado` a side, keeping its
  // shape; none when it fits.
  static Escala dentro_de(Lados entrada, double pixeles, std::uint32_t lado);
};

// The bytes the reduction holds for an input of `canales` colour samples a
// pixel (plus alpha): its sums and the reduced image.
std::uint64_t memoria_de(const Escala& escala, int canales, bool alfa);

class Reductor {
 public:
  // With `voltear`, rows come bottom first (the image is upside down in its
  // file) and are put back the right way up.
  Reductor(const Escala& escala, int canales, bool alfa, bool voltear = false);

  // The next input row: `entrada.ancho` pixels of `canales` colour samples,
  // then alpha when the image has it.
  void fila(const std::uint8_t* muestras);

  // The reduced image, once every input row has been given; `bilevel` when it
  // is grey and every input sample was 0 or 255.
  Muestras terminar();

 private:
  // Where one input column or row falls: its share of output pixel
  // `destino`, and of the next one.
  struct Tramo {
    std::uint32_t destino;
    std::uint64_t peso, resto;
  };
  static Tramo tramo(std::uint64_t i, std::uint64_t p, std::uint64_t q, std::uint32_t salida);
  void copiar(const std::uint8_t* muestras, std::uint32_t y);
  void sumar(const std::uint8_t* muestras, const Tramo& fila);
  void emitir(std::uint32_t y);

  Escala escala_;
  int canales_;
  bool alfa_;
  bool voltear_;
  int sumas_por_pixel_;        // colours, then Σ alpha when there is alpha
  std::uint32_t saltar_ = 0;   // input rows left out before the first one used
  std::uint32_t dadas_ = 0;    // input rows given
  std::uint32_t abierta_ = 0;  // the first output row not yet written
  std::vector<Tramo> columnas_;
  std::vector<std::uint64_t> peso_columna_;  // each output column's whole share
  std::vector<std::uint64_t> horizontal_;    // the row being given, reduced across
  std::vector<std::uint64_t> sumas_[2];      // two output rows under way
  std::uint64_t peso_fila_[2] = {0, 0};
  bool blanco_y_negro_;  // every input sample so far black or white
  Muestras salida_;
};

}  // namespace qel_pdf_core::imagen
