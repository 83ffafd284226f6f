/*
 * Checks the user-facing Spanish text and the JSON of each ErrorFirma variant, engine errors
 * wrapped as Motor included, and the debug quoting that details go through. Every case also
 * requires rechazo() to give the same JSON as a_json(), and one case shows invalid UTF-8 in a
 * detail being replaced before it reaches the JSON.
 */
#include "qel_pdf_firma/error.hpp"

#include <gtest/gtest.h>

namespace {

using qel_pdf_firma::ErrorFirma;
using qel_pdf_firma::error::depuracion;
using qel_pdf_firma::error::EngineError;
using T = ErrorFirma::Tipo;

struct Caso {
  ErrorFirma error;
  const char* mensaje;
  const char* json;
};

TEST(ErrorFirma, CadaVarianteTieneSuTextoYSuJson) {
  // The JSON is compared as dumped text, so keys appear sorted ("detalle" before "tipo"). A Motor
  // error nests the engine error's own JSON as its detalle. Revocado keeps its list as a JSON
  // array, while its message uses depuracion's quoted form.
  const Caso casos[] = {
      {ErrorFirma(T::Contrasena), "la contraseña no es correcta", R"({"tipo":"Contrasena"})"},
      {ErrorFirma(T::SinClave), "el archivo no trae una clave privada con su certificado",
       R"({"tipo":"SinClave"})"},
      {ErrorFirma::formato("DER"), "formato no reconocido: DER", R"({"detalle":"DER","tipo":"Formato"})"},
      {ErrorFirma::algoritmo("curva"), "algoritmo no soportado: curva",
       R"({"detalle":"curva","tipo":"Algoritmo"})"},
      {ErrorFirma(T::Cancelado), "operación cancelada", R"({"tipo":"Cancelado"})"},
      {ErrorFirma(T::Pin), "el PIN no es correcto", R"({"tipo":"Pin"})"},
      {ErrorFirma(T::PinBloqueado), "el PIN está bloqueado", R"({"tipo":"PinBloqueado"})"},
      {ErrorFirma::dispositivo("CKR_DEVICE_ERROR"), "error del dispositivo: CKR_DEVICE_ERROR",
       R"({"detalle":"CKR_DEVICE_ERROR","tipo":"Dispositivo"})"},
      {ErrorFirma::revocado({"A", "B\""}), R"(el certificado está revocado: ["A", "B\""])",
       R"({"detalle":["A","B\""],"tipo":"Revocado"})"},
      {ErrorFirma::revocado({}), "el certificado está revocado: []", R"({"detalle":[],"tipo":"Revocado"})"},
      {ErrorFirma::red("timeout"), "error de red: timeout", R"({"detalle":"timeout","tipo":"Red"})"},
      {ErrorFirma::sello_invalido("nonce distinto"), "el sello de tiempo no es válido: nonce distinto",
       R"({"detalle":"nonce distinto","tipo":"SelloInvalido"})"},
      {EngineError::page_out_of_range(3, 2), "la página 3 no existe (el documento tiene 2)",
       R"({"detalle":{"detalle":{"count":2,"page":3},"tipo":"PageOutOfRange"},"tipo":"Motor"})"},
      {EngineError(EngineError::Tipo::ReservaChica), "la firma no cabe en el espacio reservado",
       R"({"detalle":{"tipo":"ReservaChica"},"tipo":"Motor"})"},
      {EngineError::corrupt("xref"), "el PDF está dañado: xref",
       R"({"detalle":{"detalle":"xref","tipo":"Corrupt"},"tipo":"Motor"})"},
      {ErrorFirma::interno("sin SignerInfo"), "error interno: sin SignerInfo",
       R"({"detalle":"sin SignerInfo","tipo":"Interno"})"},
      {ErrorFirma::uso_certificado("uso"), "el certificado no sirve para firmar documentos: uso",
       R"({"detalle":"uso","tipo":"UsoCertificado"})"},
  };
  for (const auto& c : casos) {
    // Each case's JSON differs from every other case's, so it names the failing case.
    SCOPED_TRACE(c.json);
    EXPECT_EQ(c.error.mensaje(), c.mensaje);
    EXPECT_EQ(c.error.a_json().dump(), c.json);
    EXPECT_EQ(c.error.rechazo(), c.error.a_json());
  }
}

TEST(ErrorFirma, MotorGuardaElErrorDelMotorEntero) {
  // Converting an EngineError to ErrorFirma keeps the whole engine error, which motor() returns.
  const ErrorFirma e = EngineError::page_out_of_range(3, 2);
  ASSERT_NE(e.motor(), nullptr);
  EXPECT_EQ(*e.motor(), EngineError::page_out_of_range(3, 2));
  EXPECT_EQ(e.nombre(), "Motor");
}

TEST(ErrorFirma, TextosConUtf8RotoSeRepararanParaElJson) {
  const ErrorFirma e = ErrorFirma::red("fallo \xff de red");
  // The 0xFF byte becomes the three-byte UTF-8 replacement character, so dumping the JSON does not
  // throw.
  EXPECT_EQ(e.texto(), "fallo \xEF\xBF\xBD de red");
  EXPECT_NO_THROW((void)e.a_json().dump());
}

TEST(Depuracion, EscapaComillasBarrasYControles) {
  const std::pair<std::string, std::string> casos[] = {
      {"", R"("")"},
      {"Pérez, Ana", R"("Pérez, Ana")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"l1\nl2\r\tfin", R"("l1\nl2\r\tfin")"},
      {std::string("a\0b", 3), R"("a\0b")"},
      {"\x1b[0m\x7f", R"("\u{1b}[0m\u{7f}")"},
      {"\xC2\x85", R"("\u{85}")"},
  };
  for (const auto& [texto, esperado] : casos) EXPECT_EQ(depuracion(texto), esperado);
  // A list is bracketed, with its quoted items separated by a comma and a space.
  EXPECT_EQ(depuracion(std::vector<std::string>{"A", "B"}), R"(["A", "B"])");
}

}  // namespace
