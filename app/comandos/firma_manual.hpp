// Placements of library images made ready for stamping, apart from the command
// so that the command layer's tests can reach it.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "qel_pdf/biblioteca.hpp"
#include "qel_pdf_core/error.hpp"
#include "qel_pdf_core/types.hpp"

namespace qel_pdf::comandos {

// The distinct images the placements name, each read once from the library in
// the order they first appear, and the placements pointing at them by
// position. The first image that cannot be read ends it with its error.
qel_pdf_core::Res<
    std::pair<std::vector<std::vector<std::uint8_t>>, std::vector<qel_pdf_core::types::Estampa>>>
preparar_estampas(const firmas::Biblioteca& biblioteca,
                  std::span<const qel_pdf_core::types::EstampaUi> estampas);

}  // namespace qel_pdf::comandos
