// Where the words of a line part. A page draws a line as glyphs at places; a
// producer may move the pen between two letters of one word (a kern, a TJ
// number, a Td inside the line) or draw a space glyph and pull the pen back
// with word spacing (groff through Ghostscript draws "have" as "hav" and "e"
// with a space between them 0.05 points wide). A reader sees a word break
// only where two letters stand as far apart as a space of their font would
// put them; so does the reading.
#pragma once

#include <unordered_map>
#include <vector>

#include "editar/leer.hpp"
#include "mupdf.hpp"

namespace qel_pdf_core::editar {

// The part of its font's space a gap must reach to part two words. Justified
// lines shrink their spaces to two thirds of the space at most (TeX), and a
// kern or a letter-spaced heading moves letters well under half of one.
constexpr float kParteDeEspacio = 0.5f;

// The width of a font's space in ems, as the document's font says it (the
// width of the code its ToUnicode or encoding gives the space), once per
// font of a reading. A font program's own space cannot be trusted: a subset
// maps its codes, not characters, and the code of a space is often another
// letter. A font that says nothing (TeX's fonts draw no space) counts the
// space of a Times face, the narrowest common one, so that no real gap is
// missed.
class AnchosDeEspacio {
 public:
  explicit AnchosDeEspacio(pdf_obj* pagina) : pagina_(pagina) {}
  float en_em(fz_font* fuente);

 private:
  pdf_obj* pagina_;
  std::unordered_map<fz_font*, float> anchos_;
};

// The characters of a line in drawing order, left to right, with white
// space kept only between two characters that stand a word break apart,
// and one space put between two that do with none between them (the gap
// a producer leaves instead of drawing a space).
void espaciar(std::vector<Car>& cars);

}  // namespace qel_pdf_core::editar
