/*
 * Checks over a table that nombre_archivo returns the last path component naming something:
 * trailing slashes and "." are skipped, "..", the root and an empty path give an empty name, and
 * an invalid byte is replaced.
 */
#include <gtest/gtest.h>

#include "qel_pdf_core/texto.hpp"

namespace {

TEST(NombreArchivo, ElUltimoComponenteQueNombraAlgo) {
  const struct {
    std::string_view ruta;
    std::string nombre;
  } casos[] = {
      {"/fotos/a.png", "a.png"},
      {"a.png", "a.png"},
      {"/fotos/informe.final.docx/", "informe.final.docx"},
      {"/fotos/b.HEIC/.", "b.HEIC"},
      {"/fotos/..", ""},
      {"/", ""},
      {"", ""},
      {"/fotos/\xFF.jpg", "\xEF\xBF\xBD.jpg"},
  };
  for (const auto& c : casos) EXPECT_EQ(qel_pdf_core::texto::nombre_archivo(c.ruta), c.nombre) << c.ruta;
}

}  // namespace
