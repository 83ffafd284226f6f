/*
 * Decides word breaks on a line by comparing gaps with the width of a space in each character's
 * font. `AnchosDeEspacio` measures that width once per `fz_font` from the document's own font
 * dictionary, falling back to 0.25 em. `espaciar` then reads each letter's `espacio`, drops white
 * space inside words, and inserts a space where a wide gap stands without one.
 */
#include "editar/espacios.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "fuente_original.hpp"
#include "unicode.hpp"

namespace qel_pdf_core::editar {

namespace {

// A Times face's space.
constexpr float kEspacioComun = 0.25f;

// Gives nothing when the font has no name, the page's font is not found, it has no encoder, or its
// space width is not positive. Widths come in thousandths of an em, so 250 gives 0.25.
std::optional<float> medir(pdf_obj* pagina, fz_font* fuente) {
  const std::string nombre = mupdf::o_bien([&](fz_context* c) { return fz_font_name(c, fuente); }, "");
  if (nombre.empty()) return std::nullopt;
  const auto hallada = fuente_original::buscar(pagina, nombre);
  if (!hallada) return std::nullopt;
  const auto codificador = fuente_original::Codificador::desde_objeto(hallada->fuente.get());
  if (!codificador) return std::nullopt;
  const auto milesimas = codificador->espacio();
  if (!milesimas || !(*milesimas > 0)) return std::nullopt;
  return *milesimas / 1000;
}

}  // namespace

float AnchosDeEspacio::en_em(fz_font* fuente) {
  if (fuente == nullptr) return kEspacioComun;
  // The cache is keyed by font pointer, so a font is measured only on first use; a failed
  // measurement stores the fallback.
  auto [it, nuevo] = anchos_.try_emplace(fuente, kEspacioComun);
  if (nuevo) it->second = medir(pagina_, fuente).value_or(kEspacioComun);
  return it->second;
}

void espaciar(std::vector<Car>& cars) {
  std::vector<Car> salida;
  std::vector<Car> blancos;                             // the white space since the last letter
  std::optional<std::size_t> ultima;                    // that letter, in `salida`
  float fin = -std::numeric_limits<float>::infinity();  // where the word so far ends
  for (Car& c : cars) {
    if (unicode::es_blanco(c.caracter)) {
      blancos.push_back(std::move(c));
      continue;
    }
    // The first letter always starts a word. After that, a gap from the word's end of at least
    // kParteDeEspacio times the previous letter's `espacio` parts words: with a 4-point space, a
    // 2-point gap parts.
    const bool parte = !ultima || c.x0 - fin >= kParteDeEspacio * salida[*ultima].espacio;
    if (ultima && parte && blancos.empty()) {
      // The inserted space copies the previous letter's attributes and spans exactly the gap.
      Car espacio = salida[*ultima];
      espacio.caracter = U' ';
      espacio.sigue = false;
      espacio.x0 = fin;
      espacio.x1 = c.x0;
      blancos.push_back(std::move(espacio));
    }
    // White space between letters of one word is dropped.
    if (parte)
      for (Car& b : blancos) salida.push_back(std::move(b));
    blancos.clear();
    // Inside a word the end only grows, so a letter drawn back over an earlier one does not
    // shorten the word.
    fin = parte ? c.x1 : std::fmax(fin, c.x1);
    ultima = salida.size();
    salida.push_back(std::move(c));
  }
  // White space after the last letter is kept.
  for (Car& b : blancos) salida.push_back(std::move(b));
  cars = std::move(salida);
}

}  // namespace qel_pdf_core::editar
