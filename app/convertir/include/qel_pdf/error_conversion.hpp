// The one error of the conversions and of LibreOffice's download. The page
// builds its messages from its JSON form.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "qel_pdf_core/error.hpp"
#include "qel_pdf_core/texto.hpp"

namespace qel_pdf::convertir {

class ErrorConversion {
 public:
  // Declaration order is part of the contract.
  enum class Tipo : std::uint8_t {
    Cancelado,
    Ocupado,
    SinLibreOffice,
    LibreOffice,
    TiempoAgotado,
    NoDisponible,
    Descarga,
    Verificacion,
    Motor,
  };

  explicit ErrorConversion(Tipo tipo) : tipo_(tipo) {}
  static ErrorConversion libreoffice(std::string_view texto) { return {Tipo::LibreOffice, texto}; }
  static ErrorConversion descarga(std::string_view texto) { return {Tipo::Descarga, texto}; }
  static ErrorConversion verificacion(std::string_view texto) { return {Tipo::Verificacion, texto}; }
  // An engine error; its `Cancelado` is the user's cancel, not an engine fault.
  static ErrorConversion motor(qel_pdf_core::EngineError e) {
    if (e.tipo() == qel_pdf_core::EngineError::Tipo::Cancelado) return ErrorConversion(Tipo::Cancelado);
    ErrorConversion c(Tipo::Motor);
    c.motor_ = std::move(e);
    return c;
  }

  Tipo tipo() const { return tipo_; }
  // The text of LibreOffice, Descarga and Verificacion.
  const std::string& texto() const { return texto_; }
  const std::optional<qel_pdf_core::EngineError>& error_motor() const { return motor_; }

  // The variant's name as it travels in "tipo".
  std::string_view nombre() const;
  // {"tipo": name} or {"tipo": name, "detalle": text or the engine error's
  // JSON}; keys sorted, as in every error object the page reads.
  nlohmann::json a_json() const;
  // The command channel's rejection: the JSON text of `a_json`, or, should it
  // ever fail to be written, the JSON string of that failure's text.
  std::string rechazo() const;

  bool operator==(const ErrorConversion&) const = default;

 private:
  // Texts from the system and outside tools may hold invalid UTF-8; the error
  // must always be writable as JSON.
  ErrorConversion(Tipo tipo, std::string_view texto)
      : tipo_(tipo), texto_(qel_pdf_core::texto::reparar_utf8(texto)) {}

  Tipo tipo_;
  std::string texto_;
  std::optional<qel_pdf_core::EngineError> motor_;
};

template <class T>
using ResConversion = std::expected<T, ErrorConversion>;

}  // namespace qel_pdf::convertir
