// What other tools read on a page: the words poppler reads with their boxes,
// the characters MuPDF's structured text gives, a render by poppler, and the
// words MuPDF's own redaction keeps on the same rectangles.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "comun.hpp"
#include "pixeles.hpp"
#include "qel_pdf_core/types.hpp"

namespace pruebas::desde_fuera {

using qel_pdf_core::types::RectPt;

struct Palabra {
  std::string texto;
  RectPt caja;
};

// Every word poppler reads on a page (from 0), with its box in display space.
inline std::vector<Palabra> palabras(const fs::path& pdf, int pagina = 0) {
  const auto r = ejecutar(
      fmt::format("pdftotext -enc UTF-8 -bbox -f {0} -l {0} {1} -", pagina + 1, citar(pdf.string())));
  const std::regex palabra(
      R"re(<word xMin="([-\d.]+)" yMin="([-\d.]+)" xMax="([-\d.]+)" yMax="([-\d.]+)">([^<]*)</word>)re");
  std::vector<Palabra> salida;
  for (std::sregex_iterator i(r.texto.begin(), r.texto.end(), palabra), fin; i != fin; ++i)
    salida.push_back(
        {(*i)[5].str(), {std::stof((*i)[1]), std::stof((*i)[2]), std::stof((*i)[3]), std::stof((*i)[4])}});
  return salida;
}

struct Letra {
  std::string c;
  RectPt caja;
};

// Every character MuPDF's structured text reads on a page, with its quad's box.
inline std::vector<Letra> letras(const fs::path& pdf, int pagina = 0) {
  const auto r = ejecutar(fmt::format("mutool draw -q -F stext -o - {} {}", citar(pdf.string()), pagina + 1));
  const std::regex letra(
      R"re(<char quad="([-\d.]+) ([-\d.]+) ([-\d.]+) ([-\d.]+) ([-\d.]+) ([-\d.]+) ([-\d.]+) ([-\d.]+)"[^>]* c="([^"]*)"/>)re");
  std::vector<Letra> salida;
  for (std::sregex_iterator i(r.texto.begin(), r.texto.end(), letra), fin; i != fin; ++i) {
    float v[8];
    for (int k = 0; k < 8; ++k) v[k] = std::stof((*i)[k + 1]);
    salida.push_back({(*i)[9].str(),
                      {std::fmin(std::fmin(v[0], v[4]), std::fmin(v[2], v[6])),
                       std::fmin(std::fmin(v[1], v[3]), std::fmin(v[5], v[7])),
                       std::fmax(std::fmax(v[0], v[4]), std::fmax(v[2], v[6])),
                       std::fmax(std::fmax(v[1], v[3]), std::fmax(v[5], v[7]))}});
  }
  return salida;
}

inline Pixeles render(const fs::path& pdf, const fs::path& base, int pagina = 0, int ppp = 72) {
  const auto r = ejecutar(fmt::format("pdftoppm -r {0} -png -f {2} -l {2} -singlefile {1} {3}", ppp,
                                      citar(pdf.string()), pagina + 1, citar(base.string())));
  if (r.estado != 0) throw std::runtime_error("pdftoppm: " + r.texto);
  return pixeles(base.string() + ".png", "RGB");
}

inline bool se_cruzan(const RectPt& a, const RectPt& b) {
  return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}

inline RectPt crecido(const RectPt& r, float d) { return {r.x0 - d, r.y0 - d, r.x1 + d, r.y1 + d}; }

// Pixels (of a render at 72 ppi) outside the rectangles that differ by more
// than `umbral`. With a `holgura` of n pixels, a pixel differs only when its
// colour, in some channel, lies beyond the range the other render has within
// n pixels of it (by more than `umbral`), both ways: MuPDF's content
// processor reads numbers as 32-bit floats, so a page it rewrites places
// edges a hundred-thousandth of a point away, and poppler rounds a rule or an
// edge that lies on a pixel's edge to the next pixel, or blends it there.
inline int distintos_fuera(const Pixeles& a, const Pixeles& b, const std::vector<RectPt>& zonas, int umbral,
                           int holgura = 0) {
  if (a.ancho != b.ancho || a.alto != b.alto) return a.ancho * a.alto;
  const auto cerca = [&](const Pixeles& p, const Pixeles& q, int x, int y) {
    for (int k = 0; k < 3; ++k) {
      int menor = 255, mayor = 0;
      for (int v = std::max(0, y - holgura); v <= std::min(q.alto - 1, y + holgura); ++v)
        for (int u = std::max(0, x - holgura); u <= std::min(q.ancho - 1, x + holgura); ++u) {
          menor = std::min<int>(menor, q.en(u, v)[k]);
          mayor = std::max<int>(mayor, q.en(u, v)[k]);
        }
      if (p.en(x, y)[k] < menor - umbral || p.en(x, y)[k] > mayor + umbral) return false;
    }
    return true;
  };
  // Pixels within `umbral` of each other are within it of any range that
  // holds either: most pixels need no look around them.
  const auto iguales = [&](int x, int y) {
    for (int k = 0; k < 3; ++k)
      if (std::abs(a.en(x, y)[k] - b.en(x, y)[k]) > umbral) return false;
    return true;
  };
  int n = 0;
  for (int y = 0; y < a.alto; ++y)
    for (int x = 0; x < a.ancho; ++x) {
      if (iguales(x, y)) continue;
      if (std::ranges::any_of(
              zonas, [&](const RectPt& r) { return x + 1 > r.x0 && x < r.x1 && y + 1 > r.y0 && y < r.y1; }))
        continue;
      if (!cerca(a, b, x, y) || !cerca(b, a, x, y)) ++n;
    }
  return n;
}

// The file MuPDF's own redaction writes with one Redact annotation per
// rectangle (display space), text removed and image pixels blanked.
inline void redaccion_de_mupdf(const fs::path& entrada, const std::vector<RectPt>& rects,
                               const fs::path& salida, int pagina = 0) {
  std::string js = fmt::format("var doc = new PDFDocument({});\nvar page = doc.loadPage({});\n",
                               citar(entrada.string()), pagina);
  for (const RectPt& r : rects)
    js += fmt::format("var a = page.createAnnotation('Redact'); a.setRect([{}, {}, {}, {}]); a.update();\n",
                      r.x0, r.y0, r.x1, r.y1);
  js += fmt::format("page.applyRedactions(false, 2);\ndoc.save({}, '');\n", citar(salida.string()));
  const fs::path guion = salida.string() + ".js";
  escribir(guion, js);
  const auto r = ejecutar("mutool run " + citar(guion.string()));
  if (r.estado != 0) throw std::runtime_error("mutool run: " + r.texto);
}

// MuPDF's redaction of the rectangles, blanking image pixels and drawing no box.
inline constexpr const char* kRedaccion = R"js(
var doc = new PDFDocument(scriptArgs[0]);
var page = doc.loadPage(0);
for (var i = 2; i + 3 < scriptArgs.length; i += 4) {
  var a = page.createAnnotation("Redact");
  a.setRect([+scriptArgs[i], +scriptArgs[i + 1], +scriptArgs[i + 2], +scriptArgs[i + 3]]);
}
page.applyRedactions(false, 2);
doc.save(scriptArgs[1], "garbage,compress");
)js";

// The page without what an edit appends last, the covers' paint: what the
// page shows of its own content once the covers have removed theirs.
inline constexpr const char* kSinPintura = R"js(
var doc = new PDFDocument(scriptArgs[0]);
var page = doc.findPage(0);
var c = page.get("Contents");
c.delete(c.length - 1);
doc.save(scriptArgs[1]);
)js";

inline void correr_js(const fs::path& carpeta, const char* js, const std::vector<std::string>& args) {
  const fs::path guion = carpeta / "guion.js";
  escribir(guion, std::string(js));
  std::string orden = "mutool run " + citar(guion.string());
  for (const auto& a : args) orden += " " + citar(a);
  const auto r = ejecutar(orden);
  if (r.estado != 0) throw std::runtime_error("mutool run: " + r.texto);
}

}  // namespace pruebas::desde_fuera
