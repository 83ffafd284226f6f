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

#include "qel_pdf/error_conversion.hpp"
#include "qel_pdf_core/engine.hpp"
#include "qel_pdf_core/error.hpp"
#include "qel_pdf_core/types.hpp"

namespace qel_pdf::convertir {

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
  ResConversion<std::pair<Guardia, Bandera>> iniciar();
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
// open its own copy; an engine error as `ErrorConversion::motor` maps it.
ResConversion<qel_pdf_core::types::Fuente> fuente(const qel_pdf_core::engine::Engine& motor,
                                                  qel_pdf_core::types::DocId id);

// The names in `nombres` (in order, repeats kept) whose entry in `carpeta`
// exists, a symbolic link counting by what it points to.
std::vector<std::string> existentes(const std::string& carpeta, const std::vector<std::string>& nombres);

}  // namespace qel_pdf::convertir
