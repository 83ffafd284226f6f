// Splitting into parts: each group of pages becomes one composed file in a
// folder, named after a base with its part number. Files already written stay
// when a later group fails; the reply lists them beside the error.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "qel_pdf_core/engine.hpp"

namespace qel_pdf::comandos {

struct Separado {
  std::vector<std::string> rutas;                  // the files written, in group order
  std::optional<qel_pdf_core::EngineError> error;  // the failing group's error
};

// Composes each group into "{base}-parte-{i}.pdf" in `carpeta`, i counted from
// 1 and padded to the digits of the number of groups; a name already taken
// gets " (2)", " (3)", ... before ".pdf". Stops at the first failing group.
Separado separar_en(const qel_pdf_core::engine::Engine& motor,
                    std::vector<std::vector<qel_pdf_core::types::PaginaRef>> grupos,
                    const std::string& carpeta, const std::string& base);

// {"rutas": [...], "error": the error's object or null}
std::string a_json(const Separado& separado);

}  // namespace qel_pdf::comandos
