#include "editar/leer.hpp"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>

#include <algorithm>
#include <cmath>
#include <compare>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <tuple>
#include <unordered_map>

#include "carga.hpp"
#include "doc.hpp"
#include "editar/direccion.hpp"
#include "editar/espacios.hpp"
#include "fuente_original.hpp"
#include "fuentes.hpp"
#include "pdf_objetos.hpp"
#include "peticiones.hpp"
#include "qel_pdf_core/limites.hpp"
#include "qel_pdf_core/texto.hpp"
#include "unicode.hpp"

namespace qel_pdf_core::editar {

namespace {

using types::Alineacion;
using types::BloqueTexto;
using types::Color;
using types::RectPt;
using Dispositivo = mupdf::Ptr<fz_device, fz_drop_device>;

constexpr float kInfinito = std::numeric_limits<float>::infinity();
constexpr Color kBlanco{255, 255, 255};

// ---------------------------------------------------------------------------
// Structured text.

mupdf::Pagina cargar(pdf_document* documento, std::uint32_t pagina) {
  return carga::cargar(documento, pagina);
}

// The page's structured text with every option off. With `solo_contenido`
// the annotations and widgets are left out.
mupdf::TextoEstructurado texto_de(fz_page* pagina, bool solo_contenido) {
  const fz_stext_options opciones{};
  const fz_rect caja = mupdf::llamar([&](fz_context* c) { return fz_bound_page(c, pagina); });
  mupdf::TextoEstructurado texto(mupdf::llamar([&](fz_context* c) { return fz_new_stext_page(c, caja); }));
  Dispositivo dispositivo(
      mupdf::llamar([&](fz_context* c) { return fz_new_stext_device(c, texto.get(), &opciones); }));
  mupdf::llamar([&](fz_context* c) {
    if (solo_contenido) {
      fz_run_page_contents(c, pagina, dispositivo.get(), fz_identity, nullptr);
    } else {
      fz_run_page(c, pagina, dispositivo.get(), fz_identity, nullptr);
    }
    fz_close_device(c, dispositivo.get());
  });
  return texto;
}

template <class F>
void por_linea(const fz_stext_page* texto, F&& f) {
  for (const fz_stext_block* b = texto->first_block; b != nullptr; b = b->next) {
    if (b->type != FZ_STEXT_BLOCK_TEXT) continue;
    for (const fz_stext_line* l = b->u.t.first_line; l != nullptr; l = l->next) f(b, *l);
  }
}

fz_rect caja_de(const fz_quad& q) {
  fz_rect r{kInfinito, kInfinito, -kInfinito, -kInfinito};
  for (const fz_point& p : {q.ul, q.ur, q.ll, q.lr}) {
    r.x0 = std::fmin(r.x0, p.x);
    r.y0 = std::fmin(r.y0, p.y);
    r.x1 = std::fmax(r.x1, p.x);
    r.y1 = std::fmax(r.y1, p.y);
  }
  return r;
}

// ---------------------------------------------------------------------------
// Lines and blocks.

Car car_de(const fz_stext_char& ch, AnchosDeEspacio& espacios) {
  Car c;
  c.espacio = espacios.en_em(ch.font) * ch.size;
  if (ch.font != nullptr) {
    c.fuente = mupdf::o_bien([&](fz_context* x) { return fz_font_name(x, ch.font); }, "");
    c.negrita = mupdf::o_bien([&](fz_context* x) { return fz_font_is_bold(x, ch.font) != 0; }, false);
    c.cursiva = mupdf::o_bien([&](fz_context* x) { return fz_font_is_italic(x, ch.font) != 0; }, false);
  }
  const fz_rect caja = caja_de(ch.quad);
  c.x0 = caja.x0;
  c.y0 = caja.y0;
  c.x1 = caja.x1;
  c.y1 = caja.y1;
  c.caracter = static_cast<char32_t>(ch.c);
  c.base = ch.origin.y;
  c.tamano = ch.size;
  c.color = {static_cast<std::uint8_t>((ch.color >> 16) & 0xFF),
             static_cast<std::uint8_t>((ch.color >> 8) & 0xFF), static_cast<std::uint8_t>(ch.color & 0xFF)};
  return c;
}

// Text that runs left to right and nearly level; anything else (rotated,
// vertical, mirrored) cannot be rewritten in place as a line.
bool nivelado(const fz_quad& q) {
  const float dx = q.ur.x - q.ul.x;
  return dx > 0 && std::fabs(q.ur.y - q.ul.y) <= 0.1f * dx;
}

// A character that advances nothing: the second and later letters of a
// ligature MuPDF expands (fi, ffl), or a combining mark. It is drawn by the
// glyph before it.
bool sin_avance(const fz_quad& q) { return q.ur.x == q.ul.x && q.ur.y == q.ul.y; }

// The combining mark of a spacing accent that TeX and other typesetters
// draw as a glyph of its own over a letter that lacks it ("¨" over "o").
char32_t combinante(char32_t acento) {
  switch (acento) {
    case U'`':
      return U'\u0300';
    case U'\u00B4':
      return U'\u0301';
    case U'^':
    case U'\u02C6':
      return U'\u0302';
    case U'~':
    case U'\u02DC':
      return U'\u0303';
    case U'\u00AF':
    case U'\u02C9':
      return U'\u0304';
    case U'\u02D8':
      return U'\u0306';
    case U'\u02D9':
      return U'\u0307';
    case U'\u00A8':
      return U'\u0308';
    case U'\u02DA':
      return U'\u030A';
    case U'\u02DD':
      return U'\u030B';
    case U'\u02C7':
      return U'\u030C';
    case U'\u00B8':
      return U'\u0327';
    case U'\u02DB':
      return U'\u0328';
    default:
      return 0;
  }
}

// An accent drawn over a letter: most of its width lies over the letter's.
bool sobre(const Car& acento, const Car& letra) {
  const float ancho = acento.x1 - acento.x0;
  return ancho > 0 && u_isalpha(static_cast<UChar32>(letra.caracter)) &&
         std::fmin(acento.x1, letra.x1) - std::fmax(acento.x0, letra.x0) >= 0.5f * ancho;
}

// A letter and the accent drawn over it, read as the accented letter the
// reader sees: the precomposed character when Unicode has one, else the
// letter and its combining mark, which shares the letter's box.
void componer_acentos(std::vector<Car>& cars) {
  UErrorCode estado = U_ZERO_ERROR;
  const UNormalizer2* nfc = unorm2_getNFCInstance(&estado);
  if (U_FAILURE(estado)) return;
  std::vector<Car> salida;
  for (std::size_t k = 0; k < cars.size(); ++k) {
    const char32_t marca = combinante(cars[k].caracter);
    const bool antes = marca != 0 && k + 1 < cars.size() && sobre(cars[k], cars[k + 1]);
    const bool despues = marca != 0 && !antes && !salida.empty() && sobre(cars[k], salida.back());
    if (!antes && !despues) {
      salida.push_back(std::move(cars[k]));
      continue;
    }
    Car letra = antes ? std::move(cars[++k]) : std::move(salida.back());
    if (despues) salida.pop_back();
    const Car& acento = antes ? cars[k - 1] : cars[k];
    letra.y0 = std::fmin(letra.y0, acento.y0);
    letra.y1 = std::fmax(letra.y1, acento.y1);
    const UChar32 junta =
        unorm2_composePair(nfc, static_cast<UChar32>(letra.caracter), static_cast<UChar32>(marca));
    if (junta >= 0) {
      letra.caracter = static_cast<char32_t>(junta);
      salida.push_back(std::move(letra));
    } else {
      Car combinada = letra;
      combinada.caracter = marca;
      combinada.sigue = true;
      salida.push_back(std::move(letra));
      salida.push_back(std::move(combinada));
    }
  }
  cars = std::move(salida);
}

// A line as the reading keeps it: its characters, trimmed; or nothing, when
// it holds only white space or cannot be rewritten in place (a character
// that is not level). A character without advance shares the box of the one
// before it; one that starts a line has nothing to share and is left out.
struct Filtrada {
  std::optional<Lin> linea;
  bool ilegible = false;
};

Filtrada filtrar(std::span<const fz_stext_line* const> partes, AnchosDeEspacio& espacios) {
  std::vector<Car> cars;
  for (const fz_stext_line* l : partes) {
    for (const fz_stext_char* ch = l->first_char; ch != nullptr; ch = ch->next) {
      if (!unicode::es_escalar(ch->c)) continue;
      const bool blanco = unicode::es_blanco(static_cast<char32_t>(ch->c));
      if (!blanco && sin_avance(ch->quad)) {
        if (cars.empty()) continue;
        Car c = car_de(*ch, espacios);
        const Car& previo = cars.back();
        std::tie(c.x0, c.y0, c.x1, c.y1) = std::tie(previo.x0, previo.y0, previo.x1, previo.y1);
        c.sigue = true;
        cars.push_back(std::move(c));
        continue;
      }
      if (!blanco && !nivelado(ch->quad)) return {std::nullopt, true};
      cars.push_back(car_de(*ch, espacios));
    }
  }
  const bool con_derecha =
      std::ranges::any_of(cars, [](const Car& c) { return direccion::de_derecha(c.caracter); });
  if (con_derecha) direccion::por_posicion(cars);
  espaciar(cars);
  const auto blanco = [](const Car& c) { return unicode::es_blanco(c.caracter); };
  const auto fin = std::find_if_not(cars.rbegin(), cars.rend(), blanco).base();
  cars.erase(fin, cars.end());
  cars.erase(cars.begin(), std::find_if_not(cars.begin(), cars.end(), blanco));
  if (cars.empty()) return {};
  componer_acentos(cars);
  std::u32string texto;
  for (const Car& c : cars) texto += c.caracter;
  const bool derecha = con_derecha && direccion::de_derecha(texto);
  if (con_derecha) direccion::a_orden_de_lectura(cars, derecha);
  Lin leida = linea(std::move(cars));
  leida.de_derecha = derecha;
  return {std::move(leida), false};
}

RectPt union_de(const std::vector<Lin>& lineas) {
  RectPt r{kInfinito, kInfinito, -kInfinito, -kInfinito};
  for (const Lin& l : lineas) {
    r.x0 = std::fmin(r.x0, l.x0);
    r.y0 = std::fmin(r.y0, l.y0);
    r.x1 = std::fmax(r.x1, l.x1);
    r.y1 = std::fmax(r.y1, l.y1);
  }
  return r;
}

std::int64_t decimas(float tamano) { return unicode::saturar<std::int64_t>(std::round(tamano * 10.0f)); }

// The style of most characters, the earliest among equals.
const Car& ganador(const std::vector<Lin>& lineas) {
  struct Voto {
    const Car* primero;
    std::int64_t decimas;
    std::size_t cuenta;
  };
  std::vector<Voto> votos;
  for (const Lin& l : lineas) {
    for (const Car& c : l.caracteres) {
      if (unicode::es_blanco(c.caracter)) continue;
      const std::int64_t d = decimas(c.tamano);
      auto v = std::ranges::find_if(votos, [&](const Voto& v) {
        return v.primero->fuente == c.fuente && v.decimas == d && v.primero->color == c.color;
      });
      if (v == votos.end()) {
        votos.push_back({&c, d, 1});
      } else {
        ++v->cuenta;
      }
    }
  }
  const Voto* mejor = &votos.front();
  for (const Voto& v : votos)
    if (v.cuenta > mejor->cuenta) mejor = &v;
  return *mejor->primero;
}

// What a block says about its font: the name to show and what it can write.
struct Hechos {
  std::string fuente;
  std::optional<std::string> disponibles;
};

Hechos hechos_de(pdf_obj* pagina, const std::string& nombre) {
  auto hallada = fuente_original::buscar(pagina, nombre);
  if (!hallada) return {std::string(fuente_original::sin_prefijo(texto::reparar_utf8(nombre))), std::nullopt};
  Hechos h{std::string(fuente_original::sin_prefijo(hallada->nombre)), std::nullopt};
  if (auto codificador = fuente_original::Codificador::desde_objeto(hallada->fuente.get()))
    h.disponibles = codificador->disponibles();
  return h;
}

// A block read from the right, seen in a mirror: its lines start at their
// right ends, where joining and alignment look for a line's start.
RectPt en_espejo(const RectPt& r) { return {-r.x1, r.y0, -r.x0, r.y1}; }

std::vector<Lin> en_espejo(const std::vector<Lin>& lineas) {
  std::vector<Lin> salida = lineas;
  for (Lin& l : salida) {
    std::tie(l.x0, l.x1) = std::pair(-l.x1, -l.x0);
    for (Car& c : l.caracteres) std::tie(c.x0, c.x1) = std::pair(-c.x1, -c.x0);
  }
  return salida;
}

Alineacion reflejada(Alineacion a) {
  if (a == Alineacion::Izquierda) return Alineacion::Derecha;
  if (a == Alineacion::Derecha) return Alineacion::Izquierda;
  return a;
}

bool de_derecha(const std::vector<Lin>& lineas) {
  const auto n = std::ranges::count_if(lineas, [](const Lin& l) { return l.de_derecha; });
  return 2 * static_cast<std::size_t>(n) > lineas.size();
}

BloqueTexto bloque(std::vector<Lin> lineas, const Car& estilo, const Hechos& hechos, const Lienzo& lienzo) {
  BloqueTexto b;
  b.rect = union_de(lineas);
  b.tamano = std::round(estilo.tamano * 10.0f) / 10.0f;
  b.fuente = hechos.fuente;
  const fuentes::Parecida p = fuentes::parecida(b.fuente);
  b.familia = p.familia;
  b.negrita = p.negrita || estilo.negrita;
  b.cursiva = p.cursiva || estilo.cursiva;
  b.color = estilo.color;
  if (de_derecha(lineas)) {
    const std::vector<Lin> espejo = en_espejo(lineas);
    b.texto = unir(espejo, en_espejo(b.rect), b.tamano);
    b.alineacion = reflejada(alineacion(espejo, b.tamano));
  } else {
    b.texto = unir(lineas, b.rect, b.tamano);
    b.alineacion = alineacion(lineas, b.tamano);
  }
  b.interlineado = interlineado(lineas, b.tamano);
  b.disponibles = hechos.disponibles;
  b.fondo = lienzo.fondo(b.rect);
  for (Lin& l : lineas) b.lineas.push_back({RectPt{l.x0, l.y0, l.x1, l.y1}, l.base, std::move(l.texto)});
  return b;
}

// The groups of lines the page offers for editing, in MuPDF's order: the
// lines of each text block, parted where the block holds a line that cannot
// be rewritten, so that no block's box spans text it does not hold.
bool con_derecha(const fz_stext_line& l) {
  for (const fz_stext_char* ch = l.first_char; ch != nullptr; ch = ch->next)
    if (unicode::es_escalar(ch->c) && direccion::de_derecha(static_cast<char32_t>(ch->c))) return true;
  return false;
}

// The lines of a block read as one: a line, and with it the lines after it
// on its baseline when one of them holds right-to-left text. MuPDF starts a
// new line where the pen moves back, and a producer draws a right-to-left
// line's runs one by one (its Latin words and numbers apart), so that one
// line of the page comes as several, each a piece of the line.
std::vector<std::vector<const fz_stext_line*>> renglones_de(const fz_stext_block& b) {
  std::vector<std::vector<const fz_stext_line*>> salida;
  bool derecha = false;
  for (const fz_stext_line* l = b.u.t.first_line; l != nullptr; l = l->next) {
    const bool suya = con_derecha(*l);
    if (!salida.empty() && (derecha || suya) && l->first_char != nullptr &&
        salida.back().front()->first_char != nullptr) {
      const fz_stext_char& primero = *salida.back().front()->first_char;
      if (std::fabs(l->first_char->origin.y - primero.origin.y) < 0.25f * primero.size) {
        salida.back().push_back(l);
        derecha = derecha || suya;
        continue;
      }
    }
    salida.push_back({l});
    derecha = suya;
  }
  return salida;
}

// A block that goes on with the paragraph of the block before it: MuPDF
// starts a new block at every line of a right-to-left paragraph (each line
// begins far from where the one before it ended, as a column would). Both
// read from the right, of one size, the next line under the last and no
// further below it than a line's height and a quarter (the height of its
// font's box, which a script with tall letters makes twice the size).
bool sigue_el_parrafo(const std::vector<Lin>& antes, const std::vector<Lin>& despues) {
  const auto derecha = [](const Lin& l) { return l.de_derecha; };
  if (!std::ranges::all_of(antes, derecha) || !std::ranges::all_of(despues, derecha)) return false;
  const Lin& ultima = antes.back();
  const Lin& primera = despues.front();
  const float tamano = ultima.caracteres.front().tamano;
  const float paso = primera.base - ultima.base;
  return std::fabs(primera.caracteres.front().tamano - tamano) < 0.05f * tamano && paso >= 0.5f * tamano &&
         paso <= 1.25f * (ultima.y1 - ultima.y0) && primera.x0 < ultima.x1 && ultima.x0 < primera.x1;
}

std::vector<std::vector<Lin>> bloques_de(const fz_stext_page* texto, pdf_obj* pagina) {
  std::vector<std::vector<Lin>> salida;
  AnchosDeEspacio espacios(pagina);
  bool abierto = false;  // the last group ended with its block, not at a line that cannot be read
  for (const fz_stext_block* b = texto->first_block; b != nullptr; b = b->next) {
    if (b->type != FZ_STEXT_BLOCK_TEXT) continue;
    std::vector<Lin> lineas;
    bool primeras = true;  // the lines before any line of the block that cannot be read
    const auto cerrar = [&] {
      if (lineas.empty()) return;
      if (primeras && abierto && sigue_el_parrafo(salida.back(), lineas)) {
        std::ranges::move(lineas, std::back_inserter(salida.back()));
      } else {
        salida.push_back(std::move(lineas));
      }
      lineas.clear();
    };
    for (const auto& partes : renglones_de(*b)) {
      Filtrada f = filtrar(partes, espacios);
      if (f.ilegible) {
        cerrar();
        primeras = false;
        abierto = false;
      }
      if (f.linea) lineas.push_back(std::move(*f.linea));
    }
    const bool vacio = lineas.empty();
    cerrar();
    if (!vacio) abierto = true;
  }
  return salida;
}

// ---------------------------------------------------------------------------
// Selection.

struct LineaSel {
  std::vector<const fz_stext_char*> caracteres;
  std::vector<fz_rect> cajas;
  fz_rect caja{kInfinito, kInfinito, -kInfinito, -kInfinito};
};

std::vector<LineaSel> lineas_sel(const fz_stext_page* texto) {
  std::vector<LineaSel> salida;
  por_linea(texto, [&](const fz_stext_block*, const fz_stext_line& l) {
    LineaSel s;
    for (const fz_stext_char* ch = l.first_char; ch != nullptr; ch = ch->next) {
      const fz_rect r = caja_de(ch->quad);
      s.caracteres.push_back(ch);
      s.cajas.push_back(r);
      s.caja = {std::fmin(s.caja.x0, r.x0), std::fmin(s.caja.y0, r.y0), std::fmax(s.caja.x1, r.x1),
                std::fmax(s.caja.y1, r.y1)};
    }
    if (!s.caracteres.empty()) salida.push_back(std::move(s));
  });
  return salida;
}

// How far a point lies outside a box, across (h) and down (v).
float fuera(float p, float bajo, float alto) { return std::fmax(std::fmax(bajo - p, 0.0f), p - alto); }

float distancia(const fz_rect& r, types::Punto p) {
  const float v = fuera(p.y, r.y0, r.y1);
  const float h = fuera(p.x, r.x0, r.x1);
  return std::sqrt(v * v + h * h);
}

// The nearest (line, character) to a point; lines further above or below
// than three line heights (at least 36 points) are out of reach.
std::optional<std::pair<std::size_t, std::size_t>> cercano(const std::vector<LineaSel>& lineas,
                                                           types::Punto p) {
  std::optional<std::size_t> mejor;
  float mejor_d = 0;
  for (std::size_t i = 0; i < lineas.size(); ++i) {
    const fz_rect& r = lineas[i].caja;
    if (fuera(p.y, r.y0, r.y1) > std::fmax(3 * (r.y1 - r.y0), 36.0f)) continue;
    const float d = distancia(r, p);
    if (!mejor || d < mejor_d) {
      mejor = i;
      mejor_d = d;
    }
  }
  if (!mejor) return std::nullopt;
  const std::vector<fz_rect>& cajas = lineas[*mejor].cajas;
  std::size_t car = 0;
  float car_d = distancia(cajas[0], p);
  for (std::size_t k = 1; k < cajas.size(); ++k) {
    const float d = distancia(cajas[k], p);
    if (d < car_d) {
      car = k;
      car_d = d;
    }
  }
  return std::pair(*mejor, car);
}

bool finito(types::Punto p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// ---------------------------------------------------------------------------
// Sampling.

std::int64_t restar(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (!__builtin_sub_overflow(a, b, &r)) return r;
  return b > 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
}

std::int64_t pixel(float v, int origen) {
  return restar(unicode::saturar<std::int64_t>(std::floor(v)), origen);
}

}  // namespace

Lin linea(std::vector<Car> caracteres) {
  Lin l;
  l.x0 = l.y0 = kInfinito;
  l.x1 = l.y1 = -kInfinito;
  for (const Car& c : caracteres) {
    unicode::agregar(l.texto, c.caracter);
    l.x0 = std::fmin(l.x0, c.x0);
    l.y0 = std::fmin(l.y0, c.y0);
    l.x1 = std::fmax(l.x1, c.x1);
    l.y1 = std::fmax(l.y1, c.y1);
  }
  if (!caracteres.empty()) l.base = caracteres.front().base;
  l.caracteres = std::move(caracteres);
  return l;
}

std::string unir(const std::vector<Lin>& lineas, const RectPt& rect, float tamano) {
  if (lineas.empty()) return {};
  std::string texto = lineas.front().texto;
  for (std::size_t i = 1; i < lineas.size(); ++i) {
    const Lin& actual = lineas[i - 1];
    const Lin& siguiente = lineas[i];
    bool espacio = std::fabs(siguiente.base - actual.base) < 0.5f * tamano;
    if (!espacio) {
      // A line that stopped although the next line's first word would have
      // fitted at its end was broken on purpose.
      float alcance = siguiente.x0;
      for (const Car& c : siguiente.caracteres) {
        if (unicode::es_blanco(c.caracter)) break;
        alcance = std::fmax(alcance, c.x1);
      }
      const float hueco = rect.x1 - actual.x1;
      espacio = hueco < 0.25f * tamano + (alcance - siguiente.x0);
    }
    texto += espacio ? ' ' : '\n';
    texto += siguiente.texto;
  }
  return texto;
}

float interlineado(const std::vector<Lin>& lineas, float tamano) {
  std::vector<float> pasos;
  for (std::size_t i = 1; i < lineas.size(); ++i) {
    const float paso = lineas[i].base - lineas[i - 1].base;
    if (paso > 0.5f * tamano) pasos.push_back(paso);
  }
  if (pasos.empty()) return 1.2f * tamano;
  std::ranges::sort(pasos, [](float a, float b) { return std::strong_order(a, b) < 0; });
  return pasos[pasos.size() / 2];
}

Alineacion alineacion(const std::vector<Lin>& lineas, float tamano) {
  if (lineas.size() < 2) return Alineacion::Izquierda;
  const auto amplitud = [&](auto valor, std::size_t cuantas) {
    float menor = kInfinito, mayor = -kInfinito;
    for (std::size_t i = 0; i < cuantas; ++i) {
      menor = std::fmin(menor, valor(lineas[i]));
      mayor = std::fmax(mayor, valor(lineas[i]));
    }
    return mayor - menor;
  };
  const std::size_t n = lineas.size();
  const float izquierda = amplitud([](const Lin& l) { return l.x0; }, n);
  const float derecha = amplitud([](const Lin& l) { return l.x1; }, n);
  const float derecha_sin_ultima = amplitud([](const Lin& l) { return l.x1; }, n - 1);
  const float centro = amplitud([](const Lin& l) { return (l.x0 + l.x1) / 2; }, n);
  const float tol = std::fmax(0.5f * tamano, 2.0f);
  if (izquierda <= tol)
    return derecha_sin_ultima <= tol && n != 2 ? Alineacion::Justificada : Alineacion::Izquierda;
  if (derecha <= tol) return Alineacion::Derecha;
  if (centro <= tol) return Alineacion::Centro;
  return Alineacion::Izquierda;
}

Res<Lienzo> Lienzo::nuevo(pdf_document* documento, std::uint32_t pagina, const RectPt& zona) {
  try {
    mupdf::Pagina cargada = cargar(documento, pagina);
    if (!std::isfinite(zona.x0) || !std::isfinite(zona.y0) || !std::isfinite(zona.x1) ||
        !std::isfinite(zona.y1))
      return Lienzo(mupdf::Pixmap());
    const fz_rect pedida{std::fmin(zona.x0, zona.x1), std::fmin(zona.y0, zona.y1),
                         std::fmax(zona.x0, zona.x1), std::fmax(zona.y0, zona.y1)};
    const fz_rect z = fz_intersect_rect(
        mupdf::llamar([&](fz_context* c) { return fz_bound_page(c, cargada.get()); }), pedida);
    if (fz_is_empty_rect(z)) return Lienzo(mupdf::Pixmap());
    // As the page's own render at scale 1 makes it, over the zone alone: the
    // pixels the zone holds are the same.
    const double area = static_cast<double>(z.x1 - z.x0) * static_cast<double>(z.y1 - z.y0);
    const float escala = static_cast<float>(std::fmin(1.0, std::sqrt(limites::kPixelesDeLienzo / area)));
    const fz_matrix ctm = fz_scale(escala, escala);
    mupdf::Pixmap pixmap(mupdf::llamar([&](fz_context* c) {
      return fz_new_pixmap_with_bbox(c, fz_device_rgb(c), fz_round_rect(fz_transform_rect(z, ctm)), nullptr,
                                     0);
    }));
    mupdf::llamar([&](fz_context* c) { fz_clear_pixmap_with_value(c, pixmap.get(), 0xff); });
    Dispositivo dispositivo(
        mupdf::llamar([&](fz_context* c) { return fz_new_draw_device(c, ctm, pixmap.get()); }));
    mupdf::llamar(
        [&](fz_context* c) { fz_run_page(c, cargada.get(), dispositivo.get(), fz_identity, nullptr); });
    mupdf::llamar([&](fz_context* c) { fz_close_device(c, dispositivo.get()); });
    return Lienzo(std::move(pixmap), escala);
  } catch (const mupdf::Fallo& f) {
    return fallo(mupdf::error_de(f));
  }
}

RectPt Lienzo::zona_de(const RectPt& r) {
  // The outline's 3 points, and one more for the pixel a coordinate falls in.
  constexpr float kMargen = 4;
  return {std::fmin(r.x0, r.x1) - kMargen, std::fmin(r.y0, r.y1) - kMargen, std::fmax(r.x0, r.x1) + kMargen,
          std::fmax(r.y0, r.y1) + kMargen};
}

Res<Lienzo> Lienzo::en_blanco(pdf_document*, std::uint32_t, const RectPt&) {
  try {
    const fz_irect caja{0, 0, 1, 1};
    mupdf::Pixmap pixmap(mupdf::llamar(
        [&](fz_context* c) { return fz_new_pixmap_with_bbox(c, fz_device_rgb(c), caja, nullptr, 0); }));
    mupdf::llamar([&](fz_context* c) { fz_clear_pixmap_with_value(c, pixmap.get(), 255); });
    return Lienzo(std::move(pixmap));
  } catch (const mupdf::Fallo& f) {
    return fallo(mupdf::error_de(f));
  }
}

Color Lienzo::fondo(const RectPt& r) const {
  if (!std::isfinite(r.x0) || !std::isfinite(r.y0) || !std::isfinite(r.x1) || !std::isfinite(r.y1))
    return kBlanco;
  if (!pixmap_) return kBlanco;
  const fz_pixmap& p = *pixmap_.get();
  const float s = escala_;
  const std::int64_t x0 = pixel(s * (std::fmin(r.x0, r.x1) - 3), p.x);
  const std::int64_t x1 = pixel(s * (std::fmax(r.x0, r.x1) + 3), p.x);
  const std::int64_t y0 = pixel(s * (std::fmin(r.y0, r.y1) - 3), p.y);
  const std::int64_t y1 = pixel(s * (std::fmax(r.y0, r.y1) + 3), p.y);
  const std::int64_t w = p.w, h = p.h, n = p.n, paso = p.stride;
  const std::int64_t tamano = paso * h;
  std::map<Color, std::uint64_t> cuentas;
  const auto muestra = [&](std::int64_t x, std::int64_t y) {
    const std::int64_t i = x * n + y * paso;
    if (i < 0 || i + 3 > tamano) return;
    ++cuentas[{p.samples[i], p.samples[i + 1], p.samples[i + 2]}];
  };
  for (const std::int64_t y : {y0, y1})
    if (y >= 0 && y < h)
      for (std::int64_t x = std::max<std::int64_t>(x0, 0); x <= std::min(x1, w - 1); ++x) muestra(x, y);
  for (const std::int64_t x : {x0, x1})
    if (x >= 0 && x < w)
      for (std::int64_t y = std::max<std::int64_t>(y0, 0); y <= std::min(y1, h - 1); ++y) muestra(x, y);
  if (cuentas.empty()) return kBlanco;
  // The most samples; then the lighter colour, since a tie between paper and
  // ink is paper; then a fixed order so the answer never depends on chance.
  const auto clave = [](const auto& par) {
    const auto& [c, cuenta] = par;
    return std::tuple(cuenta, c[0] + c[1] + c[2], c);
  };
  return std::ranges::max_element(cuentas, {}, clave)->first;
}

Res<std::vector<std::pair<BloqueTexto, std::string>>> leer(pdf_document* documento, std::uint32_t pagina,
                                                           const Pintor& pintar) {
  try {
    mupdf::Pagina cargada = cargar(documento, pagina);
    const mupdf::TextoEstructurado texto = texto_de(cargada.get(), true);
    pdf_obj* objeto = objetos::pagina(documento, pagina);
    std::vector<std::vector<Lin>> grupos = bloques_de(texto.get(), objeto);
    std::vector<std::pair<BloqueTexto, std::string>> salida;
    if (grupos.empty()) return salida;
    RectPt zona = Lienzo::zona_de(union_de(grupos.front()));
    for (const std::vector<Lin>& lineas : grupos) {
      const RectPt z = Lienzo::zona_de(union_de(lineas));
      zona = {std::fmin(zona.x0, z.x0), std::fmin(zona.y0, z.y0), std::fmax(zona.x1, z.x1),
              std::fmax(zona.y1, z.y1)};
    }
    auto lienzo = pintar(documento, pagina, zona);
    if (!lienzo) return fallo(lienzo.error());
    std::unordered_map<std::string, Hechos> hechos;
    for (std::vector<Lin>& lineas : grupos) {
      const Car estilo = ganador(lineas);
      auto h = hechos.find(estilo.fuente);
      if (h == hechos.end()) h = hechos.emplace(estilo.fuente, hechos_de(objeto, estilo.fuente)).first;
      BloqueTexto b = bloque(std::move(lineas), estilo, h->second, *lienzo);
      b.pagina = pagina;
      b.indice = static_cast<std::uint32_t>(salida.size());
      salida.emplace_back(std::move(b), estilo.fuente);
    }
    return salida;
  } catch (const mupdf::Fallo& f) {
    return fallo(mupdf::error_de(f));
  }
}

Res<std::vector<RectPt>> renglones(pdf_document* documento, std::uint32_t pagina) {
  try {
    mupdf::Pagina cargada = cargar(documento, pagina);
    const mupdf::TextoEstructurado texto = texto_de(cargada.get(), true);
    std::vector<RectPt> salida;
    por_linea(texto.get(), [&](const fz_stext_block*, const fz_stext_line& l) {
      RectPt r{kInfinito, kInfinito, -kInfinito, -kInfinito};
      for (const fz_stext_char* ch = l.first_char; ch != nullptr; ch = ch->next) {
        if (!unicode::es_escalar(ch->c) || unicode::es_blanco(static_cast<char32_t>(ch->c))) continue;
        const fz_rect c = caja_de(ch->quad);
        r = {std::fmin(r.x0, c.x0), std::fmin(r.y0, c.y0), std::fmax(r.x1, c.x1), std::fmax(r.y1, c.y1)};
      }
      if (r.x0 <= r.x1 && r.y0 <= r.y1) salida.push_back(r);
    });
    return salida;
  } catch (const mupdf::Fallo& f) {
    return fallo(mupdf::error_de(f));
  }
}

Res<std::vector<BloqueTexto>> bloques(pdf_document* documento, std::uint32_t pagina) {
  auto leidos = leer(documento, pagina);
  if (!leidos) return fallo(leidos.error());
  std::vector<BloqueTexto> salida;
  salida.reserve(leidos->size());
  for (auto& par : *leidos) salida.push_back(std::move(par.first));
  return salida;
}

Res<std::vector<types::Quad>> seleccion(pdf_document* documento, std::uint32_t pagina, types::Punto a,
                                        types::Punto b) {
  if (!finito(a) || !finito(b)) return std::vector<types::Quad>{};
  try {
    mupdf::Pagina cargada = cargar(documento, pagina);
    const mupdf::TextoEstructurado texto = texto_de(cargada.get(), false);
    const std::vector<LineaSel> lineas = lineas_sel(texto.get());
    auto uno = cercano(lineas, a);
    auto otro = cercano(lineas, b);
    std::vector<types::Quad> quads;
    if (!uno || !otro) return quads;
    const auto [desde, hasta] = std::minmax(*uno, *otro);
    for (std::size_t i = desde.first; i <= hasta.first; ++i) {
      const LineaSel& l = lineas[i];
      const fz_quad& inicio = l.caracteres[i == desde.first ? desde.second : 0]->quad;
      const fz_quad& fin = l.caracteres[i == hasta.first ? hasta.second : l.caracteres.size() - 1]->quad;
      quads.push_back(
          {inicio.ul.x, inicio.ul.y, fin.ur.x, fin.ur.y, inicio.ll.x, inicio.ll.y, fin.lr.x, fin.lr.y});
    }
    return quads;
  } catch (const mupdf::Fallo& f) {
    return fallo(mupdf::error_de(f));
  }
}

}  // namespace qel_pdf_core::editar

namespace qel_pdf_core::engine {

Res<std::vector<types::BloqueTexto>> Engine::bloques_texto(types::DocId id, std::uint32_t pagina) const {
  return en_pagina(id, pagina, [](doc::Doc& d, std::uint32_t p) { return editar::bloques(d.pdf(), p); });
}

Res<std::vector<types::Quad>> Engine::seleccion_texto(types::DocId id, std::uint32_t pagina, types::Punto a,
                                                      types::Punto b) const {
  return en_pagina(id, pagina,
                   [a, b](doc::Doc& d, std::uint32_t p) { return editar::seleccion(d.pdf(), p, a, b); });
}

Res<types::Color> Engine::color_fondo(types::DocId id, std::uint32_t pagina, types::RectPt rect) const {
  return en_pagina(id, pagina, [rect](doc::Doc& d, std::uint32_t p) -> Res<types::Color> {
    auto lienzo = editar::Lienzo::nuevo(d.pdf(), p, editar::Lienzo::zona_de(rect));
    if (!lienzo) return fallo(lienzo.error());
    return lienzo->fondo(rect);
  });
}

}  // namespace qel_pdf_core::engine
