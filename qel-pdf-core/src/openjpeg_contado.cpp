// OpenJPEG's memory, counted against the calling thread's unit of work
// (trabajo.hpp).
//
// OpenJPEG allocates for itself, through its own opj_malloc family, and the
// shared library binds those calls inside itself: measured from a JPEG 2000
// header alone, its structures were left out, and a 931-byte codestream of
// 12000 x 12000 pixels in code-blocks of 4 x 4 made it take 3.6 GB for them
// and keep 2.4 GB after answering. So the program links OpenJPEG's static
// archive, where each of its objects calls the family through the linker, and
// the linker sends those calls here (--wrap, cmake/costuras.cmake). They are
// answered here from the C library, as OpenJPEG 2.5's own answer them (no
// block for a size of 0; 16 and 32 bytes of alignment), and counted at the
// size the C library gave, as MuPDF's allocator counts its blocks (mupdf.cpp);
// a block that does not fit what the unit may still take is refused, which
// OpenJPEG answers by failing the decoding as it does on a broken codestream.
// MuPDF defines the family too, over its own allocator, for the OpenJPEG it
// builds when it carries one: only its own decoding entry reaches those, and
// a block from either side may be freed by the other, since both are the C
// library's and both count it by its size.
#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <cstddef>
#include <cstdint>

#include "trabajo.hpp"

extern "C" {
#include <openjpeg.h>
}

// Written for OpenJPEG 2.5.0's family (cmake/costuras.cmake).
static_assert(OPJ_VERSION_MAJOR == 2 && OPJ_VERSION_MINOR == 5 && OPJ_VERSION_BUILD == 0,
              "OpenJPEG 2.5.0 is replaced here");

namespace {

namespace trabajo = qel_pdf_core::trabajo;

std::int64_t tamano(void* bloque) {
  return bloque == nullptr ? 0 : static_cast<std::int64_t>(malloc_usable_size(bloque));
}

// A block just taken, counted; null when none was.
void* contado(void* bloque) {
  trabajo::contar(tamano(bloque));
  return bloque;
}

// Whether `pedidos` bytes more than `tenia` fit the unit.
bool cabe(std::size_t pedidos, std::int64_t tenia = 0) {
  const auto mas = static_cast<std::int64_t>(pedidos) - tenia;
  return mas <= 0 || trabajo::cabe(static_cast<std::uint64_t>(mas));
}

}  // namespace

extern "C" {

void* __wrap_opj_malloc(std::size_t bytes) {
  return bytes != 0 && cabe(bytes) ? contado(std::malloc(bytes)) : nullptr;
}

void* __wrap_opj_calloc(std::size_t n, std::size_t bytes) {
  if (n == 0 || bytes == 0 || n > SIZE_MAX / bytes) return nullptr;
  return cabe(n * bytes) ? contado(std::calloc(n, bytes)) : nullptr;
}

void __wrap_opj_free(void* bloque) {
  trabajo::contar(-tamano(bloque));
  std::free(bloque);
}

// A block moved keeps its old one until it is moved: the growth must fit,
// and the new size is counted once it is taken. OpenJPEG answers a size of 0
// with no block and leaves the old one where it was.
void* __wrap_opj_realloc(void* bloque, std::size_t bytes) {
  const std::int64_t tenia = tamano(bloque);
  if (bytes == 0 || !cabe(bytes, tenia)) return nullptr;
  void* nuevo = std::realloc(bloque, bytes);
  if (nuevo != nullptr) trabajo::contar(tamano(nuevo) - tenia);
  return nuevo;
}

}  // extern "C"

namespace {

void* alineado(std::size_t alineacion, std::size_t bytes) {
  void* bloque = nullptr;
  if (bytes == 0 || !cabe(bytes) || posix_memalign(&bloque, alineacion, bytes) != 0) return nullptr;
  return contado(bloque);
}

// A new aligned block with what the old one held; the old one is freed only
// once the new one is had.
void* realineado(void* bloque, std::size_t alineacion, std::size_t bytes) {
  if (bloque == nullptr) return alineado(alineacion, bytes);
  const std::int64_t tenia = tamano(bloque);
  if (bytes == 0 || !cabe(bytes, tenia)) return nullptr;
  void* nuevo = nullptr;
  if (posix_memalign(&nuevo, alineacion, bytes) != 0) return nullptr;
  std::memcpy(nuevo, bloque, std::min(bytes, static_cast<std::size_t>(tenia)));
  trabajo::contar(tamano(nuevo) - tenia);
  std::free(bloque);
  return nuevo;
}

}  // namespace

extern "C" {

void* __wrap_opj_aligned_malloc(std::size_t bytes) { return alineado(16, bytes); }

void* __wrap_opj_aligned_32_malloc(std::size_t bytes) { return alineado(32, bytes); }

void* __wrap_opj_aligned_realloc(void* bloque, std::size_t bytes) { return realineado(bloque, 16, bytes); }

void* __wrap_opj_aligned_32_realloc(void* bloque, std::size_t bytes) { return realineado(bloque, 32, bytes); }

void __wrap_opj_aligned_free(void* bloque) { __wrap_opj_free(bloque); }

}  // extern "C"
