// Reading a page's text for editing: the editable text blocks of a page with
// their lines, dominant style, line spacing, alignment, the characters the
// document's own font can write and the colour behind them; text selections
// between two points; and the background colour around a rectangle. All in
// the page's display space, on the engine thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "mupdf.hpp"
#include "qel_pdf_core/error.hpp"
#include "qel_pdf_core/types.hpp"

namespace qel_pdf_core::editar {

// One kept character of a line.
struct Car {
  std::string fuente;  // as MuPDF reports it: subset prefix kept, cut at 31 bytes
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  char32_t caracter = 0;
  float base = 0;
  float tamano = 0;
  bool negrita = false;
  bool cursiva = false;
  types::Color color{};
  float espacio = 0;   // the width of a space of its font at its size
  bool sigue = false;  // drawn by the glyph before it: a ligature's later letter, a mark
};

// One line after filtering and trimming; never empty.
struct Lin {
  std::vector<Car> caracteres;
  std::string texto;
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  float base = 0;
  bool de_derecha = false;  // read from its right end: its characters are in reading order
};

// A line from its characters: its text, box and base.
Lin linea(std::vector<Car> caracteres);

// The lines' texts joined with a space where a line runs on into the next and
// a line feed where it ended short of the block's right edge.
std::string unir(const std::vector<Lin>& lineas, const types::RectPt& rect, float tamano);
// The upper median of the baseline steps; 1.2 × tamano without any.
float interlineado(const std::vector<Lin>& lineas, float tamano);
types::Alineacion alineacion(const std::vector<Lin>& lineas, float tamano);

// The page rendered once at 72 pixels per inch, annotations and widgets drawn:
// only the part of it within `zona` (in display space), which must hold the
// outlines 3 points around every rectangle the canvas will be asked about.
// A zone of more than `limites::kPixelesDeLienzo` pixels (a poster, a page
// enlarged by /UserUnit) is drawn at the largest scale that fits, and sampled
// at that scale; a zone off the page draws nothing.
class Lienzo {
 public:
  static Res<Lienzo> nuevo(pdf_document* documento, std::uint32_t pagina, const types::RectPt& zona);
  explicit Lienzo(mupdf::Pixmap pixmap, float escala = 1) : pixmap_(std::move(pixmap)), escala_(escala) {}

  // The zone a canvas needs to answer `fondo` for `rect`.
  static types::RectPt zona_de(const types::RectPt& rect);
  // A canvas with nothing drawn, for readings that need no background colour:
  // every `fondo` is white.
  static Res<Lienzo> en_blanco(pdf_document* documento, std::uint32_t pagina, const types::RectPt& zona);

  // The commonest colour of the outline 3 points around `rect`; white when
  // the outline misses the page or `rect` is not finite.
  types::Color fondo(const types::RectPt& rect) const;

 private:
  mupdf::Pixmap pixmap_;  // none when the zone missed the page
  float escala_;          // pixels per point
};

// Renders the canvas for `leer` over a zone; a test may count the renders.
using Pintor = std::function<Res<Lienzo>(pdf_document*, std::uint32_t, const types::RectPt&)>;

// The page's blocks, each with the full font name of the style that won its
// vote. Read from the page's own content only: text of annotations and form
// fields is not page content, and replacing it would remove nothing.
Res<std::vector<std::pair<types::BloqueTexto, std::string>>> leer(pdf_document* documento,
                                                                  std::uint32_t pagina,
                                                                  const Pintor& pintar = Lienzo::nuevo);
Res<std::vector<types::BloqueTexto>> bloques(pdf_document* documento, std::uint32_t pagina);

// The box of every line of text the page's own content draws, editable or
// not: what rewritten text must not be written over.
Res<std::vector<types::RectPt>> renglones(pdf_document* documento, std::uint32_t pagina);

// One quad per line from point a to point b, in either order.
Res<std::vector<types::Quad>> seleccion(pdf_document* documento, std::uint32_t pagina, types::Punto a,
                                        types::Punto b);

}  // namespace qel_pdf_core::editar
