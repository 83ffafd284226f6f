/*
 * Lays out the text to write into lines and emits the PDF text operators that draw it.
 * `Compositor` splits the text into paragraphs at line feeds and into pieces at single spaces. It
 * fills each line greedily up to the fitting width and breaks an over-wide word between
 * characters. `linea` puts a line's words in visual order, places the line with `colocar` and
 * writes one `TJ`. `operadores_texto` wraps all the lines in one BT/ET block. The `Letra` kinds
 * give widths and byte codes: WinAnsi bytes for `LetraIncluida`, the document font's own codes for
 * `LetraPropia`.
 */
#include "editar/operadores.hpp"

#include <fmt/format.h>
#include <cmath>

#include "editar/direccion.hpp"
#include "qel_pdf_core/geometria.hpp"
#include "unicode.hpp"

namespace qel_pdf_core::editar::aplicar {

namespace {

using geometria::num;

// The text as pieces between single spaces, empty pieces included.
std::vector<std::string> piezas(std::string_view parrafo) {
  std::vector<std::string> salida;
  // Double spaces leave empty pieces: "a  b" gives "a", "" and "b", and an empty text gives one
  // empty piece.
  std::size_t inicio = 0;
  for (;;) {
    const std::size_t espacio = parrafo.find(' ', inicio);
    salida.emplace_back(parrafo.substr(inicio, espacio - inicio));
    if (espacio == std::string_view::npos) return salida;
    inicio = espacio + 1;
  }
}

std::vector<std::string_view> parrafos(std::string_view texto) {
  std::vector<std::string_view> salida;
  std::size_t inicio = 0;
  for (;;) {
    const std::size_t fin = texto.find('\n', inicio);
    std::string_view p = texto.substr(inicio, fin - inicio);
    while (!p.empty() && p.back() == '\r') p.remove_suffix(1);
    salida.push_back(p);
    if (fin == std::string_view::npos) return salida;
    inicio = fin + 1;
  }
}

class Compositor {
 public:
  // The limit has a floor of 1 and 0.01 of slack, so a line exactly as wide as the box still fits;
  // a fitting width of 0 gives 1.01.
  explicit Compositor(const Escrito& e)
      : e_(e), espacio_(e.letra->espacio(e.tamano).ancho), limite_(std::fmax(e.ancho_ajuste, 1.0f) + 0.01f) {}

  std::vector<LineaCompuesta> lineas() {
    for (std::string_view p : parrafos(e_.texto)) parrafo(p);
    return std::move(lineas_);
  }

 private:
  // Spaces count at the space's width, everything else as the font measures it.
  float medir(std::string_view s) const {
    float espacios = 0;
    std::string resto;
    for (char c : s) {
      if (c == ' ') {
        espacios += espacio_;
      } else {
        resto += c;
      }
    }
    return espacios + e_.letra->ancho(resto, e_.tamano);
  }

  void parrafo(std::string_view texto) {
    actual_ = {};
    emitida_ = false;
    // The direction is decided once per paragraph, and `emitir` stamps it on each of the
    // paragraph's lines.
    de_derecha_ = direccion::de_derecha(unicode::caracteres(texto));
    for (const std::string& pieza : piezas(texto)) {
      if (pieza.empty()) {
        vacia();
      } else {
        palabra(pieza);
      }
    }
    sin_espacios_al_final();
    // An empty paragraph still emits a wordless line, which keeps its line slot.
    actual_.ultima = true;
    emitir();
  }

  void vacia() {
    // Each empty piece stands for one extra space. After a wrap, that run of spaces is dropped so
    // the next line does not start indented; at a paragraph's start (`emitida_` false) it is kept.
    if (actual_.palabras.empty() && emitida_) return;
    if (!actual_.palabras.empty()) actual_.ancho += espacio_;
    actual_.palabras.emplace_back();
  }

  void palabra(const std::string& pieza) {
    const float w = medir(pieza);
    const float candidato = actual_.palabras.empty() ? w : actual_.ancho + espacio_ + w;
    if (candidato <= limite_) {
      actual_.palabras.push_back(pieza);
      actual_.ancho = candidato;
      return;
    }
    // A line that holds only spaces is discarded rather than emitted.
    const bool con_palabras =
        std::ranges::any_of(actual_.palabras, [](const std::string& p) { return !p.empty(); });
    if (con_palabras) {
      sin_espacios_al_final();
      emitir();
    }
    actual_ = {};
    if (w <= limite_) {
      actual_.palabras.push_back(pieza);
      actual_.ancho = w;
      return;
    }
    partir(pieza);
  }

  // A word wider than the box, broken between characters; a chunk always
  // holds at least one character.
  void partir(const std::string& pieza) {
    std::string trozo;
    for (char32_t c : unicode::caracteres(pieza)) {
      std::string con = trozo;
      unicode::agregar(con, c);
      // Example with a limit of 10 and letters 4 wide: "abcde" emits "ab" and "cd", and "e" stays
      // as the current line so that later words can join it.
      if (!trozo.empty() && medir(con) > limite_) {
        actual_ = {{trozo}, medir(trozo), false};
        emitir();
        trozo.clear();
        unicode::agregar(trozo, c);
      } else {
        trozo = std::move(con);
      }
    }
    actual_ = {{trozo}, medir(trozo), false};
  }

  void sin_espacios_al_final() {
    while (!actual_.palabras.empty() && actual_.palabras.back().empty()) {
      actual_.palabras.pop_back();
      actual_.ancho -= espacio_;
    }
    // The first empty piece of a line added no width, so the subtractions can go below zero; the
    // reset covers that.
    if (actual_.palabras.empty()) actual_.ancho = 0;
  }

  void emitir() {
    actual_.de_derecha = de_derecha_;
    lineas_.push_back(std::move(actual_));
    actual_ = {};
    emitida_ = true;
  }

  const Escrito& e_;
  const float espacio_;
  const float limite_;
  std::vector<LineaCompuesta> lineas_;
  LineaCompuesta actual_;
  bool emitida_ = false;
  bool de_derecha_ = false;
};

std::string linea(const Escrito& e, const LineaCompuesta& l, std::size_t i, const Espacio& espacio,
                  bool& sin_letra) {
  const std::vector<std::string> palabras = direccion::en_orden_visual(l.palabras, l.de_derecha);
  const std::size_t n = palabras.size();
  const auto [x, extra] = colocar(e, l);
  std::vector<std::string> elementos;
  std::string tramo;
  for (std::size_t k = 0; k < n; ++k) {
    tramo += e.letra->codigos(palabras[k], sin_letra);
    if (k + 1 == n) break;
    // With a space code, the space goes inside the string and only the justification extra stays
    // as an adjustment.
    float hueco = espacio.ancho + extra;
    if (espacio.codigo) {
      tramo += *espacio.codigo;
      hueco = extra;
    }
    if (hueco != 0) {
      elementos.push_back(hex(tramo));
      // TJ numbers are thousandths of the font size, and a negative one moves right: a 3-point gap
      // at size 12 gives -250.
      elementos.push_back(num(-hueco / e.tamano * 1000));
      tramo.clear();
    }
  }
  if (!tramo.empty()) elementos.push_back(hex(tramo));
  // `i` also counts the wordless lines that `operadores_texto` skips, so a blank paragraph leaves
  // its gap.
  const float y = e.base + e.interlineado * static_cast<float>(i);
  return fmt::format("1 0 0 -1 {} {} Tm [{}] TJ\n", num(x), num(y), fmt::join(elementos, " "));
}

}  // namespace

Espacio LetraIncluida::espacio(float tamano) const { return {fuentes::ancho(letra_, " ", tamano), " "}; }

float LetraIncluida::ancho(std::string_view texto, float tamano) const {
  return fuentes::ancho(letra_, texto, tamano);
}

std::string LetraIncluida::codigos(std::string_view palabra, bool& sin_letra) const {
  std::string bytes;
  for (char32_t c : unicode::caracteres(palabra)) {
    const auto b = fuentes::winansi(c);
    // The caller learns through `sin_letra` that a character was replaced by '?'.
    if (!b) sin_letra = true;
    bytes += static_cast<char>(b.value_or('?'));
  }
  return bytes;
}

// A space the font says has no width (a subset that maps the character to a
// code it does not carry) would run the words together: it counts as none.
Espacio LetraPropia::espacio(float tamano) const {
  const auto w = codificador_.espacio();
  // The width is per 1000 units: 250 at size 12 gives 3 points, the same as the fallback of 0.25 ×
  // 12.
  if (!w || !(*w > 0)) return {0.25f * tamano, std::nullopt};
  Espacio e{tamano * *w / 1000, std::nullopt};
  if (auto c = codificador_.codigos(" ")) e.codigo = std::string(c->begin(), c->end());
  return e;
}

float LetraPropia::ancho(std::string_view texto, float tamano) const {
  return codificador_.ancho(texto, tamano);
}

std::string LetraPropia::codigos(std::string_view palabra, bool&) const {
  const auto c = codificador_.codigos(palabra);
  if (!c) return {};
  return std::string(c->begin(), c->end());
}

std::vector<LineaCompuesta> componer(const Escrito& escrito) { return Compositor(escrito).lineas(); }

Colocacion colocar(const Escrito& e, const LineaCompuesta& l) {
  const std::size_t n = l.palabras.size();
  // Example with 200 of alignment width and a line of 150: Centro moves it 25, Derecha moves it
  // 50, and Justificada with 4 words adds 50/3 per gap, except on a paragraph's last line.
  const float libre = std::fmax(e.ancho_alineacion - l.ancho, 0.0f);
  Colocacion c{e.x, 0};
  switch (e.alineacion) {
    case types::Alineacion::Izquierda:
      break;
    case types::Alineacion::Centro:
      c.x += libre / 2;
      break;
    case types::Alineacion::Derecha:
      c.x += libre;
      break;
    case types::Alineacion::Justificada:
      if (n > 1 && !l.ultima) c.extra = libre / static_cast<float>(n - 1);
      break;
  }
  return c;
}

std::string operadores_texto(const Escrito& e, std::string_view nombre, bool& sin_letra) {
  std::string salida = fmt::format("BT /{} {} Tf {} rg\n", nombre, num(e.tamano), color(e.color));
  // Render mode 3 neither fills nor strokes, so the text is present but not seen.
  if (e.invisible) salida += "3 Tr\n";
  const Espacio espacio = e.letra->espacio(e.tamano);
  const auto lineas = componer(e);
  for (std::size_t i = 0; i < lineas.size(); ++i)
    if (!lineas[i].palabras.empty()) salida += linea(e, lineas[i], i, espacio, sin_letra);
  salida += "ET\n";
  return salida;
}

std::string hex(std::string_view bytes) {
  std::string salida = "<";
  // Each byte becomes two upper-case hex digits: 0x0A gives 0A.
  for (char b : bytes) salida += fmt::format("{:02X}", static_cast<unsigned char>(b));
  salida += '>';
  return salida;
}

std::string color(const types::Color& c) {
  return fmt::format("{} {} {}", num(c[0] / 255.0f), num(c[1] / 255.0f), num(c[2] / 255.0f));
}

}  // namespace qel_pdf_core::editar::aplicar
