/*
 * Turns a conversion error into the page's JSON. The type gives the "tipo" name from a fixed
 * table; the text variants or the engine error fill "detalle". rechazo falls back to a JSON string
 * when that JSON cannot be written.
 */
#include "qel_pdf/error_conversion.hpp"

#include <array>

#include "qel_pdf_core/json.hpp"
#include "qel_pdf_core/texto.hpp"

namespace qel_pdf::convertir {

namespace {

// Indexed by the enum's numeric value, so this order must match the declaration order of Tipo.
constexpr std::array<std::string_view, 9> kNombres{
    "Cancelado",    "Ocupado",  "SinLibreOffice", "LibreOffice", "TiempoAgotado",
    "NoDisponible", "Descarga", "Verificacion",   "Motor",
};

bool lleva_texto(ErrorConversion::Tipo t) {
  using T = ErrorConversion::Tipo;
  return t == T::LibreOffice || t == T::Descarga || t == T::Verificacion;
}

}  // namespace

std::string_view ErrorConversion::nombre() const { return kNombres[static_cast<std::size_t>(tipo_)]; }

nlohmann::json ErrorConversion::a_json() const {
  nlohmann::json valor = nlohmann::json::object();
  valor["tipo"] = nombre();
  if (lleva_texto(tipo_)) valor["detalle"] = texto_;
  if (tipo_ == Tipo::Motor)
    valor["detalle"] = motor_ ? motor_->a_json() : qel_pdf_core::EngineError::internal("").a_json();
  return valor;
}

// When dump throws, the exception's text is repaired as UTF-8 and written as a JSON string
// instead.
std::string ErrorConversion::rechazo() const {
  try {
    return a_json().dump();
  } catch (const std::exception& e) {
    std::string s;
    qel_pdf_core::json::cadena(s, qel_pdf_core::texto::reparar_utf8(e.what()));
    return s;
  }
}

}  // namespace qel_pdf::convertir
