// The engine thread: identifiers, the order of checks, the job guard and
// concurrent callers.
#include "qel_pdf_core/engine.hpp"
#include "peticiones.hpp"
#include "qel_pdf_core/limites.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "comun.hpp"

namespace {

using qel_pdf_core::EngineError;
using qel_pdf_core::Res;
using qel_pdf_core::engine::Engine;
using qel_pdf_core::engine::Estado;
using T = EngineError::Tipo;

std::string ruta(const std::string& nombre) { return pruebas::fixture(nombre).string(); }

TEST(Engine, LosIdentificadoresSeDanUnoTrasOtroYNoSeReusan) {
  Engine motor = Engine::start();
  EXPECT_EQ(motor.open(ruta("no_pdf.txt")).error().tipo(), T::NotAPdf);
  const auto a = motor.open(ruta("plano.pdf"));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->id, 1u) << "a failed open takes no identifier";
  EXPECT_FALSE(a->locked);
  ASSERT_TRUE(motor.close(a->id));
  const auto b = motor.open(ruta("plano.pdf"));
  EXPECT_EQ(b->id, 2u);
  const auto c = motor.open(ruta("rc4.pdf"));
  EXPECT_EQ(c->id, 3u);
  EXPECT_TRUE(c->locked);

  EXPECT_TRUE(motor.close(99)) << "closing what was never opened succeeds";
  EXPECT_EQ(motor.info(99).error().tipo(), T::NoSuchDoc);
  EXPECT_EQ(motor.info(a->id).error().tipo(), T::NoSuchDoc);
  EXPECT_EQ(motor.info(b->id)->page_count, 3u);
}

TEST(Engine, LasPeticionesDeUnDocumentoBloqueado) {
  Engine motor = Engine::start();
  const auto id = motor.open(ruta("aes256.pdf"))->id;
  pruebas::Carpeta tmp;

  // Reads of the file itself work while locked.
  const auto bytes = motor.bytes(id);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(**bytes, pruebas::leer(pruebas::fixture("aes256.pdf")));
  EXPECT_EQ(motor.contrasena(id).value(), std::nullopt);
  EXPECT_TRUE(motor.guardar_copia(id, (tmp / "copia.pdf").string()));
  // What needs the content does not.
  EXPECT_EQ(motor.fuente(id).error().tipo(), T::Locked);
  EXPECT_EQ(motor.info(id).error().tipo(), T::Locked);

  EXPECT_EQ(motor.unlock(id, "mala").value(), false);
  EXPECT_EQ(motor.unlock(id, "usuario").value(), true);
  const auto fuente = motor.fuente(id);
  ASSERT_TRUE(fuente);
  EXPECT_EQ(fuente->bytes.get(), bytes->get()) << "the bytes are shared, not copied";
  EXPECT_EQ(fuente->contrasena, "usuario");
  EXPECT_EQ(motor.contrasena(id).value(), "usuario");
  EXPECT_EQ(motor.unlock(id, "otra").value(), true) << "an unlocked document stays unlocked";
}

TEST(Engine, LasPeticionesDeUnIdentificadorQueNoEstaAbierto) {
  Engine motor = Engine::start();
  pruebas::Carpeta tmp;
  const std::vector<std::pair<const char*, EngineError::Tipo>> casos = {
      {"info", motor.info(5).error().tipo()},
      {"unlock", motor.unlock(5, "x").error().tipo()},
      {"bytes", motor.bytes(5).error().tipo()},
      {"contrasena", motor.contrasena(5).error().tipo()},
      {"fuente", motor.fuente(5).error().tipo()},
      {"guardar_copia", motor.guardar_copia(5, (tmp / "x.pdf").string()).error().tipo()},
  };
  for (const auto& [peticion, tipo] : casos) EXPECT_EQ(tipo, T::NoSuchDoc) << peticion;
  EXPECT_TRUE(tmp.nombres().empty());
}

// The check every page request starts with: the errors in their order, and the
// page handed to the job once it exists.
TEST(Engine, UnaPeticionDePaginaCompruebaDocumentoBloqueoYRango) {
  Engine motor = Engine::start();
  const auto plano = motor.open(ruta("plano.pdf"))->id;
  const auto bloqueado = motor.open(ruta("aes256.pdf"))->id;
  auto pagina = [&](std::uint64_t id, std::uint32_t n) {
    return motor.en_pagina(id, n,
                           [](qel_pdf_core::doc::Doc&, std::uint32_t p) -> Res<std::uint32_t> { return p; });
  };
  const std::vector<std::pair<Res<std::uint32_t>, EngineError>> casos = {
      {pagina(99, 0), EngineError(T::NoSuchDoc)},
      {pagina(bloqueado, 0), EngineError(T::Locked)},
      {pagina(plano, 3), EngineError::page_out_of_range(3, 3)},
      {pagina(plano, 4'000'000'000u), EngineError::page_out_of_range(4'000'000'000u, 3)},
  };
  for (const auto& [resultado, error] : casos) EXPECT_EQ(resultado.error(), error) << error.mensaje();
  EXPECT_EQ(pagina(plano, 2).value(), 2u);
}

TEST(Engine, UnTrabajoQueFallaNoDetieneElMotor) {
  Engine motor = Engine::start();
  const auto id = motor.open(ruta("plano.pdf"))->id;
  auto lanza = motor.ejecutar<int>([](Estado&) -> Res<int> { throw std::logic_error("roto"); });
  EXPECT_EQ(lanza.error(), EngineError::internal("fallo inesperado en el motor"));
  EXPECT_EQ(motor.info(id)->page_count, 3u) << "the state survives and the next request is served";
}

TEST(Engine, UnaPeticionDesdeElPropioMotorSeContestaEnseguida) {
  Engine motor = Engine::start();
  auto anidada = motor.ejecutar<int>([motor](Estado&) -> Res<int> {
    auto dentro = motor.info(1);
    return qel_pdf_core::fallo(dentro.error());
  });
  ASSERT_FALSE(anidada);
  EXPECT_EQ(anidada.error().tipo(), T::Internal);
  EXPECT_EQ(anidada.error().texto(), qel_pdf_core::engine::kDesdeElMotor);
}

// The flags of the mapping of this process that holds `direccion`, as
// /proc/self/smaps lists them ("rd wr mr mw me ac hg ..."), or "" when no
// mapping holds it.
std::string marcas_del_mapeo(std::uintptr_t direccion) {
  std::istringstream smaps(pruebas::leer_texto("/proc/self/smaps"));
  bool dentro = false;
  for (std::string linea; std::getline(smaps, linea);) {
    std::uintptr_t desde = 0;
    std::uintptr_t hasta = 0;
    char guion = 0;
    std::istringstream cabecera(linea);
    if (cabecera >> std::hex >> desde >> guion >> hasta && guion == '-')
      dentro = desde <= direccion && direccion < hasta;
    else if (dentro && linea.starts_with("VmFlags:"))
      return linea.substr(8) + " ";
  }
  return "";
}

// MuPDF's objects, taken on the engine thread, come from memory the kernel
// may give in huge pages, which spares a fault for every 4 KiB a large
// document fills.
TEST(Engine, LoQueReservaElMotorPuedeIrEnPaginasGrandes) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator has heaps of its own, which the engine does not advise";
#endif
  Engine motor = Engine::start();
  for (const std::size_t tamano : {1, 48, 4096, 100'000}) {
    const auto direccion = motor
                               .ejecutar<std::uintptr_t>([tamano](Estado&) -> Res<std::uintptr_t> {
                                 const std::unique_ptr<char[]> bloque(new char[tamano]);
                                 return reinterpret_cast<std::uintptr_t>(bloque.get());
                               })
                               .value();
    EXPECT_NE(marcas_del_mapeo(direccion).find(" hg "), std::string::npos) << tamano << " bytes";
  }
}

// The name of the thread `tid` of this process, or "" once it is gone. An
// engine's own thread is followed by its number: a thread that another test's
// engine left to end on its own may still be ending while this one runs.
std::string nombre_del_hilo(pid_t tid) {
  const auto comm = std::filesystem::path("/proc/self/task") / std::to_string(tid) / "comm";
  std::error_code e;
  return std::filesystem::exists(comm, e) ? pruebas::leer_texto(comm) : "";
}

// At shutdown the engine answers what was already sent and its thread is
// gone before `terminar` returns, so the exit finds nothing of it; a request
// after that fails at once, from any copy of the handle.
TEST(Engine, TerminarContestaLoPendienteYEsperaAlHilo) {
  Engine motor = Engine::start();
  const Engine copia = motor;
  const pid_t hilo = motor.ejecutar<pid_t>([](Estado&) -> Res<pid_t> { return gettid(); }).value();
  EXPECT_EQ(nombre_del_hilo(hilo), "qel-pdf-motor\n");
  std::vector<std::thread> clientes;
  std::atomic<int> contestadas = 0;
  for (int i = 0; i < 4; ++i) {
    clientes.emplace_back([&] {
      auto r = copia.open(ruta("plano.pdf"));
      if (r || r.error() == EngineError::internal(qel_pdf_core::engine::kNoDisponible)) ++contestadas;
    });
  }
  motor.terminar();
  for (auto& c : clientes) c.join();
  EXPECT_EQ(contestadas, 4);
  EXPECT_EQ(nombre_del_hilo(hilo), "");
  EXPECT_EQ(copia.info(1).error(), EngineError::internal(qel_pdf_core::engine::kNoDisponible));
  motor.terminar();
}

TEST(Engine, OchoHilosQueAbrenALaVezRecibenIdentificadoresDistintos) {
  Engine motor = Engine::start();
  std::vector<std::uint64_t> ids(8);
  std::vector<std::thread> hilos;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    hilos.emplace_back([&, i, copia = motor] { ids[i] = copia.open(ruta("plano.pdf")).value().id; });
  }
  for (auto& h : hilos) h.join();
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(Engine, LosMotoresSonIndependientes) {
  Engine uno = Engine::start();
  Engine otro = Engine::start();
  EXPECT_EQ(uno.open(ruta("plano.pdf"))->id, 1u);
  EXPECT_EQ(otro.open(ruta("plano.pdf"))->id, 1u);
  EXPECT_TRUE(otro.close(1));
  EXPECT_TRUE(uno.info(1));
}

TEST(Engine, GuardarCopiaEscribeLosBytesLeidosAlAbrir) {
  Engine motor = Engine::start();
  pruebas::Carpeta tmp;
  const auto id = motor.open(ruta("rc4.pdf"))->id;
  const auto destino = tmp / "copia.pdf";
  ASSERT_TRUE(motor.guardar_copia(id, destino.string()));
  EXPECT_EQ(
      pruebas::ejecutar("cmp " + pruebas::citar(destino.string()) + " " + pruebas::citar(ruta("rc4.pdf")))
          .estado,
      0);
  const auto check = pruebas::ejecutar("qpdf --check --password=usuario " + pruebas::citar(destino.string()));
  EXPECT_EQ(check.estado, 0) << check.texto;
  EXPECT_EQ(tmp.nombres(), std::vector<std::string>{"copia.pdf"}) << "no temporary file is left";
}

TEST(Engine, UnaCopiaFallidaDejaElDestinoComoEstaba) {
  Engine motor = Engine::start();
  pruebas::Carpeta tmp;
  const auto id = motor.open(ruta("plano.pdf"))->id;
  std::filesystem::create_directory(tmp / "carpeta");
  pruebas::escribir(tmp / "carpeta" / "dentro.txt", std::string("sigo aqui"));
  const auto r = motor.guardar_copia(id, (tmp / "carpeta").string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().tipo(), T::Escritura);
  EXPECT_EQ(pruebas::leer_texto(tmp / "carpeta" / "dentro.txt"), "sigo aqui");
  EXPECT_EQ(tmp.nombres(), std::vector<std::string>{"carpeta"}) << "no temporary file is left";
}

// A PDF of `paginas` empty pages, one object each besides the catalog and the
// page tree, written with its cross-reference table.
std::string paginas_vacias(int paginas) {
  std::string pdf = "%PDF-1.7\n";
  std::vector<std::size_t> lugares;
  auto objeto = [&](const std::string& cuerpo) {
    lugares.push_back(pdf.size());
    pdf += std::to_string(lugares.size()) + " 0 obj\n" + cuerpo + "\nendobj\n";
  };
  objeto("<< /Type /Catalog /Pages 2 0 R >>");
  std::string hijos;
  for (int i = 0; i < paginas; ++i) hijos += std::to_string(i + 3) + " 0 R ";
  objeto("<< /Type /Pages /Kids [" + hijos + "] /Count " + std::to_string(paginas) + " >>");
  for (int i = 0; i < paginas; ++i) objeto("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>");
  const std::size_t tabla = pdf.size();
  pdf += "xref\n0 " + std::to_string(lugares.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t lugar : lugares) pdf += fmt::format("{:010} 00000 n \n", lugar);
  pdf += "trailer\n<< /Size " + std::to_string(lugares.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(tabla) + "\n%%EOF\n";
  return pdf;
}

// Open documents keep their parsed objects only within one total; one that
// would pass it lets them go, and closing a document gives its share back.
// An encrypted document keeps none: it is composed from a copy of its bytes.
TEST(Engine, LosObjetosConservadosTienenTope) {
  Engine motor = Engine::start();
  pruebas::Carpeta tmp;
  const int paginas = static_cast<int>(qel_pdf_core::limites::kObjetosConservados) * 3 / 5;
  pruebas::escribir(tmp / "grande.pdf", paginas_vacias(paginas));
  auto conservados = [&](qel_pdf_core::types::DocId id) {
    return motor
        .ejecutar<std::size_t>([id](Estado& e) -> Res<std::size_t> { return e.docs.at(id).conservados(); })
        .value();
  };
  auto total = [&] {
    return motor.ejecutar<std::size_t>([](Estado& e) -> Res<std::size_t> { return e.conservados; }).value();
  };
  const auto a = motor.open((tmp / "grande.pdf").string())->id;
  EXPECT_EQ(conservados(a), static_cast<std::size_t>(paginas) + 3) << "every object and the free entry 0";
  const auto b = motor.open((tmp / "grande.pdf").string())->id;
  EXPECT_EQ(conservados(b), 0u) << "a second one would pass the total";
  EXPECT_EQ(total(), conservados(a));
  const auto cifrado = motor.open(ruta("rc4.pdf"))->id;
  ASSERT_TRUE(motor.unlock(cifrado, "usuario").value());
  EXPECT_EQ(conservados(cifrado), 0u);
  ASSERT_TRUE(motor.close(a));
  EXPECT_EQ(total(), 0u);
  const auto c = motor.open((tmp / "grande.pdf").string())->id;
  EXPECT_EQ(conservados(c), static_cast<std::size_t>(paginas) + 3) << "the closed one gave its share back";
  EXPECT_EQ(motor.info(b)->page_count, static_cast<std::uint32_t>(paginas));
}

}  // namespace
