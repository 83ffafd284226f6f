// MuPDF's own TIFF reader is never run: its four entries are wrapped by the
// linker (qel-pdf-core/CMakeLists.txt) with ones that refuse.
//
// MuPDF 1.21 reads TIFF wherever it is handed the bytes of an image file
// (`fz_new_image_from_buffer`, image documents), whatever the file is named.
// Its reader trusts what a file declares: a 7.8 KB palette image with two
// samples per pixel overruns a buffer and corrupts the heap (mutool aborts on
// it too), and small mutants held it for a minute at a gigabyte. TIFF is read
// with libtiff instead, under budgets (convertir/tiff.hpp), in the conversion
// to PDF and in the preparation of signature images; anything else that
// hands MuPDF a TIFF gets an error, not MuPDF's reader.
#include "mupdf.hpp"

extern "C" {

namespace {

[[noreturn]] void rechazar(fz_context* ctx) {
  fz_throw(ctx, FZ_ERROR_GENERIC, "TIFF: este lector no lo lee");
}

}  // namespace

fz_pixmap* __wrap_fz_load_tiff(fz_context* ctx, const unsigned char*, size_t) { rechazar(ctx); }

void __wrap_fz_load_tiff_info(fz_context* ctx, const unsigned char*, size_t, int*, int*, int*, int*,
                              fz_colorspace**) {
  rechazar(ctx);
}

int __wrap_fz_load_tiff_subimage_count(fz_context* ctx, const unsigned char*, size_t) { rechazar(ctx); }

fz_pixmap* __wrap_fz_load_tiff_subimage(fz_context* ctx, const unsigned char*, size_t, int) { rechazar(ctx); }

}  // extern "C"
