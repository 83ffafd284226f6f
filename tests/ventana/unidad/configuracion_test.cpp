/*
 * Checks the compiled-in configuration: its fixed values, the content security policy in directive
 * order, and the embedded page files, which must decompress to the build output under
 * QEL_PAGINA_DIST byte for byte, no more and no fewer. Damaged or over-limit streams must fail,
 * and MIME types follow the extension.
 */
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "configuracion/configuracion.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qel_pdf::configuracion;

// A missing file reads as an empty vector, which then fails the comparison.
std::vector<std::uint8_t> leer(const fs::path& ruta) {
  std::ifstream f(ruta, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

TEST(Configuracion, ValoresIntegrados) {
  const Configuracion c = integrada();
  EXPECT_EQ(c.producto, "QEL PDF");
  EXPECT_EQ(c.version, "0.2.1");
  EXPECT_EQ(c.identificador, "com.qelsoft.pdf");
  EXPECT_EQ(c.descripcion, "QEL PDF: lector, firmas y conversiones de PDF.");
  EXPECT_EQ(c.ventana.etiqueta, "main");
  EXPECT_EQ(c.ventana.titulo, "QEL PDF");
  EXPECT_EQ(std::tie(c.ventana.ancho, c.ventana.alto, c.ventana.ancho_minimo, c.ventana.alto_minimo),
            std::make_tuple(1280, 860, 720, 480));
  EXPECT_EQ(c.icono.size(), 4096u);
  EXPECT_EQ(c.actualizacion.clave_publica.size(), 152u);
  // Only the prefix is checked, so an empty endpoint list passes.
  for (const auto& e : c.actualizacion.endpoints) EXPECT_TRUE(e.starts_with("https://")) << e;
}

TEST(Configuracion, PoliticaEnSuOrden) {
  const Configuracion c = integrada();
  // A development build also admits the dev server's websocket on localhost:1430.
  const std::string conexiones =
      c.desarrollo ? "connect-src 'self' ws://localhost:1430" : "connect-src 'self'";
  EXPECT_EQ(texto_politica(c.politica), "default-src 'self'; " + conexiones +
                                            "; img-src 'self' qelpdf: http://qelpdf.localhost data:; "
                                            "style-src 'self' 'unsafe-inline'");
}

// Every file of the page's build output is carried, and comes back byte for
// byte; nothing else is carried.
TEST(Paginas, IdaYVueltaDeCadaArchivo) {
  const fs::path dist = QEL_PAGINA_DIST;
  std::set<std::string> en_disco;
  for (const auto& e : fs::recursive_directory_iterator(dist)) {
    // Keys take archivo.ruta's form, so dist/assets/x.js becomes "/assets/x.js".
    if (e.is_regular_file()) en_disco.insert("/" + fs::relative(e.path(), dist).generic_string());
  }
  std::set<std::string> embebidas;
  for (const auto& archivo : paginas_embebidas()) {
    embebidas.insert(std::string(archivo.ruta));
    auto datos = descomprimir(archivo.comprimido);
    ASSERT_TRUE(datos.has_value()) << archivo.ruta << ": " << datos.error();
    // The leading slash is dropped because fs::path's / with an absolute path would replace dist.
    EXPECT_EQ(*datos, leer(dist / fs::path(std::string(archivo.ruta.substr(1))))) << archivo.ruta;
  }
  EXPECT_EQ(embebidas, en_disco);
  EXPECT_NE(buscar_pagina(paginas_embebidas(), "/index.html"), nullptr);
  EXPECT_EQ(buscar_pagina(paginas_embebidas(), "/no-existe.js"), nullptr);
}

TEST(Paginas, FlujoDanadoEsUnError) {
  const auto* indice = buscar_pagina(paginas_embebidas(), "/index.html");
  ASSERT_NE(indice, nullptr);
  const auto bueno = indice->comprimido;
  // Three damaged copies: the first half only, one byte added at the end, and every third byte
  // from index 2 flipped.
  std::vector<unsigned char> cortado(bueno.begin(), bueno.begin() + static_cast<long>(bueno.size() / 2));
  std::vector<unsigned char> con_basura(bueno.begin(), bueno.end());
  con_basura.push_back(0x42);
  std::vector<unsigned char> alterado(bueno.begin(), bueno.end());
  for (std::size_t i = 2; i < alterado.size(); i += 3) alterado[i] ^= 0x5a;
  for (const auto& caso : {cortado, con_basura, alterado}) EXPECT_FALSE(descomprimir(caso).has_value());
  const auto completo = descomprimir(bueno);
  ASSERT_TRUE(completo.has_value());
  // The second argument caps the output size; one byte below the true size is already an error.
  EXPECT_FALSE(descomprimir(bueno, completo->size() - 1).has_value());
  EXPECT_TRUE(descomprimir(bueno, completo->size()).has_value());
}

// Case is ignored in the extension; "/assets/.js" and a name without extension fall back to
// application/octet-stream.
TEST(Paginas, TipoPorExtension) {
  const std::vector<std::pair<std::string, std::string>> casos{
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/index-CxhQ-Q9q.js", "text/javascript; charset=utf-8"},
      {"/assets/index-DRAyqI-x.CSS", "text/css; charset=utf-8"},
      {"/assets/logo.svg", "image/svg+xml"},
      {"/assets/NotoSans-Bold-BeGyMcxC.ttf", "font/ttf"},
      {"/assets/.js", "application/octet-stream"},
      {"/LICENSE", "application/octet-stream"},
  };
  for (const auto& [ruta, tipo] : casos) EXPECT_EQ(tipo_de(ruta), tipo) << ruta;
}

}  // namespace
