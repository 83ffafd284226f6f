/*
 * Exercises the signature library through an Instalacion helper that gives each test its own data
 * folder: saving, listing, renaming and deleting entries, reading stored PNG bytes, and how each
 * behaves when identifiers are invalid, images or the index are missing or are links or folders,
 * or a write fails. Each signature is a PNG file named by its identifier beside a JSON index. The
 * tests check both the returned records and the files left on disk. The last two tests save from
 * several processes and from several threads over one folder and check that every save that
 * succeeded is listed.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <chrono>
#include <set>
#include <sstream>
#include <thread>

#include "ayuda.hpp"
#include "qel_pdf_core/archivo.hpp"

namespace {

namespace fs = std::filesystem;
using ayuda::bytes;
using ayuda::Bytes;
using ayuda::ids;
using ayuda::Instalacion;
using ayuda::tipo_de;
using qel_pdf::firmas::FirmaGuardada;
using qel_pdf_core::EngineError;
using T = EngineError::Tipo;

// A fresh installation has no folder yet, and a missing identifier is NotFound. Deleting a
// well-formed but absent identifier still succeeds and creates the folder with an index holding
// only "[]".
TEST(Biblioteca, InstalacionNueva) {
  Instalacion i;
  EXPECT_TRUE(i.biblioteca.listar().empty());
  EXPECT_EQ(tipo_de(i.biblioteca.png("abc")), T::NotFound);
  EXPECT_EQ(tipo_de(i.biblioteca.renombrar("abc", "x")), T::NotFound);
  EXPECT_FALSE(fs::exists(i.carpeta));

  ASSERT_TRUE(i.biblioteca.borrar("abc"));
  EXPECT_EQ(i.nombres(), std::vector<std::string>{"biblioteca.json"});
  EXPECT_EQ(pruebas::leer_texto(i.indice()), "[]");
}

TEST(Biblioteca, GuardarListarRenombrarYBorrar) {
  Instalacion i;
  // The explicit length of 8 keeps the embedded NUL, so this checks that the image bytes are
  // stored as given, not as a C string.
  const Bytes png1 = bytes(std::string("\x89PNG\0uno", 8));
  const Bytes png2 = bytes("dos");
  // Surrounding spaces and the newline go, while the quotes and backslash stay in the name and are
  // escaped only in the JSON text.
  auto a = i.biblioteca.guardar("  Ana \"la\" \\ María\n ", "dibujada", png1, 120, 40);
  // An empty name is stored as "Firma", and 4294967295, the largest 32-bit unsigned value, must
  // round-trip exactly.
  auto b = i.biblioteca.guardar("", "imagen", png2, 7, 4294967295u);
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  EXPECT_EQ(*a, (FirmaGuardada{a->id, "Ana \"la\" \\ María", "dibujada", 120, 40}));
  EXPECT_EQ(*b, (FirmaGuardada{b->id, "Firma", "imagen", 7, 4294967295u}));
  EXPECT_EQ(i.biblioteca.listar(), (std::vector{*a, *b}));
  EXPECT_EQ(i.biblioteca.png(a->id), png1);
  EXPECT_EQ(pruebas::leer(i.imagen(b->id)), png2);
  // The index is pretty-printed with two-space indents and fields in the order id, nombre, tipo,
  // ancho, alto, with entries in the order they were saved. Braces are doubled only for fmt.
  EXPECT_EQ(pruebas::leer_texto(i.indice()), fmt::format(R"([
  {{
    "id": "{}",
    "nombre": "Ana \"la\" \\ María",
    "tipo": "dibujada",
    "ancho": 120,
    "alto": 40
  }},
  {{
    "id": "{}",
    "nombre": "Firma",
    "tipo": "imagen",
    "ancho": 7,
    "alto": 4294967295
  }}
])",
                                                         a->id, b->id));

  // The tab and U+0085 are controls and are removed, and the trailing space is trimmed, leaving
  // "Bea". The identifier, type, size and position in the list are kept.
  auto r = i.biblioteca.renombrar(b->id, "\tBea\u0085 ");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (FirmaGuardada{b->id, "Bea", "imagen", 7, 4294967295u}));
  EXPECT_EQ(i.biblioteca.listar(), (std::vector{*a, *r}));

  // Deleting removes both the entry and its image, so the folder then holds only the other image
  // and the index.
  ASSERT_TRUE(i.biblioteca.borrar(a->id));
  EXPECT_EQ(i.biblioteca.listar(), std::vector{*r});
  EXPECT_FALSE(fs::exists(i.imagen(a->id)));
  EXPECT_EQ(tipo_de(i.biblioteca.png(a->id)), T::NotFound);
  EXPECT_EQ(i.nombres(), (std::vector<std::string>{b->id + ".png", "biblioteca.json"}));
}

TEST(Biblioteca, SoloDibujadaExactaSeGuardaComoDibujada) {
  // Only the exact text "dibujada" is stored as drawn. A different case, a trailing space, an
  // empty type or any other word all become "imagen".
  const std::pair<const char*, const char*> casos[] = {
      {"dibujada", "dibujada"}, {"Dibujada", "imagen"}, {"dibujada ", "imagen"},
      {"", "imagen"},           {"imagen", "imagen"},   {"otra", "imagen"},
  };
  Instalacion i;
  for (const auto& [dado, guardado] : casos) {
    auto f = i.biblioteca.guardar("x", dado, bytes("png"), 1, 1);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->tipo, guardado) << '"' << dado << '"';
    // Checks both the returned record and what was written, since the entry just saved is the last
    // one listed.
    EXPECT_EQ(i.biblioteca.listar().back().tipo, guardado) << '"' << dado << '"';
  }
}

// An identifier is 20 lowercase hex digits. The first 16 are the system clock in nanoseconds at
// the save, and the last 4 are a counter.
TEST(Biblioteca, IdentificadoresDeRelojYContador) {
  Instalacion i;
  const auto antes = std::chrono::system_clock::now();
  auto a = i.biblioteca.guardar("a", "imagen", bytes("a"), 1, 1);
  auto b = i.biblioteca.guardar("b", "imagen", bytes("b"), 1, 1);
  const auto despues = std::chrono::system_clock::now();
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  // Converts a time point to nanoseconds as an unsigned 64-bit value, so it can be compared with
  // the 16 hex digits parsed in base 16.
  auto ns = [](auto t) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
  };
  for (const auto& f : {*a, *b}) {
    ASSERT_EQ(f.id.size(), 20u) << f.id;
    EXPECT_EQ(f.id.find_first_not_of("0123456789abcdef"), std::string::npos) << f.id;
    const auto reloj = std::stoull(f.id.substr(0, 16), nullptr, 16);
    // The clock part must fall between the instants taken just before and just after both saves.
    EXPECT_GE(reloj, ns(antes)) << f.id;
    EXPECT_LE(reloj, ns(despues)) << f.id;
  }
  // The counter starts at zero with the library object.
  EXPECT_EQ(a->id.substr(16), "0000");
  // The second save on the same object increments the counter to 1.
  EXPECT_EQ(b->id.substr(16), "0001");
}

// An identifier is the stem of a file name: anything but 1 to 32 hexadecimal
// digits must not reach the disk, even where a file of that name exists.
TEST(Biblioteca, IdentificadorNoValidoNoLlegaAlDisco) {
  // Each case plants a real file where gluing the identifier onto the folder would land, then
  // checks that the file was never read or removed.
  struct Caso {
    std::string id;
    fs::path plantado;  // relative to the temporary folder: what a naive path would reach
  };
  const Caso casos[] = {
      {"", "datos/firmas/.png"},
      {std::string(33, 'a'), "datos/firmas/" + std::string(33, 'a') + ".png"},
      {"abcg", "datos/firmas/abcg.png"},
      {"ab.c", "datos/firmas/ab.c.png"},
      {"a/b", "datos/firmas/a/b.png"},
      {"../secreto", "datos/secreto.png"},
  };
  for (const auto& c : casos) {
    // A new installation per case keeps one case's writes out of the next.
    Instalacion i;
    i.preparar("[]");
    const auto plantado = i.tmp / c.plantado;
    fs::create_directories(plantado.parent_path());
    pruebas::escribir(plantado, "ajeno");
    // The index time is taken here so the checks below can show that the rejected delete did not
    // rewrite the index.
    const auto indice_antes = fs::last_write_time(i.indice());

    EXPECT_EQ(tipo_de(i.biblioteca.png(c.id)), T::NotFound) << c.id;
    EXPECT_EQ(tipo_de(i.biblioteca.borrar(c.id)), T::NotFound) << c.id;
    EXPECT_EQ(pruebas::leer_texto(plantado), "ajeno") << c.id;
    EXPECT_EQ(fs::last_write_time(i.indice()), indice_antes) << c.id;
  }

  // Uppercase hex digits and exactly 32 digits are accepted. Going by the expected bytes, the
  // images that preparar plants hold "png de " followed by the identifier.
  Instalacion i;
  i.preparar("[]", {"ABCdef09", std::string(32, 'F')});
  EXPECT_EQ(i.biblioteca.png("ABCdef09"), bytes("png de ABCdef09"));
  EXPECT_EQ(i.biblioteca.png(std::string(32, 'F')), bytes("png de " + std::string(32, 'F')));
  ASSERT_TRUE(i.biblioteca.borrar("ABCdef09"));
  EXPECT_FALSE(fs::exists(i.imagen("ABCdef09")));
}

TEST(Biblioteca, ImagenQueFaltaOQueNoEsArchivo) {
  Instalacion i;
  // aa has no image, bb has a regular one, cc links to bb's image, dd is a dangling link and ee's
  // image path is a folder.
  i.preparar(R"([["aa","A","imagen",1,1],["bb","B","imagen",1,1],["cc","C","imagen",1,1],)"
             R"(["dd","D","imagen",1,1],["ee","E","imagen",1,1]])",
             {"bb"});
  fs::create_symlink("bb.png", i.imagen("cc"));
  fs::create_symlink("no-existe.png", i.imagen("dd"));
  fs::create_directories(i.imagen("ee"));

  // Listing shows only the entries whose image resolves to a regular file, following links, so bb
  // and cc remain.
  EXPECT_EQ(ids(i.biblioteca.listar()), (std::vector<std::string>{"bb", "cc"}));
  EXPECT_EQ(i.biblioteca.png("cc"), bytes("png de bb"));
  for (const char* id : {"aa", "dd", "ee"}) EXPECT_EQ(tipo_de(i.biblioteca.png(id)), T::NotFound) << id;

  // An entry whose image is gone can still be renamed and deleted.
  auto r = i.biblioteca.renombrar("aa", "Otra");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->nombre, "Otra");
  // leer_indice reads the raw index, which keeps entries that listar hides.
  EXPECT_EQ(i.biblioteca.leer_indice().front(), *r);
  ASSERT_TRUE(i.biblioteca.borrar("aa"));
  // Deleting aa removes it from the index, while the entries hidden from the listing stay in it.
  EXPECT_EQ(ids(i.biblioteca.leer_indice()), (std::vector<std::string>{"bb", "cc", "dd", "ee"}));
}

// An index that is a link to a device that never ends is not read: the
// library lists nothing, a change fails, and the link stays as it was.
TEST(Biblioteca, UnIndiceQueNoEsUnArchivoNoSeLee) {
  Instalacion i;
  fs::create_directories(i.carpeta);
  // The index name is a link to /dev/zero, a device whose reads never end.
  fs::create_symlink("/dev/zero", i.indice());
  EXPECT_TRUE(i.biblioteca.listar().empty());
  EXPECT_EQ(tipo_de(i.biblioteca.guardar("A", "imagen", bytes("png"), 1, 1)), T::Escritura);
  // Renaming a missing identifier gives Escritura here rather than NotFound, because an index that
  // could not be read is never replaced.
  EXPECT_EQ(tipo_de(i.biblioteca.renombrar("aa", "B")), T::Escritura);
  EXPECT_TRUE(fs::is_symlink(i.indice()));
  EXPECT_EQ(fs::read_symlink(i.indice()), "/dev/zero");
}

TEST(Biblioteca, IdentificadorRepetidoEnElIndice) {
  Instalacion i;
  // aa appears twice, and bb's name holds a control character that saving would strip.
  i.preparar(R"([["aa","Primera","imagen",1,1],["bb","B\u0001","imagen",2,2],["aa","Segunda","imagen",3,3]])",
             {"aa", "bb"});
  ASSERT_TRUE(i.biblioteca.renombrar("aa", "Nueva"));
  // Renaming changes only the first aa. Listing keeps both entries with that identifier, and bb's
  // name is kept as read.
  EXPECT_EQ(i.biblioteca.listar(), (std::vector<FirmaGuardada>{{"aa", "Nueva", "imagen", 1, 1},
                                                               {"bb", "B\u0001", "imagen", 2, 2},
                                                               {"aa", "Segunda", "imagen", 3, 3}}));
  // A name read from the index is written back as it was read.
  EXPECT_NE(pruebas::leer_texto(i.indice()).find(R"("nombre": "B\u0001")"), std::string::npos);

  // Deleting removes every entry with the identifier, so both aa entries go and only bb remains.
  ASSERT_TRUE(i.biblioteca.borrar("aa"));
  EXPECT_EQ(ids(i.biblioteca.listar()), std::vector<std::string>{"bb"});
  EXPECT_FALSE(fs::exists(i.imagen("aa")));
}

// The writes fail for root too: a folder stands where a file must be made.
TEST(Biblioteca, FalloAlEscribirElIndice) {
  const std::string viejo = R"([["aa","A","imagen",1,1]])";
  Instalacion i;
  i.preparar(viejo, {"aa"});
  // A non-empty folder stands at the index's temporary name, so every attempt to write the index
  // fails.
  fs::create_directories(i.carpeta / qel_pdf_core::archivo::nombre_temporal("biblioteca.json") / "dentro");

  EXPECT_EQ(tipo_de(i.biblioteca.guardar("Nueva", "imagen", bytes("png"), 1, 1)), T::Escritura);
  EXPECT_EQ(ids(i.biblioteca.listar()), std::vector<std::string>{"aa"});
  EXPECT_EQ(tipo_de(i.biblioteca.renombrar("aa", "B")), T::Escritura);
  // Both rename and delete fail on the index write, and the image of aa is not removed.
  EXPECT_EQ(tipo_de(i.biblioteca.borrar("aa")), T::Escritura);
  EXPECT_TRUE(fs::exists(i.imagen("aa")));
  // The old index stays byte for byte, not rewritten in pretty form.
  EXPECT_EQ(pruebas::leer_texto(i.indice()), viejo);
  EXPECT_EQ(i.biblioteca.listar(), (std::vector<FirmaGuardada>{{"aa", "A", "imagen", 1, 1}}));
  // The image of the failed save stays behind, unlisted.
  const auto nombres = i.nombres();
  // Two images means aa's plus the one the failed save wrote, so the image is written before the
  // index.
  EXPECT_EQ(std::ranges::count_if(nombres, [](const std::string& n) { return n.ends_with(".png"); }), 2);
}

TEST(Biblioteca, FalloAlBorrarLaImagen) {
  Instalacion i;
  i.preparar(R"([["aa","A","imagen",1,1],["bb","B","imagen",1,1]])", {"bb"});
  // aa's image path is a non-empty folder, so removing it fails.
  fs::create_directories(i.imagen("aa") / "dentro");
  const auto r = i.biblioteca.borrar("aa");
  // The delete reports Escritura, yet aa is already gone from the index, so the index is rewritten
  // before the image is removed.
  EXPECT_EQ(tipo_de(r), T::Escritura);
  EXPECT_TRUE(fs::exists(i.imagen("aa") / "dentro"));
  EXPECT_EQ(ids(i.biblioteca.leer_indice()), std::vector<std::string>{"bb"});
}

TEST(Biblioteca, LaCarpetaEsUnArchivo) {
  Instalacion i;
  fs::create_directories(i.carpeta.parent_path());
  // A regular file stands where the library folder should be.
  pruebas::escribir(i.carpeta, "no soy carpeta");
  EXPECT_EQ(tipo_de(i.biblioteca.guardar("x", "imagen", bytes("png"), 1, 1)), T::Escritura);
  EXPECT_EQ(tipo_de(i.biblioteca.borrar("aa")), T::Escritura);
  EXPECT_TRUE(i.biblioteca.listar().empty());
  // Every failed change leaves the file's content untouched.
  EXPECT_EQ(pruebas::leer_texto(i.carpeta), "no soy carpeta");
}

// Starts a process that saves `veces` signatures with a library of its own
// over `carpeta` and writes the identifier of each save that answered success
// to the pipe whose reading end is returned, one per line. (Forty lines fit a
// pipe's buffer, so the child never waits for the reader.)
int guardar_en_otro_proceso(const fs::path& carpeta, int proceso, int veces) {
  // If pipe fails, -1 is returned and no child is started.
  int tubo[2];
  if (pipe(tubo) != 0) return -1;
  // The child closes its copy of the read end, and the parent closes the write end, so the
  // parent's reader sees end of file once the child exits.
  if (fork() == 0) {
    close(tubo[0]);
    // A library object of the child's own, whose counter starts at zero, over the same folder as
    // the others.
    qel_pdf::firmas::Biblioteca propia(carpeta);
    for (int k = 0; k < veces; ++k) {
      // Names take the form "process-save", such as "2-17", and the same text is stored as the
      // image bytes.
      const std::string nombre = fmt::format("{}-{}", proceso, k);
      if (auto f = propia.guardar(nombre, "dibujada", bytes(nombre), 1, 1)) {
        const std::string linea = f->id + "\n";
        // A short write ends the child with status 2.
        if (write(tubo[1], linea.data(), linea.size()) != static_cast<ssize_t>(linea.size())) _exit(2);
      }
    }
    // _exit skips exit handlers and stdio flushing that the child inherited from the test process.
    _exit(0);
  }
  close(tubo[1]);
  return tubo[0];
}

std::vector<std::string> lineas_de(int fd) {
  std::string texto;
  char buf[4096];
  // Reads until read returns 0 at end of file or a negative value on error. With fd -1 the first
  // read fails and the result is empty.
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) texto.append(buf, static_cast<std::size_t>(n));
  close(fd);
  std::vector<std::string> lineas;
  std::istringstream entrada(texto);
  // Splits on newlines, so a final line without a newline is still returned.
  for (std::string l; std::getline(entrada, l);) lineas.push_back(l);
  return lineas;
}

// Processes that share the data folder and save at once: every save that
// answered success is in the index, and no temporary file is left.
TEST(Biblioteca, GuardadosDeVariosProcesosNoSePierden) {
  constexpr int kProcesos = 3;
  constexpr int kPorProceso = 40;
  Instalacion i;
  std::vector<int> tubos;
  // Three children each save 40 signatures into the same folder.
  for (int p = 0; p < kProcesos; ++p) tubos.push_back(guardar_en_otro_proceso(i.carpeta, p, kPorProceso));
  std::vector<std::string> guardadas;
  // Each pipe is read to its end, which comes only when its child has exited.
  for (int fd : tubos) std::ranges::copy(lineas_de(fd), std::back_inserter(guardadas));
  // Reaps every child until wait reports none left.
  while (wait(nullptr) > 0) {
  }
  // Every save in every process must have succeeded: 3 × 40 = 120 lines.
  EXPECT_EQ(guardadas.size(), static_cast<std::size_t>(kProcesos * kPorProceso));
  const auto listadas = ids(i.biblioteca.listar());
  for (const auto& id : guardadas)
    EXPECT_NE(std::ranges::find(listadas, id), listadas.end()) << id << " answered success but is not listed";
  // The listing must hold exactly the 120 entries that answered success, and nothing more.
  EXPECT_EQ(listadas.size(), guardadas.size());
  // No name ending in ".tmp" may remain after all the writers have finished.
  for (const auto& n : i.nombres()) EXPECT_FALSE(n.ends_with(".tmp")) << n;
}

// Threads that save at once each get their own identifier and none of the
// entries gets lost between one change's read and another's write.
TEST(Biblioteca, GuardadosSimultaneosNoSePierden) {
  // Eight threads share one library object and save 25 signatures each, for 200 in all.
  constexpr int kHilos = 8;
  constexpr int kPorHilo = 25;
  Instalacion i;
  std::vector<std::vector<FirmaGuardada>> guardadas(kHilos);
  std::vector<std::thread> hilos;
  for (int h = 0; h < kHilos; ++h) {
    hilos.emplace_back([&, h] {
      pthread_setname_np(pthread_self(), "prueba-guardar");
      for (int k = 0; k < kPorHilo; ++k) {
        const std::string nombre = std::to_string(h) + "-" + std::to_string(k);
        // The width and height encode the thread and the iteration, and the image bytes hold the
        // name, so each stored image can be traced to its save.
        auto f = i.biblioteca.guardar(nombre, "dibujada", bytes(nombre), h, k);
        if (f) guardadas[h].push_back(*f);
        // Listing between saves mixes reads of the index with the other threads' writes.
        i.biblioteca.listar();
      }
    });
  }
  for (auto& t : hilos) t.join();

  const auto lista = i.biblioteca.listar();
  std::set<std::string> distintos;
  for (const auto& f : lista) distintos.insert(f.id);
  // All identifiers in the listing must be distinct, even though the threads share one counter and
  // the clock.
  EXPECT_EQ(distintos.size(), lista.size());
  for (int h = 0; h < kHilos; ++h) {
    // Every save must have succeeded. Each record must be listed exactly as returned, and its
    // image must hold its own name's bytes.
    ASSERT_EQ(guardadas[h].size(), static_cast<std::size_t>(kPorHilo));
    for (const auto& f : guardadas[h]) {
      EXPECT_NE(std::ranges::find(lista, f), lista.end()) << f.nombre;
      EXPECT_EQ(i.biblioteca.png(f.id), bytes(f.nombre));
    }
  }
  // The listing holds neither more nor fewer than the 200 saves.
  EXPECT_EQ(lista.size(), static_cast<std::size_t>(kHilos * kPorHilo));
}

}  // namespace
