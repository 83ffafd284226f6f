/*
 * Tests the LibreOffice converter against a fake soffice placed under a temporary root, and
 * against the system's real LibreOffice. The Falso fixture writes an input and a destination with
 * old text. It calls lo::convertir with its own cancel flag and a progress callback that records
 * each pair, then reads back the pid and argument files the fake leaves beside itself. After a
 * run, the tests check that a failure keeps the destination's old text, that no process of the
 * fake's group still runs, and that no qel-pdf-lo-<pid>- folder remains in the temporary folder.
 * The Ubicar tests check which soffice copy is chosen and the search path it runs with.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "comun.hpp"
#include "falso_soffice.hpp"
#include "qel_pdf/libreoffice.hpp"

namespace {

namespace fs = std::filesystem;
namespace lo = qel_pdf::libreoffice;
using pruebas::Carpeta;
using pruebas::citar;
using pruebas::ejecutar;
using pruebas::poner_falso;
using qel_pdf::convertir::ErrorConversion;
using TipoError = ErrorConversion::Tipo;

// Processes of a group that still run; a killed one may linger as a zombie
// until its new parent reaps it, and SIGKILL lands a moment after kill()
// returns, so this looks for a few seconds before it answers.
std::vector<int> vivos_del_grupo(int grupo) {
  std::vector<int> vivos;
  // Up to 50 looks, 100 ms apart, so a group that stays alive is reported after about five
  // seconds.
  for (int intento = 0; intento < 50; ++intento) {
    vivos.clear();
    // pgrep -g prints one pid per line for each process whose process group is `grupo`.
    std::istringstream lista(ejecutar(fmt::format("pgrep -g {}", grupo)).texto);
    for (int pid; lista >> pid;) {
      std::ifstream stat(fmt::format("/proc/{}/stat", pid));
      std::string linea;
      std::getline(stat, linea);
      // The state letter comes after the last ')', since the command name in parentheses may
      // itself hold spaces or ')'. For "1234 (sh) Z 1 …", cierre is 8 and linea[10] is 'Z'.
      const auto cierre = linea.rfind(')');
      // A process that ended between pgrep and this read gives an empty line, so the bounds check
      // skips it instead of indexing past the end.
      if (cierre != std::string::npos && cierre + 2 < linea.size() && linea[cierre + 2] != 'Z')
        vivos.push_back(pid);
    }
    // An empty list ends the wait at once; otherwise the last list seen is returned.
    if (vivos.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return vivos;
}

// Output folders this process left in the temporary folder.
std::vector<std::string> carpetas_lo() {
  std::vector<std::string> quedan;
  // The prefix carries this process's pid, so folders left by other test processes are not
  // counted.
  const std::string prefijo = fmt::format("qel-pdf-lo-{}-", getpid());
  for (const auto& e : fs::directory_iterator(fs::temp_directory_path())) {
    if (e.path().filename().string().starts_with(prefijo)) quedan.push_back(e.path().string());
  }
  return quedan;
}

class Falso : public ::testing::Test {
 protected:
  // The destination starts with known text so that a failed conversion can be shown to have left
  // it untouched.
  Falso() {
    pruebas::escribir(entrada, std::string("contenido"));
    pruebas::escribir(destino, std::string("lo que había"));
  }

  // Two seconds by default, so the "duerme" fake runs into the time limit quickly.
  qel_pdf::convertir::ResConversion<void> convertir(const lo::Limites& limites = {std::chrono::seconds(2)}) {
    // Cleared on each call, so a case compares only the progress of its own conversion.
    avances.clear();
    return lo::convertir(
        entrada, destino, datos, aplicaciones, cancelado,
        [&](std::uint32_t h, std::uint32_t t) {
          avances.emplace_back(h, t);
          // Returning true lets the conversion go on.
          return true;
        },
        limites);
  }

  // The fake writes its pid in the program's folder, and the tests use it as the process group to
  // look for survivors.
  int pid_del_falso() const { return std::stoi(pruebas::leer_texto(programa.parent_path() / "pid")); }

  Carpeta raiz;
  const fs::path programa = raiz / "opt/libreoffice9.9/program/soffice";
  // The spaces here must come out as %20 in the profile argument checked below.
  const fs::path datos = raiz / "Mis Datos/QEL PDF";
  const fs::path entrada = raiz / "informe.final.docx";
  const fs::path destino = raiz / "salida.pdf";
  // An empty search path and the temporary root as the applications root, so only the copies
  // placed under raiz are found.
  const lo::Aplicaciones aplicaciones{"", raiz.ruta()};
  std::atomic<bool> cancelado{false};
  std::vector<std::pair<std::uint32_t, std::uint32_t>> avances;
};

// A success must give the fixture's exact bytes and progress (0,1) then (1,1). A failure must give
// its exact error, only (0,1), and the old destination.
TEST_F(Falso, CadaFinDelConvertidor) {
  const auto sin_pdf = [](const char* estado) {
    return ErrorConversion::libreoffice(fmt::format("LibreOffice terminó ({}) sin generar el PDF", estado));
  };
  const struct {
    const char* modo;
    std::optional<ErrorConversion> error;
  } casos[] = {
      {"pdf", std::nullopt},
      {"nieto", std::nullopt},
      {"nada", sin_pdf("exit status: 0")},
      {"falla", sin_pdf("exit status: 3")},
      {"senal", sin_pdf("signal: 9")},
      {"duerme", ErrorConversion(TipoError::TiempoAgotado)},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.modo);
    poner_falso(programa, caso.modo);
    // Rewritten for each case, because a case that succeeds replaces the destination.
    pruebas::escribir(destino, std::string("lo que había"));
    const auto r = convertir();
    if (caso.error) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), *caso.error) << r.error().texto();
      EXPECT_EQ(pruebas::leer_texto(destino), "lo que había");
      EXPECT_EQ(avances, (decltype(avances){{0, 1}}));
    } else {
      ASSERT_TRUE(r.has_value()) << r.error().texto();
      EXPECT_EQ(pruebas::leer(destino), pruebas::leer(pruebas::fixture("plano.pdf")));
      EXPECT_EQ(avances, (decltype(avances){{0, 1}, {1, 1}}));
    }
    // Checked for every mode, the ones that succeed included.
    EXPECT_EQ(vivos_del_grupo(pid_del_falso()), std::vector<int>{});
    EXPECT_EQ(carpetas_lo(), std::vector<std::string>{});
  }
}

// The "basura" fake writes an output that does not open as a PDF. It is reported as a LibreOffice
// error and never copied to the destination.
TEST_F(Falso, UnPdfQueNoAbreNoLlegaAlDestino) {
  poner_falso(programa, "basura");
  const auto r = convertir();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().tipo(), TipoError::LibreOffice);
  EXPECT_TRUE(r.error().texto().starts_with("el PDF generado no abre: ")) << r.error().texto();
  EXPECT_EQ(pruebas::leer_texto(destino), "lo que había");
}

TEST_F(Falso, CancelarTerminaElGrupoYNoDejaNada) {
  poner_falso(programa, "duerme");
  // A 600 s limit, so only the cancel flag can end this conversion within the test.
  auto tarea = std::async(std::launch::async, [&] { return convertir({std::chrono::seconds(600)}); });
  const auto pid = programa.parent_path() / "pid";
  // Waits up to 300 × 20 ms = 6 s for the pid file, the sign that the fake has started.
  for (int i = 0; i < 300 && !fs::exists(pid); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(fs::exists(pid));
  // Set from this thread while convertir runs on the async one; get() then waits for its answer.
  cancelado.store(true);
  const auto r = tarea.get();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().tipo(), TipoError::Cancelado);
  EXPECT_EQ(vivos_del_grupo(pid_del_falso()), std::vector<int>{});
  EXPECT_EQ(carpetas_lo(), std::vector<std::string>{});
  EXPECT_EQ(pruebas::leer_texto(destino), "lo que había");
}

TEST_F(Falso, LaLineaDeOrdenYElPerfil) {
  poner_falso(programa, "pdf");
  const fs::path ajustes = datos / "libreoffice-perfil/user/registrymodifications.xcu";
  ASSERT_TRUE(convertir().has_value());
  const auto creados = pruebas::leer_texto(ajustes);
  // The settings file created in a new profile has exactly 399 bytes.
  EXPECT_EQ(creados.size(), 399u);
  // xmllint exits with 0 only for well-formed XML.
  EXPECT_EQ(ejecutar("xmllint --noout " + citar(ajustes.string())).estado, 0);
  std::istringstream lineas(pruebas::leer_texto(programa.parent_path() / "argumentos"));
  std::vector<std::string> argumentos;
  for (std::string l; std::getline(lineas, l);) argumentos.push_back(l);
  // The fake writes each argument it received on its own line, so ten lines are ten arguments.
  ASSERT_EQ(argumentos.size(), 10u);
  const std::vector<std::string> fijos(argumentos.begin(), argumentos.begin() + 4);
  EXPECT_EQ(fijos, (std::vector<std::string>{"--headless", "--norestore", "--nologo", "--nodefault"}));
  // The profile folder is passed as a file URL, with the spaces of "Mis Datos/QEL PDF"
  // percent-encoded.
  EXPECT_EQ(argumentos[4], "-env:UserInstallation=file://" + raiz.ruta().string() +
                               "/Mis%20Datos/QEL%20PDF/libreoffice-perfil");
  EXPECT_EQ(argumentos[5], "--convert-to");
  EXPECT_EQ(argumentos[6], "pdf");
  EXPECT_EQ(argumentos[7], "--outdir");
  // The output folder is a fresh temporary folder named with this process's pid, the same folders
  // carpetas_lo looks for.
  EXPECT_TRUE(
      fs::path(argumentos[8]).filename().string().starts_with(fmt::format("qel-pdf-lo-{}-", getpid())));
  EXPECT_EQ(argumentos[9], entrada.string());

  // The user's own settings in the profile are never overwritten.
  pruebas::escribir(ajustes, std::string("<propio/>"));
  ASSERT_TRUE(convertir().has_value());
  EXPECT_EQ(pruebas::leer_texto(ajustes), "<propio/>");
}

// Letters, digits and "~_-./" pass through; other bytes become %XX. ' ' becomes %20, '+' becomes
// %2B, and ñ's two UTF-8 bytes become %C3%B1.
TEST(Perfil, BytesFueraDeLoSeguroVanCodificados) {
  EXPECT_EQ(lo::argumento_perfil("/home/ana/Mis Datos/año/a+b~c_d-e.f"),
            "-env:UserInstallation=file:///home/ana/Mis%20Datos/a%C3%B1o/a%2Bb~c_d-e.f");
}

TEST(Ubicar, ElOrdenDeLasCopias) {
  Carpeta raiz;
  const fs::path datos = raiz / "datos";
  const fs::path en_path = raiz / "bin/soffice";
  const fs::path debian = raiz / "usr/lib/libreoffice/program/soffice";
  const fs::path tdf_vieja = raiz / "opt/libreoffice7.6/program/soffice";
  const fs::path tdf_nueva = raiz / "opt/libreoffice24.2/program/soffice";
  const fs::path privada = lo::programa_privado(datos);
  // Search path entries: a relative "relativa", an empty folder "vacia", then raiz/bin, where the
  // PATH copy goes.
  const lo::Aplicaciones aplicaciones{"relativa:" + (raiz / "vacia").string() + ":" + (raiz / "bin").string(),
                                      raiz.ruta()};
  // Nothing is installed yet, so no copy is found.
  EXPECT_EQ(lo::ubicar(datos, aplicaciones), std::nullopt);
  // Each copy added is preferred over those before it.
  const struct {
    fs::path programa;
    std::string origen;
  } pasos[] = {
      {privada, "descargado"},  {tdf_vieja, "aplicaciones"}, {tdf_nueva, "aplicaciones"},
      {debian, "aplicaciones"}, {en_path, "aplicaciones"},
  };
  // Copies are added from least to most preferred: the downloaded private one, the older and then
  // the newer opt copy, the usr/lib copy, and then the one on the search path.
  for (const auto& paso : pasos) {
    poner_falso(paso.programa, "pdf");
    EXPECT_EQ(lo::ubicar(datos, aplicaciones), (lo::Ubicacion{paso.programa, paso.origen}));
  }
  // A file that cannot run is no converter; a relative search folder is never
  // looked in, not even when the current folder holds one.
  fs::permissions(en_path, fs::perms::owner_read | fs::perms::owner_write);
  poner_falso(raiz / "relativa/soffice", "pdf");
  const fs::path antes = fs::current_path();
  // From the temporary root, "relativa/soffice" would resolve if relative entries were searched.
  // The old current folder is restored before the check.
  fs::current_path(raiz.ruta());
  const auto ubicada = lo::ubicar(datos, aplicaciones);
  fs::current_path(antes);
  EXPECT_EQ(ubicada, (lo::Ubicacion{debian, "aplicaciones"}));
}

// LibreOffice's start-up script calls the system's tools (dirname, grep,
// uname); a window started with a bare search path still converts.
TEST(Ubicar, ElConvertidorCorreConLasCarpetasDelSistema) {
  const struct {
    std::string path, esperado;
  } casos[] = {
      {"", "/bin:/usr/bin"},
      {"/nada", "/nada:/bin:/usr/bin"},
      {"relativa::/opt/lo/bin:/usr/bin", "/opt/lo/bin:/usr/bin:/bin"},
  };
  // Empty and relative entries are dropped and the given order is kept. /bin and /usr/bin are
  // appended when missing. "relativa::/opt/lo/bin:/usr/bin" keeps /opt/lo/bin:/usr/bin and gains
  // /bin.
  for (const auto& c : casos) EXPECT_EQ(lo::path_del_convertidor(c.path), c.esperado) << c.path;
}

// A converter that cannot start (its script names an interpreter that is not
// there) is no converter: the page is not offered what then fails.
TEST(Ubicar, UnGuionSinInterpreteNoEsConvertidor) {
  Carpeta raiz;
  const fs::path debian = raiz / "usr/lib/libreoffice/program/soffice";
  const fs::path tdf = raiz / "opt/libreoffice24.2/program/soffice";
  poner_falso(tdf, "pdf");
  poner_falso(debian, "pdf");
  // Replaces the usr/lib copy with a script whose interpreter does not exist, so ubicar must fall
  // back to the opt copy.
  pruebas::escribir(debian, std::string("#!/no/existe/sh\nexit 0\n"));
  EXPECT_EQ(lo::ubicar(raiz / "datos", {"", raiz.ruta()}), (lo::Ubicacion{tdf, "aplicaciones"}));
}

// With no copy found, the error is SinLibreOffice, the progress callback is never called, and
// nothing is created under the root, not even the data folder.
TEST(Ubicar, SinConvertidorNoSeEmpieza) {
  Carpeta raiz;
  std::atomic<bool> cancelado{false};
  int llamadas = 0;
  const auto r = lo::convertir(raiz / "a.docx", raiz / "a.pdf", raiz / "datos", {"", raiz.ruta()}, cancelado,
                               [&](std::uint32_t, std::uint32_t) { return ++llamadas > 0; });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), ErrorConversion(TipoError::SinLibreOffice));
  EXPECT_EQ(llamadas, 0);
  EXPECT_EQ(raiz.nombres(), std::vector<std::string>{});
}

// A Word file with one paragraph, written as its parts.
void docx(const fs::path& ruta, const std::string& texto) {
  // A Python script beside the target builds the zip. It is removed only after a successful run,
  // since ASSERT_EQ returns before that.
  const auto script = ruta.string() + ".py";
  pruebas::escribir(script, std::string(R"(import sys, zipfile
tipos = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>'
rels = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>'
doc = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body><w:p><w:r><w:t>' + sys.argv[2] + '</w:t></w:r></w:p></w:body></w:document>'
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("[Content_Types].xml", tipos)
    z.writestr("_rels/.rels", rels)
    z.writestr("word/document.xml", doc)
)"));
  // Each argument goes through citar, so paths and text with spaces reach Python as single
  // arguments.
  const auto r = ejecutar(fmt::format("python3 {} {} {}", citar(script), citar(ruta.string()), citar(texto)));
  ASSERT_EQ(r.estado, 0) << r.texto;
  fs::remove(script);
}

// Debian's LibreOffice, which the set-up script installs, on real documents.
// Each conversion may take 280 s, not the program's 180: a first start that
// makes a new profile, on a machine loaded with four times its CPUs in work
// (several sanitizer builds at once), went past three minutes.
// The limit is what only a hang exceeds, and both together stay within the
// test's own 600 s.
TEST(LibreOfficeReal, UnDocxYUnZipCortado) {
  // 280 s for each of the two conversions.
  const lo::Limites sin_prisa{std::chrono::seconds(280)};
  Carpeta c;
  const fs::path datos = c / "datos";
  const auto aplicaciones = lo::aplicaciones_del_sistema();
  // Without an installed LibreOffice the test stops here with that message.
  ASSERT_TRUE(lo::ubicar(datos, aplicaciones).has_value()) << "LibreOffice no está instalado";
  // An upper-case extension and spaces in the name, both of which the converter must accept.
  docx(c / "Carta de prueba.DOCX", "Hola desde QEL");
  std::atomic<bool> cancelado{false};
  const auto seguir = [](std::uint32_t, std::uint32_t) { return true; };
  const auto r = lo::convertir(c / "Carta de prueba.DOCX", c / "carta.pdf", datos, aplicaciones, cancelado,
                               seguir, sin_prisa);
  ASSERT_TRUE(r.has_value()) << r.error().texto();
  // With "-" as its output, pdftotext writes the text to standard output, where ejecutar captures
  // it.
  const auto texto = ejecutar("pdftotext " + citar((c / "carta.pdf").string()) + " -");
  EXPECT_NE(texto.texto.find("Hola desde QEL"), std::string::npos) << texto.texto;

  // A Word file cut short: LibreOffice ends well and writes nothing.
  auto bytes = pruebas::leer(c / "Carta de prueba.DOCX");
  // Half the bytes: the zip loses its end, and the conversion exits with 0 but writes no PDF.
  bytes.resize(bytes.size() / 2);
  pruebas::escribir(c / "cortado.docx", bytes);
  const auto cortado =
      lo::convertir(c / "cortado.docx", c / "cortado.pdf", datos, aplicaciones, cancelado, seguir, sin_prisa);
  ASSERT_FALSE(cortado.has_value());
  EXPECT_EQ(cortado.error(),
            ErrorConversion::libreoffice("LibreOffice terminó (exit status: 0) sin generar el PDF"));
  // The failed conversion creates no destination at all.
  EXPECT_FALSE(fs::exists(c / "cortado.pdf"));
  EXPECT_EQ(carpetas_lo(), std::vector<std::string>{});
}

}  // namespace
