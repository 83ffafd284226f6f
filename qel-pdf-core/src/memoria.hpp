// Buffers that hold a whole document (a file read in, a file saved into
// memory) are touched from end to end right after they are taken. On a
// system that gives huge pages only to memory that asks for them, each 4 KiB
// page of such a buffer costs a fault of its own on that first touch: for a
// 100 MB file that is some 25,000 faults per buffer, more time than copying
// the bytes. Asking for huge pages makes them hundreds of times fewer.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qel_pdf_core::memoria {

// Below this a buffer is not worth a system call.
inline constexpr std::size_t kGrande = 4u << 20;

// Reserves `bytes` in `datos` and asks for huge pages over the reserved room
// that has not been touched yet. A refusal changes nothing but speed.
inline void reservar_grande(std::vector<std::uint8_t>& datos, std::size_t bytes) {
  datos.reserve(bytes);
  if (datos.capacity() < kGrande) return;
  constexpr std::uintptr_t kPagina = 4096;
  const auto inicio = reinterpret_cast<std::uintptr_t>(datos.data() + datos.size());
  const auto fin = reinterpret_cast<std::uintptr_t>(datos.data() + datos.capacity());
  const std::uintptr_t a = (inicio + kPagina - 1) & ~(kPagina - 1);
  const std::uintptr_t b = fin & ~(kPagina - 1);
  if (b > a) madvise(reinterpret_cast<void*>(a), b - a, MADV_HUGEPAGE);
}

}  // namespace qel_pdf_core::memoria
