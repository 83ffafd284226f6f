// The Word body: paragraphs of styled runs from MuPDF's text blocks, and
// picture paragraphs from its image blocks.
#include "convertir/docx.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "jpeg.hpp"
#include "qel_pdf_core/limites.hpp"
#include "qel_pdf_core/texto.hpp"
#include "render.hpp"
#include "texto_visible.hpp"
#include "unicode.hpp"

namespace qel_pdf_core::docx {

namespace {

// A paragraph holding only a page break; agregar_pagina writes it before every page but the first.
constexpr std::string_view kSaltoDePagina = "<w:p><w:r><w:br w:type=\"page\"/></w:r></w:p>";
constexpr std::string_view kEspacioPic = "http://schemas.openxmlformats.org/drawingml/2006/picture";

// One point in twips: a page side within this of a paper's side is taken as that paper's exact
// size.
constexpr std::int64_t kTolerancia = 20;
constexpr std::int64_t kLadoMinimo = 2880;   // 2 inches
constexpr std::int64_t kLadoMaximo = 31680;  // 22 inches
// Portrait sizes in twips as (width, height); tamano_seccion also matches each one turned, as
// (height, width).
constexpr std::pair<std::int64_t, std::int64_t> kPapeles[] = {
    {kAnchoA4, kAltoA4},  // A4
    {12240, 15840},       // Letter
    {12240, 20160},       // Legal
};

// 914400 EMU to the inch divided by 72 points.
constexpr double kEmuPorPunto = 12700;
// The pixels per inch a picture is aimed at, at the size it is shown in the Word page.
constexpr double kPppImagen = 200;
// A picture with more pixels than this (and no side over kLadoJpeg) is written as JPEG rather than
// PNG.
constexpr std::int64_t kPixelesParaJpeg = 1'000'000;
constexpr int kCalidadJpeg = 85;

// The stext options that keep white space as written and keep the images.
constexpr int kOpcionesTexto = FZ_STEXT_PRESERVE_WHITESPACE | FZ_STEXT_PRESERVE_IMAGES;
static_assert(kOpcionesTexto == 6);

// ICU's Lowercase property, used to tell a line-end hyphen that splits a word from one that does
// not.
bool es_minuscula(char32_t c) { return u_isULowercase(static_cast<UChar32>(c)) != 0; }

// Points times 20, rounded; a non-finite value gives 0 and the clamp keeps llround in range; e.g.
// 612 pt gives 12240.
std::int64_t a_twips(float puntos) {
  const double v = static_cast<double>(puntos) * 20.0;
  if (!std::isfinite(v)) return 0;
  return std::llround(std::clamp(v, -1e12, 1e12));
}

bool cerca(std::int64_t a, std::int64_t b) { return std::llabs(a - b) <= kTolerancia; }

std::int64_t redondear(double v) { return std::llround(v); }

// One run: its properties (no colour element for black, size written as both sz and szCs), then
// the text cut at each tab into escaped w:t pieces with a w:tab between them; e.g. "a\tb" gives t
// "a", tab, t "b", and empty pieces are left out.
void agregar_run(std::string& cuerpo, const Estilo& e, std::string_view texto) {
  cuerpo += "<w:r><w:rPr>";
  if (!e.familia.empty()) {
    const std::string f = escapar(e.familia);
    cuerpo += fmt::format("<w:rFonts w:ascii=\"{}\" w:hAnsi=\"{}\" w:cs=\"{}\"/>", f, f, f);
  }
  if (e.negrita) cuerpo += "<w:b/>";
  if (e.cursiva) cuerpo += "<w:i/>";
  if (e.color != 0) cuerpo += fmt::format("<w:color w:val=\"{:06X}\"/>", e.color);
  cuerpo += fmt::format("<w:sz w:val=\"{0}\"/><w:szCs w:val=\"{0}\"/></w:rPr>", e.medios_puntos);
  for (std::size_t inicio = 0;;) {
    const std::size_t tab = texto.find('\t', inicio);
    // With no tab left, substr takes the rest of the text.
    const std::string_view pieza = texto.substr(inicio, tab == std::string_view::npos ? tab : tab - inicio);
    if (!pieza.empty()) cuerpo += fmt::format("<w:t xml:space=\"preserve\">{}</w:t>", escapar(pieza));
    if (tab == std::string_view::npos) break;
    cuerpo += "<w:tab/>";
    inicio = tab + 1;
  }
  cuerpo += "</w:r>";
}

// Whether a character at byte `i` of valid UTF-8 is U+FFFE or U+FFFF.
bool no_caracter(std::string_view s, std::size_t i) {
  // The three UTF-8 bytes EF BF BE and EF BF BF; the size check keeps all three reads inside the
  // string.
  return i + 2 < s.size() && static_cast<unsigned char>(s[i]) == 0xEF &&
         static_cast<unsigned char>(s[i + 1]) == 0xBF &&
         (static_cast<unsigned char>(s[i + 2]) == 0xBE || static_cast<unsigned char>(s[i + 2]) == 0xBF);
}

}  // namespace

std::string escapar(std::string_view texto) {
  std::string s;
  s.reserve(texto.size());
  for (std::size_t i = 0; i < texto.size(); ++i) {
    const char c = texto[i];
    switch (c) {
      case '&':
        s += "&amp;";
        break;
      case '<':
        s += "&lt;";
        break;
      case '>':
        s += "&gt;";
        break;
      case '"':
        s += "&quot;";
        break;
      case '\t':
        s += c;
        break;
      case '\n':
      case '\r':
        s += ' ';
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) break;
        if (no_caracter(texto, i)) {
          i += 2;
          break;
        }
        s += c;
    }
  }
  return s;
}

// Page size in twips, snapped to a listed paper when both sides are within the tolerance, either
// way round, then clamped to 2 to 22 inches; e.g. 792 x 612 pt gives 15840 x 12240, Letter turned.
std::pair<std::int64_t, std::int64_t> tamano_seccion(float ancho, float alto) {
  std::int64_t w = a_twips(ancho);
  std::int64_t h = a_twips(alto);
  for (const auto& [a, b] : kPapeles) {
    if (cerca(w, a) && cerca(h, b)) {
      w = a;
      h = b;
    } else if (cerca(w, b) && cerca(h, a)) {
      w = b;
      h = a;
    }
  }
  return {std::clamp(w, kLadoMinimo, kLadoMaximo), std::clamp(h, kLadoMinimo, kLadoMaximo)};
}

// The subset tag, six capitals and "+", is dropped, then the name is cut at the first "," or "-":
// "ABCDEF+Arial-BoldMT" gives family "Arial", bold from "Bold". Bold and italic also come from the
// font's own flags. The size check leaves at least one character after the "+".
DatosFuente datos_fuente(std::string_view nombre, bool negrita, bool cursiva) {
  std::string_view resto = nombre;
  const bool subconjunto =
      nombre.size() >= 8 && nombre[6] == '+' &&
      std::all_of(nombre.begin(), nombre.begin() + 6, [](char c) { return c >= 'A' && c <= 'Z'; });
  if (subconjunto) resto.remove_prefix(7);
  resto = resto.substr(0, resto.find_first_of(",-"));
  const std::string familia = texto::reparar_utf8(resto);
  return DatosFuente{std::string(texto::recortar(familia)),
                     negrita || nombre.find("Bold") != std::string_view::npos,
                     cursiva || nombre.find("Italic") != std::string_view::npos ||
                         nombre.find("Oblique") != std::string_view::npos};
}

// Word sizes are in half points: 10.3 pt gives round(20.6) = 21; a non-finite size gives 22 (11
// pt), and the clamp keeps 2 to 3276.
std::uint32_t medios_puntos(float tamano) {
  if (!std::isfinite(tamano)) return 22;
  const double medios = std::round(static_cast<double>(tamano) * 2.0);
  return static_cast<std::uint32_t>(std::clamp(medios, 2.0, 3276.0));
}

// A block's lines in one: empty lines skipped, a "-" ending a line before a lowercase letter
// removed ("exam-" + "ple" gives "example"), otherwise a space styled as the previous character
// added when neither side is white space.
Linea unir_lineas(const std::vector<Linea>& lineas) {
  Linea unida;
  for (const Linea& l : lineas) {
    if (l.empty()) continue;
    if (!unida.empty()) {
      const char32_t ultimo = unida.back().second;
      const char32_t primero = l.front().second;
      if (ultimo == U'-' && es_minuscula(primero)) {
        unida.pop_back();
      } else if (!texto::es_espacio(ultimo) && !texto::es_espacio(primero)) {
        unida.emplace_back(unida.back().first, U' ');
      }
    }
    unida.insert(unida.end(), l.begin(), l.end());
  }
  return unida;
}

// An empty or all-white-space line writes nothing; runs of characters with equal style become one
// w:r each.
void agregar_parrafo(std::string& cuerpo, const Linea& linea) {
  if (std::all_of(linea.begin(), linea.end(), [](const Caracter& c) { return texto::es_espacio(c.second); }))
    return;
  cuerpo += "<w:p>";
  for (std::size_t i = 0; i < linea.size();) {
    const Estilo& estilo = linea[i].first;
    std::string texto;
    for (; i < linea.size() && linea[i].first == estilo; ++i) unicode::agregar(texto, linea[i].second);
    agregar_run(cuerpo, estilo, texto);
  }
  cuerpo += "</w:p>";
}

// k shrinks the box to fit the section less a margin on each side, never enlarging (at most 1).
// Pixels per side are ceil(k * side / 72 * 200), but no more than the picture's own pixels along
// that side; e.g. a 144 pt box of a 1 px/pt image at k = 1 wants 400 px and gets 144. The shown
// size is k times the box in EMU, at least 1.
Medida medida_imagen(double ancho, double alto, double densidad,
                     std::pair<std::int64_t, std::int64_t> seccion) {
  const double k = std::min({static_cast<double>(seccion.first - 2 * kMargen) / 20.0 / ancho,
                             static_cast<double>(seccion.second - 2 * kMargen) / 20.0 / alto, 1.0});
  auto pixeles = [&](double lado) {
    const double deseado = std::max(std::ceil(k * lado / 72.0 * kPppImagen), 1.0);
    // A picture's own pixels are not made finer: what it holds along the box.
    const double propio = std::isfinite(densidad) ? std::max(std::round(lado * densidad), 1.0) : 1.0;
    return static_cast<int>(std::min(deseado, propio));
  };
  return Medida{pixeles(ancho), pixeles(alto), std::max<std::int64_t>(redondear(k * ancho * kEmuPorPunto), 1),
                std::max<std::int64_t>(redondear(k * alto * kEmuPorPunto), 1)};
}

// The lengths of the matrix's two axes are the drawn lengths of the unit square's sides; pixels
// over length is the density along each, and the larger is kept, e.g. 600 px drawn 300 pt wide
// gives 2. Zero or non-finite axes give 0.
double densidad_nativa(int ancho, int alto, const fz_matrix& m) {
  const double eje_x = std::hypot(static_cast<double>(m.a), static_cast<double>(m.b));
  const double eje_y = std::hypot(static_cast<double>(m.c), static_cast<double>(m.d));
  if (!(eje_x > 0) || !(eje_y > 0) || !std::isfinite(eje_x) || !std::isfinite(eje_y)) return 0;
  return std::max(std::max(ancho, 1) / eje_x, std::max(alto, 1) / eje_y);
}

bool como_jpeg(int ancho_px, int alto_px) {
  return ancho_px <= limites::kLadoJpeg && alto_px <= limites::kLadoJpeg &&
         std::int64_t{ancho_px} * std::int64_t{alto_px} > kPixelesParaJpeg;
}

std::string parrafo_imagen(std::size_t n, std::string_view extension, std::int64_t cx, std::int64_t cy) {
  return fmt::format(
      "<w:p><w:r><w:drawing><wp:inline distT=\"0\" distB=\"0\" distL=\"0\" distR=\"0\"><wp:extent cx=\"{}\" "
      "cy=\"{}\"/><wp:docPr id=\"{}\" name=\"Imagen {}\"/><a:graphic><a:graphicData uri=\"{}\"><pic:pic>"
      "<pic:nvPicPr><pic:cNvPr id=\"{}\" name=\"imagen{}.{}\"/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill>"
      "<a:blip r:embed=\"rIdImagen{}\"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill><pic:spPr><a:xfrm>"
      "<a:off x=\"0\" y=\"0\"/><a:ext cx=\"{}\" cy=\"{}\"/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/>"
      "</a:prstGeom></pic:spPr></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>",
      cx, cy, n, n, kEspacioPic, n, n, extension, n, cx, cy);
}

Documento::Documento(std::string titulo) { contenido_.titulo = std::move(titulo); }

// Font data is cached per fz_font pointer; the kept reference held in the cache keeps the pointer
// alive, so it cannot be reused as the key of another font. A null name is read as "".
const DatosFuente& Documento::fuente(fz_font* f) {
  auto it = fuentes_.find(f);
  if (it != fuentes_.end()) return it->second.datos;
  Fuente propia(mupdf::llamar([&](fz_context* c) { return fz_keep_font(c, f); }));
  const char* nombre = mupdf::llamar([&](fz_context* c) { return fz_font_name(c, f); });
  const bool negrita = mupdf::llamar([&](fz_context* c) { return fz_font_is_bold(c, f); }) != 0;
  const bool cursiva = mupdf::llamar([&](fz_context* c) { return fz_font_is_italic(c, f); }) != 0;
  DatosFuente datos = datos_fuente(nombre != nullptr ? nombre : "", negrita, cursiva);
  return fuentes_.emplace(f, Cacheada{std::move(propia), std::move(datos)}).first->second.datos;
}

// Code points that are not Unicode scalar values are skipped. A character without a font keeps the
// default style. The colour keeps only its low 24 bits.
Linea Documento::linea(const fz_stext_line& l) {
  Linea caracteres;
  for (const fz_stext_char* ch = l.first_char; ch != nullptr; ch = ch->next) {
    if (!unicode::es_escalar(ch->c)) continue;
    Estilo e;
    if (ch->font != nullptr) {
      const DatosFuente& d = fuente(ch->font);
      e.familia = d.familia;
      e.negrita = d.negrita;
      e.cursiva = d.cursiva;
    }
    e.medios_puntos = medios_puntos(ch->size);
    e.color = static_cast<std::uint32_t>(ch->color) & 0xFFFFFF;
    caracteres.emplace_back(std::move(e), static_cast<char32_t>(ch->c));
  }
  return caracteres;
}

// Each text block becomes one paragraph of its joined lines.
void Documento::agregar_bloque_texto(const fz_stext_block& bloque) {
  std::vector<Linea> lineas;
  for (const fz_stext_line* l = bloque.u.t.first_line; l != nullptr; l = l->next) lineas.push_back(linea(*l));
  agregar_parrafo(contenido_.cuerpo, unir_lineas(lineas));
}

namespace {

using Dispositivo = mupdf::Ptr<fz_device, fz_drop_device>;

// The image drawn into a white pixmap of the given size through `matriz`
// (its unit square to the pixmap); a stencil mask is painted black.
mupdf::Pixmap pintar(fz_image* imagen, int ancho, int alto, const fz_matrix& llenar) {
  // An image with no colour space is a stencil mask.
  const bool mascara = imagen->colorspace == nullptr;
  // A gray pixmap for masks and for gray images without a mask of their own, RGB otherwise; either
  // has no alpha and starts all white.
  const bool gris =
      mascara ||
      (mupdf::llamar([&](fz_context* c) { return fz_colorspace_is_gray(c, imagen->colorspace); }) &&
       imagen->mask == nullptr);
  mupdf::Pixmap pixmap(mupdf::llamar([&](fz_context* c) {
    return fz_new_pixmap(c, gris ? fz_device_gray(c) : fz_device_rgb(c), ancho, alto, nullptr, 0);
  }));
  mupdf::llamar([&](fz_context* c) { fz_clear_pixmap_with_value(c, pixmap.get(), 255); });
  Dispositivo dispositivo(
      mupdf::llamar([&](fz_context* c) { return fz_new_draw_device(c, fz_identity, pixmap.get()); }));
  mupdf::llamar([&](fz_context* c) {
    if (mascara) {
      const float negro[1] = {0};
      // The mask paints black, at full opacity, where it is set.
      fz_fill_image_mask(c, dispositivo.get(), imagen, llenar, fz_device_gray(c), negro, 1,
                         fz_default_color_params);
    } else {
      fz_fill_image(c, dispositivo.get(), imagen, llenar, 1, fz_default_color_params);
    }
    // Closing the device finishes the drawing before the pixmap is encoded.
    fz_close_device(c, dispositivo.get());
  });
  return pixmap;
}

// The picture's file: JPEG for a large one, PNG otherwise; none on failure.
std::optional<Imagen> codificar(fz_pixmap* pixmap) {
  const fz_pixmap& p = *pixmap;
  if (!como_jpeg(p.w, p.h)) return Imagen{render::png(pixmap), "png"};
  // The pixmap has no alpha, so its n components go to the JPEG as they are.
  auto archivo = jpeg::codificar(jpeg::Muestras{p.samples, p.w, p.h, p.n, p.stride}, kCalidadJpeg);
  if (!archivo) return std::nullopt;
  return Imagen{std::move(*archivo), "jpg"};
}

}  // namespace

// Boxes that are not finite or under half a point a side are skipped, as are images over
// kPixelesDeImagenWord pixels; a MuPDF failure or a failed encoding drops only this picture.
void Documento::agregar_imagen(const fz_stext_block& bloque) {
  const double ancho = static_cast<double>(bloque.bbox.x1) - bloque.bbox.x0;
  const double alto = static_cast<double>(bloque.bbox.y1) - bloque.bbox.y0;
  if (!std::isfinite(ancho) || !std::isfinite(alto) || ancho < 0.5 || alto < 0.5) return;
  fz_image* imagen = bloque.u.i.image;
  if (imagen == nullptr) return;
  if (std::int64_t{imagen->w} * std::int64_t{imagen->h} > limites::kPixelesDeImagenWord) return;
  // The image's place on the page, the page's /Rotate included: the box is
  // filled as the page shows it, turned, mirrored or sheared.
  const fz_matrix& transformada = bloque.u.i.transform;
  const Medida m = medida_imagen(ancho, alto, densidad_nativa(imagen->w, imagen->h, transformada),
                                 {contenido_.ancho, contenido_.alto});
  // The image's transform takes its unit square onto the page; moving the box's corner to the
  // origin and scaling points to pixels then puts it onto the pixmap.
  const fz_matrix al_pixmap =
      fz_concat(fz_concat(transformada, fz_translate(-bloque.bbox.x0, -bloque.bbox.y0)),
                fz_scale(static_cast<float>(m.ancho_px / ancho), static_cast<float>(m.alto_px / alto)));
  std::optional<Imagen> archivo;
  try {
    mupdf::Pixmap pixmap = pintar(imagen, m.ancho_px, m.alto_px, al_pixmap);
    archivo = codificar(pixmap.get());
  } catch (const mupdf::Fallo&) {
    return;
  }
  if (!archivo) return;
  const std::string_view extension = archivo->extension;
  contenido_.imagenes.push_back(std::move(*archivo));
  // The count after push_back is this picture's 1-based number, used in its ids and names.
  contenido_.cuerpo += parrafo_imagen(contenido_.imagenes.size(), extension, m.cx, m.cy);
}

// The section size comes from the first page alone; each later page starts after a page break. A
// MuPDF failure comes back as the error result.
Res<void> Documento::agregar_pagina(fz_page* pagina) {
  try {
    if (paginas_ == 0) {
      const fz_rect caja = mupdf::llamar([&](fz_context* c) { return fz_bound_page(c, pagina); });
      std::tie(contenido_.ancho, contenido_.alto) = tamano_seccion(caja.x1 - caja.x0, caja.y1 - caja.y0);
    } else {
      contenido_.cuerpo += kSaltoDePagina;
    }
    ++paginas_;
    fz_stext_options opciones{};
    opciones.flags = kOpcionesTexto;
    // What the annotations and form fields draw comes in reading order among
    // the page's paragraphs.
    const texto_visible::Leido leido = texto_visible::leer(pagina, opciones);
    for (const fz_stext_block* b : leido.bloques) {
      if (b->type == FZ_STEXT_BLOCK_TEXT) {
        agregar_bloque_texto(*b);
      } else if (b->type == FZ_STEXT_BLOCK_IMAGE) {
        agregar_imagen(*b);
      }
    }
    return {};
  } catch (const mupdf::Fallo& f) {
    return fallo(mupdf::error_de(f));
  }
}

}  // namespace qel_pdf_core::docx
