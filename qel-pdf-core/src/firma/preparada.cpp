/*
 * Gives the bytes a prepared signature covers and writes its DER into the reserved hex slot.
 * Offsets are file-wide, over the original followed by the appended update, so each becomes an
 * index into the update by subtracting the original's size.
 */
#include "qel_pdf_core/firma_digital.hpp"
#include "qel_pdf_core/types.hpp"

namespace qel_pdf_core::types {

// The slot lies in the update, which preparation made after the original.
std::array<std::span<const std::uint8_t>, 3> FirmaPreparada::tramos() const {
  const std::size_t base = archivo.original->size();
  const std::span<const std::uint8_t> anadido(archivo.anadido);
  // The second span stops where the slot begins and the third starts where it ends, so only the
  // slot is left out.
  return {std::span<const std::uint8_t>(*archivo.original), anadido.first(rango[1] - base),
          anadido.subspan(rango[2] - base, rango[3])};
}

}  // namespace qel_pdf_core::types

namespace qel_pdf_core::firma_digital {

Res<void> completar_firma(types::FirmaPreparada& preparada, std::span<const std::uint8_t> der) {
  constexpr char kDigitos[] = "0123456789ABCDEF";
  // Each byte takes two hex digits: a 16-digit slot holds at most 8 bytes, and shorter DER leaves
  // its trailing zeros.
  if (der.size() > (preparada.hex_fin - preparada.hex_inicio) / 2)
    return fallo(EngineError::Tipo::ReservaChica);
  auto* hex = preparada.archivo.anadido.data() + (preparada.hex_inicio - preparada.archivo.original->size());
  for (std::uint8_t b : der) {
    *hex++ = static_cast<std::uint8_t>(kDigitos[b >> 4]);
    *hex++ = static_cast<std::uint8_t>(kDigitos[b & 0x0F]);
  }
  return {};
}

}  // namespace qel_pdf_core::firma_digital
