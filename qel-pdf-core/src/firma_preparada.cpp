#include "qel_pdf_core/types.hpp"

namespace qel_pdf_core::types {

std::pair<std::span<const std::uint8_t>, std::span<const std::uint8_t>> FirmaPreparada::tramos() const {
  const std::span<const std::uint8_t> todo(datos);
  return {todo.subspan(rango[0], rango[1]), todo.subspan(rango[2], rango[3])};
}

}  // namespace qel_pdf_core::types
