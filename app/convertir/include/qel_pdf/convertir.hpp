// What every conversion shares: one conversion (or LibreOffice download) at a
// time in the whole application, held in the slot `Conversion` with its cancel
// flag; progress to the page as `Avance` messages through a callback that also
// answers whether the user cancelled; and one error type, `ErrorConversion`,
// whose JSON the page reads.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "qel_pdf_core/engine.hpp"
#include "qel_pdf_core/error.hpp"
#include "qel_pdf_core/types.hpp"

namespace qel_pdf::convertir {

using qel_pdf_core::EngineError;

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

  // A variant without payload; one that carries a text gets an empty one.
  explicit ErrorConversion(Tipo tipo) : tipo_(tipo) {}
  static ErrorConversion libre_office(std::string_view texto) { return con_texto(Tipo::LibreOffice, texto); }
  static ErrorConversion descarga(std::string_view texto) { return con_texto(Tipo::Descarga, texto); }
  static ErrorConversion verificacion(std::string_view texto) { return con_texto(Tipo::Verificacion, texto); }
  // The engine's error, carried unchanged.
  static ErrorConversion motor(EngineError error);
  // An engine error coming out of a conversion: the engine's `Cancelado` is
  // the user's cancel; any other is carried in `Motor`.
  static ErrorConversion de_motor(EngineError error);

  Tipo tipo() const { return tipo_; }
  std::string_view nombre() const;
  // The text of `LibreOffice`, `Descarga` and `Verificacion`.
  const std::string& texto() const { return texto_; }
  // The error `Motor` carries.
  const std::optional<EngineError>& error_motor() const { return motor_; }

  // {"tipo": name} or {"tipo": name, "detalle": text or the engine error's
  // JSON}; keys sorted, as every error object the page reads.
  nlohmann::json a_json() const;
  // The command channel's rejection: the JSON text of `a_json`, or, should it
  // ever fail to be written, the JSON string of that failure's text.
  std::string rechazo() const;

  bool operator==(const ErrorConversion&) const = default;

 private:
  // Texts may come from the system or a child process; they are repaired to
  // UTF-8 here so that the error can always be written as JSON.
  static ErrorConversion con_texto(Tipo tipo, std::string_view texto);

  Tipo tipo_;
  std::string texto_;
  std::optional<EngineError> motor_;
};

template <class T>
using Resultado = std::expected<T, ErrorConversion>;

// One progress message: {"hecho": units done, "total": units in all}.
struct Avance {
  std::uint64_t hecho = 0;
  std::uint64_t total = 0;
  std::string a_json() const;
};

// The running conversion's cancel flag, shared by the slot and the worker.
using Bandera = std::shared_ptr<std::atomic<bool>>;

class Guardia;

// The slot: empty, or holding the running conversion's cancel flag.
class Conversion {
 public:
  // Takes the slot with a fresh, clear flag; `Ocupado` while a conversion
  // holds it, which stays untouched.
  Resultado<std::pair<Guardia, Bandera>> iniciar();
  // Sets the running conversion's flag; nothing when none runs.
  void cancelar();

 private:
  friend class Guardia;
  void soltar();

  std::mutex mutex_;
  Bandera bandera_;
};

// The taken slot. It travels with the work, so the slot stays taken until the
// work ends, whether or not anyone still waits for it; its end frees the slot.
class Guardia {
 public:
  Guardia(Guardia&& otra) noexcept : conversion_(std::exchange(otra.conversion_, nullptr)) {}
  Guardia& operator=(Guardia&&) = delete;
  Guardia(const Guardia&) = delete;
  ~Guardia() {
    if (conversion_ != nullptr) conversion_->soltar();
  }

 private:
  friend class Conversion;
  explicit Guardia(Conversion& conversion) : conversion_(&conversion) {}
  Conversion* conversion_;
};

void cancelar_conversion(Conversion& conversion);

// Sends one message on the page's progress channel; a failed send is the
// channel's own business.
using Canal = std::function<void(std::string mensaje_json)>;

// The progress callback of a conversion: sends `Avance` {hecho, total} on the
// channel, then answers "go on" unless the flag is set.
std::function<bool(std::uint64_t hecho, std::uint64_t total)> avance_de(Canal canal, Bandera bandera);

// The open document's bytes as opened and its password, for a conversion to
// open its own copy; an engine error as `de_motor` maps it.
Resultado<qel_pdf_core::types::Fuente> fuente(const qel_pdf_core::engine::Engine& motor,
                                              qel_pdf_core::types::DocId id);

// The names in `nombres` (in order, repeats kept) whose entry in `carpeta`
// exists, a symbolic link counting by what it points to.
std::vector<std::string> existentes(const std::string& carpeta, const std::vector<std::string>& nombres);

}  // namespace qel_pdf::convertir
