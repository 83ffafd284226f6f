// Helpers of the export tests: a document's `Fuente` from a fixture, and a
// progress callback that records its calls and can stop at a given one.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "comun.hpp"
#include "qel_pdf_core/convertir.hpp"

namespace pruebas {

inline qel_pdf_core::types::Fuente fuente(const std::string& nombre,
                                          std::optional<std::string> contrasena = std::nullopt) {
  return {std::make_shared<const std::vector<std::uint8_t>>(leer(fixture(nombre))), std::move(contrasena)};
}

struct Avances {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> vistos;
  std::optional<std::uint32_t> parar_en;  // answers "stop" at this `hecho`

  qel_pdf_core::convertir::Progreso progreso() {
    return [this](std::uint32_t hecho, std::uint32_t total) {
      vistos.emplace_back(hecho, total);
      return !parar_en || hecho != *parar_en;
    };
  }

  // (0, n), (1, n), ... (n, n).
  static std::vector<std::pair<std::uint32_t, std::uint32_t>> completos(std::uint32_t n) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> v;
    for (std::uint32_t i = 0; i <= n; ++i) v.emplace_back(i, n);
    return v;
  }
};

}  // namespace pruebas
