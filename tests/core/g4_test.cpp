// The Group 4 encoder against MuPDF's CCITT decoder: every row decodes to
// the bits it was given, whatever runs, widths and changes between rows.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <vector>

#include "g4.hpp"
#include "mupdf.hpp"

namespace {

using namespace qel_pdf_core;

// Uses MuPDF's fax filter with K = -1, which means pure two-dimensional coding, and end-of-block
// on. Because black_is_1 is 0, set bits read back as white, which is how the test builds its rows.
std::vector<std::uint8_t> decodificar(const std::vector<std::uint8_t>& datos, int ancho, int alto) {
  mupdf::Buffer b(mupdf::llamar(
      [&](fz_context* c) { return fz_new_buffer_from_copied_data(c, datos.data(), datos.size()); }));
  mupdf::Stream fuente(mupdf::llamar([&](fz_context* c) { return fz_open_buffer(c, b.get()); }));
  mupdf::Stream fax(mupdf::llamar(
      [&](fz_context* c) { return fz_open_faxd(c, fuente.get(), -1, 0, 0, ancho, alto, 1, 0); }));
  // The buffer is one byte larger than the expected rows, so a decoder that yields extra data
  // shows up as a size mismatch instead of being cut off.
  std::vector<std::uint8_t> salida(static_cast<std::size_t>((ancho + 7) / 8 * alto) + 1);
  const std::size_t n =
      mupdf::llamar([&](fz_context* c) { return fz_read(c, fax.get(), salida.data(), salida.size()); });
  salida.resize(n);
  return salida;
}

// Rows are packed most significant bit first, with a set bit for white. Each pattern goes through
// the encoder under a 1 << 20 byte cap and must decode back bit for bit.
TEST(G4, CadaFilaSeLeeComoEra) {
  // A fixed seed makes the noise cases repeat on every run.
  std::mt19937 azar(7);
  const struct {
    const char* nombre;
    int ancho, alto;
    std::function<bool(int, int)> negro;
  } casos[] = {
      {"blanca", 37, 5, [](int, int) { return false; }},
      {"negra", 37, 5, [](int, int) { return true; }},
      {"un pixel", 1, 3, [](int, int y) { return y == 1; }},
      {"ruido", 203, 61, [&](int, int) { return azar() % 2 == 0; }},
      {"manchas", 300, 40, [&](int x, int y) { return (x / 7 + y / 5) % 3 == 0 || azar() % 50 == 0; }},
      {"tramos largos", 9000, 4, [](int x, int y) { return y % 2 == 0 ? x >= 2700 && x < 8400 : x < 5200; }},
      {"bordes movidos", 120, 30, [](int x, int y) { return x >= 20 + (y * 7) % 11 && x < 90 - y % 5; }},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    // Bytes per row, rounded up: a width of 37 needs 5 bytes, and the 3 padding bits stay 0.
    const int largo = (c.ancho + 7) / 8;
    std::vector<std::uint8_t> bits(static_cast<std::size_t>(largo * c.alto), 0);
    for (int y = 0; y < c.alto; ++y)
      for (int x = 0; x < c.ancho; ++x)
        if (!c.negro(x, y)) bits[static_cast<std::size_t>(y * largo + x / 8)] |= 0x80 >> (x % 8);
    g4::Codificador codificador(c.ancho, 1 << 20);
    for (int y = 0; y < c.alto; ++y) codificador.fila(&bits[static_cast<std::size_t>(y * largo)]);
    const auto datos = codificador.terminar();
    ASSERT_TRUE(datos.has_value()) << datos.error();
    const auto leidos = decodificar(*datos, c.ancho, c.alto);
    ASSERT_EQ(leidos.size(), bits.size());
    for (int y = 0; y < c.alto; ++y)
      for (int x = 0; x < c.ancho; ++x) {
        const auto i = static_cast<std::size_t>(y * largo + x / 8);
        // Only pixels below the width are compared, so padding bits are never checked.
        ASSERT_EQ((leidos[i] >> (7 - x % 8)) & 1, (bits[i] >> (7 - x % 8)) & 1) << x << "," << y;
      }
  }
}

// Output past the cap is refused, not cut.
TEST(G4, PasarDelTopeEsUnError) {
  std::mt19937 azar(3);
  std::vector<std::uint8_t> fila(100);
  // Rows of 800 pixels are 100 bytes of random data, which compresses poorly, so 50 such rows go
  // past the 200-byte cap.
  g4::Codificador codificador(800, 200);
  for (int y = 0; y < 50; ++y) {
    for (auto& b : fila) b = static_cast<std::uint8_t>(azar());
    codificador.fila(fila.data());
  }
  EXPECT_FALSE(codificador.terminar().has_value());
}

}  // namespace
