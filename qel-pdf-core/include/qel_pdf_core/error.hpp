// The one error type of the document core. Every engine request, every document
// operation and the document commands report failures as one of these variants;
// the signature and conversion errors carry it unchanged.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qel_pdf_core::error {

class EngineError {
 public:
  // Declaration order is part of the contract: it is the variant's index.
  enum class Tipo : std::uint8_t {
    NotFound,
    NotAPdf,
    Corrupt,
    Locked,
    NoSuchDoc,
    PageOutOfRange,
    SinPaginas,
    Escritura,
    Certificado,
    ReservaChica,
    CampoFirma,
    CertificadoSoloCampos,
    ImagenGrande,
    Firmado,
    Restringido,
    BloqueCambio,
    Cancelado,
    FormatoNoAdmitido,
    Internal,
    // The request ran past its deadline (limites::kPlazoDePeticion).
    TiempoAgotado,
  };

  // A variant without payload. Passing a variant that carries one is a
  // programming error and yields that variant with an empty payload.
  explicit EngineError(Tipo tipo) : tipo_(tipo) {}

  static EngineError corrupt(std::string_view texto) { return con_texto(Tipo::Corrupt, texto); }
  static EngineError escritura(std::string_view texto) { return con_texto(Tipo::Escritura, texto); }
  static EngineError formato_no_admitido(std::string_view texto) {
    return con_texto(Tipo::FormatoNoAdmitido, texto);
  }
  static EngineError internal(std::string_view texto) { return con_texto(Tipo::Internal, texto); }
  static EngineError page_out_of_range(std::uint32_t page, std::uint32_t count);

  Tipo tipo() const { return tipo_; }
  // The text payload of Corrupt, Escritura, FormatoNoAdmitido and Internal.
  const std::string& texto() const { return texto_; }
  std::uint32_t page() const { return page_; }
  std::uint32_t count() const { return count_; }

  // The variant's name as it travels in "tipo".
  std::string_view nombre() const;
  // The fixed Spanish message with the payload substituted.
  std::string mensaje() const;
  // The JSON form as a value; object keys sorted, so "detalle" precedes "tipo".
  nlohmann::json a_json() const;
  // The same form written into a JSON text being built: "tipo" first, then "detalle".
  void escribir_json(std::string& salida) const;
  // The command channel's rejection value.
  nlohmann::json rechazo() const;

  bool operator==(const EngineError&) const = default;

 private:
  // Texts from MuPDF or the system may hold invalid UTF-8; they are repaired
  // here so that every error can always be written as JSON.
  static EngineError con_texto(Tipo tipo, std::string_view texto);

  Tipo tipo_;
  std::string texto_;
  std::uint32_t page_ = 0;
  std::uint32_t count_ = 0;
};

}  // namespace qel_pdf_core::error

namespace qel_pdf_core {

using error::EngineError;

template <class T>
using Res = std::expected<T, EngineError>;

// Shorthand for returning a failure from a function whose result is Res<T>.
inline std::unexpected<EngineError> fallo(EngineError e) { return std::unexpected(std::move(e)); }
inline std::unexpected<EngineError> fallo(EngineError::Tipo t) { return std::unexpected(EngineError(t)); }

}  // namespace qel_pdf_core
