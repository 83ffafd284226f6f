// The atomic writer: the target holds its old content or the whole new one,
// permissions and links are kept, and nothing is left behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>

#include <mutex>
#include <set>
#include <thread>

#include "comun.hpp"
#include "qel_pdf_core/componer.hpp"

namespace {

namespace fs = std::filesystem;
using qel_pdf_core::EngineError;
using qel_pdf_core::Res;
using qel_pdf_core::componer::escribir_atomico;
using qel_pdf_core::componer::escribir_atomico_con;
using qel_pdf_core::componer::escribir_nuevo;
using qel_pdf_core::componer::escribir_privado;
using qel_pdf_core::componer::Lote;
using qel_pdf_core::componer::Salida;

std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

mode_t modo(const fs::path& p) {
  struct stat st {};
  stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// The mode a file gets when asked for `pedido`: the system may refuse some
// bits (set-group-id for a group the process is not in).
mode_t modo_pedido(mode_t pedido) {
  pruebas::Carpeta tmp;
  pruebas::escribir(tmp / "prueba", std::string());
  chmod((tmp / "prueba").c_str(), pedido);
  return modo(tmp / "prueba");
}

// The id of a process that has ended.
pid_t proceso_terminado() {
  const pid_t hijo = fork();
  if (hijo == 0) _exit(0);
  waitpid(hijo, nullptr, 0);
  return hijo;
}

std::string temporal(const std::string& nombre) {
  return "." + nombre + ".qel-pdf-" + std::to_string(getpid()) + ".tmp";
}

TEST(EscribirAtomico, CreaReemplazaYConservaPermisos) {
  pruebas::Carpeta tmp;
  const auto nuevo = tmp / "nuevo.pdf";
  const mode_t mascara = umask(022);
  ASSERT_TRUE(escribir_atomico(nuevo.string(), bytes("uno")));
  umask(mascara);
  EXPECT_EQ(pruebas::leer_texto(nuevo), "uno");
  EXPECT_EQ(modo(nuevo), 0644u) << "0666 less the creation mask";

  const auto privado = tmp / "privado.pdf";
  pruebas::escribir(privado, std::string("viejo"));
  chmod(privado.c_str(), 0600);
  ASSERT_TRUE(escribir_atomico(privado.string(), bytes("nuevo contenido")));
  EXPECT_EQ(pruebas::leer_texto(privado), "nuevo contenido");
  EXPECT_EQ(modo(privado), 0600u);

  ASSERT_TRUE(escribir_atomico((tmp / "vacio.pdf").string(), {}));
  EXPECT_EQ(fs::file_size(tmp / "vacio.pdf"), 0u);
  EXPECT_EQ(tmp.nombres(), (std::vector<std::string>{"nuevo.pdf", "privado.pdf", "vacio.pdf"}));
}

// Only the read, write and execute bits carry over: a file written for the
// user never keeps the set-user-id, set-group-id or sticky bits of the file it
// replaces.
TEST(EscribirAtomico, SoloPasanLosPermisosDeLecturaEscrituraYEjecucion) {
  pruebas::Carpeta tmp;
  for (mode_t viejo : {0600u, 0755u, 04755u, 02750u, 06777u, 01644u}) {
    const auto destino = tmp / fmt::format("{:o}.pdf", viejo);
    pruebas::escribir(destino, std::string("viejo"));
    ASSERT_EQ(chmod(destino.c_str(), viejo), 0);
    ASSERT_TRUE(escribir_atomico(destino.string(), bytes("nuevo")));
    EXPECT_EQ(modo(destino), modo_pedido(viejo) & 0777) << std::oct << viejo;
  }
}

// A write killed midway leaves its temporary behind; the next write of the
// same target removes those of processes that no longer run, and nothing else.
TEST(EscribirAtomico, LosRestosDeProcesosMuertosSeQuitan) {
  pruebas::Carpeta tmp;
  const pid_t muerto = proceso_terminado();
  const auto resto = [](const std::string& nombre, pid_t pid) {
    return fmt::format(".{}.qel-pdf-{}.tmp", nombre, pid);
  };
  pruebas::escribir(tmp / resto("a.pdf", muerto), std::string(100'000, 'x'));
  pruebas::escribir(tmp / resto("a.pdf", 1), std::string("de un proceso que sigue"));
  pruebas::escribir(tmp / resto("b.pdf", muerto), std::string("de otro destino"));
  fs::create_symlink(tmp / "b.pdf", tmp / resto("a.pdf", muerto + 1'000'000));
  pruebas::escribir(tmp / (resto("a.pdf", muerto) + ".bak"), std::string("no es nuestro"));
  ASSERT_TRUE(escribir_atomico((tmp / "a.pdf").string(), bytes("nuevo")));
  EXPECT_EQ(pruebas::leer_texto(tmp / "a.pdf"), "nuevo");
  std::vector<std::string> quedan{"a.pdf", resto("a.pdf", 1), resto("a.pdf", muerto) + ".bak",
                                  resto("a.pdf", muerto + 1'000'000), resto("b.pdf", muerto)};
  std::ranges::sort(quedan);
  EXPECT_EQ(tmp.nombres(), quedan);
}

// The temporary name adds some twenty bytes to the target's; targets whose
// names come near the system's 255 bytes still get written, each through a
// temporary of its own.
TEST(EscribirAtomico, LosNombresLargosSeEscriben) {
  pruebas::Carpeta tmp;
  const std::string comun(236, 'n');
  std::string acentuado;
  for (int i = 0; i < 125; ++i) acentuado += "é";
  for (const std::string& nombre :
       {comun + ".pdf", comun + "-otro.pdf", std::string(255, 'm'), acentuado + ".pdf"}) {
    SCOPED_TRACE(nombre.size());
    ASSERT_TRUE(escribir_atomico((tmp / nombre).string(), bytes(nombre)));
    EXPECT_EQ(pruebas::leer_texto(tmp / nombre), nombre);
  }
  EXPECT_EQ(tmp.nombres().size(), 4u) << "no temporary is left";
}

TEST(EscribirAtomico, UnEnlaceSigueSiendoEnlaceYSuDestinoRecibeElContenido) {
  pruebas::Carpeta tmp;
  fs::create_directory(tmp / "real");
  fs::create_directory(tmp / "enlaces");
  pruebas::escribir(tmp / "real" / "doc.pdf", std::string("viejo"));
  fs::create_symlink(tmp / "real" / "doc.pdf", tmp / "enlaces" / "doc.pdf");
  ASSERT_TRUE(escribir_atomico((tmp / "enlaces" / "doc.pdf").string(), bytes("nuevo")));
  EXPECT_TRUE(fs::is_symlink(tmp / "enlaces" / "doc.pdf"));
  EXPECT_EQ(pruebas::leer_texto(tmp / "real" / "doc.pdf"), "nuevo");
  EXPECT_EQ(fs::directory_iterator(tmp / "enlaces")->path().filename(), "doc.pdf");
}

TEST(EscribirAtomico, LosFallosDejanTodoComoEstaba) {
  pruebas::Carpeta tmp;
  fs::create_directory(tmp / "carpeta");
  fs::create_symlink(tmp / "nada", tmp / "colgante.pdf");
  pruebas::escribir(tmp / "doc.pdf", std::string("intacto"));
  struct Caso {
    fs::path destino;
    const char* texto;  // the start of the failure's text
  };
  const Caso casos[] = {
      {tmp / "colgante.pdf", "No such file or directory (os error 2)"},
      {tmp / "no_existe" / "doc.pdf", "No such file or directory (os error 2)"},
      {tmp / "carpeta", "Is a directory (os error 21)"},
      // The system would stop at the NUL and replace doc.pdf.
      {tmp / std::string("doc.pdf\0.bak", 12), "Invalid argument (os error 22)"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.destino);
    const auto r = escribir_atomico(c.destino.string(), bytes("x"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), EngineError::escritura(c.texto));
  }
  EXPECT_EQ(tmp.nombres(), (std::vector<std::string>{"carpeta", "colgante.pdf", "doc.pdf"}));
  EXPECT_TRUE(fs::is_empty(tmp / "carpeta"));
  EXPECT_EQ(pruebas::leer_texto(tmp / "doc.pdf"), "intacto");
}

TEST(EscribirAtomico, ElErrorDelEscritorVuelveTalCualYNoQuedaNada) {
  pruebas::Carpeta tmp;
  const auto destino = tmp / "salida.docx";
  pruebas::escribir(destino, std::string("anterior"));
  const auto r = escribir_atomico_con(destino.string(), [](Salida& s) -> Res<void> {
    if (auto e = s.escribir(std::string_view("medio escrito")); !e) return e;
    return qel_pdf_core::fallo(EngineError::Tipo::Cancelado);
  });
  EXPECT_EQ(r.error().tipo(), EngineError::Tipo::Cancelado);
  EXPECT_EQ(pruebas::leer_texto(destino), "anterior");
  EXPECT_EQ(tmp.nombres(), std::vector<std::string>{"salida.docx"});
}

TEST(EscribirAtomico, UnNombreSueltoSeEscribeEnLaCarpetaActual) {
  pruebas::Carpeta tmp;
  const auto antes = fs::current_path();
  fs::current_path(tmp.ruta());
  const auto r = escribir_atomico("informe.pdf", bytes("hola"));
  fs::current_path(antes);
  ASSERT_TRUE(r);
  EXPECT_EQ(pruebas::leer_texto(tmp / "informe.pdf"), "hola");
}

TEST(EscribirAtomico, UnTemporalPlantadoNoSeSigueYUnoViejoSeQuita) {
  pruebas::Carpeta tmp;
  // A link planted under the predictable temporary name must not be written through.
  pruebas::escribir(tmp / "victima.txt", std::string("intacta"));
  fs::create_symlink(tmp / "victima.txt", tmp / temporal("a.pdf"));
  ASSERT_TRUE(escribir_atomico((tmp / "a.pdf").string(), bytes("contenido a")));
  EXPECT_EQ(pruebas::leer_texto(tmp / "victima.txt"), "intacta");
  EXPECT_EQ(pruebas::leer_texto(tmp / "a.pdf"), "contenido a");

  // A leftover of an earlier process with our id is replaced.
  pruebas::escribir(tmp / temporal("b.pdf"), std::string("resto de otra vez"));
  ASSERT_TRUE(escribir_atomico((tmp / "b.pdf").string(), bytes("contenido b")));
  EXPECT_EQ(pruebas::leer_texto(tmp / "b.pdf"), "contenido b");
  EXPECT_EQ(tmp.nombres(), (std::vector<std::string>{"a.pdf", "b.pdf", "victima.txt"}));
}

TEST(EscribirAtomico, DosHilosQueEscribenElMismoDestinoNoSeMezclan) {
  pruebas::Carpeta tmp;
  const auto destino = (tmp / "comun.pdf").string();
  std::vector<std::string> contenidos;
  for (char c = 'a'; c <= 'h'; ++c) contenidos.push_back(std::string(200'000, c));
  std::vector<std::thread> hilos;
  std::atomic<int> fallos = 0;
  for (const auto& contenido : contenidos) {
    hilos.emplace_back([&, contenido] {
      for (int i = 0; i < 5; ++i) {
        if (!escribir_atomico(destino, bytes(contenido))) ++fallos;
      }
    });
  }
  for (auto& h : hilos) h.join();
  EXPECT_EQ(fallos, 0);
  const std::string final = pruebas::leer_texto(destino);
  EXPECT_NE(std::find(contenidos.begin(), contenidos.end(), final), contenidos.end()) << "one write, whole";
  EXPECT_EQ(tmp.nombres(), std::vector<std::string>{"comun.pdf"});
}

TEST(EscribirAtomico, ElBufferNoPierdeNiReordenaDatos) {
  pruebas::Carpeta tmp;
  std::string esperado;
  const auto r = escribir_atomico_con((tmp / "trozos.bin").string(), [&](Salida& s) -> Res<void> {
    // Pieces below, at and above the buffer's size, mixed.
    for (std::size_t n : {1u, 8191u, 8192u, 3u, 20000u, 8190u, 5u}) {
      std::string trozo(n, static_cast<char>('a' + n % 26));
      esperado += trozo;
      if (auto e = s.escribir(std::string_view(trozo)); !e) return e;
    }
    return {};
  });
  ASSERT_TRUE(r);
  EXPECT_EQ(pruebas::leer_texto(tmp / "trozos.bin"), esperado);
}

}  // namespace

// A new file never lands on anything that is there when it is put in place:
// a file, a folder, a link (a dangling one too) each push it to the next name.
TEST(EscribirNuevo, TomaElPrimerNombreLibreSinPisarNada) {
  pruebas::Carpeta tmp;
  const auto nombres = [&](std::size_t k) {
    return (tmp / (k == 1 ? std::string("parte.pdf") : fmt::format("parte ({}).pdf", k))).string();
  };
  pruebas::escribir(tmp / "parte.pdf", std::string("de otro"));
  fs::create_directory(tmp / "parte (2).pdf");
  fs::create_symlink(tmp / "no-existe", tmp / "parte (3).pdf");
  fs::create_symlink(tmp / "parte.pdf", tmp / "parte (4).pdf");
  auto r = escribir_nuevo(nombres, bytes("nuevo"));
  ASSERT_TRUE(r) << r.error().mensaje();
  EXPECT_EQ(*r, nombres(5));
  EXPECT_EQ(pruebas::leer_texto(nombres(5)), "nuevo");
  EXPECT_EQ(pruebas::leer_texto(tmp / "parte.pdf"), "de otro");
  EXPECT_TRUE(fs::is_symlink(tmp / "parte (3).pdf"));
  EXPECT_EQ(tmp.nombres(), (std::vector<std::string>{"parte (2).pdf", "parte (3).pdf", "parte (4).pdf",
                                                     "parte (5).pdf", "parte.pdf"}));
  // A folder that does not exist: nothing is written, nothing is left.
  const auto fuera = [&](std::size_t) { return (tmp / "falta" / "x.pdf").string(); };
  auto fallo = escribir_nuevo(fuera, bytes("x"));
  ASSERT_FALSE(fallo);
  EXPECT_EQ(fallo.error().tipo(), EngineError::Tipo::Escritura);
  EXPECT_EQ(tmp.nombres().size(), 5u);
}

TEST(EscribirNuevo, HilosQueCompitenPorUnNombreGuardanCadaUnoSuArchivo) {
  pruebas::Carpeta tmp;
  const auto nombres = [&](std::size_t k) { return (tmp / fmt::format("p{}.pdf", k)).string(); };
  constexpr int kHilos = 8, kVeces = 5;
  std::vector<std::thread> hilos;
  std::mutex mutex;
  std::vector<std::string> rutas;
  for (int h = 0; h < kHilos; ++h) {
    hilos.emplace_back([&, h] {
      for (int i = 0; i < kVeces; ++i) {
        auto r = escribir_nuevo(nombres, bytes(fmt::format("{}-{}", h, i)));
        std::lock_guard cerrojo(mutex);
        rutas.push_back(r ? *r : "error");
      }
    });
  }
  for (auto& h : hilos) h.join();
  std::ranges::sort(rutas);
  EXPECT_EQ(std::ranges::unique(rutas).begin(), rutas.end()) << "no name taken twice";
  EXPECT_EQ(tmp.nombres().size(), static_cast<std::size_t>(kHilos * kVeces));
  std::set<std::string> contenidos;
  for (const auto& r : rutas) contenidos.insert(pruebas::leer_texto(r));
  EXPECT_EQ(contenidos.size(), static_cast<std::size_t>(kHilos * kVeces)) << "no file written over";
}

// A batch puts nothing in place until it is confirmed; dropped unconfirmed it
// leaves nothing, and the targets keep their old content.
TEST(Lote, NadaEstaEnSuSitioHastaQueSeConfirma) {
  pruebas::Carpeta tmp;
  pruebas::escribir(tmp / "b.png", std::string("viejo"));
  chmod((tmp / "b.png").c_str(), 0640);
  const pid_t muerto = proceso_terminado();
  pruebas::escribir(tmp / fmt::format(".otro.png.qel-pdf-{}.tmp", muerto), std::string("resto"));
  {
    Lote lote;
    ASSERT_TRUE(lote.escribir((tmp / "a.png").string(), bytes("a")));
    ASSERT_TRUE(lote.escribir((tmp / "b.png").string(), bytes("b")));
    EXPECT_EQ(pruebas::leer_texto(tmp / "b.png"), "viejo");
    EXPECT_FALSE(fs::exists(tmp / "a.png"));
  }
  EXPECT_EQ(tmp.nombres(), std::vector<std::string>{"b.png"}) << "leftovers of any name gone, nothing new";
  EXPECT_EQ(pruebas::leer_texto(tmp / "b.png"), "viejo");

  Lote lote;
  ASSERT_TRUE(lote.escribir((tmp / "a.png").string(), bytes("a")));
  ASSERT_TRUE(lote.escribir((tmp / "b.png").string(), bytes("b1")));
  ASSERT_TRUE(lote.escribir((tmp / "b.png").string(), bytes("b2")));
  ASSERT_TRUE(lote.confirmar());
  EXPECT_EQ(lote.puestos(), (std::vector<std::string>{(tmp / "a.png").string(), (tmp / "b.png").string()}));
  EXPECT_EQ(pruebas::leer_texto(tmp / "a.png"), "a");
  EXPECT_EQ(pruebas::leer_texto(tmp / "b.png"), "b2");
  EXPECT_EQ(modo(tmp / "b.png"), 0640u);
  EXPECT_EQ(tmp.nombres(), (std::vector<std::string>{"a.png", "b.png"}));
}

// A person's private data is written 0600, whatever the file it replaces allowed.
TEST(EscribirPrivado, CreaYEstrechaA0600) {
  pruebas::Carpeta tmp;
  ASSERT_TRUE(escribir_privado((tmp / "nuevo.json").string(), bytes("{}")));
  EXPECT_EQ(modo(tmp / "nuevo.json"), 0600u);
  pruebas::escribir(tmp / "viejo.json", std::string("{}"));
  chmod((tmp / "viejo.json").c_str(), 0644);
  ASSERT_TRUE(escribir_privado((tmp / "viejo.json").string(), bytes("{\"a\":1}")));
  EXPECT_EQ(modo(tmp / "viejo.json"), 0600u);
  EXPECT_EQ(pruebas::leer_texto(tmp / "viejo.json"), "{\"a\":1}");
}
