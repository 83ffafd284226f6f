#include "g4.hpp"

#include <array>
#include <cstdlib>

namespace qel_pdf_core::g4 {

namespace {

struct Codigo {
  std::uint8_t largo;
  std::uint16_t bits;
};

// T.4's run-length codes: the terminating codes of runs 0 to 63, the make-up
// codes of multiples of 64 up to 1728 for each colour, and the make-up codes
// from 1792 to 2560 that both colours share.
constexpr std::array<Codigo, 64> kBlancoFinal = {{
    {8, 0x35}, {6, 0x7},  {4, 0x7},  {4, 0x8},  {4, 0xB},  {4, 0xC},  {4, 0xE},  {4, 0xF},
    {5, 0x13}, {5, 0x14}, {5, 0x7},  {5, 0x8},  {6, 0x8},  {6, 0x3},  {6, 0x34}, {6, 0x35},
    {6, 0x2A}, {6, 0x2B}, {7, 0x27}, {7, 0xC},  {7, 0x8},  {7, 0x17}, {7, 0x3},  {7, 0x4},
    {7, 0x28}, {7, 0x2B}, {7, 0x13}, {7, 0x24}, {7, 0x18}, {8, 0x2},  {8, 0x3},  {8, 0x1A},
    {8, 0x1B}, {8, 0x12}, {8, 0x13}, {8, 0x14}, {8, 0x15}, {8, 0x16}, {8, 0x17}, {8, 0x28},
    {8, 0x29}, {8, 0x2A}, {8, 0x2B}, {8, 0x2C}, {8, 0x2D}, {8, 0x4},  {8, 0x5},  {8, 0xA},
    {8, 0xB},  {8, 0x52}, {8, 0x53}, {8, 0x54}, {8, 0x55}, {8, 0x24}, {8, 0x25}, {8, 0x58},
    {8, 0x59}, {8, 0x5A}, {8, 0x5B}, {8, 0x4A}, {8, 0x4B}, {8, 0x32}, {8, 0x33}, {8, 0x34},
}};
constexpr std::array<Codigo, 27> kBlancoLargo = {{
    {5, 0x1B}, {5, 0x12}, {6, 0x17}, {7, 0x37}, {8, 0x36}, {8, 0x37}, {8, 0x64}, {8, 0x65}, {8, 0x68},
    {8, 0x67}, {9, 0xCC}, {9, 0xCD}, {9, 0xD2}, {9, 0xD3}, {9, 0xD4}, {9, 0xD5}, {9, 0xD6}, {9, 0xD7},
    {9, 0xD8}, {9, 0xD9}, {9, 0xDA}, {9, 0xDB}, {9, 0x98}, {9, 0x99}, {9, 0x9A}, {6, 0x18}, {9, 0x9B},
}};
constexpr std::array<Codigo, 64> kNegroFinal = {{
    {10, 0x37}, {3, 0x2},   {2, 0x3},   {2, 0x2},   {3, 0x3},   {4, 0x3},   {4, 0x2},   {5, 0x3},
    {6, 0x5},   {6, 0x4},   {7, 0x4},   {7, 0x5},   {7, 0x7},   {8, 0x4},   {8, 0x7},   {9, 0x18},
    {10, 0x17}, {10, 0x18}, {10, 0x8},  {11, 0x67}, {11, 0x68}, {11, 0x6C}, {11, 0x37}, {11, 0x28},
    {11, 0x17}, {11, 0x18}, {12, 0xCA}, {12, 0xCB}, {12, 0xCC}, {12, 0xCD}, {12, 0x68}, {12, 0x69},
    {12, 0x6A}, {12, 0x6B}, {12, 0xD2}, {12, 0xD3}, {12, 0xD4}, {12, 0xD5}, {12, 0xD6}, {12, 0xD7},
    {12, 0x6C}, {12, 0x6D}, {12, 0xDA}, {12, 0xDB}, {12, 0x54}, {12, 0x55}, {12, 0x56}, {12, 0x57},
    {12, 0x64}, {12, 0x65}, {12, 0x52}, {12, 0x53}, {12, 0x24}, {12, 0x37}, {12, 0x38}, {12, 0x27},
    {12, 0x28}, {12, 0x58}, {12, 0x59}, {12, 0x2B}, {12, 0x2C}, {12, 0x5A}, {12, 0x66}, {12, 0x67},
}};
constexpr std::array<Codigo, 27> kNegroLargo = {{
    {10, 0xF},  {12, 0xC8}, {12, 0xC9}, {12, 0x5B}, {12, 0x33}, {12, 0x34}, {12, 0x35},
    {13, 0x6C}, {13, 0x6D}, {13, 0x4A}, {13, 0x4B}, {13, 0x4C}, {13, 0x4D}, {13, 0x72},
    {13, 0x73}, {13, 0x74}, {13, 0x75}, {13, 0x76}, {13, 0x77}, {13, 0x52}, {13, 0x53},
    {13, 0x54}, {13, 0x55}, {13, 0x5A}, {13, 0x5B}, {13, 0x64}, {13, 0x65},
}};
constexpr std::array<Codigo, 13> kAmbosLargo = {{
    {11, 0x8},
    {11, 0xC},
    {11, 0xD},
    {12, 0x12},
    {12, 0x13},
    {12, 0x14},
    {12, 0x15},
    {12, 0x16},
    {12, 0x17},
    {12, 0x1C},
    {12, 0x1D},
    {12, 0x1E},
    {12, 0x1F},
}};

// Vertical mode by a1 - b1, from -3 to 3.
constexpr std::array<Codigo, 7> kVertical = {
    {{7, 0x2}, {6, 0x2}, {3, 0x2}, {1, 0x1}, {3, 0x3}, {6, 0x3}, {7, 0x3}}};
constexpr Codigo kPaso{4, 0x1};
constexpr Codigo kHorizontal{3, 0x1};
constexpr Codigo kFinDeLinea{12, 0x1};

// The first change after `a0` in `c` (which ends with `ancho` twice) whose
// index has the parity `par` (even: to black), or `ancho`.
int cambio_tras(const std::vector<int>& c, std::size_t& desde, int a0) {
  while (c[desde] <= a0 && desde + 1 < c.size()) ++desde;
  return c[desde];
}

}  // namespace

Codificador::Codificador(int ancho, std::size_t maximo) : ancho_(ancho), maximo_(maximo) {
  // The row before the first is white: no changes.
  referencia_ = {ancho_, ancho_};
}

// The positions where the colour changes, starting from white; each
// even-numbered change turns black, each odd-numbered one white.
void Codificador::cambios(const std::uint8_t* bits, std::vector<int>& salida) const {
  salida.clear();
  bool negro = false;
  for (int x = 0; x < ancho_;) {
    const std::uint8_t byte = bits[x / 8];
    // Whole bytes of the current colour are skipped at once.
    if (x % 8 == 0 && x + 8 <= ancho_ && byte == (negro ? 0x00 : 0xFF)) {
      x += 8;
      continue;
    }
    const bool pixel_negro = ((byte >> (7 - x % 8)) & 1) == 0;
    if (pixel_negro != negro) {
      salida.push_back(x);
      negro = pixel_negro;
    }
    ++x;
  }
  salida.push_back(ancho_);
  salida.push_back(ancho_);
}

void Codificador::poner(int largo, std::uint32_t codigo) {
  acumulado_ = (acumulado_ << largo) | codigo;
  bits_ += largo;
  while (bits_ >= 8) {
    bits_ -= 8;
    if (salida_.size() >= maximo_) {
      excedido_ = true;
      continue;
    }
    salida_.push_back(static_cast<std::uint8_t>(acumulado_ >> bits_));
  }
  acumulado_ &= (1u << bits_) - 1;
}

void Codificador::tramo(int largo, bool negro) {
  const auto& finales = negro ? kNegroFinal : kBlancoFinal;
  const auto& largos = negro ? kNegroLargo : kBlancoLargo;
  while (largo >= 2624) {
    poner(kAmbosLargo.back().largo, kAmbosLargo.back().bits);
    largo -= 2560;
  }
  if (largo >= 64) {
    const auto k = static_cast<std::size_t>(largo / 64 - 1);
    const Codigo& c = k < largos.size() ? largos[k] : kAmbosLargo[k - largos.size()];
    poner(c.largo, c.bits);
    largo %= 64;
  }
  poner(finales[static_cast<std::size_t>(largo)].largo, finales[static_cast<std::size_t>(largo)].bits);
}

void Codificador::fila(const std::uint8_t* bits) {
  if (excedido_) return;
  cambios(bits, actual_);
  const std::vector<int>& a = actual_;
  const std::vector<int>& b = referencia_;
  std::size_t ia = 0, ib = 0;
  int a0 = -1;
  bool negro = false;
  while (a0 < ancho_) {
    const int a1 = cambio_tras(a, ia, a0);
    const int a2 = a1 < ancho_ ? a[ia + 1] : ancho_;
    // b1: the first change of the row above past a0 to the colour a1 turns to.
    std::size_t jb = ib;
    int b1 = cambio_tras(b, jb, a0);
    if (b1 < ancho_ && (jb % 2 == 0) == negro) b1 = b[++jb];
    const int b2 = b1 < ancho_ ? b[jb + 1] : ancho_;
    if (b2 < a1) {
      poner(kPaso.largo, kPaso.bits);
      a0 = b2;
    } else if (std::abs(a1 - b1) <= 3) {
      const Codigo& c = kVertical[static_cast<std::size_t>(a1 - b1 + 3)];
      poner(c.largo, c.bits);
      a0 = a1;
      negro = !negro;
    } else {
      poner(kHorizontal.largo, kHorizontal.bits);
      tramo(a1 - std::max(a0, 0), negro);
      tramo(a2 - a1, !negro);
      a0 = a2;
    }
    // The changes before a0 are never looked at again.
    while (ib + 2 < b.size() && b[ib] <= a0 - 1 && b[ib + 1] <= a0 - 1) ib += 2;
  }
  std::swap(referencia_, actual_);
}

std::expected<std::vector<std::uint8_t>, std::string> Codificador::terminar() {
  poner(kFinDeLinea.largo, kFinDeLinea.bits);
  poner(kFinDeLinea.largo, kFinDeLinea.bits);
  if (bits_ > 0) poner(8 - bits_, 0);
  if (excedido_) return std::unexpected("el CCITT pasa de " + std::to_string(maximo_) + " bytes");
  return std::move(salida_);
}

}  // namespace qel_pdf_core::g4
