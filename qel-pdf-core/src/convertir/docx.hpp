// A Word document built from the pages of a PDF: running text with its fonts,
// sizes, colours, bold and italic, and the pictures at their size on the page,
// each drawn as the page shows it (turned, mirrored or sheared by its own
// transform and by the page's /Rotate).
// The page layout is not kept: each text block of a page becomes a paragraph,
// each image block a picture paragraph, and a page break parts the pages.
// `escribir` writes the smallest DOCX package Word and LibreOffice accept.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mupdf.hpp"
#include "qel_pdf_core/componer.hpp"
#include "qel_pdf_core/error.hpp"

namespace qel_pdf_core::docx {

// Section sizes in twips (1 point = 20 twips = 12,700 EMU).
inline constexpr std::int64_t kAnchoA4 = 11906;
inline constexpr std::int64_t kAltoA4 = 16838;
inline constexpr std::int64_t kMargen = 720;

// The style of one character; a run is a longest stretch of equal styles.
struct Estilo {
  std::string familia;
  std::uint32_t medios_puntos = 22;
  std::uint32_t color = 0;  // 0xRRGGBB
  bool negrita = false;
  bool cursiva = false;
  bool operator==(const Estilo&) const = default;
};

using Caracter = std::pair<Estilo, char32_t>;
using Linea = std::vector<Caracter>;

struct Imagen {
  std::vector<std::uint8_t> datos;
  std::string_view extension;  // "png" or "jpg"
};

// What the package holds.
struct Contenido {
  std::string titulo;
  std::string cuerpo;  // WordprocessingML paragraphs
  std::vector<Imagen> imagenes;
  std::int64_t ancho = kAnchoA4;
  std::int64_t alto = kAltoA4;
};

// The XML-safe form of a UTF-8 text for element content and attribute values.
std::string escapar(std::string_view texto);

// The section size of a first page of `ancho` x `alto` points: twips, snapped
// to A4, Letter or Legal within 20 twips, limited to 2 to 22 inches.
std::pair<std::int64_t, std::int64_t> tamano_seccion(float ancho, float alto);

// Family, bold and italic from a font's name and MuPDF's flags.
struct DatosFuente {
  std::string familia;
  bool negrita = false;
  bool cursiva = false;
};
DatosFuente datos_fuente(std::string_view nombre, bool negrita, bool cursiva);

// Twice a size in points, rounded and limited to 2..3276; 22 for a size that
// is not a number.
std::uint32_t medios_puntos(float tamano);

// The lines of a block as one paragraph's characters: a hyphen before a
// lower-case letter is dropped, lines touching white space follow directly,
// and others are parted by a space in the style of the character before it.
Linea unir_lineas(const std::vector<Linea>& lineas);

// A paragraph of runs; nothing when the characters are all white space.
void agregar_parrafo(std::string& cuerpo, const Linea& linea);

// How a picture whose box on the page is `ancho` x `alto` points, holding
// `densidad` of its own pixels a point (along its own axes, however it is
// turned), is stored on a section of `seccion` twips: its pixel size, never
// finer than its own pixels, and its size on the page in EMU.
struct Medida {
  int ancho_px = 0;
  int alto_px = 0;
  std::int64_t cx = 0;
  std::int64_t cy = 0;
};
Medida medida_imagen(double ancho, double alto, double densidad,
                     std::pair<std::int64_t, std::int64_t> seccion);

// The pixels a point of an image of `ancho` x `alto` pixels drawn through
// `matriz` (its unit square to the page): the finer of its two axes'; 0 for
// a matrix that flattens it.
double densidad_nativa(int ancho, int alto, const fz_matrix& matriz);

// Whether pixels of that size are stored as JPEG (else PNG).
bool como_jpeg(int ancho_px, int alto_px);

// The paragraph of picture `n` (from 1).
std::string parrafo_imagen(std::size_t n, std::string_view extension, std::int64_t cx, std::int64_t cy);

// The package: content types, relationships, the main document, its
// relationships, the core properties and the pictures, in a ZIP container
// with fixed time stamps.
Res<void> escribir(const Contenido& contenido, componer::Salida& salida);

class Documento {
 public:
  explicit Documento(std::string titulo);

  // Appends one page: a page break before every page but the first, whose
  // size becomes the section's.
  Res<void> agregar_pagina(fz_page* pagina);

  Res<void> escribir(componer::Salida& salida) const { return docx::escribir(contenido_, salida); }
  const Contenido& contenido() const { return contenido_; }

 private:
  using Fuente = mupdf::Ptr<fz_font, fz_drop_font>;
  struct Cacheada {
    Fuente fuente;  // held so that its address is never reused for another font
    DatosFuente datos;
  };

  Linea linea(const fz_stext_line& linea);
  const DatosFuente& fuente(fz_font* f);
  void agregar_bloque_texto(const fz_stext_block& bloque);
  void agregar_imagen(const fz_stext_block& bloque);

  Contenido contenido_;
  std::map<fz_font*, Cacheada> fuentes_;
  std::uint32_t paginas_ = 0;
};

}  // namespace qel_pdf_core::docx
