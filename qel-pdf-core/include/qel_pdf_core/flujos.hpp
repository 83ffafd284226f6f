// The data of a compressed PDF stream for code outside the core that reads
// file bytes itself (the signature verifier's look into object streams).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace qel_pdf_core::flujos {

// The FlateDecode data of `datos` (a zlib stream), through MuPDF; nothing when
// it is damaged or would be larger than `limite` bytes.
std::optional<std::vector<std::uint8_t>> inflar(std::span<const std::uint8_t> datos, std::size_t limite);

}  // namespace qel_pdf_core::flujos
