// Edit batches applied end to end, checked from the outside: poppler reads
// the text back and renders the pages, mutool traces the drawing, qpdf checks
// the files and shows their objects, cmp compares bytes.
#include "editar/aplicar.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <array>
#include <cstring>
#include <regex>
#include <sstream>

#include "comun.hpp"
#include "edicion_base.hpp"
#include "editar/leer.hpp"
#include "editar/pagina.hpp"
#include "editar/redaccion.hpp"
#include "guardado.hpp"
#include "objetos_qpdf.hpp"
#include "pixeles.hpp"
#include "qel_pdf_core/limites.hpp"

namespace {

using namespace qel_pdf_core;
using pruebas::citar;
using pruebas::fixture;
using types::Ediciones;
using types::ModoFirma;
using types::RectPt;
using types::Tapa;
using T = EngineError::Tipo;

types::EstiloTexto estilo(types::Familia familia = types::Familia::Helvetica, float tamano = 12) {
  return {familia, false, false, tamano, {0, 0, 0}, types::Alineacion::Izquierda, std::nullopt};
}

class Editar : public pruebas::ConEdicion {
 protected:
  types::DocId abrir(const std::string& nombre) { return abrir_ruta(fixture(nombre)); }
};

std::string texto(const pruebas::fs::path& pdf) {
  return pruebas::ejecutar("pdftotext -enc UTF-8 " + citar(pdf.string()) + " -").texto;
}

// Every word poppler finds with its box, as "word x0 y0 x1 y1" lines.
std::vector<std::string> palabras(const pruebas::fs::path& pdf) {
  const auto r = pruebas::ejecutar("pdftotext -bbox " + citar(pdf.string()) + " -");
  const std::regex palabra(
      R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re");
  std::vector<std::string> salida;
  for (std::sregex_iterator i(r.texto.begin(), r.texto.end(), palabra), fin; i != fin; ++i)
    salida.push_back(fmt::format("{} {:.1f} {:.1f} {:.1f} {:.1f}", (*i)[5].str(), std::stof((*i)[1]),
                                 std::stof((*i)[2]), std::stof((*i)[3]), std::stof((*i)[4])));
  return salida;
}

// The painted paths mutool traces, one line each.
std::vector<std::string> trazos(const pruebas::fs::path& pdf) {
  const auto r = pruebas::ejecutar("mutool draw -F trace -o - " + citar(pdf.string()) + " 1");
  std::vector<std::string> salida;
  std::istringstream lineas(r.texto);
  for (std::string l; std::getline(lineas, l);)
    if (l.find("<fill_path") != std::string::npos || l.find("<stroke_path") != std::string::npos)
      salida.push_back(l);
  return salida;
}

pruebas::Pixeles render(const pruebas::fs::path& pdf, const pruebas::fs::path& base) {
  const auto r = pruebas::ejecutar("pdftoppm -r 72 -png -singlefile " + citar(pdf.string()) + " " +
                                   citar(base.string()));
  if (r.estado != 0) throw std::runtime_error("pdftoppm: " + r.texto);
  return pruebas::pixeles(base.string() + ".png", "RGB");
}

// Pixels outside the given display-space rectangles (grown by a pixel for
// anti-aliasing) where some channel differs by more than `umbral`.
int distintos_fuera(const pruebas::Pixeles& a, const pruebas::Pixeles& b, std::vector<RectPt> zonas,
                    int umbral = 0) {
  int n = 0;
  for (int y = 0; y < a.alto; ++y)
    for (int x = 0; x < a.ancho; ++x) {
      const bool dentro = std::ranges::any_of(zonas, [&](const RectPt& r) {
        return x >= r.x0 - 1 && x < r.x1 + 1 && y >= r.y0 - 1 && y < r.y1 + 1;
      });
      const auto* p = a.en(x, y);
      const auto* q = b.en(x, y);
      if (!dentro &&
          std::ranges::any_of(std::array{0, 1, 2}, [&](int k) { return std::abs(p[k] - q[k]) > umbral; }))
        ++n;
    }
  return n;
}

// A removing cover over "Secret" takes it out of the file, the word beside it
// stays exactly where it was, and nothing outside the cover changes colour.
TEST_F(Editar, UnaTapaQueBorraQuitaElTextoYNadaSeMueve) {
  const auto id = abrir("editar_tapas.pdf");
  const RectPt sobre_secret{50, 88, 95, 106};
  const auto r = editar_bien(id, {.tapas = {{0, sobre_secret, {255, 255, 255}, true}}});
  EXPECT_EQ(r.modo, ModoFirma::Contenido);
  EXPECT_EQ(texto(destino).find("Secret"), std::string::npos) << texto(destino);
  auto antes = palabras(fixture("editar_tapas.pdf"));
  std::erase_if(antes, [](const std::string& p) { return p.starts_with("Secret"); });
  EXPECT_EQ(palabras(destino), antes);
  // qpdf's uncompressed view of the file: the word is in no stream at all.
  const auto qdf = pruebas::ejecutar("qpdf --qdf --object-streams=disable " + citar(destino.string()) + " -");
  EXPECT_EQ(qdf.texto.find("Secret"), std::string::npos);
  EXPECT_EQ(distintos_fuera(render(fixture("editar_tapas.pdf"), tmp / "a"), render(destino, tmp / "b"),
                            {sobre_secret}),
            0);
}

// Covers over the vector box, the form's box and half the image: the paths
// are gone from mutool's trace, the covered image pixels are blank, the rest
// is untouched. The same covers that only paint keep every path.
TEST_F(Editar, UnaTapaQueBorraQuitaLineasEImagen) {
  const RectPt caja_azul{45, 205, 115, 255}, forma{145, 145, 185, 185}, media_imagen{250, 180, 300, 280};
  const auto id = abrir("editar_tapas.pdf");
  const std::vector<Tapa> borrar{{0, caja_azul, {255, 255, 255}, true},
                                 {0, forma, {255, 255, 255}, true},
                                 {0, media_imagen, {0, 255, 0}, true}};
  const auto antes = trazos(fixture("editar_tapas.pdf"));
  ASSERT_EQ(antes.size(), 3u);
  editar_bien(id, {.tapas = borrar});
  const auto despues = trazos(destino);
  // Left: the painted covers (3 fills) and the rule.
  ASSERT_EQ(despues.size(), 4u);
  EXPECT_NE(despues[0].find("stroke_path"), std::string::npos) << despues[0];
  const auto px = render(destino, tmp / "b");
  // Under the green cover the image is gone (painted green), and its other
  // half is still grey.
  EXPECT_EQ(px.en(275, 230)[1], 255);
  EXPECT_EQ(px.en(275, 230)[0], 0);
  EXPECT_LT(px.en(325, 230)[1], 255);
  EXPECT_EQ(
      distintos_fuera(render(fixture("editar_tapas.pdf"), tmp / "a"), px, {caja_azul, forma, media_imagen}),
      0);
  // The image in the file itself has its left half blank, its right half as it was.
  ASSERT_EQ(
      pruebas::ejecutar("pdfimages -png " + citar(destino.string()) + " " + citar((tmp / "im").string()))
          .estado,
      0);
  ASSERT_EQ(pruebas::ejecutar("pdfimages -png " + citar(fixture("editar_tapas.pdf").string()) + " " +
                              citar((tmp / "orig").string()))
                .estado,
            0);
  const auto im = pruebas::pixeles(tmp / "im-000.png", "RGB");
  const auto orig = pruebas::pixeles(tmp / "orig-000.png", "RGB");
  ASSERT_EQ(im.ancho, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      if (x < 2) {
        EXPECT_EQ(im.en(x, y)[0] + im.en(x, y)[1] + im.en(x, y)[2], 3 * 255) << x << "," << y;
      } else {
        EXPECT_EQ(std::memcmp(im.en(x, y), orig.en(x, y), 3), 0) << x << "," << y;
      }
    }

  std::vector<Tapa> pintar = borrar;
  for (auto& t : pintar) t.borrar = false;
  editar_bien(id, {.tapas = pintar});
  EXPECT_EQ(trazos(destino).size(), antes.size() + 3);
  EXPECT_NE(texto(destino).find("Secret"), std::string::npos);
}

types::MarcaNota nota(std::uint32_t pagina) { return {pagina, 10, 10, "nota", {255, 0, 0}}; }

// The checks run in their order and each leaves the destination unwritten.
TEST_F(Editar, LasComprobacionesVanEnSuOrden) {
  const auto cuatro = abrir("editar_cuatro.pdf");
  const auto firmado = abrir("estampar_firmado.pdf");
  const auto restringido = abrir("editar_restringido.pdf");
  const auto hondo_q = abrir("editar_hondo_q.pdf");
  const auto hondo_formas = abrir("editar_hondo_formas.pdf");
  const auto texto_fuera = abrir("editar_texto_fuera.pdf");
  const auto estado_en_texto = abrir("editar_estado_en_texto.pdf");
  const Tapa sobre_hello{0, {40, 63, 80, 78}, {0, 0, 0}, true};
  const auto daniado = [](const char* regla) {
    return EngineError::corrupt(
        fmt::format("el contenido de la página está dañado ({}): quitar lo que cubre la tapa cambiaría texto "
                    "que debía quedar",
                    regla));
  };
  const Tapa sobre_la_caja{0, {40, 200, 120, 260}, {0, 0, 0}, true};
  const EngineError hondo = EngineError::corrupt(
      "la página anida demasiados estados gráficos o formularios para quitar lo que hay bajo una tapa");
  const types::DocId certificado[3] = {abrir("editar_certificado_1.pdf"), abrir("editar_certificado_2.pdf"),
                                       abrir("editar_certificado_3.pdf")};
  const Tapa tapa{0, {10, 10, 50, 50}, {0, 0, 0}, false};
  const types::TextoNuevo texto{0, {10, 10, 100, 40}, "hola", estilo()};
  types::TextoNuevo en_la_4 = texto;
  en_la_4.pagina = 4;
  Tapa en_la_9 = tapa;
  en_la_9.pagina = 9;
  const struct {
    const char* nombre;
    types::DocId id;
    Ediciones ediciones;
    EngineError error;
  } casos[] = {
      {"lote vacio, aunque el documento no este abierto", 999, {}, EngineError(T::SinPaginas)},
      {"documento no abierto", 999, {.marcas = {nota(0)}}, EngineError(T::NoSuchDoc)},
      {"los textos nuevos se miran primero",
       cuatro,
       {.textos = {texto, en_la_4}, .tapas = {en_la_9}},
       EngineError::page_out_of_range(4, 4)},
      {"firmado con una tapa", firmado, {.tapas = {tapa}, .marcas = {nota(0)}}, EngineError(T::Firmado)},
      {"certificado P1 con marcas", certificado[0], {.marcas = {nota(0)}}, EngineError(T::Certificado)},
      {"certificado P2 con marcas", certificado[1], {.marcas = {nota(0)}}, EngineError(T::Certificado)},
      {"certificado P3 con texto", certificado[2], {.textos = {texto}}, EngineError(T::Firmado)},
      {"sin permiso de cambiar", restringido, {.tapas = {tapa}}, EngineError(T::Restringido)},
      {"sin permiso de anotar", restringido, {.marcas = {nota(0)}}, EngineError(T::Restringido)},
      {"estados anidados de mas", hondo_q, {.tapas = {sobre_la_caja}}, hondo},
      {"formularios anidados de mas", hondo_formas, {.tapas = {sobre_la_caja}}, hondo},
      // Damage that MuPDF's filter writes back otherwise, so that kept text
      // would move or go: the file's fault, not an internal one.
      {"texto fuera de BT/ET", texto_fuera, {.tapas = {sobre_hello}}, daniado("texto fuera de BT/ET")},
      {"estado grafico dentro de BT/ET",
       estado_en_texto,
       {.tapas = {sobre_hello}},
       daniado("estado gráfico o dibujo dentro de BT/ET")},
      {"marca sin quads",
       cuatro,
       {.marcas = {types::MarcaTexto{types::MarcaTexto::Clase::Resaltado, 0, {}, {255, 255, 0}, 0.4f}}},
       EngineError::internal(
           "marca inválida: invalid argument: Highlight annotation requires non-empty valid quad points")},
      {"marca con un quad sin area",
       cuatro,
       {.marcas = {types::MarcaTexto{
            types::MarcaTexto::Clase::Tachado, 0, {{5, 5, 5, 5, 5, 5, 5, 5}}, {}, 1}}},
       EngineError::internal(
           "marca inválida: invalid argument: StrikeOut annotation requires non-empty valid quad points")},
      {"trazo sin trazos",
       cuatro,
       {.marcas = {types::MarcaTrazo{0, {}, {}, 1, 1}}},
       EngineError::internal(
           "marca inválida: invalid argument: ink annotation requires at least one stroke")},
      {"trazo vacio",
       cuatro,
       {.marcas = {types::MarcaTrazo{0, {{{1, 1}}, {}}, {}, 1, 1}}},
       EngineError::internal("marca inválida: invalid argument: ink annotation strokes must not be empty")},
      {"trazo con un punto que no es numero",
       cuatro,
       {.marcas = {types::MarcaTrazo{0, {{{NAN, 1}}}, {}, 1, 1}}},
       EngineError::internal(
           "marca inválida: invalid argument: annotation requires a non-empty valid point bounding box")},
  };
  for (const auto& c : casos) {
    const auto r = editar(c.id, c.ediciones);
    ASSERT_FALSE(r) << c.nombre;
    EXPECT_EQ(r.error(), c.error) << c.nombre << ": " << r.error().mensaje();
    EXPECT_FALSE(pruebas::fs::exists(destino)) << c.nombre;
  }
  EXPECT_TRUE(tmp.nombres().empty());
}

// Marks only on a signed document: an update appended after the signed bytes.
// A certification that allows marks takes them the same way.
// A batch beyond its caps is refused before the document is even looked at
// (the command's reader refuses it first, as a malformed argument).
TEST_F(Editar, UnLoteDemasiadoGrandeSeRechaza) {
  const auto id = abrir("editar_cuatro.pdf");
  Ediciones muchas;
  muchas.marcas.assign(limites::kElementosDeEdicion + 1, nota(0));
  Ediciones puntos;
  puntos.marcas.push_back(types::MarcaTrazo{
      0, {std::vector<types::Punto>(limites::kPuntosDeEdicion + 1, types::Punto{1, 1})}, {0, 0, 0}, 1, 1});
  const std::pair<const Ediciones*, const char*> casos[] = {
      {&muchas, "invalid length 10001, expected at most 10000 edits in a batch"},
      {&puntos, "invalid length 1000001, expected at most 1000000 points in the marks of a batch"},
  };
  for (const auto& [ediciones, texto] : casos) {
    auto r = editar(id, *ediciones);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().tipo(), T::Internal);
    EXPECT_EQ(r.error().texto(), texto);
    EXPECT_FALSE(pruebas::fs::exists(destino));
  }
}

TEST_F(Editar, LasMarcasDeUnFirmadoVanEnUnaActualizacion) {
  for (const char* archivo : {"estampar_firmado.pdf", "editar_certificado_3.pdf"}) {
    const auto r = editar_bien(abrir(archivo), {.marcas = {nota(0)}});
    EXPECT_EQ(r.modo, ModoFirma::Incremental) << archivo;
    const auto original = pruebas::leer(fixture(archivo));
    const auto escrito = pruebas::leer(destino);
    ASSERT_GT(escrito.size(), original.size());
    EXPECT_TRUE(std::equal(original.begin(), original.end(), escrito.begin())) << archivo;
  }
}

// A full save drops /Perms and is a clean file.
TEST_F(Editar, UnGuardadoCompletoQuitaPerms) {
  editar_bien(abrir("estampar_perms.pdf"), {.tapas = {{0, {10, 10, 50, 50}, {0, 0, 0}, false}}});
  EXPECT_FALSE(pruebas::ObjetosQpdf(destino).raiz().contains("/Perms"));
}

// The block the page read must still be there, each side within half a point.
TEST_F(Editar, UnBloqueMovidoMasDeMedioPuntoEsOtro) {
  const auto id = abrir("texto_editar.pdf");
  const auto leidos = editar::bloques(estado.docs.at(id).pdf(), 0).value();
  const auto pedir = [&](RectPt rect, std::uint32_t indice) {
    return editar(id, {.bloques = {{0, indice, rect, "Nuevo", estilo()}}});
  };
  RectPt r = leidos[0].rect;
  r.x0 += 0.5f;
  r.y1 -= 0.5f;
  EXPECT_TRUE(pedir(r, 0));
  r.x1 += 0.51f;
  EXPECT_EQ(pedir(r, 0).error(), EngineError(T::BloqueCambio));
  EXPECT_EQ(pedir(leidos[0].rect, static_cast<std::uint32_t>(leidos.size())).error(),
            EngineError(T::BloqueCambio));
}

// Lines 10 pt apart at 12 pt: rewriting the middle one takes only its text;
// the link over it stays, and the new text is written where it was.
TEST_F(Editar, UnaLineaEditadaNoTocaALasVecinasNiAlEnlace) {
  const auto id = abrir("editar_lineas.pdf");
  const auto leidos = editar::bloques(estado.docs.at(id).pdf(), 0).value();
  ASSERT_FALSE(leidos.empty());
  const auto antes = palabras(fixture("editar_lineas.pdf"));
  ASSERT_EQ(antes.size(), 12u);
  std::uint32_t indice = 0;
  RectPt rect{};
  for (const auto& b : leidos)
    if (b.texto.find("Segunda") != std::string::npos) {
      indice = b.indice;
      rect = b.rect;
    }
  const auto segunda = std::ranges::find_if(
      leidos, [](const auto& b) { return b.texto.find("Segunda") != std::string::npos; });
  ASSERT_NE(segunda, leidos.end());
  // One block holds the three lines: erase only the middle one by asking for
  // a block of one line at the page level.
  editar::aplicar::Editado e{*segunda, "Helvetica", nullptr};
  e.bloque.lineas.erase(e.bloque.lineas.begin());
  e.bloque.lineas.pop_back();
  const types::BloqueEditado pedido{0, indice, rect, "Cambiada", estilo()};
  e.pedido = &pedido;
  auto copia = mupdf::abrir_pdf(*estado.docs.at(id).bytes());
  editar::aplicar::CacheDeLetras cache;
  types::ResultadoEdicion resultado;
  ASSERT_TRUE(editar::aplicar::escribir_pagina(copia.get(), 0, {}, {&e, 1}, {}, cache, resultado));
  pdf_write_options o = pdf_default_write_options;
  pruebas::escribir(destino, guardado::escribir(copia.get(), o));
  // Words of the other lines are where they were, to poppler's 0.1 pt.
  auto despues = palabras(destino);
  std::erase_if(despues, [](const std::string& p) { return p.starts_with("Cambiada"); });
  std::vector<std::string> esperadas = antes;
  esperadas.erase(esperadas.begin() + 4, esperadas.begin() + 8);
  EXPECT_EQ(despues, esperadas);
  EXPECT_EQ(texto(destino).find("Segunda"), std::string::npos) << texto(destino);
  EXPECT_NE(texto(destino).find("Primera linea del texto"), std::string::npos);
  EXPECT_NE(texto(destino).find("Tercera linea del texto"), std::string::npos);
  const pruebas::ObjetosQpdf objetos(destino);
  const auto pagina = objetos.paginas().at(0);
  const auto& anotaciones = pagina.at("/Annots");
  ASSERT_EQ(anotaciones.size(), 1u);
  EXPECT_EQ(objetos.valor(anotaciones[0]).at("/Subtype"), "/Link");
}

// Two new boxes in Helvetica on one page and one on another: one font
// object for the batch, under a name of its own on each use.
TEST_F(Editar, UnaLetraIncluidaSeAgregaUnaVez) {
  const auto id = abrir("editar_cuatro.pdf");
  const types::TextoNuevo a{0, {50, 300, 300, 340}, "Uno", estilo()},
      b{0, {50, 400, 300, 440}, "Dos", estilo()}, c{1, {50, 300, 300, 340}, "Tres", estilo()};
  editar_bien(id, {.textos = {a, b, c}});
  const pruebas::ObjetosQpdf objetos(destino);
  const auto p0 = objetos.valor(objetos.paginas().at(0).at("/Resources")).at("/Font");
  const auto p1 = objetos.valor(objetos.paginas().at(1).at("/Resources")).at("/Font");
  ASSERT_TRUE(p0.contains("/QelTexto") && p0.contains("/QelTexto_2")) << p0;
  EXPECT_EQ(p0.at("/QelTexto"), p0.at("/QelTexto_2"));
  EXPECT_EQ(p1.at("/QelTexto"), p0.at("/QelTexto"));
  const auto t = texto(destino);
  for (const char* palabra : {"Uno", "Dos", "Tres"}) EXPECT_NE(t.find(palabra), std::string::npos) << palabra;
}

// The document's own font cannot write the new text: the block is written in
// the built-in family read for it and counted; a character WinAnsi lacks too
// is written as "?" and reported.
TEST_F(Editar, SinLaLetraPropiaSeSustituyeYSeCuenta) {
  const auto id = abrir("texto_editar.pdf");
  const auto b = editar::bloques(estado.docs.at(id).pdf(), 0).value().at(0);
  const auto r =
      editar_bien(id, {.bloques = {{0, b.indice, b.rect, "Nuevo \u0416", estilo(types::Familia::Original)}}});
  EXPECT_EQ(r.sustituidas, 1u);
  EXPECT_TRUE(r.sin_letra);
  EXPECT_NE(texto(destino).find("Nuevo ?"), std::string::npos) << texto(destino);
  const auto propia =
      editar_bien(id, {.bloques = {{0, b.indice, b.rect, "Nuevo", estilo(types::Familia::Original)}}});
  EXPECT_EQ(propia.sustituidas, 0u);
  EXPECT_FALSE(propia.sin_letra);
  EXPECT_EQ(texto(destino).find(b.texto), std::string::npos);
}

// Marks on pages 3, 0 and 3: page 0's first, then page 3's in batch order,
// with their values clamped as written.
TEST_F(Editar, LasMarcasSonAnotacionesEnOrdenDePagina) {
  const auto id = abrir("editar_cuatro.pdf");
  const types::MarcaTexto resaltado{
      types::MarcaTexto::Clase::Resaltado, 3, {{70, 100, 200, 100, 70, 120, 200, 120}}, {255, 255, 0}, 0.4f};
  const types::MarcaRectangulo rectangulo{0, {300, 200, 100, 100}, {0, 0, 255}, 250, 1.7f};
  const types::MarcaLinea linea{3, {10, 10}, {100, 100}, true, {255, 0, 0}, 0, -0.2f};
  const types::MarcaTrazo trazo{3, {{{50, 50}}}, {0, 0, 0}, 2, 1};
  editar_bien(id, {.marcas = {resaltado, rectangulo, linea, trazo}});
  const pruebas::ObjetosQpdf objetos(destino);
  const auto paginas = objetos.paginas();
  const auto& en_0 = paginas.at(0).at("/Annots");
  const auto& en_3 = paginas.at(3).at("/Annots");
  ASSERT_EQ(en_0.size(), 1u);
  ASSERT_EQ(en_3.size(), 3u);
  const auto numero = [](const nlohmann::json& ref) { return std::stoi(ref.get<std::string>()); };
  EXPECT_LT(numero(en_0[0]), numero(en_3[0]));
  const auto& cuadro = objetos.valor(en_0[0]);
  EXPECT_EQ(cuadro.at("/Subtype"), "/Square");
  EXPECT_EQ(cuadro.at("/BS").at("/W"), 100);
  EXPECT_FALSE(cuadro.contains("/CA") && cuadro.at("/CA") != 1);
  EXPECT_EQ(objetos.valor(en_3[0]).at("/Subtype"), "/Highlight");
  const auto& flecha = objetos.valor(en_3[1]);
  EXPECT_EQ(flecha.at("/Subtype"), "/Line");
  EXPECT_EQ(flecha.at("/LE"), nlohmann::json({"/None", "/ClosedArrow"}));
  EXPECT_EQ(flecha.at("/IC"), nlohmann::json({1, 0, 0}));
  EXPECT_EQ(flecha.at("/BS").at("/W"), 1);
  EXPECT_EQ(flecha.at("/CA"), 0);
  EXPECT_EQ(objetos.valor(en_3[2]).at("/Subtype"), "/Ink");
}

// A cover over a note removes it with its replies and its popup, the only
// widget of one radio group with the group, one widget of another; a note
// touching only the cover's edge stays.
TEST_F(Editar, LasAnotacionesBajoUnaTapaSeVanConLoSuyo) {
  editar_bien(abrir("editar_anotaciones.pdf"), {.tapas = {{0, {50, 50, 150, 150}, {0, 0, 0}, true}}});
  const pruebas::ObjetosQpdf objetos(destino);
  std::vector<std::string> quedan;
  const auto pagina = objetos.paginas().at(0);
  for (const auto& a : pagina.at("/Annots")) {
    const auto& v = objetos.valor(a);
    quedan.push_back(v.at("/Subtype").get<std::string>() + " " + v.value("/Contents", ""));
  }
  EXPECT_EQ(quedan, (std::vector<std::string>{"/Text u:Borde", "/Widget "}));
  const auto& formulario = objetos.valor(objetos.raiz().at("/AcroForm"));
  ASSERT_EQ(formulario.at("/Fields").size(), 1u);
  EXPECT_EQ(objetos.valor(formulario.at("/Fields")[0]).at("/T"), "u:B");
  EXPECT_EQ(objetos.valor(formulario.at("/Fields")[0]).at("/Kids").size(), 1u);
  EXPECT_TRUE(formulario.at("/CO").empty());
  const auto qdf = pruebas::ejecutar("qpdf --qdf --object-streams=disable " + citar(destino.string()) + " -");
  EXPECT_EQ(qdf.texto.find("Secreto"), std::string::npos);
  EXPECT_EQ(qdf.texto.find("Re: "), std::string::npos);
}

// New boxes in the three alignments: poppler finds each word where the
// alignment puts it in its box.
TEST_F(Editar, LasLineasQuedanDondeLasPoneLaAlineacion) {
  const auto id = abrir("editar_cuatro.pdf");
  std::vector<types::TextoNuevo> textos;
  const types::Alineacion alineaciones[] = {types::Alineacion::Izquierda, types::Alineacion::Centro,
                                            types::Alineacion::Derecha};
  for (int i = 0; i < 3; ++i) {
    types::TextoNuevo t{0, {100, 300.0f + 50 * i, 400, 330.0f + 50 * i}, "Hola", estilo()};
    t.estilo.alineacion = alineaciones[i];
    textos.push_back(t);
  }
  editar_bien(id, {.textos = textos});
  // "Hola" in 12-pt Helvetica: (722 + 556 + 222 + 556) / 1000 × 12.
  const float w = 24.672f;
  const float esperado[] = {100, 100 + (300 - w) / 2, 400 - w};
  std::vector<float> hallado;
  for (const auto& p : palabras(destino))
    if (p.starts_with("Hola ")) hallado.push_back(std::stof(p.substr(5)));
  ASSERT_EQ(hallado.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(hallado[i], esperado[i], 0.1) << i;
}

// A removing cover on a tagged page: the span it covers leaves no alternate
// text in the file; the span of "Otro", outside it, keeps its property
// list's and its structure element's.
TEST_F(Editar, UnaPaginaTapadaPierdeSusTextosAlternativos) {
  editar_bien(abrir("editar_etiquetas.pdf"), {.tapas = {{0, {50, 80, 150, 110}, {0, 0, 0}, true}}});
  const auto qdf = pruebas::ejecutar("qpdf --qdf --object-streams=disable " + citar(destino.string()) + " -");
  EXPECT_EQ(qdf.texto.find("/ActualText"), std::string::npos);
  EXPECT_EQ(qdf.texto.find("(Secreto) Tj"), std::string::npos);
  EXPECT_NE(qdf.texto.find("/Alt (Secreto)"), std::string::npos);
  EXPECT_NE(qdf.texto.find("/E (Secreto)"), std::string::npos);
  EXPECT_NE(texto(destino).find("Otro"), std::string::npos);
}

// The guard compares the characters the rule cannot have taken, wherever
// the reading lists them ("Y" is a glyph whose inner box ends on the area's
// edge: rounding may take it or not).
TEST(Guardia, UnCaracterQueSeMueveSeNota) {
  using editar::aplicar::Letrero;
  const Letrero a{'A', 10, 20, {10, 10, 18, 22}}, b{'B', 30, 20, {30, 10, 38, 22}},
      quitado{'X', 60, 20, {60, 10, 68, 22}}, en_el_borde{'Y', 53, 20, {53, 10, 55.222f, 22}};
  const std::vector<types::Quad> quads{{55, 5, 70, 5, 55, 25, 70, 25}};
  const auto mover = [](Letrero l, float dx) {
    l.x += dx;
    return l;
  };
  const auto otra = [](Letrero l, int c) {
    l.caracter = c;
    return l;
  };
  const struct {
    const char* caso;
    std::vector<Letrero> antes, despues;
    bool movido;
  } casos[] = {
      {"lo que el área toma no cuenta", {a, b, quitado}, {a, b}, false},
      {"lo que toca su borde pudo irse", {a, en_el_borde}, {a}, false},
      {"0.09 pt es el mismo lugar", {a, b}, {a, mover(b, 0.09f)}, false},
      {"0.11 pt es otro", {a, b}, {a, mover(b, 0.11f)}, true},
      {"falta una letra", {a, b}, {a}, true},
      {"otra letra en su lugar", {a, b}, {a, otra(b, 'C')}, true},
      {"la lectura puede listarlas en otro orden", {a, b}, {b, a}, false},
      {"lo que el área pudo tomar y quedó en su sitio", {a, b, quitado}, {a, b, quitado}, false},
      {"una letra donde no había ninguna", {a, b}, {a, b, mover(b, 20)}, true},
  };
  for (const auto& c : casos)
    EXPECT_EQ(editar::aplicar::movidos(c.antes, c.despues, quads, editar::aplicar::Regla::Caja).has_value(),
              c.movido)
        << c.caso;
}

// Which glyph boxes an area takes, by each rule: a cover takes what it cuts
// through inside the outer tenth of a box (where a tight line above or below
// reaches in with its ascenders' or descenders' room, not its ink); the band of a 12-pt line on baseline 110
// (0.55 to 0.2 of the size above it) takes the glyphs of its line, raised ones too, and none of the lines 10
// pt above and below, even where their boxes reach into it.
TEST(Regla, QueLetrasTomaUnArea) {
  using editar::aplicar::Regla;
  const fz_rect tapa{100, 100, 200, 110}, franja{100, 103.4f, 200, 107.6f};
  const struct {
    const char* caso;
    Regla regla;
    fz_rect caja;
    bool toma;
    std::optional<fz_point> tinta = std::nullopt;
  } casos[] = {
      {"cortada por el borde", Regla::Caja, {95, 95, 105, 115}, true},
      {"dentro", Regla::Caja, {150, 102, 160, 108}, true},
      {"solo tocando el borde", Regla::Caja, {90, 95, 100, 115}, false},
      {"entrando menos de su décima", Regla::Caja, {91, 95, 101, 115}, false},
      {"entrando más de su décima", Regla::Caja, {90, 95, 101.5f, 115}, true},
      {"la línea de abajo, con su décima superior", Regla::Caja, {150, 108.8f, 160, 122.4f}, false},
      {"la línea de arriba, más adentro", Regla::Caja, {150, 88, 160, 101.5f}, true},
      {"sin ancho, sobre el borde", Regla::Caja, {100, 95, 100, 115}, true},
      {"sin ancho, fuera", Regla::Caja, {99.9f, 95, 99.9f, 115}, false},
      {"dentro aunque su tinta diga otro sitio", Regla::Caja, {150, 102, 160, 108}, true, fz_point{170, 105}},
      {"su tinta dentro aunque su caja salga", Regla::Caja, {90, 95, 104, 115}, true, fz_point{102, 105}},
      {"su tinta fuera aunque su caja entre", Regla::Caja, {90, 95, 104, 115}, false, fz_point{95, 105}},
      {"la línea de la franja", Regla::Centro, {150, 99.2f, 160, 112.4f}, true},
      {"una letra elevada", Regla::Centro, {150, 98.8f, 156, 107.6f}, true},
      {"la línea de arriba, aunque la toque", Regla::Centro, {150, 89.2f, 160, 104}, false},
      {"la línea de abajo, aunque la toque", Regla::Centro, {150, 107, 160, 122.4f}, false},
      {"el centro a la derecha de la franja", Regla::Centro, {195, 99.2f, 215, 112.4f}, false},
  };
  for (const auto& c : casos)
    EXPECT_EQ(editar::aplicar::toma(c.caja, c.regla == Regla::Caja ? tapa : franja, c.regla, 0, c.tinta),
              c.toma)
        << c.caso;
}

// A real document (three pages of the gnuplot manual, made by pdfTeX): a
// paragraph of the second rewritten in its own font. The file is clean, the
// new text reads back with its spaces, the old one is gone, and nothing
// outside the paragraph's lines changes on any page.
TEST_F(Editar, UnDocumentoRealConUnParrafoReescrito) {
  const auto real = tmp / "real.pdf";
  ASSERT_EQ(pruebas::ejecutar("qpdf --empty --pages /usr/share/doc/gnuplot/gnuplot.pdf 24-26 -- " +
                              citar(real.string()))
                .estado,
            0);
  const auto id = abrir_ruta(real);
  const auto leidos = editar::bloques(estado.docs.at(id).pdf(), 1).value();
  const auto parrafo = std::ranges::max_element(leidos, {}, [](const auto& b) { return b.lineas.size(); });
  ASSERT_NE(parrafo, leidos.end());
  ASSERT_GE(parrafo->lineas.size(), 2u);
  auto nuevo = estilo(types::Familia::Original, parrafo->tamano);
  editar_bien(id, {.bloques = {{1, parrafo->indice, parrafo->rect, "Un parrafo nuevo.", nuevo}}});
  const auto pagina = [](const pruebas::fs::path& pdf, int n) {
    return pruebas::ejecutar(fmt::format("pdftotext -f {} -l {} {} -", n, n, citar(pdf.string()))).texto;
  };
  EXPECT_NE(pagina(destino, 2).find("Un parrafo nuevo."), std::string::npos) << pagina(destino, 2);
  EXPECT_EQ(pagina(destino, 2).find(parrafo->lineas[0].texto), std::string::npos);
  EXPECT_EQ(pagina(destino, 1), pagina(real, 1));
  EXPECT_EQ(pagina(destino, 3), pagina(real, 3));
  const auto dibujo = [&](const pruebas::fs::path& pdf, int n, const std::string& nombre) {
    const auto base = tmp / nombre;
    const auto r = pruebas::ejecutar(fmt::format("pdftoppm -r 72 -png -f {} -l {} -singlefile {} {}", n, n,
                                                 citar(pdf.string()), citar(base.string())));
    if (r.estado != 0) throw std::runtime_error(r.texto);
    return pruebas::pixeles(base.string() + ".png", "RGB");
  };
  // A list bullet just left of the first line is on that line and goes with it.
  // The page is one text object: MuPDF writes the kept glyphs of it again, a
  // few thousandths of a point off, which can move an edge across poppler's
  // quarter-pixel glyph positions (a change of at most 64 in a pixel).
  const RectPt hasta_el_margen{0, parrafo->rect.y0, parrafo->rect.x1, parrafo->rect.y1};
  EXPECT_EQ(distintos_fuera(dibujo(real, 2, "a"), dibujo(destino, 2, "b"), {hasta_el_margen}, 64), 0);
  for (int n : {1, 3}) EXPECT_EQ(distintos_fuera(dibujo(real, n, "c"), dibujo(destino, n, "d"), {}), 0) << n;
}

}  // namespace
