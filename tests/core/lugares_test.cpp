// Places to sign: the fixtures' pages against the places expected beside
// them, the analysis device against mutool's own trace of the page, and the
// text and line rules as tables.
#include "lugares.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <regex>

#include "comun.hpp"
#include "doc.hpp"
#include "motor.hpp"
#include "nombre_campo.hpp"
#include "qel_pdf_core/geometria.hpp"
#include "qel_pdf_core/types_json.hpp"

namespace {

using namespace qel_pdf_core;
using lugares::Linea;
using lugares::Tramo;
using pruebas::fixture;
using types::LugarFirma;
using types::RectPt;
using types::TipoLugar;

// Throws instead of asserting so it can return the open document by value; the message pairs the
// fixture's name with the opening error's mensaje().
doc::Doc abrir(const std::string& nombre) {
  auto d = doc::Doc::abrir(fixture(nombre).string());
  if (!d) throw std::runtime_error(nombre + ": " + d.error().mensaje());
  return std::move(*d);
}

// Compares one detected place with its JSON record: the kind by its name, the label, the field (a
// JSON null means none), the page, and the four rect coordinates to within 0.01 pt each; the trace
// prints the whole place as JSON on any failure.
void igual(const LugarFirma& dado, const nlohmann::json& esperado) {
  SCOPED_TRACE(types::a_json(dado));
  EXPECT_EQ(types::nombre(dado.tipo), esperado.at("tipo").get<std::string>());
  EXPECT_EQ(dado.etiqueta, esperado.at("etiqueta").get<std::string>());
  EXPECT_EQ(dado.campo, esperado.at("campo").is_null()
                            ? std::nullopt
                            : std::optional<std::string>(esperado.at("campo").get<std::string>()));
  EXPECT_EQ(dado.pagina, esperado.at("pagina").get<std::uint32_t>());
  const float r[] = {dado.rect.x0, dado.rect.y0, dado.rect.x1, dado.rect.y1};
  // The index streamed after each check names the coordinate that failed, in the order x0, y0, x1,
  // y1.
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(r[k], esperado.at("rect").at(k).get<float>(), 0.01) << k;
}

// Each fixture X.pdf has X.json beside it, an array of the places expected, in the order the
// detector returns them.
TEST(Lugares, CadaFixtureDaLosLugaresEsperados) {
  for (const char* nombre : {"lugares_regla", "lugares_guiones", "lugares_puntos", "lugares_celda",
                             "lugares_barras", "lugares_curvas", "lugares_gemelas", "lugares_identidad",
                             "lugares_escaneo", "lugares_campos", "lugares_girada", "lugares_firmadas"}) {
    SCOPED_TRACE(nombre);
    auto d = abrir(std::string(nombre) + ".pdf");
    // The range is half-open, so 0 to 1 asks for page 0 alone.
    const auto dados = d.lugares(0, 1);
    ASSERT_TRUE(dados.has_value()) << dados.error().mensaje();
    const auto esperados = nlohmann::json::parse(pruebas::leer_texto(fixture(std::string(nombre) + ".json")));
    // Counts must agree before the two lists are paired index by index; on a mismatch the whole
    // detected list is printed as JSON.
    ASSERT_EQ(dados->size(), esperados.size()) << types::a_json(*dados);
    for (std::size_t i = 0; i < dados->size(); ++i) igual((*dados)[i], esperados[i]);
  }
}

// Pages are detected once, whatever ranges are asked; a range past the end
// gives nothing and a locked document nothing but its error.
TEST(Lugares, CadaPaginaSeAnalizaUnaVez) {
  auto d = abrir("estampar_cinco.pdf");
  // The end is clamped to the page count, so 2 to 100 analyses pages 2, 3 and 4, and three pages
  // are counted.
  ASSERT_TRUE(d.lugares(2, 100).has_value());
  EXPECT_EQ(d.paginas_con_lugares(), 3u);
  // Asking for all five adds only pages 0 and 1: the count reaches 5, not 8, because pages 2 to 4
  // are not counted again.
  ASSERT_TRUE(d.lugares(0, 5).has_value());
  EXPECT_EQ(d.paginas_con_lugares(), 5u);
  // A start at or past the page count (5 to 9, 7 to 3) and a reversed range (4 to 2) all succeed
  // with an empty list rather than an error.
  for (auto [desde, hasta] : {std::pair{5u, 9u}, {4u, 2u}, {7u, 3u}}) {
    const auto r = d.lugares(desde, hasta);
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->empty());
  }
  auto cerrado = abrir("aes256.pdf");
  const auto r = cerrado.lugares(0, 1);
  ASSERT_FALSE(r.has_value());
  // On a document still locked the call fails with Locked instead of returning an empty list.
  EXPECT_EQ(r.error().tipo(), EngineError::Tipo::Locked);

  auto varias = abrir("lugares_regla.pdf");
  const auto una = varias.lugares(0, 1);
  ASSERT_TRUE(una.has_value());
  // A second request for the same page returns a list equal to the first.
  EXPECT_EQ(varias.lugares(0, 1), una);
  EXPECT_TRUE(lugares::detectar_pagina(varias.pdf(), 1).empty());
}

class LugaresEnElMotor : public pruebas::ConMotor {};

// The request serves ranges of pages, in page order, from the document's cache.
TEST_F(LugaresEnElMotor, LasPaginasPedidasEnOrden) {
  // Opened through the engine, so the ranges below reach the document by its id.
  const auto id = abrir("lugares_cinco.pdf");
  // Reduces a result to the page of each place, in the order the engine returned them.
  const auto paginas = [](const Res<std::vector<LugarFirma>>& r) {
    std::vector<std::uint32_t> salida;
    for (const auto& l : r.value()) salida.push_back(l.pagina);
    return salida;
  };
  // Pages 2 to 4 of five, one place each, so the pages come back as 2, 3, 4.
  EXPECT_EQ(paginas(motor.lugares_firma_paginas(id, 2, 100)), (std::vector<std::uint32_t>{2, 3, 4}));
  const auto todas = motor.lugares_firma_paginas(id, 0, 5);
  EXPECT_EQ(paginas(todas), (std::vector<std::uint32_t>{0, 1, 2, 3, 4}));
  // Page n's label starts 10·n further right.
  for (const auto& l : todas.value()) EXPECT_NEAR(l.rect.x0, 18.998 + 10 * l.pagina, 0.01);
  EXPECT_TRUE(motor.lugares_firma_paginas(id, 5, 6).value().empty());
  // Id 99 was never opened here, so the engine answers NoSuchDoc.
  EXPECT_EQ(motor.lugares_firma_paginas(99, 0, 1).error().tipo(), EngineError::Tipo::NoSuchDoc);
  // The document's Locked error reaches the caller through the engine unchanged.
  EXPECT_EQ(motor.lugares_firma_paginas(abrir("aes256.pdf"), 0, 1).error().tipo(), EngineError::Tipo::Locked);
}

// A field's kind is looked for on the field and at most 31 ancestors, and a
// /Parent chain that loops ends.
TEST(Lugares, LaHerenciaDeUnCampoMiraTreintaYDosNiveles) {
  // Builds 33 dictionaries n0 to n32, each with a /T; each one's /Parent is the next, and only n32
  // carries /FT /Sig.
  mupdf::Documento d(mupdf::llamar([](fz_context* c) { return pdf_create_document(c); }));
  std::vector<mupdf::Obj> cadena;
  for (int i = 0; i < 33; ++i) {
    cadena.emplace_back(mupdf::llamar([&](fz_context* c) { return pdf_add_new_dict(c, d.get(), 2); }));
    const std::string t = "n" + std::to_string(i);
    mupdf::llamar(
        [&](fz_context* c) { pdf_dict_put_text_string(c, cadena.back().get(), PDF_NAME(T), t.c_str()); });
  }
  mupdf::llamar([&](fz_context* c) {
    for (std::size_t i = 0; i + 1 < cadena.size(); ++i)
      pdf_dict_put(c, cadena[i].get(), PDF_NAME(Parent), cadena[i + 1].get());
    pdf_dict_put(c, cadena.back().get(), PDF_NAME(FT), PDF_NAME(Sig));
  });
  // From n1, n32 is 31 parents up, within the field plus 31 ancestors, so /FT is found and names
  // Sig.
  EXPECT_TRUE(lugares::nombre_es(lugares::heredado(cadena[1].get(), "FT").value(), "Sig"));
  // From n0, n32 is 32 parents up, one past the limit, so the lookup yields null rather than an
  // error.
  EXPECT_EQ(lugares::heredado(cadena[0].get(), "FT").value(), nullptr);
  const std::string nombre = firma_digital::nombre_completo(cadena[0].get());
  // The full name also stops after 32 levels: the parts n31 down to n0, without n32.
  EXPECT_EQ(nombre.substr(0, 4), "n31.");
  // Thirty-two parts joined by 31 dots.
  EXPECT_EQ(std::count(nombre.begin(), nombre.end(), '.'), 31);
  EXPECT_EQ(nombre.substr(nombre.size() - 3), ".n0");

  // Pointing n1's /Parent back at n0 makes the chain n0, n1, n0, … loop forever.
  mupdf::llamar([&](fz_context* c) { pdf_dict_put(c, cadena[1].get(), PDF_NAME(Parent), cadena[0].get()); });
  // The walk still ends at its level limit and finds no kind.
  EXPECT_EQ(lugares::heredado(cadena[0].get(), "FT").value(), nullptr);
  // Under the loop the name still has 32 two-character parts and 31 dots: 32·2 + 31 = 95, written
  // as sixteen six-character "nX.nY." pairs less the last dot.
  EXPECT_EQ(firma_digital::nombre_completo(cadena[0].get()).size(), 16u * 6 - 1);
}

// ---------------------------------------------------------------------------
// The device against `mutool draw -F trace`, which lists every path and image
// MuPDF draws, with its transformation.

struct Traza {
  // One path of the trace: whether it is stroked or filled, its line width in page units, whether
  // it has any curve, and its straight pieces in page space.
  struct Camino {
    bool trazo = false;
    float grosor = 0;
    bool curva = false;
    std::vector<lugares::Segmento> segmentos;
  };
  std::vector<Camino> caminos;
  // Each image's box on the page, in trace order.
  std::vector<RectPt> imagenes;
};

// Reads the six numbers of a trace transform; any field sscanf cannot read keeps the value Mat
// starts with.
geometria::Mat matriz(const std::string& texto) {
  geometria::Mat m;
  std::sscanf(texto.c_str(), "%f %f %f %f %f %f", &m.a, &m.b, &m.c, &m.d, &m.e, &m.f);
  return m;
}

// Runs mutool's trace device on the fixture and rebuilds its paths and images with regular
// expressions, mapping every point through the element's transform.
Traza trazar(const std::string& nombre) {
  const auto r = pruebas::ejecutar("mutool draw -F trace " + pruebas::citar(fixture(nombre).string()));
  Traza t;
  // An element runs from its opening tag, lazily, up to the next path, image or text element or
  // the page's end; the lookahead leaves that next tag in place to start the following match.
  const std::regex elemento(
      R"(<(stroke_path|fill_path|fill_image)([^>]*)>([\s\S]*?)(?=<stroke_path|<fill_path|<fill_image|<fill_text|</page>))");
  const std::regex atributo(R"re((\w+)="([^"]*)")re");
  const std::regex punto(R"re(<(moveto|lineto|curveto|closepath)(?: x="([^"]*)" y="([^"]*)")?)re");
  for (std::sregex_iterator e(r.texto.begin(), r.texto.end(), elemento), fin; e != fin; ++e) {
    std::map<std::string, std::string> a;
    const std::string atributos = (*e)[2];
    for (std::sregex_iterator i(atributos.begin(), atributos.end(), atributo); i != fin; ++i)
      a[(*i)[1]] = (*i)[2];
    const auto m = matriz(a["transform"]);
    if ((*e)[1] == "fill_image") {
      // The image's unit square through its transform gives its box on the page.
      t.imagenes.push_back(m.rect({0, 0, 1, 1}));
      continue;
    }
    Traza::Camino c;
    c.trazo = (*e)[1] == "stroke_path";
    // The width is scaled by the square root of the transform's area factor; for example, a
    // transform scaling both axes by 2 has determinant 4, so a width of 1 becomes 2.
    if (c.trazo) c.grosor = std::stof(a["linewidth"]) * std::sqrt(std::fabs(m.a * m.d - m.b * m.c));
    // The current point and the start of the current subpath, both in page space.
    float x = 0, y = 0, x0 = 0, y0 = 0;
    const std::string cuerpo = (*e)[3];
    for (std::sregex_iterator i(cuerpo.begin(), cuerpo.end(), punto); i != fin; ++i) {
      const std::string op = (*i)[1];
      // Maps a point from the path's space to the page with the element's transform.
      const auto en = [&](float px, float py) {
        return std::pair{m.a * px + m.c * py + m.e, m.b * px + m.d * py + m.f};
      };
      if (op == "curveto") c.curva = true;
      if (op == "closepath") {
        // A closing segment is added only when the current point is not already at the subpath's
        // start, so no zero-length piece appears.
        if (x != x0 || y != y0) c.segmentos.push_back({x, y, x0, y0});
        x = x0, y = y0;
        continue;
      }
      // A curve only marks the path as curved; its points yield no segment and the current point
      // stays where it was.
      if (op == "curveto") continue;
      auto [px, py] = en(std::stof((*i)[2]), std::stof((*i)[3]));
      if (op == "moveto") {
        // A moveto starts a new subpath; any other drawing op adds a segment from the current
        // point to the new one.
        x0 = x = px, y0 = y = py;
      } else {
        c.segmentos.push_back({x, y, px, py});
        x = px, y = py;
      }
    }
    t.caminos.push_back(c);
  }
  return t;
}

// Loads page 0 of the fixture through MuPDF and runs the analysis device over it.
lugares::Dibujo dibujar(const std::string& nombre) {
  const auto bytes = pruebas::leer(fixture(nombre));
  auto d = mupdf::abrir_pdf(bytes);
  mupdf::Pagina p(mupdf::llamar([&](fz_context* c) { return fz_load_page(c, &d->super, 0); }));
  return lugares::dibujar(p.get());
}

// Within 0.01 pt, the tolerance used throughout the comparison with the trace.
bool cerca(float a, float b) { return std::fabs(a - b) < 0.01f; }

// A horizontal (or vertical) the device collected that the trace shows: one
// segment of a stroked path with the same ends and thickness, or a filled
// path with the same box.
bool en_la_traza(const Traza& t, const Linea& l, bool horizontal) {
  for (const auto& c : t.caminos) {
    // Curved paths never match a line.
    if (c.curva) continue;
    float x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (const auto& s : c.segmentos) {
      // For a horizontal, the span is along x and the middle is the mean y; for a vertical the
      // axes swap, since the device keeps a vertical's y span in x0 and x1 and its x in y.
      const float a0 = horizontal ? std::min(s.x0, s.x1) : std::min(s.y0, s.y1);
      const float a1 = horizontal ? std::max(s.x0, s.x1) : std::max(s.y0, s.y1);
      const float medio = horizontal ? (s.y0 + s.y1) / 2 : (s.x0 + s.x1) / 2;
      if (c.trazo && cerca(a0, l.x0) && cerca(a1, l.x1) && cerca(medio, l.y) && cerca(c.grosor, l.grosor))
        return true;
      // Bounding box of every segment in the path, used only for filled paths.
      x0 = std::min({x0, s.x0, s.x1}), x1 = std::max({x1, s.x0, s.x1});
      y0 = std::min({y0, s.y0, s.y1}), y1 = std::max({y1, s.y0, s.y1});
    }
    // A filled path matches when its box spans the line and its short side equals the thickness;
    // for example, a filled 100 × 1 rectangle is a horizontal of thickness 1, and its position
    // across the line is not checked.
    if (!c.trazo && horizontal && cerca(x0, l.x0) && cerca(x1, l.x1) && cerca(y1 - y0, l.grosor)) return true;
    if (!c.trazo && !horizontal && cerca(y0, l.x0) && cerca(y1, l.x1) && cerca(x1 - x0, l.grosor))
      return true;
  }
  return false;
}

TEST(Lugares, ElDispositivoVeLoQueMuestraLaTraza) {
  const struct {
    const char* archivo;
    std::size_t horizontales, verticales, imagenes;
  } casos[] = {
      {"lugares_regla.pdf", 1, 0, 0},
      // The cell's four sides: its two verticals only.
      {"lugares_celda.pdf", 1, 3, 0},
      // The 200 × 4 bar is neither.
      {"lugares_barras.pdf", 1, 0, 0},
      {"lugares_curvas.pdf", 0, 0, 0},
      // Turned: the rule is upright.
      {"lugares_girada.pdf", 0, 1, 0},
      {"lugares_firmadas.pdf", 3, 0, 1},
      {"lugares_escaneo.pdf", 0, 0, 1},
      {"lugares_gemelas.pdf", 4, 0, 0},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.archivo);
    const auto traza = trazar(c.archivo);
    const auto dibujo = dibujar(c.archivo);
    // The counts come from the table; every line found must then be shown by the trace itself.
    EXPECT_EQ(dibujo.horizontales.size(), c.horizontales);
    EXPECT_EQ(dibujo.verticales.size(), c.verticales);
    for (const auto& h : dibujo.horizontales) EXPECT_TRUE(en_la_traza(traza, h, true)) << h.x0 << " " << h.y;
    for (const auto& v : dibujo.verticales) EXPECT_TRUE(en_la_traza(traza, v, false)) << v.x0 << " " << v.y;
    // Images must agree with the trace in number, in order and in box exactly, and also with the
    // table's count.
    ASSERT_EQ(dibujo.imagenes.size(), traza.imagenes.size());
    for (std::size_t i = 0; i < dibujo.imagenes.size(); ++i) EXPECT_EQ(dibujo.imagenes[i], traza.imagenes[i]);
    EXPECT_EQ(dibujo.imagenes.size(), c.imagenes);
  }
}

// ---------------------------------------------------------------------------
// Pure rules.

TEST(Lugares, EtiquetasEIdentificadores) {
  // "etiqueta": the text labels a place to sign; "identifica": it names or identifies a person.
  const struct {
    const char* texto;
    bool etiqueta, identifica;
  } casos[] = {
      {"Firma:", true, false},
      {"FIRMA DEL CLIENTE", true, true},
      {"  ...Firmado por: ___", true, false},
      {"Signature", true, false},
      {"Signatory", true, false},
      {"Firmas", true, false},
      {"Firme aquí", false, false},
      {"Firmar", false, false},
      {"P.P.", false, false},
      {"P.P. Juan Pérez", true, true},
      {"p. p. gerente", true, false},
      {"pp", true, false},
      {"ppx", false, false},
      {"Firma: un texto que llega a cuarenta uno", true, false},
      {"Firma: un texto que llega a cuarenta dos.", true, false},
      {"Firma: un texto que pasa de los cuarentas", false, false},
      {"12.345.678-9", false, true},
      {"12345678-K", false, true},
      {"RUT 1.234.567-k", false, true},
      {"123.456-7", false, false},
      {"12.345.678-90", false, false},
      {"-12345678", false, false},
      {"Nombre:", false, true},
      {"C.I.", false, true},
      {"Cédula de identidad", false, true},
      {"R.U.T.: ", false, true},
      {"Juan Pérez", false, true},
      {"María José de la Fuente", false, true},
      {"O'Higgins Riquelme", false, true},
      {"Juan", false, false},
      {"Juan pérez", false, false},
      {"Uno Dos Tres Cuatro Cinco Seis Siete", false, false},
      {"Juan Pérez 2", false, false},
      {"Ελένη Παπαδοπούλου", false, true},
  };
  // For example, a label may be 40 characters long; of the two 41-character texts, the one ending
  // in "." still passes and the other does not.
  for (const auto& c : casos) {
    EXPECT_EQ(lugares::es_etiqueta(c.texto), c.etiqueta) << c.texto;
    EXPECT_EQ(lugares::identifica(c.texto), c.identifica) << c.texto;
  }
  // util trims spaces, the trailing colon and the fill characters.
  EXPECT_EQ(lugares::util(" Firma del cliente: ______ "), "Firma del cliente");
  EXPECT_EQ(lugares::util("Fecha \u2026\u2026 :."), "Fecha");
  // Lowercases and drops acute accents and diaereses, yet keeps ñ and ç; İ lowercases to i
  // followed by a combining dot, and Σ to σ.
  EXPECT_EQ(lugares::normalizar("ÁÉÍÓÚ Ñandú ÜÇ İ ΣΑ"), "aeiou ñandu uç i\u0307 σα");
}

// A 200-wide page: lines of 50 to 120 and at most 3 thick; no frame touching
// them, no twin unless labelled, nothing written on them.
TEST(Lugares, LineasDeFirma) {
  // A label to the left of the lines, which all start at x 50; a Linea here is x0, x1, y,
  // thickness.
  const Tramo firma{"Firma:", {}, {10, 88, 40, 101}};
  const struct {
    const char* caso;
    std::vector<Linea> lineas;
    std::vector<Linea> verticales;
    std::vector<Tramo> tramos;
    std::vector<Linea> quedan;
  } casos[] = {
      {"49,9 de largo", {{50, 99.9f, 100, 1}}, {}, {}, {}},
      {"50 de largo", {{50, 100, 100, 1}}, {}, {}, {{50, 100, 100, 1}}},
      {"más de 0,6 del ancho", {{50, 170.5f, 100, 1}}, {}, {}, {}},
      {"grosor 3", {{50, 150, 100, 3}}, {}, {}, {{50, 150, 100, 3}}},
      {"grosor 3,5", {{50, 150, 100, 3.5f}}, {}, {}, {}},
      {"un borde de tabla en su extremo", {{50, 150, 100, 1}}, {{90, 130, 152, 1}}, {}, {}},
      {"una vertical lejos", {{50, 150, 100, 1}}, {{90, 130, 154, 1}}, {}, {{50, 150, 100, 1}}},
      {"gemelas a 20", {{50, 150, 100, 1}, {50, 150, 120, 1}}, {}, {}, {}},
      {"gemelas a 45",
       {{50, 150, 100, 1}, {50, 150, 145, 1}},
       {},
       {},
       {{50, 150, 100, 1}, {50, 150, 145, 1}}},
      {"gemelas con etiqueta",
       {{50, 150, 100, 1}, {52, 148, 110, 1}},
       {},
       {firma, {"Firma:", {}, {10, 98, 40, 111}}},
       {{50, 150, 100, 1}, {52, 148, 110, 1}}},
      {"subraya una palabra", {{50, 150, 100, 1}}, {}, {{"Importante", {}, {60, 88, 110, 99}}}, {}},
      {"con la etiqueta a su izquierda", {{50, 150, 100, 1}}, {}, {firma}, {{50, 150, 100, 1}}},
  };
  for (const auto& c : casos) {
    // The page is 200 wide, so 0.6 of it is 120: the line of 120.5 is dropped. The border case
    // drops a vertical 2 pt past the line's end but keeps one 4 pt past; twins 20 apart both go,
    // twins 45 apart both stay.
    EXPECT_EQ(lugares::lineas_de_firma(c.lineas, 200, c.verticales, c.tramos), c.quedan) << c.caso;
  }
}

// A box from x to x + width and y 90 to 103; the last two fields are the same for every letter.
lugares::Caracter letra(char32_t c, float x, float ancho = 6) { return {c, x, 90, x + ancho, 103, 12, 100}; }

// Letters 6 wide, set edge to edge from x.
std::vector<lugares::Caracter> letras(std::u32string_view texto, float x = 10) {
  std::vector<lugares::Caracter> salida;
  for (char32_t c : texto) {
    salida.push_back(letra(c, x));
    x += 6;
  }
  return salida;
}

TEST(Lugares, TramosYRellenos) {
  // Yields 99 when no tramo is built, so a missing tramo equals no expected count.
  const auto con_rayas = [](std::u32string_view t) {
    const auto tramo = lugares::armar_tramo(letras(t));
    return tramo ? tramo->rayas.size() : 99u;
  };
  EXPECT_EQ(con_rayas(U"Firma: ______________"), 1u);
  EXPECT_EQ(con_rayas(U"Firma ....."), 0u);
  EXPECT_EQ(con_rayas(U".........."), 1u);
  // Four underscores are no fill, though five are in the mixed case below; likewise four ellipses
  // make one, three do not.
  EXPECT_EQ(con_rayas(U"____"), 0u);
  EXPECT_EQ(con_rayas(U"\u2026\u2026\u2026\u2026"), 1u);
  EXPECT_EQ(con_rayas(U"\u2026\u2026\u2026"), 0u);
  EXPECT_EQ(con_rayas(U"_____ y ..........."), 2u);
  const auto t = lugares::armar_tramo(letras(U"  Firma: _____  "));
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->texto, "Firma: _____");
  // The two leading spaces are skipped: the box starts at 10 + 2·6 = 22 and its 12 letters end at
  // 22 + 72 = 94.
  EXPECT_EQ(t->caja, (RectPt{22, 90, 94, 103}));
  // The fill starts at the tenth character, 10 + 9·6 = 64, and its box stops at 101.5, not at the
  // letters' 103.
  EXPECT_EQ(t->rayas, (std::vector<RectPt>{{64, 90, 94, 101.5f}}));
  EXPECT_FALSE(lugares::armar_tramo(letras(U"   ")).has_value());
  // Letters stacked in a column.
  std::vector<lugares::Caracter> columna;
  // Three letters at the same x, each 13 below the last: three rows give no tramo, two give one.
  for (int i = 0; i < 3; ++i) columna.push_back({U'a', 10, 90.0f + 13 * i, 16, 103.0f + 13 * i, 12, 100});
  EXPECT_FALSE(lugares::armar_tramo(columna).has_value());
  columna.pop_back();
  EXPECT_TRUE(lugares::armar_tramo(columna).has_value());
}

TEST(Lugares, CrucesOrdenYFirmasPuestas) {
  const auto lugar = [](TipoLugar tipo, RectPt r, const char* e) { return LugarFirma{0, r, tipo, e, {}}; };
  // A field beats a line over it, a line beats a label's box; touching is not crossing.
  const auto dados = lugares::sin_cruces({
      lugar(TipoLugar::Texto, {250, 20, 350, 60}, "texto sobre la línea"),
      lugar(TipoLugar::Linea, {50, 20, 150, 60}, "línea bajo el campo"),
      lugar(TipoLugar::Texto, {300, 100, 400, 150}, "a la derecha"),
      lugar(TipoLugar::Linea, {160, 70, 260, 110}, "solo toca"),
      lugar(TipoLugar::Campo, {60, 30, 160, 70}, "campo"),
      lugar(TipoLugar::Texto, {0, 100, 100, 150}, "a la izquierda"),
      lugar(TipoLugar::Linea, {200, 0, 300, 40}, "línea"),
  });
  std::vector<std::string> etiquetas;
  for (const auto& l : dados) etiquetas.push_back(l.etiqueta);
  // Dropped: the label over the line at 200 to 300, and the line under the field; the corner
  // shared at 160,70 is no crossing. The rest come out top to bottom, then left to right, as the
  // boxes show.
  EXPECT_EQ(etiquetas,
            (std::vector<std::string>{"línea", "campo", "solo toca", "a la izquierda", "a la derecha"}));

  // 15 % of the place and 25 % of the smaller of the two.
  const auto quedan = [&](RectPt firma) {
    return lugares::sin_firmadas({lugar(TipoLugar::Linea, {0, 0, 100, 40}, "x")}, std::vector{firma}).size();
  };
  // The place is 100 × 40 = 4000; a signature of 15 × 40 = 600 covers exactly 15 % of it and all
  // of itself, so the place goes, while at 14.9 wide (596) it stays.
  EXPECT_EQ(quedan({0, 0, 15, 40}), 0u);
  EXPECT_EQ(quedan({0, 0, 14.9f, 40}), 1u);
  // An overlap of 10 × 40 = 400 is only 10 % of the place; an edge that merely touches overlaps
  // nothing, and a signature with no width has no area.
  EXPECT_EQ(quedan({90, 0, 200, 40}), 1u);
  EXPECT_EQ(quedan({100, 0, 200, 40}), 1u);
  EXPECT_EQ(quedan({50, 20, 50, 30}), 1u);
}

}  // namespace
