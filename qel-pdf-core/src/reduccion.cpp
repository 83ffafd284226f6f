/*
 * Shrinks an image row by row as a decoder delivers it, and simplifies finished samples. An
 * Escala, built by por_factor or dentro_de, gives each side's input-to-output ratio as a fraction,
 * and memoria_de prices the work up front. Reductor precomputes each input column's Tramo. Then
 * fila spreads every incoming row across output columns into horizontal_ and weights it into one
 * or two of two alternating row sums, and emitir writes an output row once no later input row can
 * reach it. Calls go constructor, then fila once per input row in order, then terminar once.
 */
#include "reduccion.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <numeric>

#include "memoria.hpp"

namespace qel_pdf_core::imagen {

namespace {

// Each side's ratio in lowest terms: 3000 input over 1200 output has gcd 600, giving 5/2, and an
// unchanged side gives 1/1.
Escala fraccion(Lados entrada, Lados salida) {
  const auto lado = [](std::uint64_t p, std::uint64_t q) {
    const std::uint64_t d = std::gcd(p, q);
    return std::pair{p / d, q / d};
  };
  const auto [px, qx] = lado(entrada.ancho, salida.ancho);
  const auto [py, qy] = lado(entrada.alto, salida.alto);
  return {entrada, salida, px, qx, py, qy};
}

}  // namespace

void simplificar(Muestras& m, bool a_gris) {
  // An empty alpha plane passes this test too and stays empty.
  if (std::all_of(m.alfa.begin(), m.alfa.end(), [](std::uint8_t a) { return a == 255; }))
    m.alfa = std::vector<std::uint8_t>();
  if (!a_gris || m.canales != 3) return;
  for (std::size_t i = 0; i < m.color.size(); i += 3) {
    if (m.color[i] != m.color[i + 1] || m.color[i] != m.color[i + 2]) return;
  }
  // Compacting in place reads index 3i after writing index i, so no sample is overwritten before
  // it is read.
  for (std::size_t i = 0; i < m.color.size() / 3; ++i) m.color[i] = m.color[i * 3];
  m.color.resize(m.color.size() / 3);
  m.canales = 1;
}

Escala Escala::por_factor(Lados entrada, std::uint32_t lado) {
  const std::uint32_t largo = std::max(entrada.ancho, entrada.alto);
  if (largo <= lado) return fraccion(entrada, entrada);
  // Ceiling division: a longest side of 5000 and lado 2000 give f = 3, so 5000x3000 becomes
  // 1666x1000, and the two input columns past 1666*3 fall outside every block.
  const std::uint32_t f = (largo + lado - 1) / lado;
  return {entrada, {std::max(1u, entrada.ancho / f), std::max(1u, entrada.alto / f)}, f, 1, f, 1};
}

Escala Escala::dentro_de(Lados entrada, double pixeles, std::uint32_t lado) {
  const double largo = std::max(entrada.ancho, entrada.alto);
  // The smallest of three limits wins: 4000x3000 within 3 million pixels gives sqrt(0.25) = 0.5,
  // hence 2000x1500 and the fraction 2/1 on both sides when lado is not the tighter bound.
  const double s = std::min({1.0, std::sqrt(pixeles / static_cast<double>(entrada.pixeles())), lado / largo});
  if (s >= 1.0) return fraccion(entrada, entrada);
  const auto reducido = [&](std::uint32_t v) {
    // Flooring keeps the result within the limits, and clamping keeps each side at least one pixel
    // and never above the input.
    return static_cast<std::uint32_t>(std::clamp(std::floor(v * s), 1.0, static_cast<double>(v)));
  };
  return fraccion(entrada, {reducido(entrada.ancho), reducido(entrada.alto)});
}

std::uint64_t memoria_de(const Escala& e, int canales, bool alfa) {
  const std::uint64_t por_pixel = static_cast<std::uint64_t>(canales) + (alfa ? 1 : 0);
  const std::uint64_t imagen = e.salida.pixeles() * por_pixel;
  if (e.identidad()) return imagen;
  // Three 8-byte words per output sample of a row cover the two row sums and the horizontal
  // buffer, and the column term counts three 8-byte words per input column for the column table.
  const std::uint64_t sumas = std::uint64_t{e.salida.ancho} * por_pixel * 8 * 3;
  const std::uint64_t columnas = std::uint64_t{e.entrada.ancho} * sizeof(std::uint64_t) * 3;
  return imagen + sumas + columnas;
}

Reductor::Reductor(const Escala& escala, int canales, bool alfa, bool voltear)
    : escala_(escala),
      canales_(canales),
      alfa_(alfa),
      voltear_(voltear),
      sumas_por_pixel_(canales + (alfa ? 1 : 0)),
      blanco_y_negro_(canales == 1 && !alfa) {
  const Lados s = escala.salida;
  salida_ = {s.ancho, s.alto, canales, {}, {}};
  // Huge pages spare the faults of first touch; the room of a byte a row
  // after the samples takes a PDF's row filters in place (xobjeto.hpp).
  memoria::reservar_grande(salida_.color, (s.pixeles() + s.alto) * static_cast<std::uint64_t>(canales));
  salida_.color.resize(s.pixeles() * static_cast<std::uint64_t>(canales));
  if (alfa) {
    memoria::reservar_grande(salida_.alfa, s.pixeles() + s.alto);
    salida_.alfa.resize(s.pixeles());
  }
  if (escala.identidad()) return;
  assert(escala.px >= escala.qx && escala.py >= escala.qy);
  // Upside down, the rows a whole factor leaves out at the bottom of the
  // picture come first.
  const std::uint64_t cubiertas = std::min<std::uint64_t>(
      escala.entrada.alto, (std::uint64_t{s.alto} * escala.py + escala.qy - 1) / escala.qy);
  // With a whole factor, cubiertas is the output height times the factor: 3000 rows at f = 7 give
  // 428 output rows covering 2996, so the first 4 rows given upside down are skipped. A whole-side
  // mapping covers every row and skips none.
  if (voltear) saltar_ = static_cast<std::uint32_t>(escala.entrada.alto - cubiertas);
  columnas_.reserve(escala.entrada.ancho);
  peso_columna_.assign(s.ancho, 0);
  for (std::uint32_t x = 0; x < escala.entrada.ancho; ++x) {
    Tramo t = tramo(x, escala.px, escala.qx, s.ancho);
    // A column left out, or a share past the last output column, adds
    // nothing: the sums need no test for it.
    if (t.peso == 0) t = {s.ancho - 1, 0, 0};
    if (t.destino + 1 >= s.ancho) t.resto = 0;
    columnas_.push_back(t);
    // Each output column's total weight, later the divisor for its pixels: f with a whole factor,
    // p with a fraction p/q.
    peso_columna_[t.destino] += t.peso;
    if (t.resto != 0) peso_columna_[t.destino + 1] += t.resto;
  }
  const std::size_t fila = std::size_t{s.ancho} * static_cast<std::size_t>(sumas_por_pixel_);
  // One pixel more: the share of the last column in the next one, always 0.
  horizontal_.assign(fila + static_cast<std::size_t>(sumas_por_pixel_), 0);
  sumas_[0].assign(fila, 0);
  sumas_[1].assign(fila, 0);
}

Reductor::Tramo Reductor::tramo(std::uint64_t i, std::uint64_t p, std::uint64_t q, std::uint32_t salida) {
  // In units where an input pixel is q long and an output pixel p.
  const std::uint64_t inicio = i * q, fin = inicio + q;
  // Continuing 5/2: input pixel 2 spans units 4 to 6 and falls in output pixel 0, which ends at 5,
  // so it lends weight 1 to pixel 0 and 1 to pixel 1.
  const std::uint64_t destino = inicio / p;
  // Past the last output pixel, as in the tail a whole factor leaves out; the zero weight tells
  // callers to drop it.
  if (destino >= salida) return {salida, 0, 0};
  const std::uint64_t borde = (destino + 1) * p;
  if (fin <= borde) return {static_cast<std::uint32_t>(destino), q, 0};
  return {static_cast<std::uint32_t>(destino), borde - inicio, fin - borde};
}

void Reductor::fila(const std::uint8_t* muestras) {
  const std::uint32_t y = dadas_++;
  if (blanco_y_negro_) {
    bool extremos = true;
    for (std::uint32_t x = 0; x < escala_.entrada.ancho; ++x)
      extremos &= muestras[x] == 0 || muestras[x] == 255;
    // Once a sample other than 0 or 255 is seen the flag stays false; the test runs only for grey
    // without alpha.
    blanco_y_negro_ = extremos;
  }
  if (escala_.identidad()) return copiar(muestras, voltear_ ? escala_.salida.alto - 1 - y : y);
  if (y < saltar_) return;
  const Tramo t = tramo(y - saltar_, escala_.py, escala_.qy, escala_.salida.alto);
  // Rows arrive in order and each reaches only its destino and the next output row, so every
  // output row before destino is final and is written out now, freeing its slot of the two sums.
  if (t.peso == 0) return;
  while (abierta_ < t.destino) emitir(abierta_++);
  sumar(muestras, t);
}

void Reductor::copiar(const std::uint8_t* s, std::uint32_t y) {
  const std::uint32_t w = escala_.entrada.ancho;
  std::uint8_t* color = salida_.color.data() + std::size_t{y} * w * static_cast<std::size_t>(canales_);
  if (!alfa_) {
    std::copy_n(s, std::size_t{w} * static_cast<std::size_t>(canales_), color);
    return;
  }
  std::uint8_t* alfa = salida_.alfa.data() + std::size_t{y} * w;
  for (std::uint32_t x = 0; x < w; ++x) {
    for (int k = 0; k < canales_; ++k) *color++ = *s++;
    *alfa++ = *s++;
  }
}

void Reductor::sumar(const std::uint8_t* s, const Tramo& fila) {
  // Plain pointers: these loops see every pixel of a scan.
  const int n = sumas_por_pixel_, nc = canales_;
  std::uint64_t* h = horizontal_.data();
  std::fill_n(h, horizontal_.size(), 0);
  const Tramo* c = columnas_.data();
  const std::uint32_t w = escala_.entrada.ancho;
  // One sum per pixel means grey without alpha, so the column weight times the sample is all there
  // is.
  if (n == 1) {
    for (std::uint32_t x = 0; x < w; ++x) {
      h[c[x].destino] += c[x].peso * s[x];
      h[c[x].destino + 1] += c[x].resto * s[x];
    }
  } else {
    for (std::uint32_t x = 0; x < w; ++x, s += n) {
      // Without alpha every pixel weighs 1; with it, colours are summed multiplied by alpha, and
      // alpha's own weighted sum sits after the colours.
      const std::uint64_t a = alfa_ ? s[nc] : 1;
      std::uint64_t* d = h + std::size_t{c[x].destino} * static_cast<std::size_t>(n);
      for (int k = 0; k < nc; ++k) {
        d[k] += c[x].peso * a * s[k];
        d[k + n] += c[x].resto * a * s[k];
      }
      if (alfa_) {
        d[nc] += c[x].peso * a;
        d[nc + n] += c[x].resto * a;
      }
    }
  }
  // Row y uses slot y % 2; only the open row and the one after it ever hold sums, so two slots
  // suffice.
  const auto acumular = [&](std::uint32_t y, std::uint64_t peso) {
    std::uint64_t* suma = sumas_[y % 2].data();
    const std::size_t largo = std::size_t{escala_.salida.ancho} * static_cast<std::size_t>(n);
    for (std::size_t i = 0; i < largo; ++i) suma[i] += peso * h[i];
    peso_fila_[y % 2] += peso;
  };
  acumular(fila.destino, fila.peso);
  if (fila.resto != 0 && fila.destino + 1 < escala_.salida.alto) acumular(fila.destino + 1, fila.resto);
}

void Reductor::emitir(std::uint32_t y) {
  const std::uint32_t ancho = escala_.salida.ancho;
  const std::uint32_t fila = voltear_ ? escala_.salida.alto - 1 - y : y;
  const int nc = canales_;
  const std::uint64_t* suma = sumas_[y % 2].data();
  const std::uint64_t* peso_columna = peso_columna_.data();
  const std::uint64_t peso_fila = peso_fila_[y % 2];
  std::uint8_t* color = salida_.color.data() + std::size_t{fila} * ancho * static_cast<std::size_t>(nc);
  std::uint8_t* alfa = alfa_ ? salida_.alfa.data() + std::size_t{fila} * ancho : nullptr;
  for (std::uint32_t x = 0; x < ancho; ++x, suma += sumas_por_pixel_) {
    // peso is the whole area weight of the output pixel. An opaque red pixel and a fully
    // transparent one of equal weight give red 255 through the alpha-weighted divisor and alpha
    // 127 through this plain one.
    const std::uint64_t peso = peso_columna[x] * peso_fila;
    // Colours weighted by alpha: a transparent pixel lends no colour.
    const std::uint64_t divisor = alfa_ ? suma[nc] : peso;
    for (int k = 0; k < nc; ++k) *color++ = divisor == 0 ? 0 : static_cast<std::uint8_t>(suma[k] / divisor);
    if (alfa != nullptr) *alfa++ = peso == 0 ? 0 : static_cast<std::uint8_t>(suma[nc] / peso);
  }
  // The slot is cleared for output row y + 2, which reuses it.
  std::fill_n(sumas_[y % 2].data(), sumas_[y % 2].size(), 0);
  peso_fila_[y % 2] = 0;
}

Muestras Reductor::terminar() {
  // Output rows no input reached are written here, including every row when no input was given;
  // with zero sums they come out 0.
  if (!escala_.identidad()) {
    while (abierta_ < escala_.salida.alto) emitir(abierta_++);
  }
  salida_.bilevel = blanco_y_negro_;
  salida_.reducida = !escala_.identidad();
  return std::move(salida_);
}

}  // namespace qel_pdf_core::imagen
