// Two kinds of file other readers show and we refused: page trees whose /Kids
// hold the page dictionaries themselves instead of references to them, and an
// image whose /DecodeParms array is shorter than its /Filter array. Each file
// is written here; what we read from it is compared with what mutool reads
// (poppler refuses direct kids), and every file we write from it is checked
// with qpdf, mutool and pdftotext.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <regex>

#include "armado_pdf.hpp"
#include "comun.hpp"
#include "doc.hpp"
#include "jpeg.hpp"
#include "motor.hpp"
#include "pixeles.hpp"
#include "qel_pdf_core/convertir.hpp"

namespace {

using namespace qel_pdf_core;
using pruebas::Carpeta;
using pruebas::citar;
using pruebas::fs::path;
using types::RectPt;

constexpr std::array<const char*, 4> kPalabras = {"Alfa", "Bravo", "Charlie", "Delta"};

// How a kid of the root is written: a page dictionary inside /Kids, a
// reference to a numbered page, or a /Pages node inside /Kids that holds one
// page dictionary itself.
enum class Hijo { Directa, Indirecta, NodoDirecto };

// One page per kid, each of its own size (every other one turned), showing
// the word of its place.
std::vector<std::uint8_t> arbol(const std::vector<Hijo>& hijos) {
  pruebas::ArmadoPdf pdf;
  const int catalogo = pdf.agregar("<< /Type /Catalog /Pages 2 0 R >>");
  const int raiz = pdf.reservar();
  const int fuente = pdf.agregar("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  std::string kids;
  for (std::size_t i = 0; i < hijos.size(); ++i) {
    const int contenido = pdf.flujo("", fmt::format("BT /F1 20 Tf 30 60 Td ({}) Tj ET", kPalabras[i]));
    const std::string pagina = fmt::format(
        "<< /Type /Page /Parent {} 0 R /MediaBox [0 0 {} {}] {} /Resources << /Font << /F1 {} 0 R >> >> "
        "/Contents {} 0 R >>",
        raiz, 200 + 50 * i, 150 + 30 * i, i % 2 == 1 ? "/Rotate 90" : "", fuente, contenido);
    switch (hijos[i]) {
      case Hijo::Directa:
        kids += pagina;
        break;
      case Hijo::Indirecta:
        kids += fmt::format("{} 0 R", pdf.agregar(pagina));
        break;
      case Hijo::NodoDirecto:
        kids += fmt::format("<< /Type /Pages /Parent {} 0 R /Count 1 /Kids [{}] >>", raiz, pagina);
        break;
    }
    kids += ' ';
  }
  pdf.poner(raiz, fmt::format("<< /Type /Pages /Count {} /Kids [{}] >>", hijos.size(), kids));
  return pdf.bytes(catalogo);
}

struct Arbol {
  const char* nombre;
  std::vector<Hijo> hijos;
};

const Arbol kArboles[] = {
    {"una directa", {Hijo::Directa}},
    {"tres directas", {Hijo::Directa, Hijo::Directa, Hijo::Directa}},
    {"mezcladas", {Hijo::Directa, Hijo::Indirecta, Hijo::Directa, Hijo::Indirecta}},
    {"nodo directo", {Hijo::Indirecta, Hijo::NodoDirecto, Hijo::Directa}},
};

// The size of each page as mutool reports it: the media box, turned.
std::vector<types::PageSize> medidas_de_mutool(const path& pdf) {
  const auto r = pruebas::ejecutar("mutool pages " + citar(pdf.string()));
  EXPECT_EQ(r.estado, 0) << r.texto;
  const std::regex pagina(
      R"re(<page pagenum="\d+">\s*<MediaBox l="([-\d.]+)" b="([-\d.]+)" r="([-\d.]+)" t="([-\d.]+)" />\s*(?:<Rotate v="(\d+)" />)?)re");
  std::vector<types::PageSize> medidas;
  for (std::sregex_iterator i(r.texto.begin(), r.texto.end(), pagina), fin; i != fin; ++i) {
    const float ancho = std::stof((*i)[3]) - std::stof((*i)[1]);
    const float alto = std::stof((*i)[4]) - std::stof((*i)[2]);
    const int giro = (*i)[5].matched ? std::stoi((*i)[5]) : 0;
    medidas.push_back(giro % 180 == 0 ? types::PageSize{ancho, alto, giro}
                                      : types::PageSize{alto, ancho, giro});
  }
  return medidas;
}

// The text mutool reads on page `pagina` (from 0), page end included.
std::string texto_de_mutool(const path& pdf, std::uint32_t pagina) {
  const path txt = pdf.string() + ".txt";
  const auto r = pruebas::ejecutar(
      fmt::format("mutool draw -q -F txt -o {} {} {}", citar(txt.string()), citar(pdf.string()), pagina + 1));
  EXPECT_EQ(r.estado, 0) << r.texto;
  return pruebas::leer_texto(txt);
}

std::string pdftotext(const path& pdf) {
  const auto r = pruebas::ejecutar("pdftotext -enc UTF-8 " + citar(pdf.string()) + " - 2>/dev/null");
  EXPECT_EQ(r.estado, 0) << r.texto;
  return r.texto;
}

void qpdf_sin_avisos(const path& pdf) {
  const auto r = pruebas::ejecutar("qpdf --check " + citar(pdf.string()));
  EXPECT_EQ(r.estado, 0) << r.texto;
}

types::Fuente fuente_de(const path& pdf) {
  return {std::make_shared<const std::vector<std::uint8_t>>(pruebas::leer(pdf)), std::nullopt};
}

class PaginasDirectas : public pruebas::ConMotor {
 protected:
  types::DocId abrir_ruta(const path& ruta) {
    auto r = motor.open(ruta.string());
    if (!r) throw std::runtime_error(ruta.string() + ": " + r.error().mensaje());
    return r->id;
  }

  Carpeta carpeta;
};

// Opening, the summary, every page drawn and searched, as mutool shows them;
// the file read stays as it was.
TEST_F(PaginasDirectas, SeLeenComoLasLeeMutool) {
  for (const Arbol& caso : kArboles) {
    SCOPED_TRACE(caso.nombre);
    const path entrada = carpeta / "arbol.pdf";
    const auto bytes = arbol(caso.hijos);
    pruebas::escribir(entrada, bytes);
    const auto id = abrir_ruta(entrada);
    const auto info = motor.info(id);
    ASSERT_TRUE(info.has_value()) << info.error().mensaje();
    EXPECT_EQ(info->page_count, caso.hijos.size());
    EXPECT_EQ(info->pages, medidas_de_mutool(entrada));
    for (std::uint32_t i = 0; i < info->page_count; ++i) {
      const auto hecha = motor.render(id, i, 1);
      ASSERT_TRUE(hecha.has_value()) << hecha.error().mensaje();
      const auto suya_png = carpeta / "mutool.png";
      const auto r = pruebas::ejecutar(fmt::format("mutool draw -q -r 72 -o {} {} {}",
                                                   citar(suya_png.string()), citar(entrada.string()), i + 1));
      ASSERT_EQ(r.estado, 0) << r.texto;
      EXPECT_TRUE(pruebas::pixeles(hecha->png, carpeta.ruta(), "RGB").datos ==
                  pruebas::pixeles(suya_png, "RGB").datos)
          << "página " << i;
      EXPECT_NE(texto_de_mutool(entrada, i).find(kPalabras[i]), std::string::npos);
      const auto hallados = motor.search(id, kPalabras[i]);
      ASSERT_TRUE(hallados.has_value()) << hallados.error().mensaje();
      ASSERT_EQ(hallados->size(), 1u);
      EXPECT_EQ(hallados->front().page, i);
    }
    EXPECT_TRUE(pruebas::leer(entrada) == bytes);
    motor.close(id);
  }
}

// Exports work on copies of their own, opened on other threads with the
// open document's page map: the text of each page is mutool's, the Word file
// holds every page's word, and every page becomes an image of its size.
TEST_F(PaginasDirectas, SeExportan) {
  const auto nada = [](std::uint32_t, std::uint32_t) { return true; };
  for (const Arbol& caso : kArboles) {
    SCOPED_TRACE(caso.nombre);
    const path entrada = carpeta / "arbol.pdf";
    pruebas::escribir(entrada, arbol(caso.hijos));
    const auto fuente = fuente_de(entrada);

    const path texto = carpeta / "texto.txt";
    ASSERT_TRUE(convertir::a_texto(fuente, texto.string(), nada).has_value());
    std::string esperado;
    for (std::uint32_t i = 0; i < caso.hijos.size(); ++i) {
      std::string suyo = texto_de_mutool(entrada, i);
      if (suyo.ends_with("\f\n")) suyo.resize(suyo.size() - 2);
      esperado += (i > 0 ? "\f" : "") + suyo;
    }
    EXPECT_EQ(pruebas::leer_texto(texto), esperado);

    const path word = carpeta / "word.docx";
    const auto w = convertir::a_word(fuente, word.string(), nada);
    ASSERT_TRUE(w.has_value()) << w.error().mensaje();
    const auto xml = pruebas::ejecutar("unzip -p " + citar(word.string()) + " word/document.xml");
    for (std::size_t i = 0; i < caso.hijos.size(); ++i)
      EXPECT_NE(xml.texto.find(kPalabras[i]), std::string::npos) << kPalabras[i];

    types::OpcionesImagenes opciones;
    opciones.ppp = 72;
    opciones.carpeta = (carpeta / "imagenes").string();
    opciones.base = "pagina";
    pruebas::fs::create_directories(opciones.carpeta);
    const auto imagenes = convertir::a_imagenes(fuente, opciones, nada);
    ASSERT_TRUE(imagenes.has_value()) << imagenes.error().mensaje();
    const auto medidas = medidas_de_mutool(entrada);
    ASSERT_EQ(imagenes->size(), caso.hijos.size());
    for (std::size_t i = 0; i < imagenes->size(); ++i) {
      const auto px = pruebas::pixeles((*imagenes)[i], "RGB");
      EXPECT_EQ(px.ancho, static_cast<int>(medidas[i].width));
      EXPECT_EQ(px.alto, static_cast<int>(medidas[i].height));
    }
    pruebas::fs::remove_all(opciones.carpeta);
  }
}

// Composing takes the pages in any order, splitting takes one: the written
// file has numbered pages, passes qpdf, and shows the words in that order.
TEST_F(PaginasDirectas, SeComponenYSeparan) {
  for (const Arbol& caso : kArboles) {
    SCOPED_TRACE(caso.nombre);
    const path entrada = carpeta / "arbol.pdf";
    pruebas::escribir(entrada, arbol(caso.hijos));
    const auto id = abrir_ruta(entrada);
    const auto n = static_cast<std::uint32_t>(caso.hijos.size());
    std::vector<types::PaginaRef> al_reves;
    for (std::uint32_t i = n; i > 0; --i) al_reves.push_back({id, i - 1, 0});
    const std::vector<std::vector<types::PaginaRef>> pedidos = {al_reves, {{id, n - 1, 90}}};
    for (const auto& paginas : pedidos) {
      const path salida = carpeta / "compuesto.pdf";
      const auto r = motor.componer(paginas, salida.string());
      ASSERT_TRUE(r.has_value()) << r.error().mensaje();
      qpdf_sin_avisos(salida);
      const std::string texto = pdftotext(salida);
      std::size_t desde = 0;
      for (const auto& p : paginas) {
        const auto en = texto.find(kPalabras[p.page], desde);
        EXPECT_NE(en, std::string::npos) << kPalabras[p.page];
        desde = en;
      }
      const auto paginas_pdfinfo =
          pruebas::ejecutar("pdfinfo " + citar(salida.string()) + " | grep '^Pages:'");
      EXPECT_NE(paginas_pdfinfo.texto.find(std::to_string(paginas.size())), std::string::npos)
          << paginas_pdfinfo.texto;
    }
    motor.close(id);
  }
}

// A page showing a red image stored as the hex of a JPEG, under two filters
// whose parameters are an empty array, and a line of text. qpdf accepts it
// and mutool draws it.
std::vector<std::uint8_t> imagen_de_dos_filtros() {
  std::vector<std::uint8_t> rojo(40 * 30 * 3);
  for (std::size_t i = 0; i < rojo.size(); i += 3) rojo[i] = 220;
  const auto jpg = jpeg::codificar({rojo.data(), 40, 30, 3, 40 * 3}, 90).value();
  std::string hex;
  for (std::uint8_t b : jpg) hex += fmt::format("{:02x}", b);
  pruebas::ArmadoPdf pdf;
  const int catalogo = pdf.agregar("<< /Type /Catalog /Pages 2 0 R >>");
  const int raiz = pdf.agregar("<< /Type /Pages /Count 1 /Kids [3 0 R] >>");
  const int pagina = pdf.reservar();
  const int contenido =
      pdf.flujo("", "q 120 0 0 90 20 20 cm /Im1 Do Q BT /F1 18 Tf 160 100 Td (Imagen roja) Tj ET");
  const int imagen = pdf.flujo(
      "/Type /XObject /Subtype /Image /Width 40 /Height 30 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
      "/Filter [/ASCIIHexDecode /DCTDecode] /DecodeParms []",
      hex + ">");
  const int fuente = pdf.agregar("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  pdf.poner(pagina,
            fmt::format("<< /Type /Page /Parent {} 0 R /MediaBox [0 0 300 200] /Resources << /XObject "
                        "<< /Im1 {} 0 R >> /Font << /F1 {} 0 R >> >> /Contents {} 0 R >>",
                        raiz, imagen, fuente, contenido));
  return pdf.bytes(catalogo);
}

// An input of the table of writes: its bytes, the text it shows on its first
// page and elsewhere, a place on the first page where a cover lies over
// something drawn (inside the red image, when there is one) and one that is
// blank, in display space at 72 dpi.
struct Entrada {
  const char* nombre;
  std::vector<std::uint8_t> bytes;
  std::vector<std::string> textos;
  RectPt bajo_tapa;
  RectPt libre;
  bool roja;  // the red image is drawn on the first page
};

// A write of the table, on the first page, and the pixel that shows it was
// drawn in the written file (none when what it adds is a text).
struct Escritura {
  const char* nombre;
  std::function<Res<void>(engine::Engine&, types::DocId, const Entrada&, const path&)> hacer;
  std::string texto_anadido;
  std::optional<types::Color> color;
};

constexpr types::Color kVerde{0, 160, 0};
const std::string kFecha = "16/12/2026";

std::vector<Escritura> escrituras() {
  auto tapa = [](bool borrar) {
    return [borrar](engine::Engine& m, types::DocId id, const Entrada& e, const path& destino) -> Res<void> {
      auto r = m.editar(id, {.tapas = {{0, e.bajo_tapa, kVerde, borrar}}}, destino.string());
      if (!r) return fallo(r.error());
      return {};
    };
  };
  return {
      {"firmar con una fecha",
       [](engine::Engine& m, types::DocId id, const Entrada& e, const path& destino) -> Res<void> {
         auto r = m.estampar(id, {}, {}, {{0, e.libre.x0, e.libre.y1, 10, kFecha}}, destino.string());
         if (!r) return fallo(r.error());
         return {};
       },
       kFecha, std::nullopt},
      {"firmar con una imagen de la biblioteca",
       [](engine::Engine& m, types::DocId id, const Entrada& e, const path& destino) -> Res<void> {
         auto r = m.estampar(id, {pruebas::leer(pruebas::fixture("firma_roja.png"))}, {{0, 0, e.libre, 0}},
                             {}, destino.string());
         if (!r) return fallo(r.error());
         return {};
       },
       "", std::nullopt},
      {"tapa que pinta", tapa(false), "", kVerde},
      {"tapa que borra", tapa(true), "", kVerde},
      {"texto nuevo",
       [](engine::Engine& m, types::DocId id, const Entrada& e, const path& destino) -> Res<void> {
         types::TextoNuevo t{0, e.libre, "Añadido", {}};
         t.estilo.tamano = 10;
         auto r = m.editar(id, {.textos = {t}}, destino.string());
         if (!r) return fallo(r.error());
         return {};
       },
       "Añadido", std::nullopt},
      {"componer",
       [](engine::Engine& m, types::DocId id, const Entrada&, const path& destino) -> Res<void> {
         return m.componer({{id, 0, 0}}, destino.string());
       },
       "", std::nullopt},
  };
}

bool es_rojo(const std::uint8_t* p) { return p[0] > 180 && p[1] < 60 && p[2] < 60; }

// Every write over both inputs: it answers ok, and what it wrote passes
// qpdf, is drawn by mutool with what was added, and keeps the input's text.
TEST_F(PaginasDirectas, CadaEscrituraDejaUnArchivoQueOtrosLeen) {
  const Entrada entradas[] = {
      {"imagen de dos filtros con /DecodeParms vacío",
       imagen_de_dos_filtros(),
       {"Imagen roja"},
       {40, 100, 80, 140},
       {170, 20, 280, 60},
       true},
      {"páginas directas",
       arbol({Hijo::Directa, Hijo::Indirecta, Hijo::Directa}),
       {"Alfa", "Bravo", "Charlie"},
       {100, 100, 180, 140},
       {110, 10, 190, 40},
       false},
  };
  for (const Entrada& e : entradas) {
    for (const Escritura& w : escrituras()) {
      SCOPED_TRACE(fmt::format("{}: {}", e.nombre, w.nombre));
      const path entrada = carpeta / "entrada.pdf";
      pruebas::escribir(entrada, e.bytes);
      const auto id = abrir_ruta(entrada);
      const path salida = carpeta / "salida.pdf";
      const auto r = w.hacer(motor, id, e, salida);
      motor.close(id);
      ASSERT_TRUE(r.has_value()) << r.error().mensaje();
      EXPECT_TRUE(pruebas::leer(entrada) == e.bytes);
      qpdf_sin_avisos(salida);
      const std::string texto = pdftotext(salida);
      for (const std::string& t : e.textos) {
        if (w.nombre != std::string("componer") || t == e.textos.front()) {
          EXPECT_NE(texto.find(t), std::string::npos) << t << " en " << texto;
        }
      }
      if (!w.texto_anadido.empty()) {
        EXPECT_NE(texto.find(w.texto_anadido), std::string::npos) << texto;
        EXPECT_NE(texto_de_mutool(salida, 0).find(w.texto_anadido), std::string::npos);
      }
      const path png = carpeta / "salida.png";
      const auto dibujo = pruebas::ejecutar(
          fmt::format("mutool draw -q -r 72 -o {} {} 1", citar(png.string()), citar(salida.string())));
      ASSERT_EQ(dibujo.estado, 0) << dibujo.texto;
      const auto px = pruebas::pixeles(png, "RGB");
      const auto centro = [&](const RectPt& c) {
        return px.en(static_cast<int>((c.x0 + c.x1) / 2), static_cast<int>((c.y0 + c.y1) / 2));
      };
      if (w.color) {
        const std::uint8_t* p = centro(e.bajo_tapa);
        EXPECT_EQ(types::Color({p[0], p[1], p[2]}), *w.color);
      }
      if (w.nombre == std::string("firmar con una imagen de la biblioteca")) {
        EXPECT_TRUE(es_rojo(centro(e.libre)));
      }
      // The image outside the cover is still drawn, whatever the write did to it.
      if (e.roja) {
        EXPECT_TRUE(es_rojo(px.en(120, 170)));
      }
    }
  }
}

// `arbol` with a signature that covers the whole file, made before anyone
// numbered its pages: a field on the first page whose value's /ByteRange
// leaves out only its /Contents (the CMS is not needed to see what the
// revisions after it change). `directas` false lists the same pages as
// numbered objects.
std::vector<std::uint8_t> firmado(bool directas) {
  const std::string ceros(64, '0');
  pruebas::ArmadoPdf pdf;
  const int catalogo = pdf.reservar();
  const int raiz = pdf.reservar();
  const int fuente = pdf.agregar("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  const int valor = pdf.agregar(
      "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /ETSI.CAdES.detached /ByteRange [0 "
      "0000000000 0000000000 0000000000] /Contents <" +
      ceros + "> >>");
  const int campo = pdf.agregar(fmt::format(
      "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Firma1) /Rect [0 0 0 0] /F 132 /V {} 0 R >>", valor));
  std::string kids;
  for (int i = 0; i < 2; ++i) {
    const int contenido = pdf.flujo("", fmt::format("BT /F1 20 Tf 30 60 Td ({}) Tj ET", kPalabras[i]));
    const std::string pagina = fmt::format(
        "<< /Type /Page /Parent {} 0 R /MediaBox [0 0 300 200] /Resources << /Font << /F1 {} 0 R >> >> "
        "/Contents {} 0 R {} >>",
        raiz, fuente, contenido, i == 0 ? fmt::format("/Annots [{} 0 R]", campo) : "");
    kids += (directas ? pagina : fmt::format("{} 0 R", pdf.agregar(pagina))) + " ";
  }
  pdf.poner(raiz, fmt::format("<< /Type /Pages /Count 2 /Kids [{}] >>", kids));
  pdf.poner(catalogo,
            fmt::format("<< /Type /Catalog /Pages {} 0 R /AcroForm << /Fields [{} 0 R] /SigFlags 3 >> >>",
                        raiz, campo));
  auto bytes = pdf.bytes(catalogo);
  std::string texto(bytes.begin(), bytes.end());
  const std::size_t a = texto.find("<" + ceros + ">");
  const std::size_t b = a + ceros.size() + 2;
  const std::string rango = fmt::format("[0 {:010} {:010} {:010}]", a, b, texto.size() - b);
  texto.replace(texto.find("[0 0000000000 0000000000 0000000000]"), rango.size(), rango);
  return {texto.begin(), texto.end()};
}

// What the verifier reads in the revisions after that signature, for the
// file itself and after each write that keeps it valid, is the same whether
// the pages were direct or numbered: numbering them in memory is no change
// of the signed revision, and an update written after it names no change a
// numbered file would not. But poppler shows no page written directly in
// its node: an update that numbers them shows it pages it did not show, and
// only a signature vouches for that (`firma`); an edit that numbers them is
// another change.
TEST_F(PaginasDirectas, LaFirmaSeLeeIgualConPaginasDirectas) {
  const auto despues = [&](const path& ruta) {
    const auto id = abrir_ruta(ruta);
    const auto crudas = motor.firmas_crudas(id);
    motor.close(id);
    EXPECT_TRUE(crudas.has_value()) << crudas.error().mensaje();
    const auto primera = std::ranges::find(*crudas, "Firma1", &types::FirmaCruda::campo);
    EXPECT_NE(primera, crudas->end());
    EXPECT_TRUE(primera->revisiones_legibles);
    return primera->despues;
  };
  const struct {
    const char* nombre;
    std::function<Res<void>(types::DocId, const path&)> hacer;
    bool firma = false;
  } escrituras[] = {
      {"ninguna", nullptr},
      {"firmar con una fecha",
       [&](types::DocId id, const path& destino) -> Res<void> {
         auto r = motor.estampar(id, {}, {}, {{1, 150, 100, 10, kFecha}}, destino.string());
         if (!r) return fallo(r.error());
         EXPECT_EQ(*r, types::ModoFirma::Incremental);
         return {};
       }},
      {"una marca",
       [&](types::DocId id, const path& destino) -> Res<void> {
         types::MarcaRectangulo m;
         m.pagina = 1;
         m.rect = {20, 20, 80, 80};
         m.color = kVerde;
         m.grosor = 2;
         m.opacidad = 1;
         auto r = motor.editar(id, {.marcas = {m}}, destino.string());
         if (!r) return fallo(r.error());
         return {};
       }},
      {"otra firma digital",
       [&](types::DocId id, const path& destino) -> Res<void> {
         types::AparienciaFirma a;
         a.lineas = {"Ana"};
         a.rect = {150, 20, 280, 60};
         a.pagina = 1;
         auto r = motor.preparar_firma(id, {std::nullopt, a}, "Ana", "D:20261216090502Z", 4000);
         if (!r) return fallo(r.error());
         pruebas::escribir(destino, r->archivo.unido());
         return {};
       },
       true},
  };
  for (const auto& w : escrituras) {
    SCOPED_TRACE(w.nombre);
    std::vector<std::vector<types::RevisionPosterior>> leidas;
    for (const bool directas : {true, false}) {
      const path entrada = carpeta / "firmado.pdf";
      const auto bytes = firmado(directas);
      pruebas::escribir(entrada, bytes);
      path leido = entrada;
      if (w.hacer) {
        leido = carpeta / "escrito.pdf";
        const auto id = abrir_ruta(entrada);
        const auto r = w.hacer(id, leido);
        motor.close(id);
        ASSERT_TRUE(r.has_value()) << r.error().mensaje();
        EXPECT_TRUE(pruebas::leer(entrada) == bytes);
        qpdf_sin_avisos(leido);
      }
      leidas.push_back(despues(leido));
    }
    ASSERT_EQ(leidas[0].size(), w.hacer ? 1u : 0u);
    ASSERT_EQ(leidas[1].size(), leidas[0].size());
    if (w.hacer) {
      EXPECT_FALSE(leidas[1].front().otros);
      EXPECT_EQ(leidas[0].front().otros, !w.firma);
      leidas[0].front().otros = leidas[1].front().otros;
    }
    EXPECT_EQ(leidas[0], leidas[1]);
  }
}

// Encrypted, the pages are numbered once the password is given, in the open
// document and in the copies written from it.
TEST_F(PaginasDirectas, CifradoSeNumeranTrasLaContrasena) {
  const path claro = carpeta / "claro.pdf";
  const path entrada = carpeta / "cifrado.pdf";
  pruebas::escribir(claro, arbol({Hijo::Directa, Hijo::Indirecta, Hijo::Directa}));
  const auto cifrar = pruebas::ejecutar(
      fmt::format("qpdf --encrypt clave duena 256 -- {} {}", citar(claro.string()), citar(entrada.string())));
  ASSERT_EQ(cifrar.estado, 0) << cifrar.texto;
  const auto id = abrir_ruta(entrada);
  ASSERT_TRUE(motor.unlock(id, "clave").value());
  const auto info = motor.info(id);
  ASSERT_TRUE(info.has_value()) << info.error().mensaje();
  EXPECT_EQ(info->pages, medidas_de_mutool(claro));
  const auto hallados = motor.search(id, kPalabras[2]);
  ASSERT_TRUE(hallados.has_value()) << hallados.error().mensaje();
  ASSERT_EQ(hallados->size(), 1u);
  EXPECT_EQ(hallados->front().page, 2u);
  const path salida = carpeta / "compuesto.pdf";
  const auto r = motor.componer({{id, 2, 0}, {id, 0, 0}}, salida.string());
  ASSERT_TRUE(r.has_value()) << r.error().mensaje();
  const auto qpdf = pruebas::ejecutar("qpdf --check --password=clave " + citar(salida.string()));
  EXPECT_EQ(qpdf.estado, 0) << qpdf.texto;
  const auto texto =
      pruebas::ejecutar("pdftotext -upw clave " + citar(salida.string()) + " - 2>/dev/null").texto;
  EXPECT_LT(texto.find(kPalabras[2]), texto.find(kPalabras[0])) << texto;
}

// A document that does not keep its parsed objects lets go of them once it
// is summarised; the numbered pages and the node that names them stay, or
// MuPDF would read the file's direct pages again and find no number.
TEST_F(PaginasDirectas, SinConservarObjetosLasPaginasSiguenNumeradas) {
  const path entrada = carpeta / "arbol.pdf";
  pruebas::escribir(entrada, arbol({Hijo::Directa, Hijo::Indirecta, Hijo::NodoDirecto, Hijo::Directa}));
  auto d = doc::Doc::abrir(entrada.string());
  ASSERT_TRUE(d.has_value()) << d.error().mensaje();
  ASSERT_EQ(d->conservados(), 0u);
  const auto medidas = medidas_de_mutool(entrada);
  for (std::uint32_t i = 0; i < 4; ++i) {
    const auto hecha = d->dibujar(i, 1);
    ASSERT_TRUE(hecha.has_value()) << i << ": " << hecha.error().mensaje();
    EXPECT_EQ(hecha->width, static_cast<std::uint32_t>(medidas[i].width));
  }
  auto numeros = d->mapa().objetos();
  ASSERT_EQ(numeros.size(), 4u);
  std::ranges::sort(numeros);
  EXPECT_GT(numeros.front(), 0);
  EXPECT_EQ(std::ranges::unique(numeros).begin(), numeros.end());
}

// An update written by hand after the signed file with direct pages: the
// first page becomes object 8 with `contenido` as its content, the second
// stays direct.
std::vector<std::uint8_t> con_primera_numerada(std::vector<std::uint8_t> bytes, int contenido) {
  std::string texto(bytes.begin(), bytes.end());
  const std::size_t previa = std::stoul(texto.substr(texto.rfind("startxref") + 10));
  const auto directa = [](int c, const std::string& extra) {
    return fmt::format(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Resources << /Font << /F1 3 0 R >> >> "
        "/Contents {} 0 R {} >>",
        c, extra);
  };
  const std::size_t ocho = texto.size();
  texto += "8 0 obj\n" + directa(contenido, "/Annots [5 0 R]") + "\nendobj\n";
  const std::size_t dos = texto.size();
  texto += "2 0 obj\n<< /Type /Pages /Count 2 /Kids [8 0 R " + directa(7, "") + "] >>\nendobj\n";
  const std::size_t xref = texto.size();
  texto += fmt::format(
      "xref\n0 1\n0000000000 65535 f \n2 1\n{:010} 00000 n \n8 1\n{:010} 00000 n \ntrailer\n<< /Size 9 /Root "
      "1 0 R "
      "/Prev {} >>\nstartxref\n{}\n%%EOF\n",
      dos, ocho, previa, xref);
  return {texto.begin(), texto.end()};
}

// Numbering a direct page with no signature beside it is a change (poppler
// shows the page only once it is numbered); so is a numbered page that
// draws other content, and the page it draws otherwise is named.
TEST_F(PaginasDirectas, UnaPaginaNumeradaQueCambiaSeVe) {
  const struct {
    int contenido;
    bool otros;
    std::vector<std::uint32_t> paginas;
  } casos[] = {{6, true, {}}, {7, true, {1}}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.contenido);
    const path entrada = carpeta / "actualizado.pdf";
    pruebas::escribir(entrada, con_primera_numerada(firmado(true), c.contenido));
    const auto id = abrir_ruta(entrada);
    const auto crudas = motor.firmas_crudas(id);
    motor.close(id);
    ASSERT_TRUE(crudas.has_value()) << crudas.error().mensaje();
    ASSERT_EQ(crudas->size(), 1u);
    EXPECT_TRUE(crudas->front().revisiones_legibles);
    types::RevisionPosterior esperada;
    esperada.otros = c.otros;
    esperada.contenido = !c.paginas.empty();
    esperada.paginas = c.paginas;
    EXPECT_EQ(crudas->front().despues, std::vector<types::RevisionPosterior>{esperada});
  }
}

}  // namespace
