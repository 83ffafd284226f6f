// New and edited text laid out into PDF text operators: paragraphs broken
// into lines that fit a box, each line aligned and written as one positioned
// TJ of hex strings in the font's own codes. The operators are drawn in
// display coordinates (origin top-left, y downward), hence the y-flipped text
// matrix of every line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuente_original.hpp"
#include "fuentes.hpp"
#include "qel_pdf_core/types.hpp"

namespace qel_pdf_core::editar::aplicar {

// The space of a font at a size: its width in points and its code, when the
// font can write one (otherwise a gap between words is a TJ offset).
struct Espacio {
  float ancho = 0;
  std::optional<std::string> codigo;
};

// What laying text out needs of the font it is written with.
class Letra {
 public:
  virtual ~Letra() = default;
  virtual Espacio espacio(float tamano) const = 0;
  // The width of a text that holds no space, at `tamano`.
  virtual float ancho(std::string_view texto, float tamano) const = 0;
  // The bytes that draw a word; `sin_letra` is set when some character had
  // to be written as something else.
  virtual std::string codigos(std::string_view palabra, bool& sin_letra) const = 0;
};

// A built-in font, written in WinAnsi: a character WinAnsi lacks becomes "?".
class LetraIncluida : public Letra {
 public:
  explicit LetraIncluida(fz_font* letra) : letra_(letra) {}
  Espacio espacio(float tamano) const override;
  float ancho(std::string_view texto, float tamano) const override;
  std::string codigos(std::string_view palabra, bool& sin_letra) const override;

 private:
  fz_font* letra_;
};

// One of the document's own fonts, through its encoder.
class LetraPropia : public Letra {
 public:
  explicit LetraPropia(fuente_original::Codificador codificador) : codificador_(std::move(codificador)) {}
  Espacio espacio(float tamano) const override;
  float ancho(std::string_view texto, float tamano) const override;
  std::string codigos(std::string_view palabra, bool& sin_letra) const override;

 private:
  fuente_original::Codificador codificador_;
};

// One block of text to write. Coordinates are display space.
struct Escrito {
  const Letra* letra = nullptr;
  std::string texto;  // already passed through `limpiar`
  float tamano = 12;
  float interlineado = 14.4f;  // baseline distance
  float x = 0;
  float ancho_alineacion = 0;
  float ancho_ajuste = 0;
  float base = 0;  // the first baseline
  types::Alineacion alineacion = types::Alineacion::Izquierda;
  types::Color color{};
  // Written without paint (render mode 3), as the text it replaces was: an
  // OCR layer over its scan.
  bool invisible = false;
};

// One laid-out line: its words in reading order (an empty word stands for
// an extra space).
struct LineaCompuesta {
  std::vector<std::string> palabras;
  float ancho = 0;
  bool ultima = false;
  bool de_derecha = false;  // its paragraph is read from the right
  bool operator==(const LineaCompuesta&) const = default;
};

// The lines of the text, over all its paragraphs, empty lines included.
std::vector<LineaCompuesta> componer(const Escrito& escrito);

// Where a laid-out line starts, and what each gap between its words gains
// when it is justified.
struct Colocacion {
  float x = 0;
  float extra = 0;
};
Colocacion colocar(const Escrito& escrito, const LineaCompuesta& linea);

// "BT /nombre s Tf r g b rg\n" ("3 Tr\n" after it for invisible text), one
// "1 0 0 -1 x y Tm [...] TJ\n" per line with words, then "ET\n". Each line's words are drawn left to right in
// the order they are seen: a right-to-left line reordered as Unicode's bidirectional algorithm says.
std::string operadores_texto(const Escrito& escrito, std::string_view nombre, bool& sin_letra);

// "<" and two upper-case hexadecimal digits per byte, then ">".
std::string hex(std::string_view bytes);
// The three components over 255, separated by spaces.
std::string color(const types::Color& c);

}  // namespace qel_pdf_core::editar::aplicar
