// The front end of the conversions to PDF as a program, for hyperfine:
//   qel-bench-conversion imagenes DESTINO FOTO...
//   qel-bench-conversion oficina DESTINO DOCUMENTO DATOS
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "qel_pdf/libreoffice.hpp"
#include "qel_pdf_core/imagenes_a_pdf.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  // The progress callback ignores both counts and always returns true.
  const auto seguir = [](std::uint32_t, std::uint32_t) { return true; };
  // Needs a destination and at least one photo; every argument after DESTINO is taken as an image.
  if (args.size() >= 3 && args[0] == "imagenes") {
    const std::vector<std::string> fotos(args.begin() + 2, args.end());
    auto r = qel_pdf_core::convertir::imagenes_a_pdf(fotos, args[1], seguir);
    if (r) return 0;
    std::fprintf(stderr, "%s\n", r.error().mensaje().c_str());
    return 1;
  }
  if (args.size() == 4 && args[0] == "oficina") {
    // Nothing in this program sets the flag, so cancellation never comes from here.
    std::atomic<bool> cancelado{false};
    // The document (args[2]) goes before the destination (args[1]), then DATOS.
    auto r = qel_pdf::libreoffice::convertir(
        args[2], args[1], args[3], qel_pdf::libreoffice::aplicaciones_del_sistema(), cancelado, seguir);
    if (r) return 0;
    std::fprintf(stderr, "%s\n", r.error().texto().c_str());
    return 1;
  }
  // Any other mode or argument count ends with status 2, while a failed conversion ends with 1.
  std::fprintf(stderr,
               "uso: qel-bench-conversion imagenes DESTINO FOTO... | oficina DESTINO DOCUMENTO DATOS\n");
  return 2;
}
