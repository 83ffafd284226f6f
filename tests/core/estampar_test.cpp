// Stamping signature images and dates, checked from the outside: qpdf reads
// the structure and checks the file, poppler renders it, cmp compares bytes.
#include "estampar.hpp"
#include "fuentes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <set>

#include "comun.hpp"
#include "motor.hpp"
#include "objetos_qpdf.hpp"
#include "pixeles.hpp"

namespace {

using namespace qel_pdf_core;
using geometria::Mat;
using pruebas::citar;
using pruebas::fixture;
using types::Estampa;
using types::ModoFirma;
using types::RectPt;
using types::TextoFecha;
using T = EngineError::Tipo;
using Imagenes = std::vector<std::vector<std::uint8_t>>;

// Width of `texto` in the regular Helvetica letter at `tamano` points; the signed-document test
// uses it to bound the box a wide text must get.
float helvetica(const std::string& texto, float tamano) {
  return fuentes::ancho(fuentes::letra(types::Familia::Helvetica, false, false).value().get(), texto, tamano);
}

// An engine state of its own, its documents opened straight from the fixtures.
class Estampar : public ::testing::Test {
 protected:
  types::DocId abrir(const std::string& nombre, const std::string& clave = "") {
    return abrir_ruta(fixture(nombre), clave);
  }

  // Opens the file, unlocks it only when a password is given, and registers it in `estado` under a
  // fresh id, so opening the same file twice gives two documents. A failure throws instead of
  // returning an error, which ends the test at once.
  types::DocId abrir_ruta(const pruebas::fs::path& ruta, const std::string& clave = "") {
    auto d = doc::Doc::abrir(ruta.string());
    if (!d) throw std::runtime_error(ruta.string() + ": " + d.error().mensaje());
    // An empty `clave` skips unlocking, so an encrypted file opened without it stays locked; the
    // "bloqueado" error case relies on this.
    if (!clave.empty() && !d->desbloquear(clave).value()) throw std::runtime_error(ruta.string() + ": clave");
    const auto id = estado.siguiente++;
    estado.docs.emplace(id, std::move(*d));
    return id;
  }

  // Calls the stamping module directly on this fixture's own state, without the engine;
  // `EstamparEnElMotor` covers the engine's request.
  Res<ModoFirma> estampar(types::DocId id, const Imagenes& imagenes, const std::vector<Estampa>& estampas,
                          const std::vector<TextoFecha>& textos, const std::string& destino) {
    return estampar::estampar(estado, id, imagenes, estampas, textos, destino);
  }

  // Image indexes follow the order of the names: the first field of an `Estampa` picks one, so
  // with {"firma_azul.png", "firma_roja.png"} index 1 is the red image.
  static Imagenes imagenes(std::initializer_list<const char*> nombres) {
    Imagenes salida;
    for (const char* n : nombres) salida.push_back(pruebas::leer(fixture(n)));
    return salida;
  }

  // Each test gets a new fixture, so ids and documents never carry over between tests.
  engine::Estado estado;
  pruebas::Carpeta tmp;
};

// With a password, qpdf gets `--password=` so it can read an encrypted result; exit status 0 means
// the check passed.
void revisar_con_qpdf(const pruebas::fs::path& pdf, const std::string& clave = "") {
  const auto r = pruebas::ejecutar("qpdf --check " + (clave.empty() ? "" : "--password=" + clave + " ") +
                                   citar(pdf.string()));
  EXPECT_EQ(r.estado, 0) << r.texto;
}

// The box of the pixels of one colour in a 72-dpi render by poppler.
// Only the rows from `fila0` up to `fila1` are looked at.
RectPt caja_de_color(const pruebas::fs::path& pdf, const pruebas::fs::path& carpeta,
                     bool (*es)(const std::uint8_t*), int fila0 = 0, int fila1 = 1 << 30) {
  // `-singlefile` renders only the first page into render.png, overwritten on each call. At 72 dpi
  // one pixel is one point, so the pixel box is directly in the page's displayed points.
  const auto base = carpeta / "render";
  const auto r = pruebas::ejecutar("pdftoppm -r 72 -png -singlefile " + citar(pdf.string()) + " " +
                                   citar(base.string()));
  if (r.estado != 0) throw std::runtime_error("pdftoppm: " + r.texto);
  const auto px = pruebas::pixeles(base.string() + ".png", "RGB");
  // The box starts inverted, so if no pixel matches, x0 stays above x1 and any comparison against
  // a real rectangle fails.
  RectPt caja{1e9, 1e9, -1e9, -1e9};
  // The default `fila1` of 1 << 30 means every row, since the loop stops at the image height
  // anyway.
  for (int y = fila0; y < std::min(px.alto, fila1); ++y)
    for (int x = 0; x < px.ancho; ++x)
      if (es(px.en(x, y))) {
        caja.x0 = std::min<float>(caja.x0, x);
        caja.y0 = std::min<float>(caja.y0, y);
        // Pixel x covers [x, x + 1), so the right and bottom edges take the pixel's far side; a
        // single red pixel at (5, 5) gives {5, 5, 6, 6}.
        caja.x1 = std::max<float>(caja.x1, x + 1);
        caja.y1 = std::max<float>(caja.y1, y + 1);
      }
  return caja;
}

bool rojo(const std::uint8_t* p) { return p[0] > 200 && p[1] < 60 && p[2] < 60; }
bool oscuro(const std::uint8_t* p) { return p[0] < 100 && p[1] < 100 && p[2] < 100; }

// The default tolerance of 1 is one pixel of the 72-dpi render.
void cerca(const RectPt& a, const RectPt& b, float tolerancia = 1) {
  EXPECT_NEAR(a.x0, b.x0, tolerancia);
  EXPECT_NEAR(a.y0, b.y0, tolerancia);
  EXPECT_NEAR(a.x1, b.x1, tolerancia);
  EXPECT_NEAR(a.y1, b.y1, tolerancia);
}

RectPt rect_de(const nlohmann::json& v) {
  return RectPt{v.at(0).get<float>(), v.at(1).get<float>(), v.at(2).get<float>(), v.at(3).get<float>()};
}

// Each search resumes one past the last hit, so overlapping matches count: "aa" occurs twice in
// "aaa".
int cuantas(const std::string& texto, const std::string& aguja) {
  int n = 0;
  for (auto p = texto.find(aguja); p != std::string::npos; p = texto.find(aguja, p + 1)) ++n;
  return n;
}

// Two placements of one image and a date on an unsigned page: the image is
// stored once under one name and drawn twice, after the old content wrapped
// in q/Q; the catalog loses /Perms.
TEST_F(Estampar, SinFirmaDibujaEnElContenidoDeLaPagina) {
  const auto id = abrir("estampar_perms.pdf");
  const auto destino = tmp / "salida.pdf";
  // Image 0 is placed twice on page 0, and two texts go on page 0; the second has the euro sign
  // and typographic quotes, which must go out as WinAnsi bytes.
  const auto r = estampar(
      id, imagenes({"firma_roja.png"}), {{0, 0, {60, 70, 160, 120}, 0}, {0, 0, {200, 150, 260, 180}, 0}},
      {{0, 30, 250, 10, "1 de mayo de 2024"}, {0, 30, 270, 10, "Pagado: 5 \u20ac \u201choy\u201d"}},
      destino.string());
  ASSERT_TRUE(r.has_value()) << r.error().mensaje();
  EXPECT_EQ(*r, ModoFirma::Contenido);
  revisar_con_qpdf(destino);
  // poppler reads the WinAnsi characters back.
  const auto leido = pruebas::ejecutar("pdftotext -enc UTF-8 " + citar(destino.string()) + " -");
  EXPECT_NE(leido.texto.find("Pagado: 5 \u20ac \u201choy\u201d"), std::string::npos) << leido.texto;

  pruebas::ObjetosQpdf antes(fixture("estampar_perms.pdf")), despues(destino);
  EXPECT_FALSE(despues.raiz().contains("/Perms"));
  const auto pagina = despues.paginas().at(0);
  const auto& contenidos = pagina.at("/Contents");
  // The old content is wrapped as "q\n", the untouched old stream, then a new stream opening with
  // "Q\n". Whatever graphics state the old content leaves therefore cannot move or tint the
  // stamps.
  ASSERT_EQ(contenidos.size(), 3u);
  EXPECT_EQ(despues.datos(contenidos[0]), "q\n");
  EXPECT_EQ(despues.datos(contenidos[1]), antes.datos(antes.paginas().at(0).at("/Contents")));
  const std::string nuevos = despues.datos(contenidos[2]);
  EXPECT_EQ(nuevos.rfind("Q\n", 0), 0u) << nuevos;
  // Both placements draw the same resource name, which shows the image is shared rather than
  // copied per placement.
  EXPECT_EQ(cuantas(nuevos, "/QelFirma0 Do"), 2) << nuevos;
  EXPECT_NE(nuevos.find("/QelHelv 1 Tf"), std::string::npos) << nuevos;
  EXPECT_NE(nuevos.find("(1 de mayo de 2024) Tj"), std::string::npos) << nuevos;

  const auto& recursos = despues.valor(pagina.at("/Resources"));
  // The page's own font stays next to the added /QelHelv.
  EXPECT_TRUE(recursos.at("/Font").contains("/F1"));
  EXPECT_TRUE(recursos.at("/Font").contains("/QelHelv"));
  // Only the stamped image is looked for here, as an image object with an /SMask; finding exactly
  // one shows it was stored once.
  const auto imagenes_en_archivo = despues.donde([](const nlohmann::json& v) {
    return v.is_object() && v.value("/Subtype", "") == "/Image" && v.contains("/SMask");
  });
  ASSERT_EQ(imagenes_en_archivo.size(), 1u);
  EXPECT_EQ(recursos.at("/XObject").at("/QelFirma0"), imagenes_en_archivo[0]);
  // poppler sees one image object drawn twice.
  const auto lista = pruebas::ejecutar("pdfimages -list " + citar(destino.string()));
  // Matches each page-1 row of `pdfimages -list` and captures the object number, the column
  // followed by generation 0 and the two ppi values. Each match counts as one draw.
  const std::regex fila(R"(\n\s+1\s+\d+ image .* (\d+)\s+0\s+\d+\s+\d+ )");
  std::set<std::string> objetos;
  int dibujos = 0;
  for (std::sregex_iterator i(lista.texto.begin(), lista.texto.end(), fila), fin; i != fin; ++i, ++dibujos)
    objetos.insert((*i)[1]);
  EXPECT_EQ(dibujos, 2) << lista.texto;
  // The resource value is a reference such as "12 0 R"; the text before the first space is the
  // object number pdfimages reports.
  EXPECT_EQ(objetos,
            std::set<std::string>{imagenes_en_archivo[0].substr(0, imagenes_en_archivo[0].find(' '))});
}

// The inherited resources already name QelFirma0: the stamp takes the next
// free name and the page still draws the old object under the old one.
TEST_F(Estampar, UnNombreHeredadoOcupadoDaElSiguiente) {
  const auto id = abrir("estampar_heredados.pdf");
  const auto destino = tmp / "salida.pdf";
  ASSERT_TRUE(
      estampar(id, imagenes({"firma_roja.png"}), {{0, 0, {200, 100, 300, 150}, 0}}, {}, destino.string()));
  revisar_con_qpdf(destino);
  pruebas::ObjetosQpdf despues(destino);
  const auto pagina = despues.paginas().at(0);
  const auto& xobjetos = despues.valor(pagina.at("/Resources")).at("/XObject");
  // The inherited /QelFirma0 is a form that stays; the new image takes the name with the suffix
  // _2.
  EXPECT_EQ(despues.valor(xobjetos.at("/QelFirma0")).at("/Subtype"), "/Form");
  EXPECT_EQ(despues.valor(xobjetos.at("/QelFirma0_2")).at("/Subtype"), "/Image");
  EXPECT_NE(despues.datos(pagina.at("/Contents").at(2)).find("/QelFirma0_2 Do"), std::string::npos);
  // The occupied name comes from the /Pages node, so only inherited resources show the clash.
  EXPECT_TRUE(despues.en(despues.raiz(), "/Pages").at("/Resources").at("/XObject").contains("/QelFirma0"));
  // The new image, drawn under the new name, still lands exactly on the requested rectangle.
  cerca(caja_de_color(destino, tmp.ruta(), rojo), {200, 100, 300, 150});
}

// Wherever the page's origin is and however it is turned, the stamp covers
// the rectangle asked for on the page as shown.
TEST_F(Estampar, LaEstampaCaeDondeSePidioEnLaPaginaVista) {
  // Each file differs in page /Rotate or in a MediaBox origin away from zero, yet the requested
  // rectangle is always in the displayed page's points.
  const struct {
    const char* archivo;
    RectPt rect;
    float rotacion;
    RectPt esperado;
  } casos[] = {
      {"estampar_base.pdf", {60, 70, 160, 120}, 0, {60, 70, 160, 120}},
      {"estampar_giro_90.pdf", {60, 70, 160, 120}, 0, {60, 70, 160, 120}},
      {"estampar_giro_180.pdf", {60, 70, 160, 120}, 0, {60, 70, 160, 120}},
      {"estampar_giro_270.pdf", {60, 70, 160, 120}, 0, {60, 70, 160, 120}},
      {"estampar_desplazada.pdf", {60, 70, 160, 120}, 0, {60, 70, 160, 120}},
      {"estampar_desplazada_90.pdf", {60, 70, 160, 120}, 0, {60, 70, 160, 120}},
      {"estampar_desplazada_270.pdf", {20, 200, 140, 260}, 0, {20, 200, 140, 260}},
      // A quarter turn about the centre (110, 95): 100 × 50 becomes 50 × 100.
      {"estampar_base.pdf", {60, 70, 160, 120}, 90, {85, 45, 135, 145}},
      {"estampar_giro_90.pdf", {60, 70, 160, 120}, -90, {85, 45, 135, 145}},
      {"estampar_base.pdf", {60, 70, 160, 120}, 540, {60, 70, 160, 120}},
  };
  // 540 degrees reduces to 180, and a half turn fills the same box, so only the colour box is
  // compared. For 90 about the centre (110, 95), the 100 × 50 image becomes 50 × 100: x spans 110
  // ± 25 = 85..135 and y spans 95 ± 50 = 45..145.
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.archivo) + " " + std::to_string(c.rotacion));
    // Every case writes the same output path, replacing the previous result.
    const auto destino = tmp / "salida.pdf";
    const auto r = estampar(abrir(c.archivo), imagenes({"firma_roja.png"}), {{0, 0, c.rect, c.rotacion}}, {},
                            destino.string());
    ASSERT_TRUE(r.has_value()) << r.error().mensaje();
    revisar_con_qpdf(destino);
    cerca(caja_de_color(destino, tmp.ruta(), rojo), c.esperado);
  }
}

// A signed document: the stamps are annotations appended in an update after
// the signed bytes; each appearance lives in the page's space, BBox = /Rect.
TEST_F(Estampar, ConFirmaAgregaSellosEnUnaActualizacion) {
  const auto original = pruebas::leer(fixture("estampar_firmado.pdf"));
  const auto id = abrir("estampar_firmado.pdf");
  const auto destino = tmp / "salida.pdf";
  // Ten W are far wider than the 0.62 em per letter guess.
  const std::string ancho(10, 'W');
  // Image 1 (red) goes on page 0, with two texts: ten W at 12 points and an empty text at 10
  // points.
  const auto r = estampar(id, imagenes({"firma_azul.png", "firma_roja.png"}), {{1, 0, {60, 70, 160, 120}, 0}},
                          {{0, 30, 200, 12, ancho}, {0, 200, 250, 10, ""}}, destino.string());
  ASSERT_TRUE(r.has_value()) << r.error().mensaje();
  EXPECT_EQ(*r, ModoFirma::Incremental);
  revisar_con_qpdf(destino);
  // `cmp -n` compares only the first original.size() bytes. Every signed byte must stay untouched,
  // with the update appended after them.
  const auto cmp =
      pruebas::ejecutar("cmp -n " + std::to_string(original.size()) + " " +
                        citar(fixture("estampar_firmado.pdf").string()) + " " + citar(destino.string()));
  EXPECT_EQ(cmp.estado, 0) << cmp.texto;
  EXPECT_GT(pruebas::leer(destino).size(), original.size());

  pruebas::ObjetosQpdf despues(destino);
  const auto pagina = despues.paginas().at(0);
  const auto& anotaciones = despues.valor(pagina.at("/Annots"));
  // The field's widget stays first; the three stamps follow in order: the image, then the two
  // texts.
  ASSERT_EQ(anotaciones.size(), 4u);
  EXPECT_EQ(despues.valor(anotaciones[0]).at("/Subtype"), "/Widget");
  const Mat m{1, 0, 0, -1, 0, 300};  // display space to PDF space on this page
  // A text box runs from x − 1 to x plus the larger of the guessed and measured widths, plus 1.
  // Vertically it runs one size above the baseline and 0.3 size below it: 200 − 12 = 188 and 200 +
  // 3.6 = 203.6. The empty text still gets one guessed letter: 0.62 × 10 = 6.2 points.
  const RectPt esperadas[] = {
      m.rect({60, 70, 160, 120}),
      m.rect({29, 188, 30 + std::fmax(0.62f * 12 * 10, helvetica(ancho, 12)) + 1, 203.6f}),
      m.rect({199, 240, 200 + 0.62f * 10 + 1, 253})};
  const char* contenidos[] = {"Firma", "WWWWWWWWWW", ""};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const auto& sello = despues.valor(anotaciones[i + 1]);
    EXPECT_EQ(sello.at("/Subtype"), "/Stamp");
    EXPECT_EQ(sello.at("/Name"), "/QelFirma");
    EXPECT_EQ(sello.at("/F"), 4);
    EXPECT_EQ(sello.at("/P"), despues.en(despues.raiz(), "/Pages").at("/Kids").at(0));
    // qpdf's JSON writes text strings with a "u:" prefix.
    EXPECT_EQ(sello.at("/Contents"), std::string("u:") + contenidos[i]);
    cerca(rect_de(sello.at("/Rect")), esperadas[i], 0.01f);
    const auto& apariencia = despues.valor(sello.at("/AP").at("/N"));
    // /BBox equal to /Rect with no /Matrix means the appearance is drawn in the page's own
    // coordinates.
    EXPECT_EQ(apariencia.at("/BBox"), sello.at("/Rect"));
    EXPECT_FALSE(apariencia.contains("/Matrix"));
  }
  // The image stamp shows where it was asked for, and the wide text whole.
  cerca(caja_de_color(destino, tmp.ruta(), rojo), {60, 70, 160, 120});
  // Rows 185 to 206 hold only the wide text's box (188 to 203.6), so dark pixels there belong to
  // it.
  const auto texto = caja_de_color(destino, tmp.ruta(), oscuro, 185, 206);
  // The right edge falls more than 10 points past the guessed width, but within 3 points of the
  // measured width, so the measured width decided the box.
  EXPECT_GT(texto.x1, 30 + 0.62f * 12 * 10 + 10);
  EXPECT_LT(texto.x1, 30 + helvetica(ancho, 12) + 3);
}

// A certification is kept whether or not a field is signed: such documents
// take the update too, and their /Perms stays.
TEST_F(Estampar, UnaCertificacionSeConservaOSeRespeta) {
  // The first two files must take an incremental update and keep /Perms; the last two must be
  // refused as Certificado, with no file written.
  const struct {
    const char* archivo;
    std::optional<ModoFirma> modo;
  } casos[] = {{"estampar_certificado.pdf", ModoFirma::Incremental},
               {"docmdp_3.pdf", ModoFirma::Incremental},
               {"docmdp_1.pdf", std::nullopt},
               {"docmdp_sin_params.pdf", std::nullopt}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.archivo);
    const auto destino = tmp / "salida.pdf";
    // Removing the output first means the exists check only sees a file written by this case.
    std::filesystem::remove(destino);
    const auto r = estampar(abrir(c.archivo), imagenes({"firma_roja.png"}), {{0, 0, {60, 70, 160, 120}, 0}},
                            {{0, 30, 30, 10, "hoy"}}, destino.string());
    if (!c.modo) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().tipo(), T::Certificado);
      EXPECT_FALSE(std::filesystem::exists(destino));
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error().mensaje();
    EXPECT_EQ(*r, *c.modo);
    revisar_con_qpdf(destino);
    EXPECT_TRUE(pruebas::ObjetosQpdf(destino).raiz().contains("/Perms"));
  }
}

// The copy is opened with the password that unlocked the document, and the
// result keeps its encryption.
TEST_F(Estampar, UnDocumentoCifradoSigueCifrado) {
  const auto id = abrir("aes256.pdf", "usuario");
  const auto destino = tmp / "salida.pdf";
  ASSERT_TRUE(
      estampar(id, imagenes({"firma_roja.png"}), {{0, 0, {60, 70, 160, 120}, 0}}, {}, destino.string()));
  revisar_con_qpdf(destino, "usuario");
  // Without the password qpdf fails, which shows the output is still encrypted.
  const auto sin_clave = pruebas::ejecutar("qpdf --check " + citar(destino.string()));
  EXPECT_NE(sin_clave.estado, 0);
}

TEST_F(Estampar, LosErroresNoEscribenNada) {
  // Its pages run 0 to 4, so page 5 is out of range. `cerrado` is opened without its password and
  // stays locked.
  const auto cinco = abrir("estampar_cinco.pdf");
  const auto cerrado = abrir("aes256.pdf");
  const auto dos = imagenes({"firma_roja.png", "firma_azul.png"});
  const auto basura = imagenes({"img_basura.png"});
  const Estampa bien{0, 0, {10, 10, 60, 40}, 0};
  const auto destino = (tmp / "salida.pdf").string();
  // Case order shows the order of checks. No placements gives SinPaginas even for the unknown id
  // 999. A page beyond range is reported before a missing image index in the same placement.
  const struct {
    const char* caso;
    types::DocId id;
    const Imagenes& imagenes;
    std::vector<Estampa> estampas;
    std::vector<TextoFecha> textos;
    std::string destino;
    EngineError error;
  } casos[] = {
      {"nada que estampar", 999, dos, {}, {}, destino, EngineError(T::SinPaginas)},
      {"no abierto", 999, dos, {bien}, {}, destino, EngineError(T::NoSuchDoc)},
      {"bloqueado", cerrado, dos, {bien}, {}, destino, EngineError(T::Locked)},
      {"página de estampa",
       cinco,
       dos,
       {{0, 5, {10, 10, 60, 40}, 0}},
       {},
       destino,
       EngineError::page_out_of_range(5, 5)},
      {"página de texto",
       cinco,
       dos,
       {bien},
       {{7, 0, 0, 10, "x"}},
       destino,
       EngineError::page_out_of_range(7, 5)},
      {"página antes que imagen",
       cinco,
       dos,
       {{2, 5, {10, 10, 60, 40}, 0}},
       {},
       destino,
       EngineError::page_out_of_range(5, 5)},
      {"imagen",
       cinco,
       dos,
       {bien, {2, 0, {10, 10, 60, 40}, 0}},
       {},
       destino,
       EngineError::internal("imagen 2 inexistente")},
      {"carpeta inexistente",
       cinco,
       dos,
       {bien},
       {},
       (tmp / "no" / "salida.pdf").string(),
       EngineError(T::Escritura)},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caso);
    const auto r = estampar(c.id, c.imagenes, c.estampas, c.textos, c.destino);
    ASSERT_FALSE(r.has_value());
    // Write errors carry varying text, so only their type is compared.
    if (c.error.tipo() == T::Escritura) {
      EXPECT_EQ(r.error().tipo(), T::Escritura);
    } else {
      EXPECT_EQ(r.error(), c.error);
    }
    // A failed call must leave no file at all, not even a partial one.
    EXPECT_TRUE(tmp.nombres().empty());
  }
  // Undecodable image bytes give Corrupt, and the text starts with "imagen de firma: ".
  const auto r = estampar(cinco, basura, {bien}, {}, destino);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().tipo(), T::Corrupt);
  EXPECT_EQ(r.error().texto().rfind("imagen de firma: ", 0), 0u) << r.error().texto();
  // An image no placement uses is never decoded.
  ASSERT_TRUE(estampar(cinco, {dos[0], basura[0]}, {bien}, {}, destino));
}

// A signed file that had to be repaired to open cannot take an update.
TEST_F(Estampar, UnArchivoFirmadoReparadoNoAdmiteUnaActualizacion) {
  const auto bytes = pruebas::leer(fixture("estampar_firmado.pdf"));
  std::string texto(bytes.begin(), bytes.end());
  // 10 is the length of "startxref\n"; the offset after it is replaced with 17, which no longer
  // points at the cross-reference table, so the file opens only by repair.
  const auto p = texto.rfind("startxref\n") + 10;
  texto.replace(p, texto.find('\n', p) - p, "17");
  pruebas::escribir(tmp / "reparado.pdf", texto);
  const auto id = abrir_ruta(tmp / "reparado.pdf");
  const auto destino = tmp / "salida.pdf";
  const auto r =
      estampar(id, imagenes({"firma_roja.png"}), {{0, 0, {10, 10, 60, 40}, 0}}, {}, destino.string());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().tipo(), EngineError::Tipo::Escritura);
  EXPECT_NE(r.error().texto().find("solo se lee reconstruyéndola"), std::string::npos) << r.error().texto();
  // The refusal comes before anything is written.
  EXPECT_FALSE(std::filesystem::exists(destino));
}

// Uses the shared engine fixture, so documents open through `motor` and requests go through its
// checks.
class EstamparEnElMotor : public pruebas::ConMotor {};

TEST_F(EstamparEnElMotor, LaPeticionEstampaUnaCopia) {
  pruebas::Carpeta tmp;
  const auto destino = (tmp / "salida.pdf").string();
  const std::vector<std::vector<std::uint8_t>> imagenes{pruebas::leer(fixture("firma_roja.png"))};
  // Even through the engine, an empty list of placements is rejected before the unknown document
  // 99.
  EXPECT_EQ(motor.estampar(99, imagenes, {}, {}, destino).error().tipo(), T::SinPaginas);
  EXPECT_EQ(motor.estampar(99, imagenes, {{0, 0, {10, 10, 60, 40}, 0}}, {}, destino).error().tipo(),
            T::NoSuchDoc);
  const auto id = abrir("estampar_firmado.pdf");
  // A signed fixture goes the incremental way here too.
  EXPECT_EQ(
      motor.estampar(id, imagenes, {{0, 0, {10, 10, 60, 40}, 0}}, {{0, 20, 100, 9, "hoy"}}, destino).value(),
      ModoFirma::Incremental);
  revisar_con_qpdf(destino);
}

// Output is a literal string in parentheses. `(`, `)` and `\` are escaped, and WinAnsi bytes of
// 128 or more are written as three-digit octal, so é gives \351 and € gives \200. Control
// characters, code points with no WinAnsi byte, and invalid UTF-8 each become one '?'.
TEST(Contenido, CadenaWinansi) {
  const struct {
    const char* texto;
    const char* cadena;
  } casos[] = {
      // The euro sign and the typographic quotes have WinAnsi bytes.
      {"(a)\\\u00e9\u20ac", "(\\(a\\)\\\\\\351\\200)"},
      {"", "()"},
      {"1 de mayo", "(1 de mayo)"},
      {"\u00a0\u00ff\u0100", "(\\240\\377?)"},
      {"\t\n\x7f\u0080\u009f~", "(?????~)"},
      {"\u201cx\u201d \u2014 \U0001F600 \u0131", "(\\223x\\224 \\227 ? ?)"},
      {"\xff", "(?)"},
  };
  for (const auto& c : casos) EXPECT_EQ(estampar::cadena_winansi(c.texto), c.cadena) << c.texto;
}

TEST(Contenido, MatricesDeImagenYTexto) {
  const Mat m{1, 0, 0, -1, 100, 350};  // display to PDF space, MediaBox [100 50 400 350]
  // The image matrix scales the unit square to the 100 × 50 rectangle. Its origin is the
  // rectangle's displayed bottom-left: x = 10 + 100 = 110 and y = 350 − 70 = 280.
  EXPECT_EQ(estampar::matriz_imagen({10, 20, 110, 70}, m, 0), (Mat{100, 0, 0, 50, 110, 280}));
  // The text matrix scales by the 12-point size, with its origin at the given point: (10 + 100,
  // 350 − 20) = (110, 330).
  EXPECT_EQ(estampar::matriz_texto({0, 10, 20, 12, "x"}, m), (Mat{12, 0, 0, 12, 110, 330}));
  // One turn and negative angles are the same as their remainder; no finite
  // angle is no turn at all.
  const struct {
    float dada, igual;
  } giros[] = {{450, 90}, {-90, 270}, {360, 0}, {-720, 0}, {NAN, 0}, {INFINITY, 0}, {810, 90}};
  // Angles reduce modulo 360 into [0, 360), and NaN or infinity count as 0; the results must be
  // exactly equal.
  for (const auto& g : giros)
    EXPECT_EQ(estampar::matriz_imagen({10, 20, 110, 70}, m, g.dada),
              estampar::matriz_imagen({10, 20, 110, 70}, m, g.igual))
        << g.dada;
  // A quarter turn is exact.
  EXPECT_EQ(estampar::matriz_imagen({0, 0, 100, 50}, Mat{}, 90), (Mat{0, 100, 50, 0, 25, -25}));
}

}  // namespace
