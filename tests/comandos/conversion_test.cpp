/*
 * Tests the back end's conversion commands: exporting an open document to text, Word and images,
 * and turning photos and office files into PDF through a LibreOffice looked for under a temporary
 * folder. It also covers cancelling, refusal while another conversion runs, and the LibreOffice
 * status and download commands. Every conversion call takes a progress channel, and Avisos
 * collects the messages sent to it, possibly from another thread. Those messages are compared with
 * avances(total), the run from hecho 0 to total. Several tests follow a failure or a cancel with a
 * conversion that must succeed, showing the single conversion slot was freed.
 */
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "../externos/falso_soffice.hpp"
#include "ayuda.hpp"
#include "comun.hpp"
#include "qel_pdf/descarga.hpp"

namespace {

using nlohmann::json;
using pruebas::BackEnd;
using pruebas::Carpeta;
using pruebas::citar;
using pruebas::ejecutar;

// The progress argument passed to conversions; a missing avance or a plain integer is rejected
// before the conversion starts (see SinCanalNoEmpieza).
const json kCanal = {{"__canal", 1}};

// Returns only the id field of abrir_documento's answer, which later calls pass back as "id".
json abrir(BackEnd& b, const std::string& nombre) {
  return b.ok("abrir_documento", {{"ruta", pruebas::fixture(nombre).string()}})["id"];
}

// Progress messages as they arrive, possibly from a worker.
struct Avisos {
  // Guards vistos because the callback may run on a worker thread while the test thread reads the
  // vector afterwards.
  std::mutex mutex;
  std::vector<json> vistos;
  // The returned callback captures this, so the Avisos must outlive every call that uses it.
  std::function<void(const json&)> recoger() {
    return [this](const json& m) {
      std::lock_guard cerrojo(mutex);
      vistos.push_back(m);
    };
  }
};

// Yields total + 1 messages, counting 0 through total inclusive; avances(2) is {0,2}, {1,2},
// {2,2}.
std::vector<json> avances(std::uint64_t total) {
  std::vector<json> v;
  for (std::uint64_t i = 0; i <= total; ++i) v.push_back({{"hecho", i}, {"total", total}});
  return v;
}

TEST(OrdenesDeConversion, LasTresExportacionesConSuAvance) {
  BackEnd b;
  Carpeta carpeta;
  const json id = abrir(b, "conv_texto.pdf");
  // Text answers 3, the same page count the PageOutOfRange detail reports for conv_texto.pdf; Word
  // answers null; images answer the written paths in request order.
  const struct {
    std::string orden;
    json args;
    std::string respuesta;
  } casos[] = {
      {"convertir_a_texto", {{"destino", (carpeta / "t.txt").string()}}, "3"},
      {"convertir_a_word", {{"destino", (carpeta / "w.docx").string()}}, "null"},
      {"convertir_a_imagenes",
       {{"opciones",
         {{"formato", "jpg"}, {"ppp", 36}, {"paginas", {2, 0}}, {"carpeta", carpeta.ruta()}, {"base", "x"}}}},
       json({(carpeta / "x-3.jpg").string(), (carpeta / "x-1.jpg").string()}).dump()},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.orden);
    json args = c.args;
    args["id"] = id;
    args["avance"] = kCanal;
    Avisos avisos;
    auto r = b.llamar(c.orden, args, avisos.recoger());
    ASSERT_TRUE(r && r->ok) << (r ? r->texto : "sin respuesta");
    EXPECT_EQ(r->texto, c.respuesta);
    // Images exports two pages, so three messages; text and Word cover three pages, so four
    // messages.
    EXPECT_EQ(avisos.vistos, avances(c.orden == "convertir_a_imagenes" ? 2 : 3));
  }
  // All three exports write into the same folder, and every file they wrote is still there.
  EXPECT_EQ(carpeta.nombres(), (std::vector<std::string>{"t.txt", "w.docx", "x-1.jpg", "x-3.jpg"}));
}

// While a conversion runs, another is refused at once without progress; the
// running one is not disturbed.
TEST(OrdenesDeConversion, UnaSegundaMientrasCorreEsOcupado) {
  BackEnd b;
  Carpeta carpeta;
  const json id = abrir(b, "conv_cinco.pdf");
  // Handshake with the worker: empezo signals that the first progress message arrived, and seguir
  // keeps the worker blocked inside that callback, so the conversion is still running.
  std::promise<void> empezo, seguir;
  auto empezada = empezo.get_future();
  auto sigue = seguir.get_future().share();
  bool primera = true;
  auto primera_llamada = std::async(std::launch::async, [&] {
    return b.llamar("convertir_a_texto",
                    {{"id", id}, {"destino", (carpeta / "a.txt").string()}, {"avance", kCanal}},
                    [&](const json&) {
                      // exchange flips primera on the first message only, so later messages return
                      // at once instead of waiting again.
                      if (!std::exchange(primera, false)) return;
                      empezo.set_value();
                      sigue.wait();
                    });
  });
  // The second call must come only after the first conversion is inside its callback, or it would
  // not meet a busy slot.
  empezada.wait();
  Avisos avisos;
  auto segunda = b.llamar("convertir_a_word",
                          {{"id", id}, {"destino", (carpeta / "b.docx").string()}, {"avance", kCanal}},
                          avisos.recoger());
  ASSERT_TRUE(segunda.has_value());
  EXPECT_FALSE(segunda->ok);
  EXPECT_EQ(segunda->texto, R"({"tipo":"Ocupado"})");
  // A refused conversion sends no progress at all.
  EXPECT_TRUE(avisos.vistos.empty());
  // Releases the blocked worker so the first conversion can finish.
  seguir.set_value();
  auto r = primera_llamada.get();
  ASSERT_TRUE(r && r->ok) << (r ? r->texto : "sin respuesta");
  // Only the first conversion's file exists; the refused Word export wrote nothing.
  EXPECT_EQ(carpeta.nombres(), std::vector<std::string>{"a.txt"});
}

// A conversion that cannot start frees the slot: the next one starts.
TEST(OrdenesDeConversion, LosErroresAntesDeEmpezarLiberanElHueco) {
  BackEnd b;
  Carpeta carpeta;
  const json cerrado = abrir(b, "render_cerrado.pdf");
  const json id = abrir(b, "conv_texto.pdf");
  const struct {
    json id;
    std::string error;
  } casos[] = {
      {999, R"({"detalle":{"tipo":"NoSuchDoc"},"tipo":"Motor"})"},
      {cerrado, R"({"detalle":{"tipo":"Locked"},"tipo":"Motor"})"},
  };
  const std::string destino = (carpeta / "t.txt").string();
  for (const auto& c : casos) {
    auto r = b.llamar("convertir_a_texto", {{"id", c.id}, {"destino", destino}, {"avance", kCanal}});
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->ok);
    EXPECT_EQ(r->texto, c.error);
    // Right after each refusal the same command succeeds and answers 3, which needs the slot to
    // have been released.
    EXPECT_EQ(b.ok("convertir_a_texto", {{"id", id}, {"destino", destino}, {"avance", kCanal}}), 3);
  }
  auto r = b.llamar(
      "convertir_a_imagenes",
      {{"id", id},
       {"opciones",
        {{"formato", "png"}, {"ppp", 36}, {"paginas", {5}}, {"carpeta", carpeta.ruta()}, {"base", "x"}}},
       {"avance", kCanal}});
  ASSERT_TRUE(r.has_value());
  // Page 5 of a three-page document is refused with a doubly nested detail, before any image is
  // written.
  EXPECT_EQ(r->texto,
            R"({"detalle":{"detalle":{"count":3,"page":5},"tipo":"PageOutOfRange"},"tipo":"Motor"})");
  // Only the text file from the successful calls is present; the refused image export left
  // nothing.
  EXPECT_EQ(carpeta.nombres(), std::vector<std::string>{"t.txt"});
}

// A cancel while pages are written ends the export with Cancelado and no file.
TEST(OrdenesDeConversion, CancelarEnMedioNoDejaArchivos) {
  BackEnd b;
  Carpeta carpeta;
  const json id = abrir(b, "conv_cinco.pdf");
  Avisos avisos;
  auto al_avisar = avisos.recoger();
  auto r = b.llamar("convertir_a_imagenes",
                    {{"id", id},
                     {"opciones",
                      {{"formato", "png"},
                       {"ppp", 36},
                       {"paginas", json::array()},
                       {"carpeta", carpeta.ruta()},
                       {"base", "x"}}},
                     {"avance", kCanal}},
                    [&](const json& m) {
                      al_avisar(m);
                      // Cancelling from inside the callback at hecho 2 stops the export, so no
                      // later message arrives.
                      if (m["hecho"] == 2) b.ok("cancelar_conversion");
                    });
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->texto, R"({"tipo":"Cancelado"})");
  auto esperados = avances(5);
  // Keeps messages 0, 1 and 2 of the five-page run, the ones sent before the cancel took effect.
  esperados.resize(3);
  EXPECT_EQ(avisos.vistos, esperados);
  // Pages already written before the cancel are not left behind.
  EXPECT_TRUE(carpeta.nombres().empty());
  // The next conversion starts with a clear flag.
  auto siguiente = b.llamar("convertir_a_texto",
                            {{"id", id}, {"destino", (carpeta / "t.txt").string()}, {"avance", kCanal}});
  ASSERT_TRUE(siguiente.has_value());
  EXPECT_TRUE(siguiente->ok) << siguiente->texto;
}

TEST(OrdenesDeConversion, CancelarSinNadaEnMarcha) {
  BackEnd b;
  EXPECT_EQ(b.ok("cancelar_conversion"), nullptr);
  Carpeta carpeta;
  const json id = abrir(b, "conv_texto.pdf");
  EXPECT_EQ(
      b.ok("convertir_a_texto", {{"id", id}, {"destino", (carpeta / "t.txt").string()}, {"avance", kCanal}}),
      3);
}

TEST(OrdenesDeConversion, SinCanalNoEmpieza) {
  BackEnd b;
  Carpeta carpeta;
  const json id = abrir(b, "conv_texto.pdf");
  const std::string destino = (carpeta / "t.txt").string();
  const struct {
    json args;
    std::string rechazo;
  } casos[] = {
      {{{"id", id}, {"destino", destino}},
       "invalid args `avance` for command `convertir_a_texto`: command convertir_a_texto missing required "
       "key avance"},
      {{{"id", id}, {"destino", destino}, {"avance", 1}},
       "invalid args `avance` for command `convertir_a_texto`: invalid type: integer `1`, expected a "
       "progress channel"},
  };
  for (const auto& c : casos) {
    auto r = b.llamar("convertir_a_texto", c.args);
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->ok);
    // The refusal is checked through valor, the answer's decoded value, which here is the message
    // string.
    EXPECT_EQ(r->valor, c.rechazo);
  }
  EXPECT_TRUE(carpeta.nombres().empty());
  // The argument rejections did not occupy the slot: a correct call still converts.
  EXPECT_EQ(b.ok("convertir_a_texto", {{"id", id}, {"destino", destino}, {"avance", kCanal}}), 3);
}

TEST(OrdenesDeConversion, ArchivosExistentes) {
  BackEnd b;
  Carpeta carpeta;
  pruebas::escribir(carpeta / "a.png", std::string("x"));
  // Returns the requested names that exist in the folder, keeping input order and duplicates;
  // falta.png is dropped.
  EXPECT_EQ(b.ok("archivos_existentes",
                 {{"carpeta", carpeta.ruta()}, {"nombres", {"a.png", "falta.png", "a.png"}}}),
            json({"a.png", "a.png"}));
}

}  // namespace

namespace {

namespace fs = std::filesystem;

// The conversions to PDF and LibreOffice's commands, with the data folder and
// the places LibreOffice is looked for inside a temporary folder.
class OrdenesAPdf : public ::testing::Test {
 protected:
  OrdenesAPdf() {
    // Moves the data folder under the temporary folder; datos() is its QEL PDF subfolder.
    setenv("XDG_DATA_HOME", c.ruta().c_str(), 1);
    // Replaces the application search list; the tests place the fake soffice under c/sistema.
    b.estado.programas.aplicaciones = {"", c / "sistema"};
    // Builds two small images of different sizes with ImageMagick's convert, which must be at
    // /usr/bin/convert.
    const auto r = ejecutar("/usr/bin/convert -size 40x30 xc:orange " + citar((c / "a.png").string()) +
                            " && /usr/bin/convert -size 30x40 xc:navy " + citar((c / "b.jpg").string()));
    EXPECT_EQ(r.estado, 0) << r.texto;
    // The office file holds arbitrary text; only the fake soffice ever sees it.
    pruebas::escribir(c / "informe.docx", std::string("contenido"));
  }

  // Clears earlier messages so each call's progress is compared on its own.
  std::optional<pruebas::Respuesta> a_pdf(const std::vector<std::string>& nombres) {
    json rutas = json::array();
    for (const auto& n : nombres) rutas.push_back((c / n).string());
    avisos.vistos.clear();
    return b.llamar("convertir_a_pdf", {{"rutas", rutas}, {"destino", destino.string()}, {"avance", kCanal}},
                    avisos.recoger());
  }

  std::string paginas() const {
    // Page count from pdfinfo, keeping awk's trailing newline, so two pages read as "2\n".
    return ejecutar("pdfinfo " + citar(destino.string()) + " | awk '/^Pages:/ {print $2}'").texto;
  }

  const fs::path datos() const { return c / "QEL PDF"; }

  // c is declared before destino; members initialise in declaration order, so destino is built
  // from an already created folder.
  Carpeta c;
  BackEnd b;
  const fs::path destino = c / "salida.pdf";
  Avisos avisos;
};

TEST_F(OrdenesAPdf, FotosEnUnPdfConSuAvance) {
  auto r = a_pdf({"a.png", "b.jpg"});
  ASSERT_TRUE(r && r->ok) << (r ? r->texto : "sin respuesta");
  EXPECT_EQ(r->texto, "null");
  // Each image becomes one page.
  EXPECT_EQ(paginas(), "2\n");
  EXPECT_EQ(avisos.vistos, avances(2));
}

TEST_F(OrdenesAPdf, UnDocumentoDeOficinaPorElLibreOfficeDelSistema) {
  // The fake soffice in "pdf" mode produces plano.pdf's bytes, compared with the output below.
  pruebas::poner_falso(c / "sistema/usr/lib/libreoffice/program/soffice", "pdf");
  auto r = a_pdf({"informe.docx"});
  ASSERT_TRUE(r && r->ok) << (r ? r->texto : "sin respuesta");
  EXPECT_EQ(pruebas::leer(destino), pruebas::leer(pruebas::fixture("plano.pdf")));
  EXPECT_EQ(avisos.vistos, avances(1));
  // The private profile lives in the data folder.
  EXPECT_TRUE(fs::is_directory(datos() / "libreoffice-perfil"));
}

// Each failure frees the slot: the photos convert right after.
TEST_F(OrdenesAPdf, LosFallosDejanElHuecoLibre) {
  const struct {
    std::vector<std::string> nombres;
    std::string error;
  } casos[] = {
      {{"a.png", "informe.docx"},
       R"({"detalle":{"detalle":"informe.docx","tipo":"FormatoNoAdmitido"},"tipo":"Motor"})"},
      {{"informe.docx"}, R"({"tipo":"SinLibreOffice"})"},
      {{}, R"({"detalle":{"detalle":"ningún archivo","tipo":"FormatoNoAdmitido"},"tipo":"Motor"})"},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.error);
    auto r = a_pdf(caso.nombres);
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->ok);
    EXPECT_EQ(r->texto, caso.error);
    EXPECT_FALSE(fs::exists(destino));
    auto siguiente = a_pdf({"a.png"});
    ASSERT_TRUE(siguiente && siguiente->ok) << (siguiente ? siguiente->texto : "sin respuesta");
    // Removed so the next case's check that destino does not exist is meaningful.
    fs::remove(destino);
  }
}

TEST_F(OrdenesAPdf, CancelarConLibreOfficeEnMarcha) {
  pruebas::poner_falso(c / "sistema/usr/lib/libreoffice/program/soffice", "duerme");
  // Waits for the pid file the "duerme" fake writes once running, so the cancel lands while
  // LibreOffice is in progress.
  auto cancelar = std::async(std::launch::async, [&] {
    while (!fs::exists(c / "sistema/usr/lib/libreoffice/program/pid"))
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    b.ok("cancelar_conversion");
  });
  auto r = a_pdf({"informe.docx"});
  // Joins the cancelling thread before asserting, so its b.ok has finished.
  cancelar.get();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->texto, R"({"tipo":"Cancelado"})");
  EXPECT_FALSE(fs::exists(destino));
}

TEST_F(OrdenesAPdf, EstadoDeLibreOffice) {
  const auto sistema = c / "sistema/usr/lib/libreoffice/program/soffice";
  const auto privado = datos() / "libreoffice/program/soffice";
  qel_pdf::libreoffice::descarga::Descriptor release;
  release.version = "9.9";
  release.tamano = 301'234'567;
  const struct {
    // When both copies exist the origin is aplicaciones; 301,234,567 bytes are reported as
    // tamanoMb 301, whole millions of bytes.
    bool en_sistema, descargado, con_descarga;
    json esperado;
  } casos[] = {
      {false,
       false,
       false,
       {{"disponible", false}, {"origen", nullptr}, {"puedeDescargar", false}, {"tamanoMb", 0}}},
      {false,
       true,
       false,
       {{"disponible", true}, {"origen", "descargado"}, {"puedeDescargar", false}, {"tamanoMb", 0}}},
      {true,
       true,
       false,
       {{"disponible", true}, {"origen", "aplicaciones"}, {"puedeDescargar", false}, {"tamanoMb", 0}}},
      {false,
       false,
       true,
       {{"disponible", false}, {"origen", nullptr}, {"puedeDescargar", true}, {"tamanoMb", 301}}},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.esperado.dump());
    // Both locations are cleared before each case so earlier fakes do not leak into it.
    fs::remove_all(c / "sistema");
    fs::remove_all(datos() / "libreoffice");
    if (caso.en_sistema) pruebas::poner_falso(sistema, "pdf");
    if (caso.descargado) pruebas::poner_falso(privado, "pdf");
    b.estado.descarga_libreoffice = caso.con_descarga ? std::optional(release) : std::nullopt;
    auto r = b.llamar("estado_libreoffice");
    ASSERT_TRUE(r && r->ok) << (r ? r->texto : "sin respuesta");
    EXPECT_EQ(r->texto, caso.esperado.dump());
  }
}

// What the page is told and what a conversion does agree: a converter whose
// script cannot start is not offered, and a conversion answers as without
// one (before, the page was offered it and the conversion failed with
// exit status 127).
TEST_F(OrdenesAPdf, UnConvertidorQueNoArrancaNoSeOfrece) {
  const auto sistema = c / "sistema/usr/lib/libreoffice/program/soffice";
  pruebas::poner_falso(sistema, "pdf");
  // Overwrites the fake with a script whose interpreter path does not exist, so the file is
  // present but cannot start.
  pruebas::escribir(sistema, std::string("#!/no/existe/sh\nexit 0\n"));
  auto estado = b.llamar("estado_libreoffice");
  ASSERT_TRUE(estado && estado->ok) << (estado ? estado->texto : "sin respuesta");
  // Status and conversion agree: not available here, and the conversion answers SinLibreOffice.
  EXPECT_EQ(json::parse(estado->texto)["disponible"], false);
  auto r = a_pdf({"informe.docx"});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->texto, R"({"tipo":"SinLibreOffice"})");
}

TEST_F(OrdenesAPdf, DescargarLibreOffice) {
  qel_pdf::libreoffice::descarga::Descriptor inalcanzable;
  inalcanzable.version = "9.9";
  inalcanzable.direccion = "https://127.0.0.1:1/LibreOffice.tar.gz";
  inalcanzable.tamano = 1000;
  inalcanzable.sha256 = std::string(64, '0');
  const struct {
    std::optional<qel_pdf::libreoffice::descarga::Descriptor> descriptor;
    std::string tipo;
  } casos[] = {{std::nullopt, "NoDisponible"}, {inalcanzable, "Descarga"}};
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.tipo);
    b.estado.descarga_libreoffice = caso.descriptor;
    auto r = b.llamar("descargar_libreoffice", {{"avance", kCanal}});
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->ok);
    EXPECT_EQ(r->valor["tipo"], caso.tipo) << r->texto;
    // Nothing of the download is left, and the slot is free again.
    std::vector<std::string> quedan;
    // The data folder may never have been created; otherwise every entry under it is listed, and
    // the list must be empty.
    if (fs::exists(datos()))
      for (const auto& e : fs::recursive_directory_iterator(datos())) quedan.push_back(e.path().string());
    EXPECT_EQ(quedan, std::vector<std::string>{});
    // A photo conversion right after the failed download succeeds, so the slot was freed.
    auto siguiente = a_pdf({"a.png"});
    ASSERT_TRUE(siguiente && siguiente->ok) << (siguiente ? siguiente->texto : "sin respuesta");
  }
}

}  // namespace
