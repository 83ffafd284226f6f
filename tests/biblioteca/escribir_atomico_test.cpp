/*
 * Tests escribir_atomico, which writes a file under a temporary name in the destination's folder
 * and then replaces the destination. The tests check that missing folders are created and no trace
 * is left, that the file ends 0600 and its folder 0700, that a link at the destination is replaced
 * rather than followed, and that whatever sits at the temporary name is not written through. On
 * failure, the result must be an Escritura error whose text carries "(os error ", with the folder
 * left as it was.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "ayuda.hpp"
#include "qel_pdf_core/archivo.hpp"

namespace {

namespace fs = std::filesystem;
using ayuda::bytes;
using qel_pdf::firmas::escribir_atomico;
using qel_pdf_core::EngineError;

// Returns the permission bits, including the setuid, setgid and sticky bits. stat follows links,
// and the expectation records whether stat succeeded.
mode_t modo(const fs::path& ruta) {
  struct stat st {};
  EXPECT_EQ(stat(ruta.c_str(), &st), 0);
  return st.st_mode & 07777;
}

// This process's temporary name for a destination "x".
const std::string kTemporalDeX = qel_pdf_core::archivo::nombre_temporal("x");

TEST(EscribirAtomico, CreaLasCarpetasQueFaltanYNoDejaRastro) {
  pruebas::Carpeta tmp;
  const auto destino = tmp / "a" / "b" / "x.json";
  // Five bytes that include a NUL and 0xFF must be written exactly as given.
  const auto datos = bytes(std::string("\0uno\xFF", 5));
  ASSERT_TRUE(escribir_atomico(destino, datos));
  EXPECT_EQ(pruebas::leer(destino), datos);
  // Only the created folder "a" appears at the top, and the destination's folder holds x.json
  // alone, so no temporary file remains.
  EXPECT_EQ(tmp.nombres(), std::vector<std::string>{"a"});
  EXPECT_EQ(fs::directory_iterator(destino.parent_path())->path().filename(), "x.json");
  EXPECT_EQ(std::distance(fs::directory_iterator(destino.parent_path()), fs::directory_iterator()), 1);
}

// A person's signatures are theirs alone: each file is written 0600 and its
// folder made 0700, also over what an older version left readable by all.
TEST(EscribirAtomico, ReemplazaYDejaTodoPrivado) {
  pruebas::Carpeta tmp;
  const auto destino = tmp / "firmas" / "x";
  fs::create_directory(tmp / "firmas");
  fs::permissions(tmp / "firmas", fs::perms(0755));
  // The old content is longer than the new one, so reading "nuevo" alone also shows that no tail
  // of the old content is left.
  pruebas::escribir(destino, "viejo y más largo");
  fs::permissions(destino, fs::perms(0644));
  ASSERT_TRUE(escribir_atomico(destino, bytes("nuevo")));
  EXPECT_EQ(pruebas::leer_texto(destino), "nuevo");
  EXPECT_EQ(modo(destino), 0600u);
  EXPECT_EQ(modo(tmp / "firmas"), 0700u);
  // A folder that escribir_atomico creates itself also gets 0700, and its file 0600.
  ASSERT_TRUE(escribir_atomico(tmp / "nueva" / "y", bytes("y")));
  EXPECT_EQ(modo(tmp / "nueva"), 0700u);
  EXPECT_EQ(modo(tmp / "nueva" / "y"), 0600u);
}

TEST(EscribirAtomico, UnEnlaceEnElDestinoSeReemplazaSinSeguirlo) {
  pruebas::Carpeta tmp;
  pruebas::escribir(tmp / "otro", "ajeno");
  fs::create_symlink(tmp / "otro", tmp / "x");
  // The link entry is replaced by a regular file, and the file it pointed to keeps its content.
  ASSERT_TRUE(escribir_atomico(tmp / "x", bytes("nuevo")));
  EXPECT_FALSE(fs::is_symlink(tmp / "x"));
  EXPECT_EQ(pruebas::leer_texto(tmp / "x"), "nuevo");
  EXPECT_EQ(pruebas::leer_texto(tmp / "otro"), "ajeno");
}

// Whatever sits under the temporary name beforehand is never written through.
TEST(EscribirAtomico, LoQueHayEnElNombreTemporalNoSeEscribe) {
  struct Caso {
    const char* que;
    std::function<void(const fs::path& temporal, const fs::path& ajeno)> plantar;
  };
  const Caso casos[] = {
      {"a link to someone else's file", [](auto& t, auto& a) { fs::create_symlink(a, t); }},
      {"a dangling link", [](auto& t, auto&) { fs::create_symlink("no-existe", t); }},
      {"a leftover of an interrupted write", [](auto& t, auto&) { pruebas::escribir(t, "resto largo"); }},
  };
  for (const auto& c : casos) {
    pruebas::Carpeta tmp;
    pruebas::escribir(tmp / "ajeno", "ajeno");
    // Plants a link to ajeno, a dangling link, or a leftover file at the exact name the write will
    // use for its temporary file.
    c.plantar(tmp / kTemporalDeX, tmp / "ajeno");
    ASSERT_TRUE(escribir_atomico(tmp / "x", bytes("nuevo"))) << c.que;
    EXPECT_EQ(pruebas::leer_texto(tmp / "x"), "nuevo") << c.que;
    EXPECT_EQ(pruebas::leer_texto(tmp / "ajeno"), "ajeno") << c.que;
    // Only ajeno and x remain, so whatever was planted at the temporary name is gone.
    EXPECT_EQ(tmp.nombres(), (std::vector<std::string>{"ajeno", "x"})) << c.que;
  }
}

// Each failure holds also for root: folders where files are expected.
TEST(EscribirAtomico, UnFalloEsEscrituraYDejaTodoComoEstaba) {
  struct Caso {
    const char* que;
    std::function<void(const pruebas::Carpeta&)> preparar;
    std::string destino;
    std::vector<std::string> quedan;
  };
  // The three cases: the parent path is a file, so no folder can be made; the temporary name is a
  // non-empty folder, so no temporary file can be made; the destination is a non-empty folder, so
  // it cannot be replaced.
  const Caso casos[] = {
      {"the folder is a file", [](auto& t) { pruebas::escribir(t / "f", "archivo"); }, "f/x", {"f"}},
      {"the temporary name is a folder",
       [](auto& t) {
         fs::create_directories(t / kTemporalDeX / "dentro");
         pruebas::escribir(t / "x", "viejo");
       },
       "x",
       {kTemporalDeX, "x"}},
      {"the destination is a folder that is not empty",
       [](auto& t) { fs::create_directories(t / "x" / "dentro"); },
       "x",
       {"x"}},
  };
  for (const auto& c : casos) {
    pruebas::Carpeta tmp;
    c.preparar(tmp);
    const auto r = escribir_atomico(tmp / c.destino, bytes("nuevo"));
    ASSERT_FALSE(r) << c.que;
    EXPECT_EQ(r.error().tipo(), EngineError::Tipo::Escritura) << c.que;
    // The error text must carry the marker "(os error ".
    EXPECT_NE(r.error().texto().find("(os error "), std::string::npos) << c.que;
    // The names left are exactly those the case set up, so a failed write leaves no temporary file
    // of its own.
    EXPECT_EQ(tmp.nombres(), c.quedan) << c.que;
    // Only in the second case is x a regular file, and there it must keep its old content.
    if (fs::is_regular_file(tmp / "x")) {
      EXPECT_EQ(pruebas::leer_texto(tmp / "x"), "viejo") << c.que;
    }
  }
}

}  // namespace
