// The decoders MuPDF runs through the system's libraries, counted against
// the calling thread's unit of work (trabajo.hpp).
//
// Debian's MuPDF links the system's libjpeg and jbig2dec. jbig2dec allocates
// through MuPDF's allocator, which counts already; libjpeg allocates through
// a memory manager of its own (its jpeg_get_small and jpeg_get_large), which
// MuPDF cannot replace there, so a progressive JPEG of a few bytes kept every
// coefficient of a frame of 46,000 x 46,000 pixels (more than 1.2 GB) outside
// any count. Both libraries call those entries through their own symbol
// tables, so the definitions here, in the program, are the ones they reach:
//   - libjpeg's memory manager, which libjpeg documents as the part a system
//     replaces: the C library's blocks, as its own gives, counted. Threads
//     outside a unit (the window's image decoding) get exactly what they got.
//   - jbig2dec's arithmetic decoder, run once per pixel of a region, and its
//     composition of one bitmap onto another, once per symbol or region: the
//     loops that take little memory and long. They read the unit's clock
//     every so many bits and, past the time or the memory, fail as
//     jbig2dec's own do on broken data, which ends the region.
// Both answer exactly as the library's own while the unit has room.
#include <dlfcn.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" {
#include <jpeglib.h>
}

#include "trabajo.hpp"

// Only for its version: jbig2dec's public header, after the C++ ones it
// would otherwise precede.
#include <jbig2.h>

// Written for these versions (cmake/costuras.cmake): jbig2dec's internal
// entries are declared by hand below, and another version may change them.
static_assert(JBIG2_VERSION_MAJOR == 0 && JBIG2_VERSION_MINOR == 19, "jbig2dec 0.19 is replaced here");
static_assert(LIBJPEG_TURBO_VERSION_NUMBER == 2001005, "libjpeg-turbo 2.1.5 is replaced here");

namespace {

// The library's own definition of `nombre`, after the program's.
template <class F>
F siguiente(const char* nombre) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, nombre));
}

// The arithmetic decoder is called once per pixel, and reading the clock
// costs more than a hundred calls: it is read every 2^16 bits, a fraction of
// a millisecond. A composition counts as 2^12 bits, the least a symbol or
// region composed costs.
constexpr unsigned kBitsPorLectura = 1u << 16;
constexpr unsigned kBitsPorComposicion = 1u << 12;

thread_local unsigned bits = 0;

// Whether jbig2dec may go on after `peso` more bits of work.
bool seguir(unsigned peso) {
  if (qel_pdf_core::trabajo::agotado()) return false;
  bits += peso;
  if (bits < kBitsPorLectura) return true;
  bits = 0;
  return qel_pdf_core::trabajo::a_tiempo();
}

}  // namespace

extern "C" {

void* jpeg_get_small(j_common_ptr, std::size_t bytes) {
  if (!qel_pdf_core::trabajo::cabe(bytes)) return nullptr;
  void* bloque = std::malloc(bytes);
  if (bloque != nullptr) qel_pdf_core::trabajo::contar(static_cast<std::int64_t>(bytes));
  return bloque;
}

void jpeg_free_small(j_common_ptr, void* bloque, std::size_t bytes) {
  std::free(bloque);
  qel_pdf_core::trabajo::contar(-static_cast<std::int64_t>(bytes));
}

void* jpeg_get_large(j_common_ptr cinfo, std::size_t bytes) { return jpeg_get_small(cinfo, bytes); }

void jpeg_free_large(j_common_ptr cinfo, void* bloque, std::size_t bytes) {
  jpeg_free_small(cinfo, bloque, bytes);
}

// jbig2dec's internal entries, as jbig2dec 0.19 declares them: the decoder
// state and images are only passed through.
int jbig2_arith_decode(void* ctx, void* estado, unsigned char* contexto) {
  using Real = int (*)(void*, void*, unsigned char*);
  static const Real real = siguiente<Real>("jbig2_arith_decode");
  return seguir(1) ? real(ctx, estado, contexto) : -1;
}

int jbig2_image_compose(void* ctx, void* destino, void* origen, int x, int y, int operacion) {
  using Real = int (*)(void*, void*, void*, int, int, int);
  static const Real real = siguiente<Real>("jbig2_image_compose");
  return seguir(kBitsPorComposicion) ? real(ctx, destino, origen, x, y, operacion) : -1;
}

}  // extern "C"
