// Crafted files that drive a reader's walks as deep or as wide as the file
// allows: each request answers with a result or the engine's error, never a
// crash, and the engine goes on serving the next request.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "comun.hpp"
#include "motor.hpp"
#include "qel_pdf_core/engine.hpp"

namespace {

using namespace qel_pdf_core;
using T = EngineError::Tipo;

class Hostiles : public pruebas::ConMotor {};

enum class Peticion { Abrir, Info, Indice, Dibujar, Componer };

struct Caso {
  const char* archivo;  // a fixture, or an absolute path
  Peticion peticion;    // every request but Abrir is made on the opened file
  std::optional<T> error;
  const char* texto = "";  // what the error's text holds
};

std::string ruta_de(const std::string& archivo) {
  return archivo.starts_with("/") ? archivo : pruebas::fixture(archivo).string();
}

// The request's failure, or none when it answered.
std::optional<EngineError> pedir(const engine::Engine& motor, const Caso& c, const std::string& salida) {
  auto abierto = motor.open(ruta_de(c.archivo));
  if (!abierto) return abierto.error();
  auto error = [](const auto& r) { return r ? std::nullopt : std::optional(r.error()); };
  switch (c.peticion) {
    case Peticion::Abrir:
      return std::nullopt;
    case Peticion::Info:
      return error(motor.info(abierto->id));
    case Peticion::Indice:
      return error(motor.outline(abierto->id));
    case Peticion::Dibujar:
      return error(motor.render(abierto->id, 0, 1));
    case Peticion::Componer:
      return error(motor.componer({{abierto->id, 0, 0}}, salida));
  }
  return std::nullopt;
}

TEST_F(Hostiles, CadaEstructuraDaUnErrorOUnaRespuesta) {
  pruebas::Carpeta tmp;
  std::filesystem::create_symlink("/dev/zero", tmp / "cero.pdf");
  const std::string cero = (tmp / "cero.pdf").string();
  const Caso casos[] = {
      // A device that never ends, and a link to it.
      {"/dev/zero", Peticion::Abrir, T::Internal, "Invalid argument (os error 22)"},
      {cero.c_str(), Peticion::Abrir, T::Internal, "Invalid argument (os error 22)"},
      // Outlines: 100,000 levels deep, 100,001 entries, entries in a cycle.
      {"hostil_indice_hondo.pdf", Peticion::Abrir, std::nullopt},
      {"hostil_indice_hondo.pdf", Peticion::Indice, T::Corrupt, "el índice anida más de 1024 niveles"},
      {"hostil_indice_ancho.pdf", Peticion::Indice, T::Corrupt, "el índice tiene más de 100000 entradas"},
      {"hostil_indice_ciclo.pdf", Peticion::Indice, T::Corrupt, "Cycle detected in outlines"},
      // A composition leaves out an outline it cannot read, and goes on.
      {"hostil_indice_hondo.pdf", Peticion::Componer, std::nullopt},
      {"hostil_indice_ancho.pdf", Peticion::Componer, std::nullopt},
      {"hostil_indice_ciclo.pdf", Peticion::Componer, std::nullopt},
      // Page trees: 100,000 levels deep; sixty levels that each name the
      // next twice, which MuPDF's map of pages refuses when the outline
      // needs it.
      {"hostil_paginas_hondas.pdf", Peticion::Abrir, T::Corrupt,
       "el árbol de páginas anida más de 256 niveles"},
      {"hostil_paginas_hondas_indice.pdf", Peticion::Abrir, T::Corrupt,
       "el árbol de páginas anida más de 256 niveles"},
      {"hostil_paginas_compartidas.pdf", Peticion::Dibujar, std::nullopt},
      {"hostil_paginas_compartidas.pdf", Peticion::Indice, T::Corrupt, "too many kids in page tree"},
      // The name tree of destinations, 100,000 levels deep.
      {"hostil_nombres_hondos.pdf", Peticion::Indice, T::Corrupt,
       "el árbol de destinos con nombre anida más de 256 niveles"},
      {"hostil_nombres_hondos.pdf", Peticion::Componer, std::nullopt},
      // A widget whose field lies 100,000 /Parent levels down.
      {"hostil_campo_hondo.pdf", Peticion::Info, std::nullopt},
      {"hostil_campo_hondo.pdf", Peticion::Dibujar, std::nullopt},
      // Form XObjects drawing each other 5,000 levels deep: MuPDF's own
      // nesting limit refuses the page.
      {"hostil_formas_hondas.pdf", Peticion::Dibujar, T::Corrupt, "exception stack overflow"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.archivo);
    const auto error = pedir(motor, c, (tmp / "compuesto.pdf").string());
    if (!c.error) {
      EXPECT_FALSE(error.has_value()) << error->mensaje();
    } else {
      ASSERT_TRUE(error.has_value());
      EXPECT_EQ(error->tipo(), *c.error) << error->mensaje();
      EXPECT_NE(error->texto().find(c.texto), std::string::npos) << error->texto();
    }
    auto sigue = motor.open(pruebas::fixture("plano.pdf").string());
    ASSERT_TRUE(sigue.has_value()) << "the engine stopped serving after " << c.archivo;
  }
}

}  // namespace
