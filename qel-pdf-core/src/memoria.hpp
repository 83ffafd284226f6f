// Memory that MuPDF's work lands on, asked for in huge pages.
//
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

// Everything else MuPDF builds is a great many small objects (a document's
// objects, their names and numbers, the copies a composition makes), taken
// from the heap of the thread that works: the engine's thread and each export
// worker have one of their own. The C library grows such a heap a page at a
// time as it fills, a system call and a fault for every 4 KiB: merging three
// manuals took 4,600 faults, and spent half its time on them. Two things
// turn that into a few huge pages (800 faults, half the time):
//   - `para_el_proceso` makes every heap get its whole room (64 MiB, the most
//     a heap of the C library's holds) when it is made, in one call. The room
//     is only reserved: pages come when first touched. Free room at the top
//     of a heap is then kept up to that size instead of being given back, and
//     blocks from 128 KiB up are always mapped on their own, where the
//     library would otherwise raise that size after freeing a large one; the
//     page images, whose pixels are such blocks, were measured no slower;
//   - `para_este_hilo` asks for huge pages over the room of the calling
//     thread's heap, which the kernel then gives 2 MiB at a time.
// Both are only advice: where it is refused, the work is the same and only
// slower. Under a sanitizer, whose allocator has heaps of its own, neither
// does anything.
void para_el_proceso();
void para_este_hilo();

}  // namespace qel_pdf_core::memoria
