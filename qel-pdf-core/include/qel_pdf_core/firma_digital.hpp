// The half of the PDF side of digital signing that runs on the signing worker,
// away from the engine: the signature's DER written into the /Contents slot of
// a prepared file.
#pragma once

#include <cstdint>
#include <span>

#include "qel_pdf_core/error.hpp"
#include "qel_pdf_core/types.hpp"

namespace qel_pdf_core::firma_digital {

// Writes `der` as upper-case hexadecimal at the start of the slot; the rest of
// the slot keeps its "0" digits, which a reader cuts off by the DER's own
// length. ReservaChica, with nothing written, when the DER holds more bytes
// than the slot has room for.
Res<void> completar_firma(types::FirmaPreparada& preparada, std::span<const std::uint8_t> der);

}  // namespace qel_pdf_core::firma_digital
