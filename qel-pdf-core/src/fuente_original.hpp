// A document's own fonts, for writing new text with the very font a page
// already uses: finding a font dictionary among a page's resources by name,
// reading which code draws which character (a ToUnicode CMap, or WinAnsi) and
// how wide each code is, keeping the characters whose glyph the font's
// program really holds, and encoding and measuring text with it. Nothing here fails loudly:
// whatever cannot be read is "no font" or "no encoder", and the caller falls
// back to a standard font. Runs on the engine thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "mupdf.hpp"

namespace qel_pdf_core::fuente_original {

// A font found by name: the BaseFont that matched and the font dictionary.
struct Hallada {
  std::string nombre;
  mupdf::Obj fuente;
};

// Looks among the page's resources (inherited when the page has none), and
// in the Forms they draw, at most three deep.
std::optional<Hallada> buscar(pdf_obj* pagina, std::string_view nombre);
std::optional<Hallada> buscar_en(pdf_obj* recursos, std::string_view nombre, int profundidad);

// The name without a subset tag ("ABCDEF+").
std::string_view sin_prefijo(std::string_view nombre);

// A non-empty name as text (bad UTF-8 replaced), or none.
std::optional<std::string> nombre(pdf_obj* dic, pdf_obj* clave);
// A number as a 32-bit float, or none.
std::optional<float> numero(pdf_obj* dic, pdf_obj* clave);

// One mapping of a ToUnicode CMap: the source code's length in bytes as
// written, its value, and the character it draws.
struct Entrada {
  std::size_t largo = 0;
  std::uint32_t codigo = 0;
  char32_t caracter = 0;
  bool operator==(const Entrada&) const = default;
};

// A token of a CMap.
struct Ficha {
  enum class Tipo : std::uint8_t { Hex, AbreArreglo, CierraArreglo, Palabra };
  Tipo tipo = Tipo::Palabra;
  std::string texto;  // the bytes of a hex string, or the word
  bool operator==(const Ficha&) const = default;
};

std::vector<Ficha> fichas(std::span<const std::uint8_t> datos);
// The bfchar and bfrange mappings of a CMap's tokens, in the order met.
std::vector<Entrada> entradas(const std::vector<Ficha>& fichas);
// The font's ToUnicode mappings; none when it has no readable stream.
std::optional<std::vector<Entrada>> tounicode(pdf_obj* fuente);

// The characters a font can write, the code of each and each code's width.
class Codificador {
 public:
  enum class Clase : std::uint8_t { Simple, Compuesta };

  static Codificador simple(std::unordered_map<std::uint32_t, float> anchos,
                            std::map<char32_t, std::uint32_t> mapa, float ancho_por_defecto);
  static Codificador compuesta(std::unordered_map<std::uint32_t, float> anchos,
                               std::map<char32_t, std::uint32_t> mapa, float ancho_por_defecto);

  // What a font's dictionaries say: Type0 with Identity-H and ToUnicode, or
  // Type1, MMType1 and TrueType with ToUnicode or WinAnsi; none otherwise.
  static std::optional<Codificador> del_diccionario(pdf_obj* fuente);
  // What the font can really write: of what its dictionaries say, only the
  // characters whose glyph its embedded program draws (a standard font needs
  // no program; any other without one gives none); none when nothing is left.
  static std::optional<Codificador> desde_objeto(pdf_obj* fuente);

  // The characters it can write, in order, with a space in front when the
  // font maps none (a space can always be written as a gap).
  std::string disponibles() const;
  // Points at `tamano`; characters it cannot write add nothing.
  float ancho(std::string_view texto, float tamano) const;
  // The bytes that draw the text, or none when a character is missing.
  std::optional<std::vector<std::uint8_t>> codigos(std::string_view texto) const;
  // The space's width in thousandths, or none when the font maps no space.
  std::optional<float> espacio() const;

  const std::unordered_map<std::uint32_t, float>& anchos() const { return anchos_; }
  const std::map<char32_t, std::uint32_t>& mapa() const { return mapa_; }
  float ancho_por_defecto() const { return ancho_por_defecto_; }
  Clase clase() const { return clase_; }

 private:
  Codificador(std::unordered_map<std::uint32_t, float> anchos, std::map<char32_t, std::uint32_t> mapa,
              float defecto, Clase clase);
  float ancho_de(std::uint32_t codigo) const;

  std::unordered_map<std::uint32_t, float> anchos_;
  std::map<char32_t, std::uint32_t> mapa_;
  float ancho_por_defecto_ = 0;
  Clase clase_ = Clase::Simple;
};

// A CID font's W array: widths of codes, later entries over earlier ones.
std::unordered_map<std::uint32_t, float> leer_w(pdf_obj* w);

}  // namespace qel_pdf_core::fuente_original
