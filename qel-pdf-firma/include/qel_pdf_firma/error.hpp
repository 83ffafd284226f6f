// The one error type of the digital-signature library. Signers, the CMS,
// time-stamp, revocation and network code, the signing sequence and the
// signature commands all report failures as one of these variants; an engine
// failure travels inside `Motor` unchanged, with its own text and JSON.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "qel_pdf_core/error.hpp"

namespace qel_pdf_firma::error {

using qel_pdf_core::error::EngineError;

class ErrorFirma {
 public:
  // Declaration order is part of the contract: it is the variant's index.
  enum class Tipo : std::uint8_t {
    Contrasena,
    SinClave,
    Formato,
    Algoritmo,
    Cancelado,
    Pin,
    PinBloqueado,
    Dispositivo,
    Revocado,
    Red,
    SelloInvalido,
    Motor,
    Interno,
    UsoCertificado,
  };

  // A variant without data. Passing a variant that carries data is a
  // programming error and yields that variant with empty data.
  explicit ErrorFirma(Tipo tipo);
  // An engine failure, kept whole.
  ErrorFirma(EngineError motor);  // NOLINT: the conversion is the point

  static ErrorFirma formato(std::string_view texto) { return con_texto(Tipo::Formato, texto); }
  static ErrorFirma algoritmo(std::string_view texto) { return con_texto(Tipo::Algoritmo, texto); }
  static ErrorFirma dispositivo(std::string_view texto) { return con_texto(Tipo::Dispositivo, texto); }
  static ErrorFirma red(std::string_view texto) { return con_texto(Tipo::Red, texto); }
  static ErrorFirma sello_invalido(std::string_view texto) { return con_texto(Tipo::SelloInvalido, texto); }
  static ErrorFirma interno(std::string_view texto) { return con_texto(Tipo::Interno, texto); }
  static ErrorFirma uso_certificado(std::string_view texto) { return con_texto(Tipo::UsoCertificado, texto); }
  static ErrorFirma revocado(const std::vector<std::string>& nombres);

  Tipo tipo() const { return tipo_; }
  // The text of Formato, Algoritmo, Dispositivo, Red, SelloInvalido, Interno
  // and UsoCertificado.
  const std::string& texto() const;
  // The short names of Revocado.
  const std::vector<std::string>& nombres() const;
  // The engine failure of Motor.
  const EngineError* motor() const { return std::get_if<EngineError>(&datos_); }

  // The variant's name as it travels in "tipo".
  std::string_view nombre() const;
  // The fixed Spanish message with the data substituted.
  std::string mensaje() const;
  // The JSON form; object keys sorted, so "detalle" precedes "tipo".
  nlohmann::json a_json() const;
  // The command channel's rejection value.
  nlohmann::json rechazo() const;

  bool operator==(const ErrorFirma&) const = default;

 private:
  // Texts from OpenSSL, libcurl, tokens or certificates may hold invalid
  // UTF-8; they are repaired here so that every error can be written as JSON.
  static ErrorFirma con_texto(Tipo tipo, std::string_view texto);

  Tipo tipo_;
  std::variant<std::monostate, std::string, std::vector<std::string>, EngineError> datos_;
};

// The debug form of a text: in double quotes, with a double quote or a
// backslash preceded by a backslash, \n \r \t \0 for those characters and
// \u{hex} for every other control character (C0, DEL and C1).
std::string depuracion(std::string_view utf8);

// A list of texts in debug form: ["A", "B"].
std::string depuracion(const std::vector<std::string>& textos);

}  // namespace qel_pdf_firma::error

namespace qel_pdf_firma {

using error::ErrorFirma;

template <class T>
using Res = std::expected<T, ErrorFirma>;

// Shorthand for returning a failure from a function whose result is Res<T>.
inline std::unexpected<ErrorFirma> fallo(ErrorFirma e) { return std::unexpected(std::move(e)); }

}  // namespace qel_pdf_firma
