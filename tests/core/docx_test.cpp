/*
 * Tests the Word export in two layers: first the helpers that escape text, size sections, read
 * font names, size pictures and build paragraphs; then whole packages made by docx::escribir or
 * convertir::a_word and read back by outside tools (Python's zipfile, zipinfo, xmllint,
 * ImageMagick, LibreOffice, poppler). The Paquete fixture gives each test a temporary Carpeta and
 * two readers. entrada pulls one entry's bytes out of the zip, and entradas lists the entries'
 * zipinfo lines in order. Most cases are tables walked in a loop, and each failure reports its
 * input.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include <fmt/format.h>

#include "comun.hpp"
#include "convertir/docx.hpp"
#include "exportar.hpp"
#include "qel_pdf_core/componer.hpp"
#include "qel_pdf_core/convertir.hpp"
#include "qel_pdf_core/imagenes_a_pdf.hpp"

namespace {

using namespace qel_pdf_core;
using docx::Caracter;
using docx::Estilo;
using docx::Linea;
using pruebas::Carpeta;
using pruebas::citar;
using pruebas::fixture;
using pruebas::fuente;
using T = EngineError::Tipo;

// A quiet NaN, fed to the size helpers to check their fallbacks. A NaN page side gives the
// smallest section size, and a NaN font size gives 22 half points.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Gives every character the same style, so a test can write a line as a plain UTF-32 string.
Linea linea(std::u32string_view texto, const Estilo& estilo = {}) {
  Linea l;
  for (const char32_t c : texto) l.emplace_back(estilo, c);
  return l;
}

// Drops the styles and keeps the characters, so a joined line compares with a plain string.
std::u32string caracteres(const Linea& l) {
  std::u32string s;
  for (const auto& [e, c] : l) s += c;
  return s;
}

// Besides the XML escapes (the apostrophe is not escaped), newline and carriage return become
// spaces. C0 controls other than tab are dropped. U+FFFE and U+FFFF are dropped, but U+FFFD stays.
// DEL and U+0085 pass through.
TEST(Docx, Escapar) {
  const struct {
    std::string_view dado, escrito;
  } casos[] = {
      {"A&B \"x\" <y>", "A&amp;B &quot;x&quot; &lt;y&gt;"},
      {"una\nlínea\r", "una línea "},
      {"a\tb", "a\tb"},
      {"d'Arc", "d'Arc"},
      {"x\x01y\x1f", "xy"},
      {"\xEF\xBF\xBE\xEF\xBF\xBFz\xEF\xBF\xBD", "z\xEF\xBF\xBD"},
      {"\x7f\xC2\x85", "\x7f\xC2\x85"},
  };
  for (const auto& c : casos) EXPECT_EQ(docx::escapar(c.dado), c.escrito) << c.dado;
}

// Points become twentieths of a point, so 612 × 20 = 12240. The results are held between 2880 and
// 31680. That makes 100 points give 2880 instead of 2000, and 2000 points give 31680. A NaN side
// takes the lower bound.
TEST(Docx, TamanoDeSeccion) {
  const struct {
    float ancho, alto;
    std::int64_t w, h;
  } casos[] = {
      {595.3f, 841.9f, 11906, 16838}, {612, 792, 12240, 15840},  {842, 595, 16838, 11906},
      {100, 100, 2880, 2880},         {612, 1008, 12240, 20160}, {1008, 612, 20160, 12240},
      {597, 842, 11940, 16840},       {2000, 300, 31680, 6000},  {kNaN, 500, 2880, 10000},
  };
  for (const auto& c : casos)
    EXPECT_EQ(docx::tamano_seccion(c.ancho, c.alto), std::make_pair(c.w, c.h)) << c.ancho << "x" << c.alto;
}

// A subset tag of six capitals and a plus sign is dropped, but a lowercase tag stays. A style word
// after a hyphen or comma sets bold or italic, and MuPDF's flags count as well. A name that is
// only a tag is kept whole, and surrounding spaces are trimmed.
TEST(Docx, DatosDeLaFuente) {
  const struct {
    std::string_view nombre;
    bool negrita_mupdf, cursiva_mupdf;
    std::string familia;
    bool negrita, cursiva;
  } casos[] = {
      {"ABCDEF+Helvetica-Bold", false, false, "Helvetica", true, false},
      {"Arial,Italic", false, false, "Arial", false, true},
      {",Bold", false, false, "", true, false},
      {"Times-Oblique", false, false, "Times", false, true},
      {"abcdef+Foo", false, false, "abcdef+Foo", false, false},
      {"ABCDEF+X", false, true, "X", false, true},
      {"ABCDEF+", true, false, "ABCDEF+", true, false},
      {" DejaVu Sans ", false, false, "DejaVu Sans", false, false},
  };
  for (const auto& c : casos) {
    const auto d = docx::datos_fuente(c.nombre, c.negrita_mupdf, c.cursiva_mupdf);
    EXPECT_EQ(d.familia, c.familia) << c.nombre;
    EXPECT_EQ(d.negrita, c.negrita) << c.nombre;
    EXPECT_EQ(d.cursiva, c.cursiva) << c.nombre;
  }
}

// A size is doubled into half points and held between 2 and 3276. So 10.25 gives 20.5, rounded to
// 21; 0.4 gives 2; 2000 gives 3276. NaN gives 22, the size a default run writes.
TEST(Docx, MediosPuntos) {
  const struct {
    float tamano;
    std::uint32_t medios;
  } casos[] = {{0.4f, 2}, {2000, 3276}, {11, 22}, {10.25f, 21}, {-5, 2}, {kNaN, 22}, {1e30f, 3276}};
  for (const auto& c : casos) EXPECT_EQ(docx::medios_puntos(c.tamano), c.medios) << c.tamano;
}

// A line-end hyphen is removed only when the next line starts with a lowercase letter, and ß
// counts as one. Otherwise lines meet with one space. An empty line adds nothing, and a space
// already at either edge is not doubled.
TEST(Docx, UnirLineas) {
  const struct {
    std::vector<std::u32string_view> lineas;
    std::u32string_view unida;
  } casos[] = {
      {{U"infor-", U"mación"}, U"información"},
      {{U"Fin-", U"Año"}, U"Fin- Año"},
      {{U"hola", U"mundo"}, U"hola mundo"},
      {{U"fin ", U"sigue"}, U"fin sigue"},
      {{U"uno", U" dos"}, U"uno dos"},
      {{U"a", U"", U"b"}, U"a b"},
      {{U"ß-", U"ßa"}, U"ßßa"},
      {{U"x-", U"1"}, U"x- 1"},
  };
  for (const auto& c : casos) {
    std::vector<Linea> lineas;
    for (const auto l : c.lineas) lineas.push_back(linea(l));
    EXPECT_EQ(caracteres(docx::unir_lineas(lineas)), c.unida);
  }
  // The space put between two lines takes the style of the character before it.
  Estilo negrita;
  negrita.negrita = true;
  // A bold "a" joined to a plain "b" gives three characters; the middle one is the space whose
  // style is checked.
  const auto unida = docx::unir_lineas({linea(U"a", negrita), linea(U"b")});
  ASSERT_EQ(unida.size(), 3u);
  EXPECT_EQ(unida[1], Caracter(negrita, U' '));
}

// A run breaks wherever the style changes, so the red "a<b" and the blue " c" become two runs. The
// size is always written; font, italic and colour only when set. Each tab becomes a w:tab that
// splits the text. A line holding only spaces, tabs and no-break spaces writes nothing, just as an
// empty line does.
TEST(Docx, Parrafos) {
  Estilo rojo;
  rojo.familia = "Times";
  rojo.color = 0xFF0000;
  rojo.cursiva = true;
  rojo.medios_puntos = 24;
  Estilo azul;
  azul.color = 0x0000FF;
  Linea dos = linea(U"a<b", rojo);
  const Linea resto = linea(U" c", azul);
  dos.insert(dos.end(), resto.begin(), resto.end());
  const struct {
    Linea linea;
    std::string xml;
  } casos[] = {
      {linea(U"hola"),
       "<w:p><w:r><w:rPr><w:sz w:val=\"22\"/><w:szCs w:val=\"22\"/></w:rPr><w:t "
       "xml:space=\"preserve\">hola</w:t>"
       "</w:r></w:p>"},
      {linea(U"\ta\t\tb"),
       "<w:p><w:r><w:rPr><w:sz w:val=\"22\"/><w:szCs w:val=\"22\"/></w:rPr><w:tab/><w:t "
       "xml:space=\"preserve\">a"
       "</w:t><w:tab/><w:tab/><w:t xml:space=\"preserve\">b</w:t></w:r></w:p>"},
      {dos,
       "<w:p><w:r><w:rPr><w:rFonts w:ascii=\"Times\" w:hAnsi=\"Times\" w:cs=\"Times\"/><w:i/><w:color "
       "w:val=\"FF0000\"/>"
       "<w:sz w:val=\"24\"/><w:szCs w:val=\"24\"/></w:rPr><w:t "
       "xml:space=\"preserve\">a&lt;b</w:t></w:r><w:r><w:rPr>"
       "<w:color w:val=\"0000FF\"/><w:sz w:val=\"22\"/><w:szCs w:val=\"22\"/></w:rPr><w:t "
       "xml:space=\"preserve\"> c"
       "</w:t></w:r></w:p>"},
      {linea(U" \t\u00A0"), ""},
      {{}, ""},
  };
  for (const auto& c : casos) {
    std::string cuerpo;
    docx::agregar_parrafo(cuerpo, c.linea);
    EXPECT_EQ(cuerpo, c.xml);
  }
}

// Sizes become EMU at 12700 a point, so 400 points is 5080000. Pixels are the picture's own count
// at its density, but at most 200 per inch, rounded up. For example, 150 points at 20 pixels a
// point would be 3000, but 150 × 200 / 72 = 416.7 gives 417. A zero density still gives 1 pixel.
TEST(Docx, MedidaDeLasImagenes) {
  const std::pair<std::int64_t, std::int64_t> a4{docx::kAnchoA4, docx::kAltoA4};
  const struct {
    double ancho, alto;
    double densidad;  // the picture's own pixels a point
    int px_ancho, px_alto;
    std::int64_t cx, cy;
    bool jpeg;
  } casos[] = {
      {400, 400, 7.5, 1112, 1112, 5080000, 5080000, true},
      {150, 150, 20, 417, 417, 1905000, 1905000, false},
      // Its own 16 pixels, not made finer.
      {100, 100, 0.16, 16, 16, 1270000, 1270000, false},
      // Wider than the usable 523.3 points: shrunk to fit, the height with it.
      {1046.6, 100, 4.78, 1454, 139, 6645910, 635000, false},
      {0.6, 0.6, 0, 1, 1, 7620, 7620, false},
  };
  for (const auto& c : casos) {
    const auto m = docx::medida_imagen(c.ancho, c.alto, c.densidad, a4);
    EXPECT_EQ(m.ancho_px, c.px_ancho) << c.ancho;
    EXPECT_EQ(m.alto_px, c.px_alto) << c.ancho;
    EXPECT_EQ(m.cx, c.cx) << c.ancho;
    EXPECT_EQ(m.cy, c.cy) << c.ancho;
    EXPECT_EQ(docx::como_jpeg(m.ancho_px, m.alto_px), c.jpeg) << c.ancho;
  }
  // A picture of 400 x 100 pixels turned a quarter into a box 50 wide and
  // 200 high holds 2 of its pixels a point along both its axes; one
  // squeezed to half its width in a 200 x 100 box, 2 along one axis and 1
  // along the other: the finer is kept.
  const struct {
    fz_matrix m;
    double densidad;
  } matrices[] = {
      {{0, -200, 50, 0, 0, 200}, 2},
      {{200, 0, 0, 100, 0, 0}, 2},
      {{0, 0, 0, 100, 0, 0}, 0},
  };
  // Density is an image axis's pixel count over the length the matrix gives that axis. In the
  // first case (0, -200) is 200 long, so 400 / 200 = 2. In the third case a zero-length axis gives
  // 0, whatever the other axis gives.
  for (const auto& c : matrices) EXPECT_DOUBLE_EQ(docx::densidad_nativa(400, 100, c.m), c.densidad);
  // JPEG is chosen only above a million pixels: 1001 × 1000 qualifies and 1000 × 1000 does not. A
  // picture 65536 wide is not JPEG either, despite its 1.3 million pixels.
  EXPECT_FALSE(docx::como_jpeg(65536, 20));
  EXPECT_TRUE(docx::como_jpeg(1001, 1000));
  EXPECT_FALSE(docx::como_jpeg(1000, 1000));
}

// The package as outside tools see it.
class Paquete : public ::testing::Test {
 protected:
  // Writes `contenido` as a package at `destino`.
  static Res<void> escribir(const docx::Contenido& contenido, const pruebas::fs::path& destino) {
    // Writes through the atomic writer. When the write fails the folder stays empty, as the test
    // with 65531 pictures checks.
    return componer::escribir_atomico_con(destino.string(),
                                          [&](componer::Salida& s) { return docx::escribir(contenido, s); });
  }

  // Reads one entry with Python's zipfile, a reader apart from the code under test. A nonzero exit
  // fails the test, but the text is still returned.
  std::string entrada(const pruebas::fs::path& paquete, const std::string& nombre) {
    const auto r = pruebas::ejecutar(
        fmt::format("python3 -c 'import sys, zipfile; "
                    "sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read(sys.argv[2]))' {} {}",
                    citar(paquete.string()), citar(nombre)));
    EXPECT_EQ(r.estado, 0) << r.texto;
    return r.texto;
  }

  // zipinfo's lines for the entries: permissions, method and date of each.
  std::vector<std::string> entradas(const pruebas::fs::path& paquete) {
    // The -T flag prints each date as yyyymmdd.hhmmss, which the full export test matches exactly.
    const auto r = pruebas::ejecutar(fmt::format("zipinfo -l -T {}", citar(paquete.string())));
    EXPECT_EQ(r.estado, 0) << r.texto;
    std::vector<std::string> lineas;
    std::istringstream s(r.texto);
    // Only entry lines start with the "-" of a permission string; zipinfo's header and totals
    // lines do not.
    for (std::string l; std::getline(s, l);)
      if (l.starts_with("-")) lineas.push_back(l);
    return lineas;
  }

  // Each test gets a fresh temporary folder. Some tests list its names to check that no stray file
  // was left.
  Carpeta carpeta;
};

TEST_F(Paquete, UnaExportacionCompleta) {
  const auto destino = carpeta / "informe.docx";
  pruebas::Avances avances;
  auto r = convertir::a_word(fuente("conv_word.pdf"), destino.string(), avances.progreso());
  ASSERT_TRUE(r.has_value()) << r.error().mensaje();
  // The progress callback must have seen the complete sequence for two steps.
  EXPECT_EQ(avances.vistos, pruebas::Avances::completos(2));

  auto z = pruebas::ejecutar("python3 -m zipfile -t " + citar(destino.string()));
  EXPECT_EQ(z.estado, 0) << z.texto;
  const auto lineas = entradas(destino);
  const std::vector<std::string> nombres = {"[Content_Types].xml",    "_rels/.rels",
                                            "word/document.xml",      "word/_rels/document.xml.rels",
                                            "docProps/core.xml",      "word/media/imagen1.png",
                                            "word/media/imagen2.jpg", "word/media/imagen3.png"};
  ASSERT_EQ(lineas.size(), nombres.size());
  for (std::size_t i = 0; i < nombres.size(); ++i) {
    SCOPED_TRACE(lineas[i]);
    // Every entry carries the same permissions and one fixed timestamp, which helps keep repeated
    // exports byte-identical. The first five entries, the XML parts, are deflated; the pictures
    // are stored.
    EXPECT_TRUE(lineas[i].starts_with("-rw-r--r--"));
    EXPECT_TRUE(lineas[i].ends_with(" 19800101.000000 " + nombres[i]));
    EXPECT_NE(lineas[i].find(i < 5 ? " defN " : " stor "), std::string::npos);
  }
  // Each XML part is copied out, and xmllint must find it well formed.
  for (std::size_t i = 0; i < 5; ++i) {
    const auto xml = carpeta / fmt::format("parte{}.xml", i);
    pruebas::escribir(xml, entrada(destino, nombres[i]));
    const auto v = pruebas::ejecutar("xmllint --noout " + citar(xml.string()));
    EXPECT_EQ(v.estado, 0) << nombres[i] << ": " << v.texto;
  }
  // The title in the core properties is escaped like body text.
  EXPECT_NE(
      entrada(destino, "docProps/core.xml").find("<dc:title>A&amp;B &quot;x&quot; &lt;y&gt;</dc:title>"),
      std::string::npos);
  const std::string documento = entrada(destino, "word/document.xml");
  // 11906 × 16838 is the A4 size tamano_seccion gives, and rIdImagen3 shows the body refers to the
  // third picture.
  for (const char* trozo :
       {"información llega completa", "<w:b/>", "<w:i/><w:color w:val=\"FF0000\"/>",
        "<w:br w:type=\"page\"/>", "<w:pgSz w:w=\"11906\" w:h=\"16838\"/>", "r:embed=\"rIdImagen3\""})
    EXPECT_NE(documento.find(trozo), std::string::npos) << trozo;
  // Copies one picture out and asks ImageMagick for its width, height and channels.
  const auto ping = [&](const std::string& nombre) {
    pruebas::escribir(carpeta / "img", entrada(destino, nombre));
    return pruebas::ejecutar("identify -format '%w %h %[channels]' " + citar((carpeta / "img").string()))
        .texto;
  };
  EXPECT_EQ(ping("word/media/imagen1.png"), "40 30 srgb");
  // 1112 × 925 is over a million pixels, hence JPEG. The 16-pixel picture keeps its own pixels and
  // its gray channel.
  EXPECT_EQ(ping("word/media/imagen2.jpg"), "1112 925 srgb");
  EXPECT_EQ(ping("word/media/imagen3.png"), "16 16 gray");
}

// LibreOffice reads the package and finds the document's words in order.
TEST_F(Paquete, LibreOfficeLeeLasPalabras) {
  const auto destino = carpeta / "informe.docx";
  auto r = convertir::a_word(fuente("conv_word.pdf"), destino.string(),
                             [](std::uint32_t, std::uint32_t) { return true; });
  ASSERT_TRUE(r.has_value()) << r.error().mensaje();
  const auto perfil = carpeta / "perfil";
  // HOME and the profile both point into the temporary folder, so soffice starts with a fresh
  // profile of its own. It writes informe.txt beside the package.
  const auto lo = pruebas::ejecutar(fmt::format(
      "HOME={} soffice -env:UserInstallation=file://{} --headless --convert-to txt:Text --outdir {} {}",
      citar(carpeta.ruta().string()), perfil.string(), citar(carpeta.ruta().string()),
      citar(destino.string())));
  ASSERT_EQ(lo.estado, 0) << lo.texto;
  // Splits on whitespace and rejoins hyphen breaks before a lowercase letter, so the two readers'
  // line wrapping does not change the word list.
  auto palabras = [](const std::string& texto) {
    std::vector<std::string> v;
    std::istringstream s(texto);
    for (std::string p; s >> p;) {
      // A word broken at a line end by a hyphen is one word.
      if (!v.empty() && v.back().ends_with("-") && !p.empty() &&
          std::islower(static_cast<unsigned char>(p[0])))
        v.back() = v.back().substr(0, v.back().size() - 1) + p;
      else
        v.push_back(p);
    }
    return v;
  };
  const auto pdf = pruebas::ejecutar("pdftotext " + citar(fixture("conv_word.pdf").string()) + " -");
  std::string leido = pruebas::leer_texto(carpeta / "informe.txt");
  // LibreOffice's text may begin with a UTF-8 byte order mark, which would otherwise stick to the
  // first word.
  if (leido.starts_with("\xEF\xBB\xBF")) leido.erase(0, 3);
  EXPECT_EQ(palabras(leido), palabras(pdf.texto));
}

// A photo turned by its EXIF orientation and a page turned by /Rotate, to
// Word and drawn by LibreOffice: the picture it draws is the page's, the right
// way round and unsqueezed. Before, both came back sideways, squeezed into the
// turned box.
TEST_F(Paquete, LibreOfficeDibujaLasImagenesComoLaPagina) {
  // Quotes a path inside the temporary folder for the shell.
  const auto en = [&](const std::string& n) { return citar((carpeta / n).string()); };
  const auto correr = [&](const std::string& orden) {
    const auto r = pruebas::ejecutar(orden);
    EXPECT_EQ(r.estado, 0) << orden << "\n" << r.texto;
    return r.texto;
  };
  // Different in each corner, on a background of its own (the picture is
  // found in LibreOffice's page by trimming the white around it).
  correr(
      "/usr/bin/convert -size 400x300 xc:'rgb(40,60,200)' -fill 'rgb(230,30,30)' "
      "-draw 'rectangle 0,0 159,99' -fill 'rgb(30,200,60)' -draw 'rectangle 320,220 399,299' "
      "-density 72 -units PixelsPerInch -quality 95 " +
      en("foto.jpg"));
  // An EXIF block whose one entry is orientation 6, after the start of image.
  const std::vector<std::uint8_t> exif6{0xFF, 0xE1, 0x00, 0x22, 'E', 'x', 'i', 'f', 0,    0,    'I', 'I',
                                        0x2A, 0,    8,    0,    0,   0,   1,   0,   0x12, 0x01, 3,   0,
                                        1,    0,    0,    0,    6,   0,   0,   0,   0,    0,    0,   0};
  auto foto = pruebas::leer(carpeta / "foto.jpg");
  // The block goes in right after the two-byte start-of-image marker.
  foto.insert(foto.begin() + 2, exif6.begin(), exif6.end());
  pruebas::escribir(carpeta / "foto6.jpg", foto);
  const auto seguir = [](std::uint32_t, std::uint32_t) { return true; };
  for (const char* n : {"foto.jpg", "foto6.jpg"}) {
    // Each photo becomes a one-page PDF. Afterwards rotada.pdf is foto.jpg.pdf with its page
    // turned a quarter by qpdf.
    auto r = convertir::imagenes_a_pdf({(carpeta / n).string()},
                                       (carpeta / (std::string(n) + ".pdf")).string(), seguir);
    ASSERT_TRUE(r.has_value()) << r.error().mensaje();
  }
  correr("qpdf --rotate=+90 " + en("foto.jpg.pdf") + " " + en("rotada.pdf"));
  for (const auto& [origen, docx] :
       {std::pair{"foto6.jpg.pdf", "foto6.docx"}, std::pair{"rotada.pdf", "girada.docx"}}) {
    auto r = convertir::a_word(
        types::Fuente{std::make_shared<const std::vector<std::uint8_t>>(pruebas::leer(carpeta / origen)), {}},
        (carpeta / docx).string(), seguir);
    ASSERT_TRUE(r.has_value()) << r.error().mensaje();
  }
  // A single soffice call turns both packages back into PDFs named after them.
  correr(fmt::format(
      "HOME={0} soffice -env:UserInstallation=file://{1} --headless --convert-to pdf --outdir {0} "
      "{2} {3}",
      citar(carpeta.ruta().string()), (carpeta / "perfil").string(), en("foto6.docx"), en("girada.docx")));
  for (const auto& [base, origen] :
       {std::pair{"foto6", "foto6.jpg.pdf"}, std::pair{"girada", "rotada.pdf"}}) {
    SCOPED_TRACE(base);
    // The page as poppler draws it: 300 x 400 points at 36 dpi.
    correr("pdftoppm -r 36 -singlefile -png " + en(origen) + " " + en(std::string(base) + "-pagina"));
    const auto pagina = std::string(base) + "-pagina.png";
    // 300 × 400 points at 36 dpi is 150 × 200 pixels, the page upright.
    EXPECT_EQ(correr("identify -format '%w %h' " + en(pagina)), "150 200");
    // The picture of LibreOffice's page, trimmed of its paper, at the same size.
    correr("pdftoppm -r 72 -singlefile -png " + en(std::string(base) + ".pdf") + " " +
           en(std::string(base) + "-word"));
    const auto recorte = std::string(base) + "-recorte.png";
    // Trimming colours within 5% of the edge removes the white paper and leaves the picture alone.
    correr("/usr/bin/convert " + en(std::string(base) + "-word.png") + " -fuzz 5% -trim +repage " +
           en(recorte));
    int w = 0, h = 0;
    ASSERT_EQ(std::sscanf(correr("identify -format '%w %h' " + en(recorte)).c_str(), "%d %d", &w, &h), 2);
    // Upright and in its shape: 3 wide for 4 high.
    EXPECT_NEAR(static_cast<double>(w) / h, 0.75, 0.03) << w << " x " << h;
    // The "!" forces exactly 150 × 200, so the two images compare pixel for pixel.
    correr("/usr/bin/convert " + en(recorte) + " -resize '150x200!' " + en(recorte));
    // Edges blur in the resampling; a picture turned or mirrored moves its
    // red and green corners, thousands of pixels.
    const auto ae = pruebas::ejecutar("/usr/bin/compare -metric AE -fuzz 10% " + en(recorte) + " " +
                                      en(pagina) + " null:");
    long n = -1;
    ASSERT_EQ(std::sscanf(ae.texto.c_str(), "%ld", &n), 1) << ae.texto;
    // At most 600 pixels may differ, one fiftieth of the 150 × 200 image.
    EXPECT_LE(n, 150 * 200 / 50);
  }
}

TEST_F(Paquete, UnaImagenEnormeSeDejaFuera) {
  const auto destino = carpeta / "enorme.docx";
  auto r = convertir::a_word(fuente("conv_enorme.pdf"), destino.string(),
                             [](std::uint32_t, std::uint32_t) { return true; });
  ASSERT_TRUE(r.has_value()) << r.error().mensaje();
  // Five entries are the XML parts alone, so the huge picture wrote no media, yet the text is
  // there.
  EXPECT_EQ(entradas(destino).size(), 5u);
  EXPECT_NE(entrada(destino, "word/document.xml").find(">Hola</w:t>"), std::string::npos);
}

// A page the text export reads exports to Word too: a shading the text
// device cannot make a picture of (one extended both ways with no clip) is
// left out, and the line over it kept with the shading that has a size
// (before, the whole export failed: Internal "Illegal dimensions for pixmap
// 0 -128").
TEST_F(Paquete, UnaSombraSinTamanoSeDejaFuera) {
  const auto seguir = [](std::uint32_t, std::uint32_t) { return true; };
  // The text export must succeed on the same file first, so the Word export faces pages the text
  // export already reads.
  ASSERT_TRUE(
      convertir::a_texto(fuente("conv_sombras.pdf"), (carpeta / "sombras.txt").string(), seguir).has_value());
  const auto destino = carpeta / "sombras.docx";
  auto r = convertir::a_word(fuente("conv_sombras.pdf"), destino.string(), seguir);
  ASSERT_TRUE(r.has_value()) << r.error().mensaje();
  EXPECT_NE(entrada(destino, "word/document.xml").find(">Una linea sobre las sombras</w:t>"),
            std::string::npos);
  const auto lineas = entradas(destino);
  // The five XML parts and one picture, from the shading that has a size.
  ASSERT_EQ(lineas.size(), 6u);
  EXPECT_TRUE(lineas[5].ends_with(" word/media/imagen1.png")) << lineas[5];
}

// What a form field draws is text a reader sees: its value is a paragraph of
// its own, after the page text it follows (the rotated line above it).
TEST_F(Paquete, ElValorDeUnCampoEsUnParrafo) {
  const auto destino = carpeta / "anotado.docx";
  auto r = convertir::a_word(fuente("render_anotado.pdf"), destino.string(),
                             [](std::uint32_t, std::uint32_t) { return true; });
  ASSERT_TRUE(r.has_value()) << r.error().mensaje();
  const std::string documento = entrada(destino, "word/document.xml");
  const auto girado = documento.find(">texto girado</w:t>");
  const auto campo = documento.find(">Ana Campo</w:t>");
  ASSERT_NE(girado, std::string::npos);
  ASSERT_NE(campo, std::string::npos);
  // The rotated line comes before the field value, and a paragraph closes between them.
  EXPECT_LT(girado, campo);
  EXPECT_NE(documento.substr(girado, campo - girado).find("</w:p><w:p>"), std::string::npos);
}

TEST_F(Paquete, SinImagenesCincoEntradasYUnParrafoVacio) {
  docx::Contenido c;
  c.ancho = 16838;
  c.alto = 11906;
  const auto destino = carpeta / "vacio.docx";
  // Empty content still writes a body with one empty paragraph. A width greater than the height
  // adds the landscape orientation.
  ASSERT_TRUE(escribir(c, destino).has_value());
  EXPECT_EQ(entradas(destino).size(), 5u);
  const std::string documento = entrada(destino, "word/document.xml");
  EXPECT_NE(
      documento.find("<w:body><w:p/><w:sectPr><w:pgSz w:w=\"16838\" w:h=\"11906\" w:orient=\"landscape\"/>"),
      std::string::npos)
      << documento;
  // With no pictures, the relationships part has no elements.
  EXPECT_EQ(entrada(destino, "word/_rels/document.xml.rels"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<Relationships "
            "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"></Relationships>");
  // A square page gets no orientation attribute.
  c.ancho = c.alto = 12000;
  ASSERT_TRUE(escribir(c, destino).has_value());
  EXPECT_EQ(entrada(destino, "word/document.xml").find("orient"), std::string::npos);
}

TEST_F(Paquete, MasDe65530ImagenesNoEscribeNada) {
  docx::Contenido c;
  // 65531 pictures is one over the limit. The error leaves the folder empty.
  c.imagenes.resize(65531, docx::Imagen{{}, "png"});
  const auto destino = carpeta / "muchas.docx";
  auto r = escribir(c, destino);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(),
            EngineError::escritura("el documento de Word tendría más de 65530 imágenes (no se admite)"));
  EXPECT_TRUE(carpeta.nombres().empty());
  c.imagenes.resize(65530);
  EXPECT_TRUE(escribir(c, destino).has_value());
  // The 65530 pictures plus the five XML parts make 65535 entries.
  EXPECT_EQ(entradas(destino).size(), 65535u);
}

// Two exports of the same PDF must match byte for byte.
TEST_F(Paquete, ElMismoDocumentoDaLosMismosBytes) {
  const auto a = carpeta / "a.docx";
  const auto b = carpeta / "b.docx";
  const auto sigue = [](std::uint32_t, std::uint32_t) { return true; };
  ASSERT_TRUE(convertir::a_word(fuente("conv_word.pdf"), a.string(), sigue).has_value());
  ASSERT_TRUE(convertir::a_word(fuente("conv_word.pdf"), b.string(), sigue).has_value());
  EXPECT_EQ(pruebas::leer(a), pruebas::leer(b));
}

// Each failure, and a cancel after the first page, must leave the old destination's text as it was
// and no other file in the folder.
TEST_F(Paquete, ErroresYCancelacionDejanElDestino) {
  const struct {
    const char* caso;
    types::Fuente fuente;
    std::optional<std::uint32_t> parar_en;
    EngineError error;
  } casos[] = {
      {"no deja copiar", fuente("conv_sin_copia.pdf"), std::nullopt, EngineError(T::Restringido)},
      {"cerrado", fuente("render_cerrado.pdf"), std::nullopt, EngineError(T::Locked)},
      {"sin páginas", fuente("sin_paginas.pdf"), std::nullopt, EngineError(T::SinPaginas)},
      {"cancelado tras la primera", fuente("conv_word.pdf"), 1, EngineError(T::Cancelado)},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caso);
    const auto destino = carpeta / "w.docx";
    pruebas::escribir(destino, std::string("lo de antes"));
    pruebas::Avances avances;
    avances.parar_en = c.parar_en;
    auto r = convertir::a_word(c.fuente, destino.string(), avances.progreso());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error) << r.error().mensaje();
    EXPECT_EQ(pruebas::leer_texto(destino), "lo de antes");
    EXPECT_EQ(carpeta.nombres(), std::vector<std::string>{"w.docx"});
  }
  // A destination whose parent folder does not exist fails with type Escritura.
  const auto r = convertir::a_word(fuente("conv_word.pdf"), (carpeta / "falta" / "w.docx").string(),
                                   [](std::uint32_t, std::uint32_t) { return true; });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().tipo(), T::Escritura);
}

}  // namespace
