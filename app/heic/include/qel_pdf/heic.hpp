// HEIC and HEIF photos, which MuPDF does not read, become JPEG files through
// the helper program qel-pdf-heif, run as a child process.
#pragma once

#include <string>

#include "qel_pdf_core/error.hpp"

namespace qel_pdf::heic {

// The helper's path: beside the running program.
std::string ayudante();

// Writes the photo at `fuente` as a JPEG at `destino`. When the helper cannot
// be started, fails, or leaves no regular file there, `destino` is removed and
// the answer is `FormatoNoAdmitido` with the photo's file name.
qel_pdf_core::Res<void> a_jpg(const std::string& fuente, const std::string& destino,
                              const std::string& programa = ayudante());

}  // namespace qel_pdf::heic
