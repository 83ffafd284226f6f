/*
 * Tests for the conversion command's parts. It checks how each ErrorConversion kind becomes its
 * rejection JSON, and how the Conversion slot admits one conversion at a time. It checks the
 * progress callback that avance_de builds, and existentes, which filters names down to those
 * present in a folder. A successful iniciar gives a guard and a shared flag read with load(). The
 * slot stays busy while the guard lives, and a new iniciar after it is gone starts with the flag
 * clear.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "comun.hpp"
#include "qel_pdf/convertir.hpp"

namespace {

using namespace qel_pdf::convertir;
using qel_pdf_core::EngineError;
using T = ErrorConversion::Tipo;

// Keys come out sorted, "detalle" before "tipo". Kinds with no detail carry only "tipo", and an
// engine error nests its own JSON under "detalle".
TEST(ErrorConversion, Json) {
  // The Descarga row feeds a byte that is not valid UTF-8 and expects the three-byte replacement
  // sequence in its place, so bad detail text still yields valid JSON.
  const struct {
    ErrorConversion error;
    std::string json;
  } casos[] = {
      {ErrorConversion(T::Cancelado), R"({"tipo":"Cancelado"})"},
      {ErrorConversion(T::Ocupado), R"({"tipo":"Ocupado"})"},
      {ErrorConversion(T::SinLibreOffice), R"({"tipo":"SinLibreOffice"})"},
      {ErrorConversion::libreoffice("sin PDF"), R"({"detalle":"sin PDF","tipo":"LibreOffice"})"},
      {ErrorConversion(T::TiempoAgotado), R"({"tipo":"TiempoAgotado"})"},
      {ErrorConversion(T::NoDisponible), R"({"tipo":"NoDisponible"})"},
      {ErrorConversion::descarga("caf\xe9"), "{\"detalle\":\"caf\xEF\xBF\xBD\",\"tipo\":\"Descarga\"}"},
      {ErrorConversion::verificacion("firma"), R"({"detalle":"firma","tipo":"Verificacion"})"},
      {ErrorConversion::motor(EngineError(EngineError::Tipo::Locked)),
       R"({"detalle":{"tipo":"Locked"},"tipo":"Motor"})"},
      {ErrorConversion::motor(EngineError::page_out_of_range(7, 5)),
       R"({"detalle":{"detalle":{"count":5,"page":7},"tipo":"PageOutOfRange"},"tipo":"Motor"})"},
  };
  for (const auto& c : casos) EXPECT_EQ(c.error.rechazo(), c.json);
}

// An engine cancellation is folded into the plain Cancelado kind, so the two compare equal. Other
// engine kinds, such as NoSuchDoc, stay wrapped as Motor.
TEST(ErrorConversion, ElCanceladoDelMotorEsElDelUsuario) {
  EXPECT_EQ(ErrorConversion::motor(EngineError(EngineError::Tipo::Cancelado)), ErrorConversion(T::Cancelado));
  EXPECT_EQ(ErrorConversion::motor(EngineError(EngineError::Tipo::NoSuchDoc)).rechazo(),
            R"({"detalle":{"tipo":"NoSuchDoc"},"tipo":"Motor"})");
}

// first holds the guard and second the flag. A second iniciar while the guard lives fails with
// Ocupado.
TEST(Conversion, UnaALaVezYLaSiguienteEmpiezaLimpia) {
  Conversion slot;
  {
    auto primera = slot.iniciar();
    ASSERT_TRUE(primera.has_value());
    const Bandera bandera = primera->second;
    auto segunda = slot.iniciar();
    ASSERT_FALSE(segunda.has_value());
    EXPECT_EQ(segunda.error(), ErrorConversion(T::Ocupado));
    // Cancelling sets the flag of the running conversion. The copy in bandera sees it because it
    // refers to the same flag.
    cancelar_conversion(slot);
    EXPECT_TRUE(bandera->load());
    // The guard moves into the work; the slot frees when the work ends.
    std::thread trabajo([g = std::move(primera->first)] {});
    trabajo.join();
    // The flag stays set after the guard is released; only the next iniciar gets a cleared one.
    EXPECT_TRUE(bandera->load());
  }
  // The guard was destroyed when the thread ended, so the slot accepts a new conversion.
  auto tercera = slot.iniciar();
  ASSERT_TRUE(tercera.has_value());
  EXPECT_FALSE(tercera->second->load());
}

// Cancelling an idle slot leaves no pending cancellation behind.
TEST(Conversion, CancelarSinNadaEnMarchaNoCambiaNada) {
  Conversion slot;
  cancelar_conversion(slot);
  auto r = slot.iniciar();
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->second->load());
}

// Every call is sent, including the one after cancelling. Once the flag is set the callback
// returns false, telling the caller to stop.
TEST(AvanceDe, EnviaCadaAvanceYParaTrasCancelar) {
  Conversion slot;
  auto r = slot.iniciar();
  ASSERT_TRUE(r.has_value());
  std::vector<std::string> enviados;
  auto avance = avance_de([&](std::string m) { enviados.push_back(std::move(m)); }, r->second);
  EXPECT_TRUE(avance(0, 3));
  EXPECT_TRUE(avance(1, 3));
  slot.cancelar();
  EXPECT_FALSE(avance(2, 3));
  EXPECT_EQ(enviados, (std::vector<std::string>{R"({"hecho":0,"total":3})", R"({"hecho":1,"total":3})",
                                                R"({"hecho":2,"total":3})"}));
  // Counts past 32 bits print in full, with no truncation.
  EXPECT_EQ((Avance{301'000'000'000ull, 301'000'000'001ull}.a_json()),
            R"({"hecho":301000000000,"total":301000000001})");
}

// existentes keeps input order and duplicates. It drops missing names and dangling links, and it
// keeps a link that points to a real file.
TEST(Existentes, ConservaOrdenYRepeticiones) {
  pruebas::Carpeta carpeta;
  pruebas::escribir(carpeta / "a.png", std::string("x"));
  std::filesystem::create_symlink(carpeta / "nada", carpeta / "colgado.png");
  std::filesystem::create_symlink(carpeta / "a.png", carpeta / "enlace.png");
  const std::string c = carpeta.ruta().string();
  EXPECT_EQ(existentes(c, {"a.png", "falta.png", "a.png"}), (std::vector<std::string>{"a.png", "a.png"}));
  // A trailing slash on the folder changes nothing. The seven-byte name holds a NUL after a.png
  // and is dropped rather than cut short to a.png.
  EXPECT_EQ(existentes(c + "/", {"colgado.png", "enlace.png", std::string("a.png\0x", 7)}),
            std::vector<std::string>{"enlace.png"});
  // A folder that does not exist yields an empty list, not an error.
  EXPECT_TRUE(existentes(c + "/falta", {"a.png"}).empty());
}

}  // namespace
