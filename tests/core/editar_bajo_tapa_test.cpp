// What a removing cover leaves, judged on the file written and beside
// MuPDF's own redaction of the same rectangle, on pages made here: text,
// paths and images drawn through forms under every kind of matrix, nested,
// and taking the page's resources; a CJK line whose last digit lies inside
// the cover; a line kerned in TJ as 3-Heights writes it; a tiling pattern
// whose step exceeds its fill; tiling patterns made by hand and by cairo,
// covered in empty space and at the pattern's origin; a cell's line covered
// where the fill paints it away from the origin, in the one cell painted
// (removed) or in one of several that repeat it (refused); a JBIG2 image MuPDF
// cannot decode, partly covered (refused, never written black); a line whose
// scaling changes after the covered word (which cannot be removed exactly).
// A word drawn under its forms' matrices themselves, or in a Type 3 font
// whose box is flat, covered over its ink or over its boxes, is read by
// neither poppler nor MuPDF afterwards. Then an OCR layer over its scan rewritten unchanged and
// covered, and the check every cover passes before anything is written, fed
// removals that broke their promise.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "armado_pdf.hpp"
#include "comun.hpp"
#include "desde_fuera.hpp"
#include "edicion_base.hpp"
#include "editar/leer.hpp"
#include "editar/promesa.hpp"
#include "mupdf.hpp"
#include "qel_pdf_core/types.hpp"

namespace {

using namespace qel_pdf_core;
using namespace pruebas::desde_fuera;
using pruebas::citar;
using pruebas::fixture;
using pruebas::fs::path;

constexpr const char* kHelvetica =
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
// A 2 x 2 image of red, green, blue and white.
const std::string kImagen = std::string("\xff\x00\x00\x00\xff\x00\x00\x00\xff\xff\xff\xff", 12);

// An affine matrix as PDF writes it, [a b c d e f].
using Matriz = std::array<double, 6>;

Matriz por(const Matriz& m, const Matriz& n) {
  return {m[0] * n[0] + m[1] * n[2], m[0] * n[1] + m[1] * n[3],        m[2] * n[0] + m[3] * n[2],
          m[2] * n[1] + m[3] * n[3], m[4] * n[0] + m[5] * n[2] + n[4], m[4] * n[1] + m[5] * n[3] + n[5]};
}

Matriz inversa(const Matriz& m) {
  const double det = m[0] * m[3] - m[1] * m[2];
  return {m[3] / det,
          -m[1] / det,
          -m[2] / det,
          m[0] / det,
          (m[2] * m[5] - m[3] * m[4]) / det,
          (m[1] * m[4] - m[0] * m[5]) / det};
}

std::string pdf(const Matriz& m) {
  return fmt::format("{} {} {} {} {} {}", m[0], m[1], m[2], m[3], m[4], m[5]);
}

// The box of the page (400 x 300) in the space `m` maps to the page.
std::string caja_en(const Matriz& m) {
  const Matriz i = inversa(m);
  double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
  for (auto [x, y] : {std::pair{0.0, 0.0}, {400.0, 0.0}, {0.0, 300.0}, {400.0, 300.0}}) {
    const double u = x * i[0] + y * i[2] + i[4], v = x * i[1] + y * i[3] + i[5];
    x0 = std::min(x0, u), y0 = std::min(y0, v), x1 = std::max(x1, u), y1 = std::max(y1, v);
  }
  return fmt::format("{} {} {} {}", x0, y0, x1, y1);
}

enum class Clase { Texto, Trazo, Imagen };

// What lies under the cover (x 48-112, y 82-108 in display space) and beside
// it, in the page's user space; `volteado` draws it as Word does, from the
// top of the page down.
std::string dibujo(Clase clase, bool debajo, bool volteado) {
  const int x = debajo ? 55 : 200;
  const std::string arriba = volteado ? "1 0 0 -1 0 300 cm " : "";
  switch (clase) {
    case Clase::Texto:
      return volteado ? fmt::format("q {}BT /F1 12 Tf 1 0 0 -1 {} 100 Tm ({}) Tj ET Q ", arriba, x - 5,
                                    debajo ? "Secret" : "Keep")
                      : fmt::format("BT /F1 12 Tf {} 200 Td ({}) Tj ET ", x - 5, debajo ? "Secret" : "Keep");
    case Clase::Trazo:
      return fmt::format("q {}0 0 1 rg {} {} 40 15 re f Q ", arriba, x, volteado ? 90 : 195);
    case Clase::Imagen:
      return volteado ? fmt::format("q {}40 0 0 -15 {} 105 cm /Im1 Do Q ", arriba, x)
                      : fmt::format("q 40 0 0 15 {} 195 cm /Im1 Do Q ", x);
  }
  return {};
}

// How the drawing reaches the page.
struct Contenedor {
  const char* nombre;
  std::vector<Matriz> matrices;  // of each form, outermost first
  bool volteado = false;
  bool heredada = false;  // forms without resources, beside it a form of its own
};

// A page whose forms draw `clase` under the cover and beside it, and whose
// own content writes "Afuera" far from both.
std::vector<std::uint8_t> pagina_con_formas(Clase clase, const Contenedor& k) {
  pruebas::ArmadoPdf a;
  const int raiz = a.reservar(), arbol = a.reservar(), hoja = a.reservar();
  const int f1 = a.agregar(kHelvetica);
  const int im =
      a.flujo("/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8",
              kImagen);
  Matriz total{1, 0, 0, 1, 0, 0};
  for (const Matriz& m : k.matrices) total = por(m, total);
  const std::string a_pagina = "q " + pdf(inversa(total)) + " cm ";
  std::string interior = a_pagina + dibujo(clase, true, k.volteado) + "Q ";
  std::string recursos_extra;
  if (k.heredada) {
    const int aparte = a.flujo(fmt::format("/Type /XObject /Subtype /Form /BBox [{}]", caja_en(total)),
                               a_pagina + dibujo(clase, false, k.volteado) + "Q");
    interior += "/Aparte Do";
    recursos_extra = fmt::format("/Aparte {} 0 R", aparte);
  } else {
    interior += a_pagina + dibujo(clase, false, k.volteado) + "Q";
  }
  // Innermost form first, each drawn by the one around it.
  std::string contenido = interior;
  Matriz hasta = total;
  int forma = 0;
  for (auto m = k.matrices.rbegin(); m != k.matrices.rend(); ++m) {
    const std::string suyos =
        k.heredada ? ""
                   : fmt::format("/Resources << /Font << /F1 {} 0 R >> /XObject << /Im1 {} 0 R {} >> >>", f1,
                                 im, forma ? fmt::format("/Fm {} 0 R", forma) : "");
    forma = a.flujo(fmt::format("/Type /XObject /Subtype /Form /BBox [{}] /Matrix [{}] {}", caja_en(hasta),
                                pdf(*m), suyos),
                    contenido);
    hasta = por(inversa(*m), hasta);
    contenido = "/Fm Do";
  }
  const int c = a.flujo("", "q /Fm Do Q BT /F1 12 Tf 250 80 Td (Afuera) Tj ET");
  a.poner(hoja,
          fmt::format("<< /Type /Page /Parent {} 0 R /MediaBox [0 0 400 300] /Contents {} 0 R "
                      "/Resources << /Font << /F1 {} 0 R >> /XObject << /Im1 {} 0 R /Fm {} 0 R {} >> >> >>",
                      arbol, c, f1, im, forma, recursos_extra));
  a.poner(arbol, fmt::format("<< /Type /Pages /Kids [{} 0 R] /Count 1 >>", hoja));
  a.poner(raiz, fmt::format("<< /Type /Catalog /Pages {} 0 R >>", arbol));
  return a.bytes(raiz);
}

// A page of one content stream and the resources `recursos` names, with
// `objetos` before it (object 4 on).
std::vector<std::uint8_t> pagina(const std::string& contenido, const std::string& recursos,
                                 const std::vector<std::string>& objetos = {}) {
  pruebas::ArmadoPdf a;
  const int raiz = a.reservar(), arbol = a.reservar(), hoja = a.reservar();
  for (const auto& o : objetos) a.agregar(o);
  const int c = a.flujo("", contenido);
  a.poner(hoja, fmt::format("<< /Type /Page /Parent {} 0 R /MediaBox [0 0 400 300] /Contents {} 0 R "
                            "/Resources {} >>",
                            arbol, c, recursos));
  a.poner(arbol, fmt::format("<< /Type /Pages /Kids [{} 0 R] /Count 1 >>", hoja));
  a.poner(raiz, fmt::format("<< /Type /Catalog /Pages {} 0 R >>", arbol));
  return a.bytes(raiz);
}

// "あ00210021ぃ" in a CJK font the page names without its program (MuPDF draws
// a substitute in which the codes reach no glyph), its digits half wide by
// the font's /W, followed on the line by a Helvetica word.
std::vector<std::uint8_t> pagina_cjk() {
  const std::string cmap =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /U def\n"
      "1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
      "2 beginbfrange <0010> <0019> <0030> <3042> <3045> <3042> endbfrange\n"
      "endcmap CMapName currentdict /CMap defineresource pop end end";
  std::string digitos;
  for (char d : std::string("00210021")) digitos += fmt::format("{:04X}", 0x10 + (d - '0'));
  return pagina(
      fmt::format("BT /C1 12 Tf 40 200 Td [<3042>-20<{}>-30<3043>] TJ /F1 12 Tf (abc) Tj ET "
                  "BT /F1 12 Tf 250 80 Td (Afuera) Tj ET",
                  digitos),
      "<< /Font << /C1 6 0 R /F1 7 0 R >> >>",
      {fmt::format("<< /Length {} >>\nstream\n{}\nendstream", cmap.size(), cmap),
       "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /MS-Mincho /CIDSystemInfo << /Registry (Adobe) "
       "/Ordering (Japan1) /Supplement 2 >> /FontDescriptor << /Type /FontDescriptor /FontName /MS-Mincho "
       "/Flags 6 /FontBBox [0 -141 1000 859] /ItalicAngle 0 /Ascent 859 /Descent -141 /CapHeight 700 "
       "/StemV 80 >> /DW 1000 /W [16 [500 500 500 500 500 500 500 500 500 500]] >>",
       "<< /Type /Font /Subtype /Type0 /BaseFont /MS-Mincho /Encoding /Identity-H /DescendantFonts [5 0 R] "
       "/ToUnicode 4 0 R >>",
       kHelvetica});
}

// A tiling pattern whose 200 x 100 cell writes a line over a tint, its steps
// of 1000 far larger than the 120 x 60 fill that shows part of one cell.
std::vector<std::uint8_t> pagina_patron() {
  const std::string celda = "0.95 0.95 1 rg 0 0 200 100 re f 0 g BT /F1 10 Tf 5 50 Td (Cell text here) Tj ET";
  return pagina(
      "q /Pattern cs /P1 scn 40 150 120 60 re f Q BT /F1 12 Tf 40 100 Td (Words below the fill) Tj ET "
      "BT /F1 12 Tf 250 80 Td (Afuera) Tj ET",
      "<< /Font << /F1 4 0 R >> /Pattern << /P1 5 0 R >> >>",
      {kHelvetica,
       fmt::format("<< /Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 200 100] "
                   "/XStep 1000 /YStep 1000 /Matrix [1 0 0 1 40 150] /Resources << /Font << /F1 4 0 "
                   "R >> >> /Length {} >>\nstream\n{}\nendstream",
                   celda.size(), celda)});
}

// A 64 x 64 JBIG2 image whose stream MuPDF cannot decode, drawn at 50-150 of
// the page, and a word beside it.
std::vector<std::uint8_t> pagina_jbig2() {
  std::string basura;
  for (int i = 0; i < 200; ++i) basura += static_cast<char>((i * 37 + 11) % 251);
  return pagina("q 100 0 0 100 50 150 cm /Im1 Do Q BT /F1 12 Tf 250 80 Td (Afuera) Tj ET",
                "<< /Font << /F1 4 0 R >> /XObject << /Im1 5 0 R >> >>",
                {kHelvetica,
                 fmt::format("<< /Type /XObject /Subtype /Image /Width 64 /Height 64 /ColorSpace /DeviceGray "
                             "/BitsPerComponent 1 /Filter /JBIG2Decode /Length {} >>\nstream\n{}\nendstream",
                             basura.size(), basura)});
}

// A tiling pattern of the default matrix whose cell writes a word, painted
// only in a rectangle far from the pattern's origin, where nothing is drawn.
std::vector<std::uint8_t> pagina_mosaico() {
  const std::string celda = "0 0 1 rg 0 0 20 20 re f 0 g BT /F1 8 Tf 2 25 Td (Cell) Tj ET";
  return pagina(
      "q /Pattern cs /P1 scn 200 100 120 60 re f Q BT /F1 12 Tf 250 80 Td (Afuera) Tj ET",
      "<< /Font << /F1 4 0 R >> /Pattern << /P1 5 0 R >> >>",
      {kHelvetica,
       fmt::format("<< /Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 40 40] /XStep 40 "
                   "/YStep 40 /Resources << /Font << /F1 4 0 R >> >> /Length {} >>\nstream\n{}\nendstream",
                   celda.size(), celda)});
}

// A tiling pattern of the default matrix whose 200 x 100 cell writes a line,
// painted only where its cell (1, 1) lies: the line is drawn at 230 150 of
// the page, far from where its text lies in the cell at the origin.
std::vector<std::uint8_t> pagina_celda_lejana() {
  const std::string celda =
      "0.95 0.95 1 rg 0 0 200 100 re f 0 g BT /F1 10 Tf 30 50 Td (Cell text here) Tj ET";
  return pagina(
      "q /Pattern cs /P1 scn 220 120 160 60 re f Q BT /F1 12 Tf 40 100 Td (Words below the fill) Tj ET",
      "<< /Font << /F1 4 0 R >> /Pattern << /P1 5 0 R >> >>",
      {kHelvetica,
       fmt::format("<< /Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 200 100] "
                   "/XStep 200 /YStep 100 /Resources << /Font << /F1 4 0 R >> >> /Length {} >>\nstream\n{}"
                   "\nendstream",
                   celda.size(), celda)});
}

// A tiling pattern of the default matrix whose 100 x 100 cell writes a
// line, painted where its cells (1, 1) and (2, 1) lie: MuPDF runs the cell
// once, at the origin, and poppler reads the line at 110 150 and 210 150.
std::vector<std::uint8_t> pagina_dos_celdas() {
  const std::string celda = "0 0 1 rg 0 0 5 5 re f 0 g BT /F1 10 Tf 10 50 Td (Cell text) Tj ET";
  return pagina(
      "q /Pattern cs /P1 scn 100 100 200 100 re f Q BT /F1 12 Tf 250 80 Td (Afuera) Tj ET",
      "<< /Font << /F1 4 0 R >> /Pattern << /P1 5 0 R >> >>",
      {kHelvetica, fmt::format("<< /Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 "
                               "100 100] /XStep 100 /YStep 100 /Resources << /Font << /F1 4 0 R >> >> "
                               "/Length {} >>\nstream\n{}\nendstream",
                               celda.size(), celda)});
}

// What cairo writes for a rectangle filled with a repeated image surface (a
// tiling pattern whose cell draws an image), beside a line of text.
void pagina_cairo(const path& destino, const path& carpeta) {
  const auto guion = carpeta / "repetida.py";
  pruebas::escribir(guion, std::string(R"py(
import sys, cairo
img = cairo.ImageSurface(cairo.FORMAT_RGB24, 8, 8)
c = cairo.Context(img)
c.set_source_rgb(0.2, 0.4, 0.9); c.paint()
c.set_source_rgb(1, 1, 1); c.rectangle(0, 0, 4, 4); c.fill()
s = cairo.PDFSurface(sys.argv[1], 400, 300)
ctx = cairo.Context(s)
p = cairo.SurfacePattern(img); p.set_extend(cairo.EXTEND_REPEAT)
ctx.set_source(p); ctx.rectangle(200, 150, 120, 80); ctx.fill()
ctx.set_source_rgb(0, 0, 0); ctx.select_font_face("Sans"); ctx.set_font_size(12)
ctx.move_to(250, 80); ctx.show_text("Afuera")
s.finish()
)py"));
  // Debian's Python, which has cairo's bindings.
  const auto r =
      pruebas::ejecutar("/usr/bin/python3 " + citar(guion.string()) + " " + citar(destino.string()));
  if (r.estado != 0) throw std::runtime_error("cairo: " + r.texto);
}

// A line whose horizontal scaling changes after the covered word: taking the
// word out would move the rest of the line.
std::vector<std::uint8_t> pagina_escalas() {
  return pagina(
      "BT /F1 12 Tf 50 200 Td 80 Tz (Secret) Tj 130 Tz (Keep) Tj ET BT /F1 12 Tf 250 80 Td (Afuera) Tj ET",
      "<< /Font << /F1 4 0 R >> >>", {kHelvetica});
}

// Lines as 3-Heights writes them: a Type 0 font at size 1 scaled by the text
// matrix, every pair of glyphs kerned in TJ, with character spacing.
void pagina_kerning(const path& destino, const path& carpeta) {
  const auto guion = carpeta / "kerning.js";
  pruebas::escribir(guion, std::string(R"js(
var doc = new PDFDocument();
var font = new Font("/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf");
var f0 = doc.addFont(font);
function hex(s) {
  var h = "";
  for (var i = 0; i < s.length; i++) h += ("0000" + font.encodeCharacter(s.charCodeAt(i)).toString(16)).slice(-4);
  return "<" + h + ">";
}
var lines = [["The quick brown fox jumps over", 260], ["Secret line with kerned letters", 246], ["Another kept line after it.", 232]];
var c = "";
for (var k = 0; k < lines.length; k++) {
  var t = lines[k][0], arr = "";
  for (var i = 0; i < t.length; i++) { arr += hex(t[i]); if (i % 2 == 1) arr += (i % 4 == 1 ? "-37.5" : "12.25"); }
  c += "BT /F0 1 Tf 0.2 Tc 10.5 0 0 10.5 40 " + lines[k][1] + " Tm [" + arr + "] TJ ET\n";
}
var page = doc.addPage([0, 0, 400, 300], 0, doc.addObject({Font: {F0: f0}}), c);
doc.insertPage(-1, page);
doc.save(scriptArgs[0]);
)js"));
  const auto r = pruebas::ejecutar("mutool run " + citar(guion.string()) + " " + citar(destino.string()));
  if (r.estado != 0) throw std::runtime_error("mutool run: " + r.texto);
}

// poppler's drawing of the page at 72 ppi, read from the PPM it writes.
pruebas::Pixeles dibujo(const path& pdf, const path& base) {
  const auto r = pruebas::ejecutar(
      fmt::format("pdftoppm -r 72 -singlefile {} {}", citar(pdf.string()), citar(base.string())));
  if (r.estado != 0) throw std::runtime_error("pdftoppm: " + r.texto);
  const auto ppm = pruebas::leer(base.string() + ".ppm");
  pruebas::Pixeles p;
  p.canales = 3;
  int maximo = 0, leidos = 0;
  const std::string cabeza(ppm.begin(),
                           ppm.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(ppm.size(), 64)));
  if (std::sscanf(cabeza.c_str(), "P6 %d %d %d%n", &p.ancho, &p.alto, &maximo, &leidos) != 3 || maximo != 255)
    throw std::runtime_error("pdftoppm no escribió un PPM de 8 bits");
  p.datos.assign(ppm.begin() + leidos + 1, ppm.end());
  if (p.datos.size() != static_cast<std::size_t>(p.ancho) * static_cast<std::size_t>(p.alto) * 3)
    throw std::runtime_error("PPM incompleto");
  return p;
}

// Pixels (72 ppi) the page still draws inside the cover, a pixel in from its
// edges: any channel darker than near-white.
int dibujados_dentro(const pruebas::Pixeles& p, const RectPt& r) {
  int n = 0;
  for (int y = static_cast<int>(std::ceil(r.y0)) + 1; y + 1 < static_cast<int>(std::floor(r.y1)); ++y)
    for (int x = static_cast<int>(std::ceil(r.x0)) + 1; x + 1 < static_cast<int>(std::floor(r.x1)); ++x)
      if (std::ranges::any_of(std::array{0, 1, 2}, [&](int k) { return p.en(x, y)[k] < 230; })) ++n;
  return n;
}

bool centro_dentro(const RectPt& c, const RectPt& r) {
  const float x = (c.x0 + c.x1) / 2, y = (c.y0 + c.y1) / 2;
  return x > r.x0 && x < r.x1 && y > r.y0 && y < r.y1;
}

// What a page keeps of its text and drawing once the cover removed what it
// covers: readable words and characters inside it, words wholly outside it
// lost or moved, pixels still drawn inside it, pixels changed outside it.
struct Juicio {
  int leidas_dentro = 0, perdidas_fuera = 0, pixeles_dentro = 0, pixeles_fuera = 0;
  std::string fila() const {
    return fmt::format("{:>3} {:>3} {:>5} {:>5}", leidas_dentro, perdidas_fuera, pixeles_dentro,
                       pixeles_fuera);
  }
};

// A page before the cover: its words and its drawing.
struct Original {
  std::vector<Palabra> palabras;
  pruebas::Pixeles dibujo;
};

class BajoTapa : public pruebas::ConEdicion {
 protected:
  Original original(const path& pdf) { return {palabras(pdf), dibujo(pdf, tmp / "original")}; }

  // `sin_pintura`: the output drawn without what an edit appends last, the
  // cover's paint (MuPDF's redaction paints none).
  // `fantasma`: a word MuPDF's text extraction reads inside the cover where
  // no reader draws it (a pattern cell's text, read where the first cell
  // would lie), whose letters are not counted.
  Juicio juzgar(const Original& antes, const path& salida, const RectPt& tapa, bool sin_pintura,
                const std::string& nombre, const std::string& fantasma = "") {
    path dibujada = salida;
    if (sin_pintura) {
      dibujada = tmp / (nombre + "_sin.pdf");
      correr_js(tmp / "", kSinPintura, {salida.string(), dibujada.string()});
    }
    Juicio j;
    for (const auto& w : palabras(salida))
      if (centro_dentro(w.caja, tapa)) ++j.leidas_dentro;
    for (const auto& l : letras(salida))
      if (l.c != " " && centro_dentro(l.caja, tapa) && fantasma.find(l.c) == std::string::npos)
        ++j.leidas_dentro;
    const auto despues = palabras(salida);
    for (const auto& w : antes.palabras) {
      if (se_cruzan(w.caja, tapa)) continue;
      if (std::ranges::none_of(despues, [&](const Palabra& d) {
            return d.texto == w.texto && std::fabs(d.caja.x0 - w.caja.x0) < 0.15f &&
                   std::fabs(d.caja.y0 - w.caja.y0) < 0.15f;
          }))
        ++j.perdidas_fuera;
    }
    const auto ahora = dibujo(dibujada, tmp / nombre);
    j.pixeles_dentro = dibujados_dentro(ahora, tapa);
    // A text object the removal writes again places its glyphs a few
    // thousandths of a point off, which can move an edge across poppler's
    // quarter-pixel glyph positions (a change of at most 64 in a pixel).
    j.pixeles_fuera = distintos_fuera(antes.dibujo, ahora, {crecido(tapa, 1)}, 64, 1);
    return j;
  }
};

enum class Espera { Hecha, Rechazada };

// Each row a page made here under one removing cover: ours must leave nothing
// readable or drawn inside the cover and change nothing outside it, or (where
// the row allows) refuse as something this program does not do, writing
// nothing. MuPDF's redaction of the same rectangle is printed beside ours; it
// leaves paths, which it never removes.
TEST_F(BajoTapa, NadaLegibleDentroYNadaCambiadoFuera) {
  const Matriz identidad{1, 0, 0, 1, 0, 0};
  const Contenedor contenedores[] = {
      {"identidad", {identidad}},
      {"trasladada", {{1, 0, 0, 1, 30, 20}}},
      {"escalada", {{2, 0, 0, 2, 0, 0}}},
      {"de Word", {{.17749, 0, 0, .09292, 0, 0}}, true},
      {"dos formas", {{1, 0, 0, 1, 10, 5}, {0.5, 0, 0, 0.5, 0, 0}}},
      {"heredada", {identidad}, false, true},
  };
  struct Fila {
    std::string nombre;
    path archivo;
    RectPt tapa;
    Espera espera;
    std::string fantasma = "";
  };
  std::vector<Fila> filas;
  const RectPt tapa{48, 82, 112, 108};
  for (const auto& [clase, nombre] :
       {std::pair{Clase::Texto, "texto"}, {Clase::Trazo, "trazo"}, {Clase::Imagen, "imagen"}})
    for (const auto& k : contenedores) {
      const path p = tmp / fmt::format("{}_{}.pdf", nombre, filas.size());
      pruebas::escribir(p, pagina_con_formas(clase, k));
      filas.push_back({fmt::format("{} en forma {}", nombre, k.nombre), p, tapa, Espera::Hecha});
    }
  pruebas::escribir(tmp / "cjk.pdf", pagina_cjk());
  filas.push_back({"último dígito CJK", tmp / "cjk.pdf", {93.5f, 84, 101, 105}, Espera::Hecha});
  pruebas::escribir(tmp / "patron.pdf", pagina_patron());
  filas.push_back({"patrón de paso grande", tmp / "patron.pdf", {42, 92, 80, 110}, Espera::Hecha});
  pagina_kerning(tmp / "kerning.pdf", tmp.ruta());
  filas.push_back({"kerning en TJ", tmp / "kerning.pdf", {86, 44, 156, 57}, Espera::Hecha});
  pruebas::escribir(tmp / "jbig2.pdf", pagina_jbig2());
  filas.push_back({"JBIG2 que MuPDF no lee", tmp / "jbig2.pdf", {30, 120, 90, 170}, Espera::Rechazada});
  pruebas::escribir(tmp / "mosaico.pdf", pagina_mosaico());
  filas.push_back(
      {"mosaico, tapa en su origen", tmp / "mosaico.pdf", {1, 260, 60, 299}, Espera::Hecha, "Cell"});
  filas.push_back({"mosaico, tapa en el vacío", tmp / "mosaico.pdf", {40, 200, 60, 210}, Espera::Hecha});
  filas.push_back(
      {"mosaico, tapa sobre una celda", tmp / "mosaico.pdf", {240, 146, 262, 158}, Espera::Rechazada});
  filas.push_back(
      {"mosaico, tapa sobre dos celdas", tmp / "mosaico.pdf", {236, 146, 262, 158}, Espera::Rechazada});
  pruebas::escribir(tmp / "lejana.pdf", pagina_celda_lejana());
  filas.push_back(
      {"celda lejana, tapa sobre su texto", tmp / "lejana.pdf", {228, 140, 262, 153}, Espera::Hecha});
  pruebas::escribir(tmp / "dos_celdas.pdf", pagina_dos_celdas());
  filas.push_back(
      {"dos celdas, tapa sobre la segunda", tmp / "dos_celdas.pdf", {208, 140, 250, 153}, Espera::Rechazada});
  pagina_cairo(tmp / "cairo.pdf", tmp.ruta());
  filas.push_back({"cairo, tapa en su origen", tmp / "cairo.pdf", {1, 1, 60, 40}, Espera::Hecha});
  filas.push_back({"cairo, tapa en el vacío", tmp / "cairo.pdf", {40, 200, 60, 210}, Espera::Hecha});
  pruebas::escribir(tmp / "escalas.pdf", pagina_escalas());
  filas.push_back({"escala cambiada", tmp / "escalas.pdf", {48, 85, 84, 105}, Espera::Rechazada});

  std::printf("%-28s %-10s %-21s | %-21s\n", "fila", "nuestra", "leídas perdidas px px", "MuPDF");
  for (const Fila& f : filas) {
    SCOPED_TRACE(f.nombre);
    pruebas::fs::remove(destino);
    const auto r = editar(abrir_ruta(f.archivo), {.tapas = {{0, f.tapa, {0, 0, 0}, true}}});
    const path mupdf = tmp / "mupdf.pdf";
    std::vector<std::string> args{f.archivo.string(), mupdf.string()};
    for (float v : {f.tapa.x0, f.tapa.y0, f.tapa.x1, f.tapa.y1}) args.push_back(fmt::format("{}", v));
    correr_js(tmp / "", kRedaccion, args);
    const Original antes = original(f.archivo);
    const Juicio suyo = juzgar(antes, mupdf, f.tapa, false, "mupdf", f.fantasma);
    if (!r) {
      std::printf("%-28s %-10s %-21s | %s\n", f.nombre.c_str(), "rechazada", "", suyo.fila().c_str());
      EXPECT_NE(f.espera, Espera::Hecha) << r.error().mensaje();
      EXPECT_EQ(r.error().tipo(), EngineError::Tipo::FormatoNoAdmitido) << r.error().mensaje();
      EXPECT_FALSE(pruebas::fs::exists(destino));
      continue;
    }
    EXPECT_NE(f.espera, Espera::Rechazada);
    EXPECT_EQ(pruebas::ejecutar("qpdf --check " + citar(destino.string())).estado, 0);
    const Juicio nuestro = juzgar(antes, destino, f.tapa, true, "nuestra", f.fantasma);
    std::printf("%-28s %-10s %-21s | %s\n", f.nombre.c_str(), "hecha", nuestro.fila().c_str(),
                suyo.fila().c_str());
    std::fflush(stdout);
    EXPECT_EQ(nuestro.leidas_dentro, 0);
    EXPECT_EQ(nuestro.perdidas_fuera, 0);
    EXPECT_EQ(nuestro.pixeles_dentro, 0);
    EXPECT_EQ(nuestro.pixeles_fuera, 0);
  }
}

// A page whose form (or forms, nested) draws the line "Form Secret line"
// and, beside it, "Keep" in the forms' own space, so that each form's
// /Matrix scales the glyphs themselves (non-uniform matrices squash them as
// Word's do): both land 12 pt wide an em at y 100 of the page, x 20 and 200.
std::vector<std::uint8_t> pagina_bajo_matriz(const std::vector<Matriz>& matrices) {
  pruebas::ArmadoPdf a;
  const int raiz = a.reservar(), arbol = a.reservar(), hoja = a.reservar();
  const int f1 = a.agregar(kHelvetica);
  Matriz total{1, 0, 0, 1, 0, 0};
  for (const Matriz& m : matrices) total = por(m, total);
  const Matriz i = inversa(total);
  const auto en_forma = [&](double x, double y) {
    return fmt::format("{} {}", x * i[0] + y * i[2] + i[4], x * i[1] + y * i[3] + i[5]);
  };
  const double tamano = 12 / total[0];
  std::string contenido =
      fmt::format("BT /F1 {0} Tf {1} Td (Form Secret line) Tj ET BT /F1 {0} Tf {2} Td (Keep) Tj ET", tamano,
                  en_forma(20, 200), en_forma(200, 200));
  Matriz hasta = total;
  int forma = 0;
  for (auto m = matrices.rbegin(); m != matrices.rend(); ++m) {
    forma = a.flujo(fmt::format("/Type /XObject /Subtype /Form /BBox [{}] /Matrix [{}] /Resources << /Font "
                                "<< /F1 {} 0 R >> {} >>",
                                caja_en(hasta), pdf(*m), f1,
                                forma ? fmt::format("/XObject << /Fm {} 0 R >>", forma) : ""),
                    contenido);
    hasta = por(inversa(*m), hasta);
    contenido = "/Fm Do";
  }
  const int c = a.flujo("", "q /Fm Do Q BT /F1 12 Tf 250 80 Td (Afuera) Tj ET");
  a.poner(hoja, fmt::format("<< /Type /Page /Parent {} 0 R /MediaBox [0 0 400 300] /Contents {} 0 R "
                            "/Resources << /Font << /F1 {} 0 R >> /XObject << /Fm {} 0 R >> >> >>",
                            arbol, c, f1, forma));
  a.poner(arbol, fmt::format("<< /Type /Pages /Kids [{} 0 R] /Count 1 >>", hoja));
  a.poner(raiz, fmt::format("<< /Type /Catalog /Pages {} 0 R >>", arbol));
  return a.bytes(raiz);
}

// "Secret" and "Keep" in a Type 3 font as TeX's bitmap fonts are written:
// each glyph an image mask (here a solid bar the width of its letter, from
// the baseline to the cap height) with its own box in d1, and the font's box
// 0.12 pt tall on the baseline at 12 pt.
std::vector<std::uint8_t> pagina_tipo3() {
  std::string procs, anchos;
  int n = 6;  // after Helvetica (4) and the font (5)
  std::vector<std::string> objetos{""};
  for (const char letra : std::string("SecrtKp")) {
    const int ancho = letra == 'S' || letra == 'K' ? 660 : 560;
    const std::string glifo = fmt::format(
        "{} 0 40 0 {} 700 d1 q {} 0 0 700 40 0 cm BI /IM true /W 8 /H 8 /BPC 1 /D [1 0] ID {} EI Q",
        ancho + 40, ancho, ancho - 40, std::string(8, '\xff'));
    objetos.push_back(fmt::format("<< /Length {} >>\nstream\n{}\nendstream", glifo.size(), glifo));
    procs += fmt::format("/{} {} 0 R ", letra, n++);
  }
  for (int c = 'K'; c <= 't'; ++c)
    anchos += fmt::format("{} ", std::string("SecrtKp").find(static_cast<char>(c)) == std::string::npos
                                     ? 0
                                     : (c == 'S' || c == 'K' ? 700 : 600));
  std::string diferencias;
  for (const char letra : std::string("SecrtKp")) diferencias += fmt::format("{} /{} ", int{letra}, letra);
  objetos[0] = fmt::format(
      "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 10] /FontMatrix [0.001 0 0 0.001 0 0] /CharProcs "
      "<< {} >> /Encoding << /Type /Encoding /Differences [{}] >> /FirstChar {} /LastChar {} /Widths [{}] >>",
      procs, diferencias, int{'K'}, int{'t'}, anchos);
  objetos.insert(objetos.begin(), kHelvetica);
  return pagina(
      "BT /T3 12 Tf 50 200 Td (Secret) Tj ET BT /T3 12 Tf 200 200 Td (Keep) Tj ET BT /F1 12 Tf 250 80 Td "
      "(Afuera) Tj ET",
      "<< /Font << /F1 4 0 R /T3 5 0 R >> >>", objetos);
}

// The box of the pixels poppler draws darker than near-white within `r`.
RectPt tinta_en(const pruebas::Pixeles& p, const RectPt& r) {
  RectPt t{1e9f, 1e9f, -1e9f, -1e9f};
  for (int y = std::max(0, static_cast<int>(r.y0)); y < std::min(p.alto, static_cast<int>(r.y1) + 1); ++y)
    for (int x = std::max(0, static_cast<int>(r.x0)); x < std::min(p.ancho, static_cast<int>(r.x1) + 1); ++x)
      if (std::ranges::any_of(std::array{0, 1, 2}, [&](int k) { return p.en(x, y)[k] < 200; }))
        t = {std::min(t.x0, static_cast<float>(x)), std::min(t.y0, static_cast<float>(y)),
             std::max(t.x1, static_cast<float>(x + 1)), std::max(t.y1, static_cast<float>(y + 1))};
  return t;
}

// A word drawn through form matrices of every kind, or in a Type 3 font whose
// box says nothing of its glyphs, under a cover over its ink alone or over
// its glyphs' whole boxes: afterwards neither poppler nor MuPDF reads it
// anywhere on the page, and nothing outside the cover is drawn otherwise.
// MuPDF's redaction of the same rectangle is printed beside ours.
TEST_F(BajoTapa, UnaPalabraBajoLaTapaNoLaLeeNingunLector) {
  const struct {
    const char* nombre;
    std::vector<std::uint8_t> bytes;
  } paginas[] = {
      {"forma identidad", pagina_bajo_matriz({{1, 0, 0, 1, 0, 0}})},
      {"forma 0.9", pagina_bajo_matriz({{0.9, 0, 0, 0.9, 0, 0}})},
      {"forma de Word", pagina_bajo_matriz({{.17749, 0, 0, .09292, 0, 0}})},
      {"dos formas", pagina_bajo_matriz({{0.9, 0, 0, 0.9, 10, 5}, {.5, 0, 0, .25, 0, 0}})},
      {"tipo 3 de cajas planas", pagina_tipo3()},
  };
  std::printf("%-32s %-10s %-21s | %-21s\n", "fila", "nuestra", "leídas perdidas px px", "MuPDF");
  for (const auto& p : paginas)
    for (const bool tinta : {true, false}) {
      const std::string nombre = fmt::format("{}, tapa sobre {}", p.nombre, tinta ? "la tinta" : "las cajas");
      SCOPED_TRACE(nombre);
      const path fuente = tmp / "palabra.pdf";
      pruebas::escribir(fuente, p.bytes);
      const Original antes = original(fuente);
      const auto secret =
          std::ranges::find_if(antes.palabras, [](const Palabra& w) { return w.texto == "Secret"; });
      ASSERT_NE(secret, antes.palabras.end());
      const RectPt ventana{secret->caja.x0, secret->caja.y0 - 3, secret->caja.x1, secret->caja.y1 + 3};
      RectPt tapa = tinta_en(antes.dibujo, ventana);
      if (!tinta) {
        // Every box either reader gives its letters.
        tapa = secret->caja;
        for (const auto& l : letras(fuente))
          if (centro_dentro(l.caja, secret->caja))
            tapa = {std::min(tapa.x0, l.caja.x0), std::min(tapa.y0, l.caja.y0), std::max(tapa.x1, l.caja.x1),
                    std::max(tapa.y1, l.caja.y1)};
        const RectPt ink = tinta_en(antes.dibujo, ventana);
        tapa = crecido({std::min(tapa.x0, ink.x0), std::min(tapa.y0, ink.y0), std::max(tapa.x1, ink.x1),
                        std::max(tapa.y1, ink.y1)},
                       0.5f);
      }
      pruebas::fs::remove(destino);
      const auto r = editar(abrir_ruta(fuente), {.tapas = {{0, tapa, {0, 0, 0}, true}}});
      const path mupdf = tmp / "mupdf.pdf";
      correr_js(tmp / "", kRedaccion,
                {fuente.string(), mupdf.string(), fmt::format("{}", tapa.x0), fmt::format("{}", tapa.y0),
                 fmt::format("{}", tapa.x1), fmt::format("{}", tapa.y1)});
      const Juicio suyo = juzgar(antes, mupdf, tapa, false, "mupdf");
      ASSERT_TRUE(r.has_value()) << r.error().mensaje();
      const Juicio nuestro = juzgar(antes, destino, tapa, true, "nuestra");
      std::printf("%-32s %-10s %-21s | %s\n", nombre.c_str(), "hecha", nuestro.fila().c_str(),
                  suyo.fila().c_str());
      std::fflush(stdout);
      std::string leido_poppler, leido_mupdf;
      for (const auto& w : palabras(destino)) leido_poppler += w.texto + " ";
      for (const auto& l : letras(destino)) leido_mupdf += l.c;
      for (const char* trozo : {"Sec", "ecr", "cret"}) {
        EXPECT_EQ(leido_poppler.find(trozo), std::string::npos) << leido_poppler;
        EXPECT_EQ(leido_mupdf.find(trozo), std::string::npos) << leido_mupdf;
      }
      EXPECT_NE(leido_poppler.find("Keep"), std::string::npos) << leido_poppler;
      EXPECT_EQ(nuestro.leidas_dentro, 0);
      EXPECT_EQ(nuestro.perdidas_fuera, 0);
      EXPECT_EQ(nuestro.pixeles_dentro, 0);
      EXPECT_EQ(nuestro.pixeles_fuera, 0);
    }
}

// Tesseract's text layer over its scan (written in render mode 3, in a
// glyphless font whose glyphs would draw as boxes): every block rewritten
// without changing a letter draws no pixel and reads the same; covered, its
// words under the cover are read no more and the scan's pixels under it are
// blank, and nothing changes outside it.
TEST_F(BajoTapa, UnaCapaOcrSigueSinPintarse) {
  const path ocr = fixture("productor_ocr.pdf");
  const Original antes = original(ocr);
  const auto id = abrir_ruta(ocr);
  types::Ediciones igual;
  const auto bloques = editar::bloques(estado.docs.at(id).pdf(), 0).value();
  for (const auto& b : bloques)
    igual.bloques.push_back(
        {0,
         b.indice,
         b.rect,
         b.texto,
         {types::Familia::Original, b.negrita, b.cursiva, b.tamano, b.color, b.alineacion, b.interlineado}});
  ASSERT_FALSE(igual.bloques.empty());
  editar_bien(id, igual);
  EXPECT_EQ(distintos_fuera(antes.dibujo, dibujo(destino, tmp / "igual"), {}, 0), 0);
  const auto texto = [](const std::vector<Palabra>& ws) {
    std::string t;
    for (const auto& w : ws) t += w.texto + " ";
    return t;
  };
  EXPECT_EQ(texto(palabras(destino)), texto(antes.palabras));

  const auto quarterly =
      std::ranges::find_if(antes.palabras, [](const Palabra& w) { return w.texto == "quarterly"; });
  ASSERT_NE(quarterly, antes.palabras.end());
  const RectPt tapa = crecido(quarterly->caja, 1);
  pruebas::fs::remove(destino);
  editar_bien(id, {.tapas = {{0, tapa, {0, 0, 0}, true}}});
  const Juicio j = juzgar(antes, destino, tapa, true, "ocr");
  const path mupdf = tmp / "mupdf.pdf";
  correr_js(tmp / "", kRedaccion,
            {ocr.string(), mupdf.string(), fmt::format("{}", tapa.x0), fmt::format("{}", tapa.y0),
             fmt::format("{}", tapa.x1), fmt::format("{}", tapa.y1)});
  std::printf("%-28s %-10s %-21s | %s\n", "capa OCR tapada", "hecha", j.fila().c_str(),
              juzgar(antes, mupdf, tapa, false, "mupdf").fila().c_str());
  EXPECT_EQ(j.leidas_dentro, 0);
  EXPECT_EQ(j.perdidas_fuera, 0);
  EXPECT_EQ(j.pixeles_dentro, 0);
  EXPECT_EQ(j.pixeles_fuera, 0);
}

// Images MuPDF reads but does not write back as they came: one that names no
// colour space (poppler does not draw it; MuPDF draws it as the coverage of
// the fill colour), on the page and in a form, and inline images in a palette
// written in place, as Ghostscript writes small ones, one under the cover and
// one beside it. Half under a cover, their pixels under it are drawn no more
// by MuPDF and the rest of the page is drawn as before; an inline image that
// names no colour space, which the format does not allow, refuses the page as
// damaged.
TEST_F(BajoTapa, LasImagenesQueMuPdfNoEscribeSeBlanqueanBajoLaTapa) {
  std::string rampa, indices;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      rampa += static_cast<char>(40 + x * 13);
      indices += static_cast<char>((x + y) % 3);
    }
  const std::string imagen = fmt::format(
      "<< /Type /XObject /Subtype /Image /Width 16 /Height 16 /BitsPerComponent 8 /Length {} >>\nstream\n{}"
      "\nendstream",
      rampa.size(), rampa);
  const std::string afuera = " BT /F1 12 Tf 250 80 Td (Afuera) Tj ET";
  const std::string dibujo = "q 100 0 0 100 50 50 cm /Im1 Do Q" + afuera;
  const std::string forma =
      fmt::format("<< /Type /XObject /Subtype /Form /BBox [0 0 400 300] /Length {} >>\nstream\n{}\nendstream",
                  dibujo.size(), dibujo);
  const auto en_linea = [&](const std::string& espacio, const char* donde) {
    return fmt::format("q 100 0 0 100 {} cm BI /W 16 /H 16 /BPC 8 {} ID {} EI Q", donde, espacio, indices);
  };
  const std::string paleta = "/CS [/I /RGB 2 <ff0000 00a000 2020ff>]";
  // On the edges of the images' pixels (6.25 pt): a pixel the cover only
  // touches goes whole.
  const RectPt tapa{81.25f, 150, 200, 225};
  const struct {
    const char* caso;
    std::string contenido;
    bool hecha;
  } casos[] = {
      {"sin espacio de color en la página", dibujo, true},
      {"sin espacio de color en una forma sin recursos", "/Fm Do", true},
      {"en línea en una paleta, bajo la tapa y al lado",
       en_linea(paleta, "50 50") + " " + en_linea(paleta, "250 150") + afuera, true},
      {"en línea sin espacio de color", en_linea("", "50 50") + afuera, false},
  };
  const auto mupdf = [&](const path& pdf, const char* base) {
    const auto r = pruebas::ejecutar(fmt::format("mutool draw -q -r 72 -c rgb -o {} {} 1",
                                                 citar((tmp / base).string() + ".png"), citar(pdf.string())));
    if (r.estado != 0) throw std::runtime_error("mutool draw: " + r.texto);
    return pruebas::pixeles((tmp / base).string() + ".png", "RGB");
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caso);
    const path fuente = tmp / "imagenes.pdf";
    pruebas::escribir(fuente,
                      pagina(c.contenido, "<< /Font << /F1 4 0 R >> /XObject << /Im1 5 0 R /Fm 6 0 R >> >>",
                             {kHelvetica, imagen, forma}));
    pruebas::fs::remove(destino);
    const auto r = editar(abrir_ruta(fuente), {.tapas = {{0, tapa, {0, 0, 0}, true}}});
    if (!c.hecha) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().tipo(), EngineError::Tipo::Corrupt) << r.error().mensaje();
      EXPECT_FALSE(pruebas::fs::exists(destino));
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error().mensaje();
    correr_js(tmp / "", kSinPintura, {destino.string(), (tmp / "sin.pdf").string()});
    const auto antes = mupdf(fuente, "antes");
    const auto despues = mupdf(tmp / "sin.pdf", "despues");
    EXPECT_GT(dibujados_dentro(antes, tapa), 0);
    EXPECT_EQ(dibujados_dentro(despues, tapa), 0);
    EXPECT_EQ(distintos_fuera(antes, despues, {crecido(tapa, 1)}, 0), 0);
  }
}

// The check every cover passes before anything is written, fed removals that
// broke their promise in ways no removal of ours is known to: what a cover
// left readable inside it is named, and so is a change outside it; a
// removal that kept it passes.
TEST(PromesaDeTapas, NombraLoQueLaTapaNoQuitoYLoQueCambioFuera) {
  const std::string afuera = "BT /F1 12 Tf 250 80 Td (Afuera) Tj ET ";
  const std::string cuadro = "0 0 1 rg 200 195 40 15 re f 0 g ";
  const auto bytes = pagina("BT /F1 12 Tf 50 200 Td (Secret) Tj ET " + cuadro + afuera,
                            "<< /Font << /F1 4 0 R >> >>", {kHelvetica});
  const types::Quad tapa{48, 82, 112, 82, 48, 108, 112, 108};
  const struct {
    const char* caso;
    std::string despues;  // the page's content once "removed"
    const char* falta;    // what the refusal says; none when it passes
  } casos[] = {
      {"nada quitado", "BT /F1 12 Tf 50 200 Td (Secret) Tj ET " + cuadro + afuera,
       "bajo la tapa quedaría el texto «Secret»"},
      {"una letra dejada", "BT /F1 12 Tf 50 200 Td (S) Tj ET " + cuadro + afuera, "quedaría el texto «S»"},
      {"el cuadro de al lado perdido", afuera, "quitarla cambiaría la página fuera de la tapa"},
      {"una palabra de fuera movida tres puntos", cuadro + "BT /F1 12 Tf 253 80 Td (Afuera) Tj ET",
       "quitarla cambiaría la página fuera de la tapa"},
      {"solo lo que cubre", cuadro + afuera, nullptr},
  };
  // A cover over the ink of "Secret" alone, short of its font's box.
  const types::Quad sobre_la_tinta{50, 91, 87, 91, 50, 100.5f, 87, 100.5f};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caso);
    const auto doc = mupdf::abrir_pdf(bytes);
    auto promesa = editar::aplicar::Promesa::antes(doc.get(), 0, {&tapa, 1});
    ASSERT_TRUE(promesa.has_value());
    mupdf::llamar([&](fz_context* ctx) {
      pdf_obj* contenido = pdf_dict_get(ctx, pdf_lookup_page_obj(ctx, doc.get(), 0), PDF_NAME(Contents));
      fz_buffer* b = fz_new_buffer_from_copied_data(
          ctx, reinterpret_cast<const unsigned char*>(c.despues.data()), c.despues.size());
      fz_try(ctx) { pdf_update_stream(ctx, doc.get(), contenido, b, 0); }
      fz_always(ctx) { fz_drop_buffer(ctx, b); }
      fz_catch(ctx) { fz_rethrow(ctx); }
    });
    const auto r = promesa->cumplida(doc.get(), 0);
    if (c.falta == nullptr) {
      EXPECT_TRUE(r.has_value()) << r.error().mensaje();
      continue;
    }
    if (std::string_view(c.caso) == "nada quitado") {
      const auto en_tinta = editar::aplicar::Promesa::antes(doc.get(), 0, {&sobre_la_tinta, 1});
      ASSERT_TRUE(en_tinta.has_value());
      const auto dejada = en_tinta->cumplida(doc.get(), 0);
      ASSERT_FALSE(dejada.has_value()) << "una tapa sobre la tinta de una palabra que queda";
      EXPECT_NE(dejada.error().texto().find("bajo la tapa quedaría el texto «Secret»"), std::string::npos)
          << dejada.error().texto();
    }
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().tipo(), EngineError::Tipo::FormatoNoAdmitido);
    EXPECT_NE(r.error().texto().find("esta parte de la página no se puede quitar exactamente"),
              std::string::npos);
    EXPECT_NE(r.error().texto().find(c.falta), std::string::npos) << r.error().texto();
  }
}

// A tiling pattern's cell text is judged where the fill paints it: a
// removal that left the line of cell (2, 1) under a cover over it breaks the
// promise, though MuPDF's extraction reads that line at the cell of the
// origin only; a cover there, where nothing is painted, finds nothing left.
TEST(PromesaDeTapas, ElTextoDeUnaCeldaSeJuzgaDondeLoPintaElRelleno) {
  const auto bytes = pagina_dos_celdas();
  const struct {
    const char* caso;
    types::Quad tapa;
    const char* falta;  // what the refusal says; none when it passes
  } casos[] = {
      {"sobre la segunda celda pintada",
       {208, 140, 250, 140, 208, 153, 250, 153},
       "bajo la tapa quedaría el texto «Celltext»"},
      {"sobre la celda del origen, sin pintar", {8, 240, 50, 240, 8, 253, 50, 253}, nullptr},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caso);
    const auto doc = mupdf::abrir_pdf(bytes);
    const auto promesa = editar::aplicar::Promesa::antes(doc.get(), 0, {&c.tapa, 1});
    ASSERT_TRUE(promesa.has_value());
    // Nothing removed.
    const auto r = promesa->cumplida(doc.get(), 0);
    if (c.falta == nullptr) {
      EXPECT_TRUE(r.has_value()) << r.error().mensaje();
      continue;
    }
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().texto().find(c.falta), std::string::npos) << r.error().texto();
  }
}

}  // namespace
