// The exports as a command, so that hyperfine can time them beside the tools
// a user would otherwise run on the same file:
//   qel-bench-exportar png|jpg PPP DOCUMENTO CARPETA
//   qel-bench-exportar txt|docx DOCUMENTO DESTINO
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "qel_pdf_core/archivo.hpp"
#include "qel_pdf_core/convertir.hpp"

namespace {

using namespace qel_pdf_core;

int uso() {
  std::fputs("uso: qel-bench-exportar png|jpg PPP DOCUMENTO CARPETA | txt|docx DOCUMENTO DESTINO\n", stderr);
  return 2;
}

int informar(const EngineError& e) {
  std::fprintf(stderr, "%s\n", e.mensaje().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return uso();
  const std::string_view que = argv[1];
  const bool imagenes = que == "png" || que == "jpg";
  if (imagenes != (argc == 5)) return uso();
  auto bytes = archivo::leer(argv[imagenes ? 3 : 2]);
  if (!bytes) return informar(EngineError(EngineError::Tipo::NotFound));
  const types::Fuente fuente{std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)),
                             std::nullopt};
  const convertir::Progreso seguir = [](std::uint32_t, std::uint32_t) { return true; };
  if (imagenes) {
    const types::OpcionesImagenes o{que == "png" ? types::FormatoImagen::Png : types::FormatoImagen::Jpg,
                                    static_cast<std::uint32_t>(std::atoi(argv[2])),
                                    {},
                                    argv[4],
                                    "p"};
    auto r = convertir::a_imagenes(fuente, o, seguir);
    return r ? 0 : informar(r.error());
  }
  if (que == "txt") {
    auto r = convertir::a_texto(fuente, argv[3], seguir);
    return r ? 0 : informar(r.error());
  }
  if (que == "docx") {
    auto r = convertir::a_word(fuente, argv[3], seguir);
    return r ? 0 : informar(r.error());
  }
  return uso();
}
