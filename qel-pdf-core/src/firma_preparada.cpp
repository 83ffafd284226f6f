/*
 * Handles a prepared signature. tramos gives the two signed parts of its bytes, and
 * completar_firma writes a DER signature as uppercase hex into the space reserved between them.
 */
#include "qel_pdf_core/firma_digital.hpp"
#include "qel_pdf_core/types.hpp"

namespace qel_pdf_core::types {

std::pair<std::span<const std::uint8_t>, std::span<const std::uint8_t>> FirmaPreparada::tramos() const {
  const std::span<const std::uint8_t> todo(datos);
  // rango holds offset, length, offset, length, so each part is subspan(offset, length).
  return {todo.subspan(rango[0], rango[1]), todo.subspan(rango[2], rango[3])};
}

}  // namespace qel_pdf_core::types

namespace qel_pdf_core::firma_digital {

Res<void> completar_firma(types::FirmaPreparada& preparada, std::span<const std::uint8_t> der) {
  constexpr char kDigitos[] = "0123456789ABCDEF";
  // Each DER byte takes two hex digits. Any space left over in the reservation keeps the bytes it
  // held.
  if (der.size() > (preparada.hex_fin - preparada.hex_inicio) / 2)
    return fallo(EngineError::Tipo::ReservaChica);
  auto* hex = preparada.datos.data() + preparada.hex_inicio;
  for (std::uint8_t b : der) {
    *hex++ = static_cast<std::uint8_t>(kDigitos[b >> 4]);
    *hex++ = static_cast<std::uint8_t>(kDigitos[b & 0x0F]);
  }
  return {};
}

}  // namespace qel_pdf_core::firma_digital
