/*
 * Tests convertir::a_texto, which writes a document's text to one file with a form feed between
 * pages and returns a count. The output is split on form feeds and compared page by page with
 * mutool draw's text, and the page count is checked against pdfinfo. The returned count is checked
 * against a hand tally of non-space characters, and annotation text line by line. Every failing
 * case first writes the destination and checks that it is unchanged afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include <fmt/format.h>

#include "comun.hpp"
#include "exportar.hpp"
#include "motor.hpp"
#include "qel_pdf_core/convertir.hpp"

namespace {

using namespace qel_pdf_core;
using pruebas::Avances;
using pruebas::Carpeta;
using pruebas::citar;
using pruebas::fixture;
using pruebas::fuente;
using T = EngineError::Tipo;

// A text with k form feeds gives k + 1 pages, so an empty text gives one empty page.
std::vector<std::string> paginas_de(const std::string& texto) {
  std::vector<std::string> paginas{""};
  for (const char c : texto) {
    if (c == '\f') {
      paginas.emplace_back();
    } else {
      paginas.back() += c;
    }
  }
  return paginas;
}

TEST(ATexto, UnaPaginaEnBlancoEnMedioDaDosSaltos) {
  Carpeta carpeta;
  Avances avances;
  const auto destino = carpeta / "texto.txt";
  auto contados = convertir::a_texto(fuente("conv_texto.pdf"), destino.string(), avances.progreso());
  ASSERT_TRUE(contados.has_value()) << contados.error().mensaje();
  EXPECT_EQ(*contados, 3u);
  EXPECT_EQ(avances.vistos, Avances::completos(3));
  const std::string texto = pruebas::leer_texto(destino);
  // Three pages give two form feeds, even when the middle page has no text.
  EXPECT_EQ(std::count(texto.begin(), texto.end(), '\f'), 2);
}

// Each page is what mutool extracts from it, less the "\f\n" it ends pages with.
TEST(ATexto, CadaPaginaEsLaDeMutool) {
  for (const char* archivo : {"conv_texto.pdf", "conv_word.pdf", "render_texto.pdf", "conv_cinco.pdf"}) {
    SCOPED_TRACE(archivo);
    Carpeta carpeta;
    const auto destino = carpeta / "texto.txt";
    auto contados = convertir::a_texto(fuente(archivo), destino.string(),
                                       [](std::uint32_t, std::uint32_t) { return true; });
    ASSERT_TRUE(contados.has_value()) << contados.error().mensaje();
    const auto nuestras = paginas_de(pruebas::leer_texto(destino));
    for (std::size_t i = 0; i < nuestras.size(); ++i) {
      const auto suya = carpeta / "mutool.txt";
      const auto r = pruebas::ejecutar(fmt::format("mutool draw -q -F txt -o {} {} {}", citar(suya.string()),
                                                   citar(fixture(archivo).string()), i + 1));
      ASSERT_EQ(r.estado, 0) << r.texto;
      const std::string texto = pruebas::leer_texto(suya);
      ASSERT_TRUE(texto.ends_with("\f\n")) << texto;
      // Dropping the form feed and newline that mutool adds makes the page comparable with ours.
      EXPECT_EQ(nuestras[i], texto.substr(0, texto.size() - 2)) << "página " << i + 1;
    }
    const auto r =
        pruebas::ejecutar(fmt::format("pdfinfo {} | grep Pages:", citar(fixture(archivo).string())));
    // The leading space and trailing newline keep a count of 3 from matching a line such as
    // "Pages: 13".
    EXPECT_NE(r.texto.find(fmt::format(" {}\n", nuestras.size())), std::string::npos) << r.texto;
  }
}

TEST(ATexto, CuentaLoQueNoEsEspacio) {
  Carpeta carpeta;
  auto contados = convertir::a_texto(fuente("conv_word.pdf"), (carpeta / "t.txt").string(),
                                     [](std::uint32_t, std::uint32_t) { return true; });
  ASSERT_TRUE(contados.has_value()) << contados.error().mensaje();
  // "Informedeprueba" 15, "Lainfor-" 8, "maciónllegacompleta" 19, "Textorojoencursiva" 18,
  // "Segundapaginadeldocumento" 25.
  EXPECT_EQ(*contados, 85u);
}

// Nothing is written before the whole text is there: a refusal, a failure or
// a cancellation leaves the destination as it was.
TEST(ATexto, ErroresYCancelacionDejanElDestino) {
  const struct {
    const char* caso;
    types::Fuente fuente;
    std::optional<std::uint32_t> parar_en;
    EngineError error;
  } casos[] = {
      {"no deja copiar", fuente("conv_sin_copia.pdf"), std::nullopt, EngineError(T::Restringido)},
      {"RC4 sin extracción", fuente("rc4.pdf", "usuario"), std::nullopt, EngineError(T::Restringido)},
      {"cerrado", fuente("rc4.pdf"), std::nullopt, EngineError(T::Locked)},
      {"sin páginas", fuente("sin_paginas.pdf"), std::nullopt, EngineError(T::SinPaginas)},
      {"cancelado al empezar", fuente("conv_texto.pdf"), 0, EngineError(T::Cancelado)},
      {"cancelado tras la primera", fuente("conv_texto.pdf"), 1, EngineError(T::Cancelado)},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caso);
    Carpeta carpeta;
    const auto destino = carpeta / "texto.txt";
    // Content that must survive every failure and cancellation below.
    pruebas::escribir(destino, std::string("lo de antes"));
    Avances avances;
    avances.parar_en = c.parar_en;
    auto contados = convertir::a_texto(c.fuente, destino.string(), avances.progreso());
    ASSERT_FALSE(contados.has_value());
    EXPECT_EQ(contados.error(), c.error) << contados.error().mensaje();
    EXPECT_EQ(pruebas::leer_texto(destino), "lo de antes");
    // No temporary or partial file may be left next to the destination.
    EXPECT_EQ(carpeta.nombres(), std::vector<std::string>{"texto.txt"});
  }
}

TEST(ATexto, UnDocumentoCifradoQuePermiteCopiar) {
  Carpeta carpeta;
  auto contados = convertir::a_texto(fuente("aes256.pdf", "usuario"), (carpeta / "t.txt").string(),
                                     [](std::uint32_t, std::uint32_t) { return true; });
  ASSERT_TRUE(contados.has_value()) << contados.error().mensaje();
  EXPECT_GT(*contados, 0u);
}

std::vector<std::string> lineas_de(const std::string& texto) {
  std::vector<std::string> salida;
  std::istringstream s(texto);
  for (std::string l; std::getline(s, l);)
    if (!l.empty()) salida.push_back(l);
  return salida;
}

// What annotations and form fields draw is text a reader sees: a field's
// value, and dates stamped on a signed document, come out with the page's
// text (the lines mutool reads), each after the page text it follows.
class ATextoAnotado : public pruebas::ConMotor {};

TEST_F(ATextoAnotado, LoQueDibujanLasAnotacionesSaleEnSuLugar) {
  Carpeta carpeta;
  const auto sellado = carpeta / "sellado.pdf";
  // The page's one line spans y 37 to 54 of its 300 points.
  ASSERT_TRUE(motor.estampar(abrir("estampar_firmado.pdf"), {}, {},
                             {{0, 40, 20, 12, "Sellado arriba"}, {0, 40, 150, 12, "Sellado abajo"}},
                             sellado.string()));
  const struct {
    pruebas::fs::path pdf;
    std::vector<std::string> lineas;
  } casos[] = {
      {fixture("render_anotado.pdf"),
       {"Texto de prueba: Agé", "Times en cursiva y negrita, 14 puntos",
        "Courier 9: 0123456789 abcdefghijklmnopqrstuvwxyz", "texto girado", "Ana Campo"}},
      {sellado, {"Sellado arriba", "Documento para firmar", "Sellado abajo"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.pdf.filename().string());
    const auto destino = carpeta / "texto.txt";
    // Read from disk, because the stamped file is in the temporary folder and not among the
    // fixtures.
    const types::Fuente f{std::make_shared<const std::vector<std::uint8_t>>(pruebas::leer(c.pdf)),
                          std::nullopt};
    ASSERT_TRUE(convertir::a_texto(f, destino.string(), [](std::uint32_t, std::uint32_t) { return true; }));
    const auto nuestras = lineas_de(pruebas::leer_texto(destino));
    EXPECT_EQ(nuestras, c.lineas);
    const auto suya = carpeta / "mutool.txt";
    ASSERT_EQ(pruebas::ejecutar(fmt::format("mutool draw -q -F txt -o {} {} 1", citar(suya.string()),
                                            citar(c.pdf.string())))
                  .estado,
              0);
    auto suyas = lineas_de(pruebas::leer_texto(suya));
    // mutool ends the page with a line holding only a form feed, which lineas_de keeps because it
    // is not empty.
    std::erase(suyas, "\f");
    auto ordenadas = nuestras;
    std::ranges::sort(ordenadas);
    std::ranges::sort(suyas);
    // Sorting both lists compares the content regardless of order; the earlier EXPECT checks our
    // order.
    EXPECT_EQ(ordenadas, suyas);
  }
}

}  // namespace
