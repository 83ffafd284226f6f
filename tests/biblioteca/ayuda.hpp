// Shared set-up for the signature library's tests: a library in a folder that
// does not exist yet, and ways to plant index files and images by hand.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "comun.hpp"
#include "qel_pdf/biblioteca.hpp"

namespace ayuda {

namespace fs = std::filesystem;
using qel_pdf::firmas::FirmaGuardada;
using Bytes = std::vector<std::uint8_t>;

inline Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A library whose folder sits two levels below a fresh temporary folder.
struct Instalacion {
  pruebas::Carpeta tmp;
  fs::path carpeta = tmp / "datos" / "firmas";
  qel_pdf::firmas::Biblioteca biblioteca{carpeta};

  fs::path indice() const { return carpeta / "biblioteca.json"; }
  fs::path imagen(const std::string& id) const { return carpeta / (id + ".png"); }

  // Writes the index text by hand and one image per identifier given.
  void preparar(const std::string& texto_indice, const std::vector<std::string>& con_imagen = {}) const {
    fs::create_directories(carpeta);
    pruebas::escribir(indice(), texto_indice);
    for (const auto& id : con_imagen) pruebas::escribir(imagen(id), "png de " + id);
  }

  // Every name in the library folder, sorted; empty when there is no folder.
  std::vector<std::string> nombres() const {
    std::vector<std::string> salida;
    if (!fs::exists(carpeta)) return salida;
    for (const auto& e : fs::directory_iterator(carpeta)) salida.push_back(e.path().filename().string());
    std::sort(salida.begin(), salida.end());
    return salida;
  }
};

inline std::vector<std::string> ids(const std::vector<FirmaGuardada>& firmas) {
  std::vector<std::string> salida;
  for (const auto& f : firmas) salida.push_back(f.id);
  return salida;
}

// The kind of error a call failed with; a call that succeeded fails the test.
template <class R>
qel_pdf_core::EngineError::Tipo tipo_de(const R& r) {
  EXPECT_FALSE(r);
  return r ? qel_pdf_core::EngineError::Tipo::Internal : r.error().tipo();
}

}  // namespace ayuda
