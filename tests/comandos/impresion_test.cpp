// Printing as the back end sees it: the job the shell is handed (a private
// copy of the document as the printer gets it), one print at a time, and the
// copy gone when the job ends or never reaches a window.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include <gtest/gtest.h>

#include "ayuda.hpp"

namespace {

using nlohmann::json;
using pruebas::BackEnd;

// The jobs' files go to a temporary folder of the test's own.
class Impresion : public ::testing::Test {
 protected:
  // Points TMPDIR at the test's folder so job files land where sin_archivos looks. Any earlier
  // value is saved for TearDown.
  void SetUp() override {
    const char* antes = std::getenv("TMPDIR");
    if (antes != nullptr) tmpdir_ = antes;
    setenv("TMPDIR", tmp_.ruta().c_str(), 1);
  }
  // Restores the earlier TMPDIR, or removes it if there was none, so later tests see the original
  // environment.
  void TearDown() override {
    if (tmpdir_) {
      setenv("TMPDIR", tmpdir_->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }

  // The size of each page, one per line, as pdfinfo reads them.
  static std::string paginas(const pruebas::fs::path& pdf) {
    // Pages 1 to 999 cover every fixture, and sed keeps only the text after "Page N size:".
    auto s = pruebas::ejecutar("pdfinfo -f 1 -l 999 " + pruebas::citar(pdf.string()) +
                               " | sed -n 's/^Page *[0-9]* size: *//p'");
    EXPECT_EQ(s.estado, 0) << s.texto;
    return s.texto;
  }

  // No job file is left in the temporary folder.
  bool sin_archivos() const {
    // Job files are recognized by the qel-pdf-imprimir prefix.
    const auto nombres = tmp_.nombres();
    return std::none_of(nombres.begin(), nombres.end(),
                        [](const std::string& n) { return n.starts_with("qel-pdf-imprimir"); });
  }

  pruebas::Carpeta tmp_;
  // Empty when TMPDIR was unset before SetUp.
  std::optional<std::string> tmpdir_;
};

// imprimir replies null and hands the host one job with its file, title and page count. While that
// job lives, every further print fails.
TEST_F(Impresion, UnTrabajoPendienteOcupaLaImpresionHastaQueTermina) {
  BackEnd b;
  const auto plano = pruebas::fixture("plano.pdf");
  b.ok("abrir_documento", {{"ruta", plano.string()}});
  EXPECT_EQ(b.ok("imprimir", {{"id", 1}}), nullptr);
  auto trabajos = b.anfitrion.tomar_impresiones();
  ASSERT_EQ(trabajos.size(), 1u);
  const pruebas::fs::path archivo = trabajos[0].archivo;
  EXPECT_EQ(archivo.parent_path(), tmp_.ruta());
  EXPECT_EQ(trabajos[0].titulo, "plano.pdf");
  EXPECT_EQ(trabajos[0].paginas, 3u);
  struct stat st {};
  ASSERT_EQ(stat(archivo.c_str(), &st), 0);
  // Mode bits must be exactly 0600, read and write for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "only the user reads what goes to the printer";
  EXPECT_EQ(pruebas::leer(archivo), pruebas::leer(plano)) << "an unencrypted document goes as it was opened";

  const auto ocupado = b.llamar("imprimir", {{"id", 1}});
  EXPECT_EQ(ocupado->texto, R"("Ocupado")");
  // An unknown id gives Documento even while busy, so the id is checked before the busy state.
  EXPECT_EQ(b.llamar("imprimir", {{"id", 9}})->texto, R"("Documento")") << "the document is checked first";
  EXPECT_TRUE(b.anfitrion.tomar_impresiones().empty());

  // Dropping the job objects deletes the file and frees the slot.
  trabajos.clear();
  EXPECT_FALSE(pruebas::fs::exists(archivo)) << "the job's end removes its file";
  EXPECT_EQ(b.ok("imprimir", {{"id", 1}}), nullptr) << "and lets the next print start";
  // The returned jobs are a temporary, so this second job is dropped at the end of the statement
  // and its file goes with it.
  b.anfitrion.tomar_impresiones();
  EXPECT_TRUE(sin_archivos());
}

// After desbloquear the call without a password still fails. With the password, the job's file is
// an unencrypted copy whose page sizes match plano.pdf.
TEST_F(Impresion, UnDocumentoCifradoSeEntregaDescifrado) {
  BackEnd b;
  b.ok("abrir_documento", {{"ruta", pruebas::fixture("aes256.pdf").string()}});
  b.ok("desbloquear", {{"id", 1}, {"contrasena", "usuario"}});
  EXPECT_EQ(b.llamar("imprimir", {{"id", 1}})->texto, R"("Contrasena")")
      << "the password the page holds goes with the call";
  EXPECT_EQ(b.ok("imprimir", {{"id", 1}, {"contrasena", "usuario"}}), nullptr);
  auto trabajos = b.anfitrion.tomar_impresiones();
  ASSERT_EQ(trabajos.size(), 1u);
  const auto archivo = trabajos[0].archivo;
  auto cifrado = pruebas::ejecutar("qpdf --show-encryption " + pruebas::citar(archivo));
  EXPECT_NE(cifrado.texto.find("File is not encrypted"), std::string::npos) << cifrado.texto;
  EXPECT_EQ(paginas(archivo), paginas(pruebas::fixture("plano.pdf")));
  trabajos.clear();
  EXPECT_TRUE(sin_archivos());
}

TEST_F(Impresion, LasPaginasElegidasParaUnArchivoVanConElTrabajo) {
  BackEnd b;
  b.ok("abrir_documento", {{"ruta", pruebas::fixture("aes256.pdf").string()}});
  b.ok("imprimir", {{"id", 1}, {"contrasena", "usuario"}});
  auto trabajos = b.anfitrion.tomar_impresiones();
  ASSERT_EQ(trabajos.size(), 1u);
  // Indices are zero-based. 7 lies past the last page and is skipped rather than failing the copy.
  const auto copia = trabajos[0].elegir_paginas({0, 2, 7});
  ASSERT_TRUE(copia) << copia.error();
  EXPECT_EQ(paginas(*copia), "595 x 842 pts (A4)\n300 x 200 pts\n") << "the first and third pages";
  auto cifrado = pruebas::ejecutar("qpdf --show-encryption " + pruebas::citar(*copia));
  EXPECT_NE(cifrado.texto.find("File is not encrypted"), std::string::npos) << cifrado.texto;
  trabajos.clear();
  EXPECT_TRUE(sin_archivos()) << "the copy goes with the job";
}

// sin_ventana makes the host fail to show the dialog, and its text is passed back unchanged. The
// second identical reply shows the failed job freed the slot.
TEST_F(Impresion, UnTrabajoQueNoLlegaALaVentanaNoDejaNada) {
  BackEnd b;
  b.ok("abrir_documento", {{"ruta", pruebas::fixture("plano.pdf").string()}});
  b.anfitrion.sin_ventana();
  EXPECT_EQ(b.llamar("imprimir", {{"id", 1}})->texto, R"("sin ventana")") << "the shell's own text";
  EXPECT_TRUE(sin_archivos());
  EXPECT_EQ(b.llamar("imprimir", {{"id", 1}})->texto, R"("sin ventana")")
      << "not Ocupado: the job was dropped";
}

}  // namespace
