// The exports as a command, so that they can be timed beside the tools a
// user would otherwise run on the same file:
//   qel-bench-exportar png|jpg PPP DOCUMENTO CARPETA [PRIMERA ULTIMA]
//       every page, or pages PRIMERA..ULTIMA (from 1);
//   qel-bench-exportar txt|docx DOCUMENTO DESTINO
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qel_pdf_core/archivo.hpp"
#include "qel_pdf_core/convertir.hpp"

namespace {

using namespace qel_pdf_core;

int uso() {
  std::fputs(
      "uso: qel-bench-exportar png|jpg PPP DOCUMENTO CARPETA [PRIMERA ULTIMA] | txt|docx DOCUMENTO DESTINO\n",
      stderr);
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
  if (imagenes ? argc != 5 && argc != 7 : argc != 4) return uso();
  auto bytes = archivo::leer(argv[imagenes ? 3 : 2]);
  if (!bytes) return informar(EngineError(EngineError::Tipo::NotFound));
  const types::Fuente fuente{std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)),
                             std::nullopt};
  const convertir::Progreso seguir = [](std::uint32_t, std::uint32_t) { return true; };
  if (imagenes) {
    std::vector<std::uint32_t> paginas;
    if (argc == 7)
      for (int p = std::atoi(argv[5]); p <= std::atoi(argv[6]); ++p)
        paginas.push_back(static_cast<std::uint32_t>(p - 1));
    const types::OpcionesImagenes o{que == "png" ? types::FormatoImagen::Png : types::FormatoImagen::Jpg,
                                    static_cast<std::uint32_t>(std::atoi(argv[2])), std::move(paginas),
                                    argv[4], "p"};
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
