// Editing documents made by real producers (LibreOffice, pdfTeX, a fontTools
// subset, img2pdf), checked from the outside: poppler reads the words back
// and renders the pages, mutool lists each character's box, pdfimages and
// qpdf look at the files.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <regex>
#include <sstream>

#include "comun.hpp"
#include "doc.hpp"
#include "edicion_base.hpp"
#include "editar/aplicar.hpp"
#include "editar/leer.hpp"
#include "lugares.hpp"
#include "motor.hpp"
#include "pixeles.hpp"
#include "qel_pdf_core/types.hpp"

namespace {

using namespace qel_pdf_core;
using pruebas::citar;
using pruebas::fixture;
using pruebas::fs::path;
using types::RectPt;

constexpr const char* kManual = "/usr/share/doc/gnuplot/gnuplot.pdf";

struct Palabra {
  std::string texto;
  RectPt caja;
};

// Every word poppler reads on a page (from 0), with its box.
std::vector<Palabra> palabras(const path& pdf, int pagina) {
  const auto r = pruebas::ejecutar(
      fmt::format("pdftotext -enc UTF-8 -bbox -f {0} -l {0} {1} -", pagina + 1, citar(pdf.string())));
  const std::regex palabra(
      R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re");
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

// Every character mutool reads on a page, with the box of its quad.
std::vector<Letra> letras(const path& pdf, int pagina) {
  const auto r =
      pruebas::ejecutar(fmt::format("mutool draw -q -F stext -o - {} {}", citar(pdf.string()), pagina + 1));
  const std::regex letra(
      R"re(<char quad="([-\d.]+) ([-\d.]+) ([-\d.]+) ([-\d.]+) ([-\d.]+) ([-\d.]+) ([-\d.]+) ([-\d.]+)"[^>]* c="([^"]*)"/>)re");
  std::vector<Letra> salida;
  for (std::sregex_iterator i(r.texto.begin(), r.texto.end(), letra), fin; i != fin; ++i) {
    float v[8];
    for (int k = 0; k < 8; ++k) v[k] = std::stof((*i)[k + 1]);
    salida.push_back(
        {(*i)[9].str(),
         {std::fmin(v[0], v[4]), std::fmin(v[1], v[3]), std::fmax(v[2], v[6]), std::fmax(v[5], v[7])}});
  }
  return salida;
}

pruebas::Pixeles render(const path& pdf, int pagina, const path& base, int ppp = 72) {
  const auto r = pruebas::ejecutar(fmt::format("pdftoppm -r {0} -png -f {2} -l {2} -singlefile {1} {3}", ppp,
                                               citar(pdf.string()), pagina + 1, citar(base.string())));
  if (r.estado != 0) throw std::runtime_error("pdftoppm: " + r.texto);
  return pruebas::pixeles(base.string() + ".png", "RGB");
}

// Dark pixels inside a box of the page (points), in a render at `escala`
// pixels per point.
int tinta(const pruebas::Pixeles& p, const RectPt& caja, float escala) {
  int n = 0;
  for (int y = static_cast<int>(caja.y0 * escala); y < static_cast<int>(std::ceil(caja.y1 * escala)); ++y)
    for (int x = static_cast<int>(caja.x0 * escala); x < static_cast<int>(std::ceil(caja.x1 * escala)); ++x)
      if (x >= 0 && y >= 0 && x < p.ancho && y < p.alto &&
          p.en(x, y)[0] + p.en(x, y)[1] + p.en(x, y)[2] < 384)
        ++n;
  return n;
}

bool se_cruzan(const RectPt& a, const RectPt& b) {
  return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}

// Pixels outside the rectangles (grown by a pixel) that differ by more than `umbral`.
int distintos_fuera(const pruebas::Pixeles& a, const pruebas::Pixeles& b, const std::vector<RectPt>& zonas,
                    int umbral = 0) {
  int n = 0;
  for (int y = 0; y < a.alto; ++y)
    for (int x = 0; x < a.ancho; ++x) {
      if (std::ranges::any_of(zonas, [&](const RectPt& r) {
            return x >= r.x0 - 1 && x < r.x1 + 1 && y >= r.y0 - 1 && y < r.y1 + 1;
          }))
        continue;
      for (int k = 0; k < 3; ++k)
        if (std::abs(a.en(x, y)[k] - b.en(x, y)[k]) > umbral) {
          ++n;
          break;
        }
    }
  return n;
}

// Pages of the gnuplot manual (pdfTeX) as a document of their own.
path manual(const pruebas::Carpeta& tmp, const std::string& paginas) {
  const path salida = tmp / "manual.pdf";
  const auto r = pruebas::ejecutar(
      fmt::format("qpdf --empty --pages {} {} -- {}", kManual, paginas, citar(salida.string())));
  if (r.estado != 0) throw std::runtime_error("qpdf: " + r.texto);
  return salida;
}

class EditarReal : public pruebas::ConEdicion {
 protected:
  types::DocId abrir(const path& ruta) { return abrir_ruta(ruta); }

  pdf_document* pdf(types::DocId id) { return estado.docs.at(id).pdf(); }

  std::vector<types::BloqueTexto> bloques(types::DocId id, std::uint32_t pagina) {
    auto b = editar::bloques(pdf(id), pagina);
    if (!b) throw std::runtime_error(b.error().mensaje());
    return *b;
  }

  // The pixels of the first image in a PDF, as pdfimages extracts it.
  pruebas::Pixeles primera_imagen(const path& pdf, const std::string& nombre) {
    const auto r = pruebas::ejecutar(
        fmt::format("pdfimages -png {} {}", citar(pdf.string()), citar((tmp / nombre).string())));
    if (r.estado != 0) throw std::runtime_error("pdfimages: " + r.texto);
    return pruebas::pixeles(tmp / (nombre + "-000.png"), "RGB");
  }
};

types::Ediciones con_bloques(std::vector<types::BloqueEditado> bloques) {
  types::Ediciones e;
  e.bloques = std::move(bloques);
  return e;
}

types::Ediciones con_tapas(std::vector<types::Tapa> tapas) {
  types::Ediciones e;
  e.tapas = std::move(tapas);
  return e;
}

types::EstiloTexto original(const types::BloqueTexto& b) {
  return {types::Familia::Original, b.negrita, b.cursiva, b.tamano, b.color, b.alineacion, b.interlineado};
}

// ---------------------------------------------------------------------------
// Reading.

// Ligatures (fi, ff, ffi expanded by MuPDF), TeX's separate accents and
// LibreOffice's headings: the blocks hold the words poppler reads.
TEST_F(EditarReal, LosBloquesTienenLasPalabrasDePoppler) {
  const path libro = manual(tmp, "21-26");
  for (const auto& [archivo, paginas] : std::vector<std::pair<path, int>>{
           {fixture("reales_informe.pdf"), 1}, {fixture("reales_contrato.pdf"), 1}, {libro, 6}}) {
    const auto id = abrir(archivo);
    for (int p = 0; p < paginas; ++p) {
      SCOPED_TRACE(fmt::format("{} página {}", archivo.filename().string(), p + 1));
      std::map<std::string, int> leidas;
      for (const auto& b : bloques(id, static_cast<std::uint32_t>(p))) {
        std::istringstream s(b.texto);
        for (std::string w; s >> w;) ++leidas[w];
      }
      const auto suyas = palabras(archivo, p);
      ASSERT_GT(suyas.size(), 50u);
      std::size_t cubiertas = 0;
      std::vector<std::string> faltan;
      for (const auto& w : suyas) {
        if (leidas[w.texto]-- > 0) {
          ++cubiertas;
        } else {
          faltan.push_back(w.texto);
        }
      }
      EXPECT_GE(cubiertas, suyas.size() * 95 / 100) << fmt::format("{}", fmt::join(faltan, " "));
    }
  }
  const auto informe = bloques(abrir(fixture("reales_informe.pdf")), 0);
  ASSERT_FALSE(informe.empty());
  EXPECT_EQ(informe[0].texto, "Informe final");
  EXPECT_NE(informe[1].texto.find("The office staff filed the affirmation in the final file"),
            std::string::npos)
      << informe[1].texto;
  // The authors of the manual, their accents drawn by TeX as glyphs of their own.
  const auto portada = bloques(abrir(manual(tmp, "1")), 0);
  std::string todo;
  for (const auto& b : portada) todo += b.texto + "\n";
  for (const char* nombre : {"Bröker", "Märkisch", "Jérôme", "Juhász"})
    EXPECT_NE(todo.find(nombre), std::string::npos) << nombre << " en " << todo;
}

// ---------------------------------------------------------------------------
// The document's own font.

// A subset that keeps a full ToUnicode and Widths but only the glyphs of
// "Hola mundo" can write only those letters: a text with others takes the
// substitute and says so. Either way every letter is drawn: there is ink in
// the box of each new character.
TEST_F(EditarReal, LaLetraPropiaSoloEscribeLosGlifosQueTiene) {
  const auto id = abrir(fixture("reales_subconjunto.pdf"));
  const auto leidos = bloques(id, 0);
  ASSERT_EQ(leidos.size(), 2u);
  const auto& b = leidos[0];
  EXPECT_EQ(b.texto, "Hola mundo");
  // The subset's glyphs, and the space and no-break space its space glyph draws.
  EXPECT_EQ(b.disponibles, " Hadlmnou\u00A0");
  const struct {
    const char* texto;
    std::uint32_t sustituidas;
    bool helvetica;
  } casos[] = {
      {"mundo Hola mundo", 0, false},
      {"Hola feliz mundo", 1, true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    const auto r = editar_bien(id, con_bloques({{0, b.indice, b.rect, c.texto, original(b)}}));
    EXPECT_EQ(r.sustituidas, c.sustituidas);
    const auto fuentes = pruebas::ejecutar("pdffonts " + citar(destino.string())).texto;
    EXPECT_EQ(fuentes.find("Helvetica") != std::string::npos, c.helvetica) << fuentes;
    const auto px = render(destino, 0, tmp / "r", 144);
    std::string escrito;
    for (const auto& l : letras(destino, 0)) {
      if (l.caja.y1 > b.rect.y1 + 20 || l.c == " ") continue;
      escrito += l.c;
      const float w = l.caja.x1 - l.caja.x0, h = l.caja.y1 - l.caja.y0;
      const RectPt dentro{l.caja.x0 + 0.15f * w, l.caja.y0 + 0.15f * h, l.caja.x1 - 0.15f * w,
                          l.caja.y1 - 0.15f * h};
      EXPECT_GT(tinta(px, dentro, 2), 0) << "sin tinta: " << l.c;
    }
    std::string sin_espacios = c.texto;
    std::erase(sin_espacios, ' ');
    EXPECT_EQ(escrito, sin_espacios);
  }
}

// A paragraph of a LibreOffice document rewritten in its own font, with a
// letter its subset lacks and with letters it has: every letter is drawn, and
// nothing outside the paragraph's box changes.
TEST_F(EditarReal, UnParrafoDeLibreOfficeReescrito) {
  const path informe = fixture("reales_informe.pdf");
  const auto id = abrir(informe);
  const auto leidos = bloques(id, 0);
  const auto parrafo = std::ranges::find_if(leidos, [](const auto& b) { return b.lineas.size() >= 2; });
  ASSERT_NE(parrafo, leidos.end());
  const auto antes = render(informe, 0, tmp / "a");
  for (const char* texto : {"The staff filed the final affirmation in the office file.",
                            "The office staff quizzed the jovial officers."}) {
    SCOPED_TRACE(texto);
    editar_bien(id, con_bloques({{0, parrafo->indice, parrafo->rect, texto, original(*parrafo)}}));
    EXPECT_EQ(distintos_fuera(antes, render(destino, 0, tmp / "b"), {parrafo->rect}), 0);
    const auto px = render(destino, 0, tmp / "c", 144);
    int sin_tinta = 0;
    for (const auto& l : letras(destino, 0))
      if (se_cruzan(l.caja, parrafo->rect) && l.c != " " && l.caja.x1 > l.caja.x0 &&
          tinta(px, l.caja, 2) == 0)
        ++sin_tinta;
    EXPECT_EQ(sin_tinta, 0);
    EXPECT_NE(pruebas::ejecutar("pdftotext " + citar(destino.string()) + " -").texto.find(texto),
              std::string::npos);
  }
}

// ---------------------------------------------------------------------------
// Room for rewritten text.

// On the LibreOffice report: a one-line title given more words grows to the
// right on its own line; a paragraph given a line more where the page is free
// below it grows into that room; one given a line more where the next
// paragraph lies is named as running over other text. Each leaves its box,
// and the result of the edit says so. The preview lays each out line for
// line as poppler reads the saved file, and where the text fits nothing
// outside its room changes.
TEST_F(EditarReal, ElTextoNuevoNoCaeSobreOtroTexto) {
  const path informe = fixture("reales_informe.pdf");
  const auto id = abrir(informe);
  const auto leidos = bloques(id, 0);
  const auto bloque = [&](std::string_view inicio) {
    const auto b = std::ranges::find_if(leidos, [&](const auto& b) { return b.texto.starts_with(inicio); });
    if (b == leidos.end()) throw std::runtime_error("sin bloque " + std::string(inicio));
    return *b;
  };
  const struct {
    types::BloqueTexto bloque;
    std::string texto;
    std::size_t lineas;
    bool fuera;
  } casos[] = {
      {bloque("Informe final"), "Informe final de la oficina sobre el flujo de los archivos", 1, false},
      {bloque("The office staff"), bloque("The office staff").texto + " y unas palabras nuevas", 3, false},
      {bloque("Our official offer"), bloque("Our official offer").texto + " y unas palabras nuevas", 3, true},
  };
  const auto antes = render(informe, 0, tmp / "a");
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    const types::BloqueEditado pedido{0, c.bloque.indice, c.bloque.rect, c.texto, original(c.bloque)};
    const auto vista = editar::aplicar::disponer(pdf(id), pedido);
    ASSERT_TRUE(vista.has_value()) << vista.error().mensaje();
    EXPECT_EQ(vista->lineas.size(), c.lineas);
    EXPECT_EQ(vista->fuera, c.fuera);
    const auto r = editar_bien(id, con_bloques({pedido}));
    EXPECT_EQ(r.fuera_de_caja, (std::vector<types::RefBloque>{{0, c.bloque.indice}}));
    if (c.fuera) continue;
    // Each line of the preview is a line of poppler's words, in order.
    const auto suyas = palabras(destino, 0);
    RectPt ocupa = c.bloque.rect;
    for (const auto& l : vista->lineas) {
      std::vector<std::string> en_linea;
      for (const auto& w : suyas)
        if (w.caja.y0 < l.base && w.caja.y1 > l.base && w.caja.x0 >= l.x - 1) en_linea.push_back(w.texto);
      EXPECT_EQ(fmt::format("{}", fmt::join(en_linea, " ")), l.texto);
      ocupa.y1 = std::fmax(ocupa.y1, l.base + 0.3f * c.bloque.tamano);
    }
    ocupa.x1 = 540;
    // The page is one content stream: MuPDF writes the kept glyphs of it
    // again, a few thousandths of a point off, which can move an edge across
    // poppler's quarter-pixel glyph positions (a change of at most 64).
    EXPECT_EQ(distintos_fuera(antes, render(destino, 0, tmp / "b"), {ocupa}, 64), 0);
  }
}

// ---------------------------------------------------------------------------
// Covers.

// A cover whose edges cut through lines of the manual on each of eight
// pages, and covers over halves of words of a LibreOffice report: each
// batch is applied, what the covers touch is gone, and every word they do
// not touch is where it was.
TEST_F(EditarReal, LasTapasQueCortanLetrasSeAplican) {
  const path libro = manual(tmp, "21-28");
  const RectPt grande{40, 40, 500, 700};
  std::vector<types::Tapa> tapas;
  for (std::uint32_t p = 0; p < 8; ++p) tapas.push_back({p, grande, {255, 255, 255}, true});
  const path informe = fixture("reales_informe.pdf");
  std::vector<types::Tapa> medias;
  for (const auto& w : palabras(informe, 0))
    if (w.texto == "office" || w.texto == "affirmation" || w.texto == "efficient" || w.texto == "final")
      medias.push_back({0, {w.caja.x0, w.caja.y0, (w.caja.x0 + w.caja.x1) / 2, w.caja.y1}, {0, 0, 0}, true});
  ASSERT_GE(medias.size(), 4u);
  for (const auto& [archivo, lote] :
       std::vector<std::pair<path, std::vector<types::Tapa>>>{{libro, tapas}, {informe, medias}}) {
    SCOPED_TRACE(archivo.filename().string());
    editar_bien(abrir(archivo), con_tapas(lote));
    std::map<std::uint32_t, std::vector<RectPt>> por_pagina;
    for (const auto& t : lote) por_pagina[t.pagina].push_back(t.rect);
    for (const auto& [p, rects] : por_pagina) {
      const auto antes = palabras(archivo, static_cast<int>(p));
      auto despues = palabras(destino, static_cast<int>(p));
      for (const auto& w : antes) {
        // Poppler's boxes are not MuPDF's: a word clear of a cover by 3 pt
        // must stay; a word whose letters' middles a cover holds (6 pt in
        // from its ends, from 0.4 to 0.7 of its box's height, where the
        // centres of capitals and small letters lie) must go. One whose box
        // the cover only grazes, as the line beside a covered one does with
        // tight leading, may stay.
        const auto cruza = [&](const RectPt& caja, float margen) {
          return std::ranges::any_of(rects, [&](const RectPt& r) {
            return se_cruzan(caja, {r.x0 - margen, r.y0 - margen, r.x1 + margen, r.y1 + margen});
          });
        };
        // MuPDF rewrites the positioning of a line a cover cuts through: the
        // glyphs kept on it may come back up to the guard's 0.1 pt away.
        const auto igual = std::ranges::find_if(despues, [&](const Palabra& d) {
          return d.texto == w.texto && std::fabs(d.caja.x0 - w.caja.x0) < 0.15f &&
                 std::fabs(d.caja.y0 - w.caja.y0) < 0.15f;
        });
        if (!cruza(w.caja, 3)) {
          EXPECT_NE(igual, despues.end()) << "se perdió " << w.texto << " en la página " << p + 1;
        } else if (const float h = w.caja.y1 - w.caja.y0;
                   w.caja.x1 - w.caja.x0 > 12 && std::ranges::any_of(rects, [&](const RectPt& r) {
                     return r.x0 < w.caja.x1 - 6 && r.x1 > w.caja.x0 + 6 && r.y0 <= w.caja.y0 + 0.4f * h &&
                            r.y1 >= w.caja.y0 + 0.7f * h;
                   })) {
          EXPECT_EQ(igual, despues.end()) << "quedó " << w.texto << " en la página " << p + 1;
        }
      }
    }
  }
}

// Text a Form draws is taken from a copy of the Form; the page's own text stays.
TEST_F(EditarReal, ElTextoDeUnaFormaBajoUnaTapaSeVa) {
  editar_bien(abrir(fixture("editar_forma_texto.pdf")),
              con_tapas({{0, {45, 130, 160, 155}, {0, 0, 0}, true}}));
  const auto texto = pruebas::ejecutar("pdftotext " + citar(destino.string()) + " -").texto;
  EXPECT_EQ(texto.find("Secreto"), std::string::npos) << texto;
  EXPECT_NE(texto.find("Visible"), std::string::npos) << texto;
}

// ---------------------------------------------------------------------------
// Images under covers.

// The image's transform on the page as mutool's trace gives it: its unit
// square to display space.
std::array<float, 6> transformacion(const path& pdf) {
  const auto r = pruebas::ejecutar("mutool draw -F trace -o - " + citar(pdf.string()) + " 1");
  std::smatch m;
  const std::regex imagen(
      R"re(<fill_image [^>]*transform="([-\d.]+) ([-\d.]+) ([-\d.]+) ([-\d.]+) ([-\d.]+) ([-\d.]+)")re");
  if (!std::regex_search(r.texto, m, imagen)) throw std::runtime_error("sin imagen: " + r.texto);
  std::array<float, 6> t{};
  for (int k = 0; k < 6; ++k) t[static_cast<std::size_t>(k)] = std::stof(m[k + 1]);
  return t;
}

// A cover over part of a photo (a JPEG made by ImageMagick, put on the page
// by img2pdf) leaves a JPEG again, of about the same size: its pixels under
// the cover are white, the rest of the photo as it was, within what
// encoding a JPEG again changes.
TEST_F(EditarReal, UnaTapaSobreUnaFotoLaDejaEnJpeg) {
  const path foto = fixture("reales_foto.pdf");
  const RectPt tapa{150, 300, 350, 450};
  editar_bien(abrir(foto), con_tapas({{0, tapa, {0, 0, 0}, true}}));
  EXPECT_LE(pruebas::fs::file_size(destino), pruebas::fs::file_size(foto) * 3 / 2);
  EXPECT_NE(pruebas::ejecutar("pdfimages -list " + citar(destino.string())).texto.find(" jpeg "),
            std::string::npos);
  const auto antes = primera_imagen(foto, "antes");
  const auto despues = primera_imagen(destino, "despues");
  ASSERT_EQ(antes.ancho, despues.ancho);
  ASSERT_EQ(antes.alto, despues.alto);
  // Pixel (x, y) of the image lies on the page at e + a (x + 0.5) / w, f + d (y + 0.5) / h.
  const auto t = transformacion(foto);
  const auto en_pagina = [&](int x, int y) {
    return std::pair{t[4] + t[0] * (x + 0.5f) / antes.ancho, t[5] + t[3] * (y + 0.5f) / antes.alto};
  };
  int lejos = 0, fuera = 0, blancos = 0, dentro = 0;
  for (int y = 0; y < antes.alto; ++y)
    for (int x = 0; x < antes.ancho; ++x) {
      const auto [px, py] = en_pagina(x, y);
      // JPEG blocks reach 16 pixels (6 points) past the cover's edge.
      if (px > tapa.x0 + 6 && px < tapa.x1 - 6 && py > tapa.y0 + 6 && py < tapa.y1 - 6) {
        ++dentro;
        if (std::ranges::all_of(std::array{0, 1, 2}, [&](int k) { return despues.en(x, y)[k] >= 245; }))
          ++blancos;
      } else if (px < tapa.x0 - 6 || px > tapa.x1 + 6 || py < tapa.y0 - 6 || py > tapa.y1 + 6) {
        ++fuera;
        if (std::ranges::any_of(std::array{0, 1, 2}, [&](int k) {
              return std::abs(antes.en(x, y)[k] - despues.en(x, y)[k]) > 24;
            }))
          ++lejos;
      }
    }
  EXPECT_EQ(blancos, dentro);
  EXPECT_LT(lejos, fuera / 200);
}

// A bilevel image with an inverting Decode, decoded by MuPDF in bands: the
// pixels under the cover are white, every other one as it was.
TEST_F(EditarReal, UnaImagenDeBitsSeBlanqueaPixelAPixel) {
  const path bits = fixture("editar_imagen_bits.pdf");
  // The page's left half, and a sliver that cuts column 25 (250 to 260 pt).
  editar_bien(abrir(bits),
              con_tapas({{0, {0, 0, 200, 400}, {0, 0, 0}, true}, {0, {255, 0, 256, 400}, {0, 0, 0}, true}}));
  const auto antes = primera_imagen(bits, "antes");
  const auto despues = primera_imagen(destino, "despues");
  ASSERT_EQ(despues.ancho, 40);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) {
      const bool tapado = x < 20 || x == 25;
      for (int k = 0; k < 3; ++k)
        EXPECT_EQ(despues.en(x, y)[k], tapado ? 255 : antes.en(x, y)[k]) << x << "," << y;
    }
}

// A 49 KB file holding one 20000 x 20000 image: a cover over part of it is
// applied in bands, never the whole image at once. One that declares more
// pixels than the cap is refused before anything is decoded. Either way the
// engine answers the next request.
class ImagenEnorme : public pruebas::ConMotor {};

TEST_F(ImagenEnorme, BajoUnaTapaNoRetieneElMotor) {
  const struct {
    const char* archivo;
    std::optional<EngineError> error;
  } casos[] = {
      {"editar_imagen_enorme.pdf", std::nullopt},
      {"editar_imagen_desmedida.pdf", EngineError(EngineError::Tipo::ImagenGrande)},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.archivo);
    pruebas::Carpeta tmp;
    const auto id = abrir(c.archivo);
    const auto r = motor.editar(id, con_tapas({{0, {10, 10, 100, 100}, {0, 0, 0}, true}}),
                                (tmp / "salida.pdf").string());
    if (c.error) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), *c.error);
      EXPECT_TRUE(tmp.nombres().empty());
    } else {
      ASSERT_TRUE(r.has_value()) << r.error().mensaje();
      EXPECT_EQ(pruebas::ejecutar("qpdf --check " + citar((tmp / "salida.pdf").string())).estado, 0);
    }
    const auto info = motor.info(id);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->page_count, 1u);
  }
}

// ---------------------------------------------------------------------------
// Places to sign.

// The places LibreOffice's "Firma: ____" lines give stand on their lines and
// cover no printed word: poppler draws no ink in them but the line itself.
TEST(LugaresReales, LasCajasNoCubrenTexto) {
  const path contrato = fixture("reales_contrato.pdf");
  auto d = doc::Doc::abrir(contrato.string());
  ASSERT_TRUE(d.has_value());
  const auto lugares = lugares::detectar_pagina(d->pdf(), 0);
  ASSERT_EQ(lugares.size(), 2u);
  std::vector<RectPt> rayas;
  for (const auto& w : palabras(contrato, 0))
    if (w.texto.find_first_not_of('_') == std::string::npos) rayas.push_back(w.caja);
  ASSERT_EQ(rayas.size(), 2u);
  pruebas::Carpeta tmp;
  const auto px = render(contrato, 0, tmp / "c", 144);
  for (std::size_t i = 0; i < lugares.size(); ++i) {
    const auto& l = lugares[i];
    EXPECT_EQ(l.etiqueta, "Firma");
    EXPECT_NEAR(l.rect.x0, rayas[i].x0, 0.5);
    EXPECT_NEAR(l.rect.y1, rayas[i].y1, 3);
    EXPECT_GT(l.rect.y1 - l.rect.y0, 12);
    const RectPt sobre_la_raya{l.rect.x0, l.rect.y0, l.rect.x1,
                               rayas[i].y0 + 0.6f * (rayas[i].y1 - rayas[i].y0)};
    EXPECT_EQ(tinta(px, sobre_la_raya, 2), 0) << i;
  }
}

}  // namespace
