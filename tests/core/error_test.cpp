/*
 * Checks that each EngineError variant yields a fixed Spanish message, a JSON value from rechazo()
 * and JSON text from escribir_json, and that invalid UTF-8 in detail text is replaced when the
 * error is built. A table of cases feeds one loop that compares all three outputs for every row.
 * The two JSON forms carry the same fields but in different key orders, so neither can be derived
 * from the other by string comparison.
 */
#include "qel_pdf_core/error.hpp"

#include <gtest/gtest.h>

namespace {

using qel_pdf_core::EngineError;
using T = EngineError::Tipo;

// One row per variant; adding a field to an error means editing both JSON strings, each in its own
// key order, e.g. page_out_of_range puts "count" before "page" in the value form but "page" first
// in the text form.
struct Caso {
  EngineError error;
  const char* mensaje;
  const char* rechazo;  // the value form, keys sorted
  const char* texto;    // the text writer, "tipo" first
};

TEST(EngineError, CadaVarianteTieneSuMensajeYSuJson) {
  // The last two rows cover edge cases: an empty detail still keeps the "error interno: " prefix
  // and an empty "detalle" key, and a detail holding a quote, backslash and newline stays raw in
  // the message but appears escaped in both JSON forms.
  const Caso casos[] = {
      {EngineError(T::NotFound), "el archivo no existe", R"j({"tipo":"NotFound"})j",
       R"j({"tipo":"NotFound"})j"},
      {EngineError(T::NotAPdf), "el archivo no es un PDF", R"j({"tipo":"NotAPdf"})j",
       R"j({"tipo":"NotAPdf"})j"},
      {EngineError::corrupt("sin páginas"), "el PDF está dañado: sin páginas",
       R"j({"detalle":"sin páginas","tipo":"Corrupt"})j", R"j({"tipo":"Corrupt","detalle":"sin páginas"})j"},
      {EngineError(T::Locked), "el PDF pide contraseña", R"j({"tipo":"Locked"})j", R"j({"tipo":"Locked"})j"},
      {EngineError(T::NoSuchDoc), "el documento no está abierto", R"j({"tipo":"NoSuchDoc"})j",
       R"j({"tipo":"NoSuchDoc"})j"},
      {EngineError::page_out_of_range(7, 7), "la página 7 no existe (el documento tiene 7)",
       R"j({"detalle":{"count":7,"page":7},"tipo":"PageOutOfRange"})j",
       R"j({"tipo":"PageOutOfRange","detalle":{"page":7,"count":7}})j"},
      {EngineError(T::SinPaginas), "no hay páginas para guardar", R"j({"tipo":"SinPaginas"})j",
       R"j({"tipo":"SinPaginas"})j"},
      {EngineError::escritura("Permission denied (os error 13)"),
       "no se pudo escribir el archivo: Permission denied (os error 13)",
       R"j({"detalle":"Permission denied (os error 13)","tipo":"Escritura"})j",
       R"j({"tipo":"Escritura","detalle":"Permission denied (os error 13)"})j"},
      {EngineError(T::Certificado), "el PDF está certificado y no admite cambios",
       R"j({"tipo":"Certificado"})j", R"j({"tipo":"Certificado"})j"},
      {EngineError(T::ReservaChica), "la firma no cabe en el espacio reservado",
       R"j({"tipo":"ReservaChica"})j", R"j({"tipo":"ReservaChica"})j"},
      {EngineError(T::CampoFirma), "no se encontró un campo de firma vacío con ese nombre",
       R"j({"tipo":"CampoFirma"})j", R"j({"tipo":"CampoFirma"})j"},
      {EngineError(T::CertificadoSoloCampos),
       "el PDF está certificado y solo admite firmas en sus campos de firma",
       R"j({"tipo":"CertificadoSoloCampos"})j", R"j({"tipo":"CertificadoSoloCampos"})j"},
      {EngineError(T::ImagenGrande), "la imagen es demasiado grande", R"j({"tipo":"ImagenGrande"})j",
       R"j({"tipo":"ImagenGrande"})j"},
      {EngineError(T::TiempoAgotado), "la página tarda demasiado en dibujarse",
       R"j({"tipo":"TiempoAgotado"})j", R"j({"tipo":"TiempoAgotado"})j"},
      {EngineError(T::Firmado), "el PDF tiene firmas digitales: su contenido no se puede cambiar",
       R"j({"tipo":"Firmado"})j", R"j({"tipo":"Firmado"})j"},
      {EngineError(T::Restringido), "el autor del PDF no permite este cambio", R"j({"tipo":"Restringido"})j",
       R"j({"tipo":"Restringido"})j"},
      {EngineError(T::BloqueCambio), "el texto de la página cambió desde que se leyó",
       R"j({"tipo":"BloqueCambio"})j", R"j({"tipo":"BloqueCambio"})j"},
      {EngineError(T::Cancelado), "la conversión se canceló", R"j({"tipo":"Cancelado"})j",
       R"j({"tipo":"Cancelado"})j"},
      {EngineError::formato_no_admitido("heic"), "el archivo no es de un formato admitido: heic",
       R"j({"detalle":"heic","tipo":"FormatoNoAdmitido"})j",
       R"j({"tipo":"FormatoNoAdmitido","detalle":"heic"})j"},
      {EngineError::internal("el motor no respondió"), "error interno: el motor no respondió",
       R"j({"detalle":"el motor no respondió","tipo":"Internal"})j",
       R"j({"tipo":"Internal","detalle":"el motor no respondió"})j"},
      {EngineError::internal(""), "error interno: ", R"j({"detalle":"","tipo":"Internal"})j",
       R"j({"tipo":"Internal","detalle":""})j"},
      {EngineError::corrupt("comilla \" barra \\ salto\n"), "el PDF está dañado: comilla \" barra \\ salto\n",
       R"j({"detalle":"comilla \" barra \\ salto\n","tipo":"Corrupt"})j",
       R"j({"tipo":"Corrupt","detalle":"comilla \" barra \\ salto\n"})j"},
  };
  for (const Caso& c : casos) {
    // Labels any failure with the expected message, so a broken row can be told apart in the loop.
    SCOPED_TRACE(c.mensaje);
    EXPECT_EQ(c.error.mensaje(), c.mensaje);
    EXPECT_EQ(c.error.rechazo().dump(-1, ' ', false), c.rechazo);
    // A fresh string per case, so the comparison sees only this error's output.
    std::string texto;
    c.error.escribir_json(texto);
    EXPECT_EQ(texto, c.texto);
  }
}

TEST(EngineError, ElTextoQueNoEsUtf8SeReparaAlCrearElError) {
  // Worked example: \xff and \xfe are each invalid alone and each becomes one U+FFFD (EF BF BD),
  // while the truncated three-byte sequence \xe2\x82 becomes a single U+FFFD.
  const EngineError e = EngineError::internal("ruta \xff\xfe final \xe2\x82");
  EXPECT_EQ(e.texto(), "ruta \xEF\xBF\xBD\xEF\xBF\xBD final \xEF\xBF\xBD");
  // Dumping throws on invalid UTF-8, so no throw shows the stored text is already valid.
  EXPECT_NO_THROW(e.rechazo().dump());
}

}  // namespace
