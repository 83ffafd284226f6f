// Files named on the command line and by the desktop.
#include "comandos/rutas.hpp"

#include <gtest/gtest.h>

#include "comun.hpp"

namespace {

using qel_pdf::comandos::pdfs_de_argumentos_en;
using qel_pdf::comandos::ruta_de_url;

// Only file URLs with an empty or localhost host (any case) give a path. The path is
// percent-decoded to raw bytes with . and .. resolved and query and fragment dropped. A % that
// starts no valid escape is kept as is.
TEST(Argumentos, RutasDeUrlsDeArchivo) {
  const std::pair<std::string, std::optional<std::string>> casos[] = {
      {"file:///tmp/a.pdf", "/tmp/a.pdf"},
      {"file://localhost/tmp/con%20espacio.pdf", "/tmp/con espacio.pdf"},
      {"file://LOCALHOST/tmp/a.pdf", "/tmp/a.pdf"},
      {"file://otra/tmp/a.pdf", std::nullopt},
      {"file:///tmp/%C3%A1rbol.pdf", "/tmp/\xC3\xA1rbol.pdf"},
      {"file:///tmp/uno/../dos/./a.pdf", "/tmp/dos/a.pdf"},
      {"file:///tmp/a.pdf?x=1#y", "/tmp/a.pdf"},
      {"file:///tmp/100%.pdf", "/tmp/100%.pdf"},
      {"file:tmp/a.pdf", std::nullopt},
  };
  for (const auto& [url, ruta] : casos) EXPECT_EQ(ruta_de_url(url), ruta) << url;
}

// Relative names resolve against the folder given. Only existing files, or links to them, with a
// case-insensitive .pdf extension are kept, in argument order. A bare ".pdf", a folder, a foreign
// host and an undecodable URL are all dropped.
TEST(Argumentos, SoloQuedanLosPdfQueExisten) {
  pruebas::Carpeta tmp;
  const auto c = tmp.ruta();
  pruebas::escribir(c / "a.PDF", std::string("x"));
  pruebas::escribir(c / "b.pdf", std::string("x"));
  pruebas::escribir(c / "c.pdf.txt", std::string("x"));
  pruebas::escribir(c / ".pdf", std::string("x"));
  pruebas::escribir(c / "con espacio.pdf", std::string("x"));
  std::filesystem::create_directory(c / "carpeta.pdf");
  std::filesystem::create_symlink(c / "b.pdf", c / "enlace.pdf");
  const std::vector<std::string> args = {
      "qel-pdf",
      "a.PDF",
      "falta.pdf",
      "c.pdf.txt",
      ".pdf",
      "carpeta.pdf",
      "enlace.pdf",
      "file://localhost" + (c / "con%20espacio.pdf").string(),
      "file://otra/b.pdf",
      (c / "b.pdf").string(),
      "file://%zz",
  };
  EXPECT_EQ(pdfs_de_argumentos_en(c.string(), args),
            (std::vector<std::string>{(c / "a.PDF").string(), (c / "enlace.pdf").string(),
                                      (c / "con espacio.pdf").string(), (c / "b.pdf").string()}));
  // Nothing but the program's own name yields nothing to open.
  EXPECT_TRUE(pdfs_de_argumentos_en(c.string(), {"qel-pdf"}).empty());
}

}  // namespace
