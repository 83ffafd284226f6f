#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "ayuda.hpp"
#include "comun.hpp"

namespace {

using nlohmann::json;
using pruebas::BackEnd;
using pruebas::Carpeta;

const json kCanal = {{"__canal", 1}};

json abrir(BackEnd& b, const std::string& nombre) {
  return b.ok("abrir_documento", {{"ruta", pruebas::fixture(nombre).string()}})["id"];
}

// Progress messages as they arrive, possibly from a worker.
struct Avisos {
  std::mutex mutex;
  std::vector<json> vistos;
  std::function<void(const json&)> recoger() {
    return [this](const json& m) {
      std::lock_guard cerrojo(mutex);
      vistos.push_back(m);
    };
  }
};

std::vector<json> avances(std::uint64_t total) {
  std::vector<json> v;
  for (std::uint64_t i = 0; i <= total; ++i) v.push_back({{"hecho", i}, {"total", total}});
  return v;
}

TEST(OrdenesDeConversion, LasTresExportacionesConSuAvance) {
  BackEnd b;
  Carpeta carpeta;
  const json id = abrir(b, "conv_texto.pdf");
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
    EXPECT_EQ(avisos.vistos, avances(c.orden == "convertir_a_imagenes" ? 2 : 3));
  }
  EXPECT_EQ(carpeta.nombres(), (std::vector<std::string>{"t.txt", "w.docx", "x-1.jpg", "x-3.jpg"}));
}

// While a conversion runs, another is refused at once without progress; the
// running one is not disturbed.
TEST(OrdenesDeConversion, UnaSegundaMientrasCorreEsOcupado) {
  BackEnd b;
  Carpeta carpeta;
  const json id = abrir(b, "conv_cinco.pdf");
  std::promise<void> empezo, seguir;
  auto empezada = empezo.get_future();
  auto sigue = seguir.get_future().share();
  bool primera = true;
  auto primera_llamada = std::async(std::launch::async, [&] {
    return b.llamar("convertir_a_texto",
                    {{"id", id}, {"destino", (carpeta / "a.txt").string()}, {"avance", kCanal}},
                    [&](const json&) {
                      if (!std::exchange(primera, false)) return;
                      empezo.set_value();
                      sigue.wait();
                    });
  });
  empezada.wait();
  Avisos avisos;
  auto segunda = b.llamar("convertir_a_word",
                          {{"id", id}, {"destino", (carpeta / "b.docx").string()}, {"avance", kCanal}},
                          avisos.recoger());
  ASSERT_TRUE(segunda.has_value());
  EXPECT_FALSE(segunda->ok);
  EXPECT_EQ(segunda->texto, R"({"tipo":"Ocupado"})");
  EXPECT_TRUE(avisos.vistos.empty());
  seguir.set_value();
  auto r = primera_llamada.get();
  ASSERT_TRUE(r && r->ok) << (r ? r->texto : "sin respuesta");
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
    EXPECT_EQ(b.ok("convertir_a_texto", {{"id", id}, {"destino", destino}, {"avance", kCanal}}), 3);
  }
  auto r = b.llamar(
      "convertir_a_imagenes",
      {{"id", id},
       {"opciones",
        {{"formato", "png"}, {"ppp", 36}, {"paginas", {5}}, {"carpeta", carpeta.ruta()}, {"base", "x"}}},
       {"avance", kCanal}});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->texto,
            R"({"detalle":{"detalle":{"count":3,"page":5},"tipo":"PageOutOfRange"},"tipo":"Motor"})");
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
                      if (m["hecho"] == 2) b.ok("cancelar_conversion");
                    });
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->texto, R"({"tipo":"Cancelado"})");
  auto esperados = avances(5);
  esperados.resize(3);
  EXPECT_EQ(avisos.vistos, esperados);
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
    EXPECT_EQ(r->valor, c.rechazo);
  }
  EXPECT_TRUE(carpeta.nombres().empty());
  EXPECT_EQ(b.ok("convertir_a_texto", {{"id", id}, {"destino", destino}, {"avance", kCanal}}), 3);
}

TEST(OrdenesDeConversion, ArchivosExistentes) {
  BackEnd b;
  Carpeta carpeta;
  pruebas::escribir(carpeta / "a.png", std::string("x"));
  EXPECT_EQ(b.ok("archivos_existentes",
                 {{"carpeta", carpeta.ruta()}, {"nombres", {"a.png", "falta.png", "a.png"}}}),
            json({"a.png", "a.png"}));
}

}  // namespace
