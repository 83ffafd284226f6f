// Removing covers over scans of every image kind, made by the tools that make
// them (fx_escaneos.py): OpenJPEG and img2pdf, Ghostscript's pdfwrite,
// ImageMagick and tiff2pdf, cairo, and a JBIG2 generic region around
// libtiff's Group 4 data. Each page is judged from outside: poppler renders
// it before and after, with the cover's paint left out of the output, and
// MuPDF's own redaction of the same rectangles is the reference for which
// pixels go.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <regex>
#include <sstream>

#include "comun.hpp"
#include "desde_fuera.hpp"
#include "edicion_base.hpp"
#include "pixeles.hpp"
#include "qel_pdf_core/types.hpp"

namespace {

using namespace qel_pdf_core;
using pruebas::citar;
using pruebas::fixture;
using pruebas::desde_fuera::correr_js;
using pruebas::desde_fuera::kRedaccion;
using pruebas::desde_fuera::kSinPintura;
using pruebas::fs::path;
using types::RectPt;

constexpr int kPpp = 50;
constexpr float kEscala = kPpp / 72.0f;

// MuPDF's render: poppler's of an image this dense changes by whole text
// lines when the same file is only saved again.
pruebas::Pixeles render(const path& pdf, const path& base) {
  const auto r = pruebas::ejecutar(fmt::format("mutool draw -q -r {} -c rgb -o {} {} 1", kPpp,
                                               citar(base.string() + ".png"), citar(pdf.string())));
  if (r.estado != 0) throw std::runtime_error("mutool draw: " + r.texto);
  return pruebas::pixeles(base.string() + ".png", "RGB");
}

bool en(const std::vector<RectPt>& rects, int x, int y, float margen) {
  return std::ranges::any_of(rects, [&](const RectPt& r) {
    return x + 1 > r.x0 * kEscala - margen && x < r.x1 * kEscala + margen &&
           y + 1 > r.y0 * kEscala - margen && y < r.y1 * kEscala + margen;
  });
}

bool blanco(const pruebas::Pixeles& p, int x, int y) {
  return std::ranges::all_of(std::array{0, 1, 2}, [&](int k) { return p.en(x, y)[k] >= 230; });
}

bool parecido(const pruebas::Pixeles& a, const pruebas::Pixeles& b, int x, int y, int umbral) {
  return std::ranges::all_of(std::array{0, 1, 2},
                             [&](int k) { return std::abs(a.en(x, y)[k] - b.en(x, y)[k]) <= umbral; });
}

// Image objects in the file, counted in its bytes (MuPDF writes no object
// streams), and the images poppler finds drawn from objects (an image and
// its soft mask are listed apart, each drawn once here).
std::pair<std::size_t, std::size_t> imagenes(const path& pdf) {
  const auto bytes = pruebas::leer(pdf);
  const std::string texto(bytes.begin(), bytes.end());
  std::size_t en_archivo = 0;
  for (auto i = texto.find("/Subtype"); i != std::string::npos; i = texto.find("/Subtype", i + 1)) {
    const auto j = texto.find_first_not_of(" \t\r\n", i + 8);
    if (j != std::string::npos && texto.compare(j, 6, "/Image") == 0 &&
        (j + 6 == texto.size() || !std::isalnum(static_cast<unsigned char>(texto[j + 6]))))
      ++en_archivo;
  }
  const auto lista = pruebas::ejecutar("pdfimages -list " + citar(pdf.string())).texto;
  std::size_t dibujadas = 0;
  const std::regex fila(R"(^\s*\d+\s+\d+\s+(image|mask|smask|stencil)\s.*\s(\d+)\s+\d+\s+\d+\s+\d+\s)");
  std::istringstream s(lista);
  for (std::string l; std::getline(s, l);)
    if (std::regex_search(l, fila) && l.find("[inline]") == std::string::npos) ++dibujadas;
  return {en_archivo, dibujadas};
}

class EditarEscaneo : public pruebas::ConEdicion {};

// For each kind: outside the cover the page renders as before; inside, with
// the cover's paint left out, nothing of the scan shows, as after MuPDF's own
// redaction; every image object left in the file is one the page draws; the
// file grows at most twice; and the rewritten image keeps its kind.
TEST_F(EditarEscaneo, CadaClaseDeImagenSeBlanqueaSoloBajoLaTapa) {
  // Covers across lines of text; on Ghostscript's page, one over each image.
  const std::vector<RectPt> linea{{150, 200, 400, 262}};
  // One component of one bit, as pdfimages lists it: Group 4 or Flate,
  // whichever is smaller.
  constexpr const char* kBilevel = "   1   1  ";
  const struct {
    const char* archivo;
    std::vector<RectPt> tapas;
    const char* clase;  // as pdfimages lists the rewritten image
    int umbral;         // a change of a channel outside the cover that re-encoding may make
    double crece = 2;   // how many times the file may grow
  } casos[] = {
      {"escaneo_jpx_color.pdf", linea, "jpeg", 40},
      {"escaneo_jpx_gris.pdf", linea, "jpeg", 40},
      {"escaneo_mascara.pdf", linea, kBilevel, 0},
      {"escaneo_ccitt.pdf", linea, kBilevel, 0},
      {"escaneo_jbig2.pdf", linea, kBilevel, 0},
      {"escaneo_jbig2_globales.pdf", linea, kBilevel, 0},
      {"escaneo_jpx_alfa.pdf", linea, "jpeg", 40},
      // Its colours and alpha at full resolution, as JPEG at the lowest
      // quality tried, take more than the subsampled JPEG 2000 did.
      {"escaneo_jpx_alfa_sub.pdf", linea, "jpeg", 40, 3},
      {"escaneo_jpx_sin_alfa.pdf", linea, "jpeg", 40},
      {"escaneo_indexado_gris.pdf", linea, "index", 0},
      {"escaneo_16bits.pdf", linea, "image", 0},
      {"escaneo_indexado.pdf", linea, "image", 0},
      {"escaneo_cmyk.pdf", linea, "jpeg", 40},
      {"escaneo_smask.pdf", linea, "image", 0},
      {"escaneo_mascaras_gs.pdf",
       {{120, 180, 240, 262}, {380, 180, 500, 262}, {120, 480, 240, 560}},
       "image",
       0},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.archivo);
    const path fuente = fixture(c.archivo);
    std::vector<types::Tapa> tapas;
    std::vector<std::string> args{fuente.string(), (tmp / "mupdf.pdf").string()};
    for (const auto& r : c.tapas) {
      tapas.push_back({0, r, {0, 0, 0}, true});
      for (float v : {r.x0, r.y0, r.x1, r.y1}) args.push_back(fmt::format("{}", v));
    }
    types::Ediciones e;
    e.tapas = tapas;
    editar_bien(abrir_ruta(fuente), e);
    const double factor = static_cast<double>(pruebas::fs::file_size(destino)) /
                          static_cast<double>(pruebas::fs::file_size(fuente));
    std::printf("%s: %.3fx\n", c.archivo, factor);
    std::fflush(stdout);
    EXPECT_LE(factor, c.crece);
    const auto lista = pruebas::ejecutar("pdfimages -list " + citar(destino.string())).texto;
    EXPECT_NE(lista.find(c.clase), std::string::npos) << lista;
    const auto [en_archivo, dibujadas] = imagenes(destino);
    EXPECT_EQ(en_archivo, dibujadas) << lista;

    correr_js(tmp / "", kRedaccion, args);
    correr_js(tmp / "", kSinPintura, {destino.string(), (tmp / "sin.pdf").string()});
    const auto antes = render(fuente, tmp / "antes");
    const auto nuestra = render(tmp / "sin.pdf", tmp / "nuestra");
    const auto suya = render(tmp / "mupdf.pdf", tmp / "suya");
    int cambiados = 0, fuera = 0, no_blancos = 0, dentro = 0, distintos = 0;
    for (int y = 0; y < antes.alto; ++y)
      for (int x = 0; x < antes.ancho; ++x) {
        if (!en(c.tapas, x, y, 2)) {
          ++fuera;
          // A pixel of the image that the cover only partly hides goes
          // whole, with MuPDF as with us: what changes must change in both.
          if (!parecido(antes, nuestra, x, y, c.umbral + 8) && parecido(antes, suya, x, y, 8)) ++cambiados;
        } else if (en(c.tapas, x, y, -2)) {
          ++dentro;
          if (!blanco(nuestra, x, y)) ++no_blancos;
          if (blanco(nuestra, x, y) != blanco(suya, x, y)) ++distintos;
        }
      }
    std::printf("%s: %d of %d outside changed, %d of %d inside not blank, %d unlike MuPDF\n", c.archivo,
                cambiados, fuera, no_blancos, dentro, distintos);
    EXPECT_LE(cambiados, fuera / 1000);
    EXPECT_EQ(no_blancos, 0);
    EXPECT_EQ(distintos, 0);
  }
}

}  // namespace
