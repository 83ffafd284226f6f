/*
 * Each engine error kind gets a public name and a Spanish message template, looked up by the
 * kind's enumerator value used as an index. Messages and both JSON forms follow the same rule:
 * PageOutOfRange carries a page and a count, four kinds carry free text, and the rest carry only
 * their name. a_json builds an nlohmann object, while escribir_json appends the same shape
 * straight to a string. rechazo falls back to a plain JSON string when building the object throws.
 */
#include "qel_pdf_core/error.hpp"

#include <fmt/format.h>
#include <array>

#include "qel_pdf_core/json.hpp"
#include "qel_pdf_core/texto.hpp"

namespace qel_pdf_core::error {

namespace {

struct Variante {
  std::string_view nombre;
  std::string_view mensaje;
};

// The order must match the Tipo enumerators, because variante indexes by their value. A kind added
// to the enum needs an entry at the same place, and the array size raised.
constexpr std::array<Variante, 20> kVariantes{{
    {"NotFound", "el archivo no existe"},
    {"NotAPdf", "el archivo no es un PDF"},
    {"Corrupt", "el PDF está dañado: {}"},
    {"Locked", "el PDF pide contraseña"},
    {"NoSuchDoc", "el documento no está abierto"},
    {"PageOutOfRange", "la página {} no existe (el documento tiene {})"},
    {"SinPaginas", "no hay páginas para guardar"},
    {"Escritura", "no se pudo escribir el archivo: {}"},
    {"Certificado", "el PDF está certificado y no admite cambios"},
    {"ReservaChica", "la firma no cabe en el espacio reservado"},
    {"CampoFirma", "no se encontró un campo de firma vacío con ese nombre"},
    {"CertificadoSoloCampos", "el PDF está certificado y solo admite firmas en sus campos de firma"},
    {"ImagenGrande", "la imagen es demasiado grande"},
    {"Firmado", "el PDF tiene firmas digitales: su contenido no se puede cambiar"},
    {"Restringido", "el autor del PDF no permite este cambio"},
    {"BloqueCambio", "el texto de la página cambió desde que se leyó"},
    {"Cancelado", "la conversión se canceló"},
    {"FormatoNoAdmitido", "el archivo no es de un formato admitido: {}"},
    {"Internal", "error interno: {}"},
    {"TiempoAgotado", "la página tarda demasiado en dibujarse"},
}};

const Variante& variante(EngineError::Tipo t) { return kVariantes[static_cast<std::size_t>(t)]; }

// Lists the kinds whose template takes one {} other than PageOutOfRange. A template given {} but
// not listed here is returned by mensaje with its braces unfilled.
bool lleva_texto(EngineError::Tipo t) {
  using T = EngineError::Tipo;
  return t == T::Corrupt || t == T::Escritura || t == T::FormatoNoAdmitido || t == T::Internal;
}

}  // namespace

EngineError EngineError::con_texto(Tipo tipo, std::string_view texto) {
  EngineError e(tipo);
  // The text is repaired as UTF-8 on the way in, so what a_json later stores is valid UTF-8.
  e.texto_ = texto::reparar_utf8(texto);
  return e;
}

EngineError EngineError::page_out_of_range(std::uint32_t page, std::uint32_t count) {
  EngineError e(Tipo::PageOutOfRange);
  e.page_ = page;
  e.count_ = count;
  return e;
}

std::string_view EngineError::nombre() const { return variante(tipo_).nombre; }

std::string EngineError::mensaje() const {
  std::string_view plantilla = variante(tipo_).mensaje;
  if (tipo_ == Tipo::PageOutOfRange) {
    // For example, page 7 of a 5-page document gives "la página 7 no existe (el documento tiene
    // 5)".
    return fmt::vformat(plantilla, fmt::make_format_args(page_, count_));
  }
  if (lleva_texto(tipo_)) {
    return fmt::vformat(plantilla, fmt::make_format_args(texto_));
  }
  return std::string(plantilla);
}

nlohmann::json EngineError::a_json() const {
  nlohmann::json valor = nlohmann::json::object();
  valor["tipo"] = nombre();
  if (tipo_ == Tipo::PageOutOfRange) {
    valor["detalle"] = {{"page", page_}, {"count", count_}};
  } else if (lleva_texto(tipo_)) {
    valor["detalle"] = texto_;
  }
  return valor;
}

void EngineError::escribir_json(std::string& salida) const {
  salida += "{\"tipo\":";
  json::cadena(salida, nombre());
  if (tipo_ == Tipo::PageOutOfRange) {
    // Doubled braces are literal braces in fmt; for page 7 and count 5 this appends
    // ,"detalle":{"page":7,"count":5}.
    salida += fmt::format(",\"detalle\":{{\"page\":{},\"count\":{}}}", page_, count_);
  } else if (lleva_texto(tipo_)) {
    salida += ",\"detalle\":";
    json::cadena(salida, texto_);
  }
  salida += '}';
}

// If building the object throws, the answer is the exception's own text as a JSON string, repaired
// as UTF-8.
nlohmann::json EngineError::rechazo() const {
  try {
    return a_json();
  } catch (const std::exception& e) {
    return nlohmann::json(texto::reparar_utf8(e.what()));
  }
}

}  // namespace qel_pdf_core::error
