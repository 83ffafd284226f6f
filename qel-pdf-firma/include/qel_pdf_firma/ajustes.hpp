// The user's signature settings: the time-stamp authority, whether long-term
// validation data are gathered, and the last PKCS#11 module chosen. They live
// in one small JSON file in the data folder, read anew whenever they are
// needed (reading never fails: anything wrong means the defaults) and
// replaced whole, atomically, when saved.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "qel_pdf_firma/error.hpp"

namespace qel_pdf_firma::ajustes {

struct AjustesFirma {
  std::string tsa;     // the time-stamp authority's URL; empty: no time stamp
  bool ltv = false;    // gather revocation data and add a DSS
  std::string pkcs11;  // the last module the user chose; empty: none

  // {"tsa": ..., "ltv": ..., "pkcs11": ...}
  nlohmann::ordered_json a_json() const;
  bool operator==(const AjustesFirma&) const = default;
};

// The settings in a JSON value: an object whose members "tsa" (string), "ltv"
// (boolean) and "pkcs11" (string) are each optional, other members ignored;
// or an array of up to three elements in that order. Absent members take
// their defaults; a member of another type (null too), a longer array or any
// other value is refused (nothing).
std::optional<AjustesFirma> leer_json(const nlohmann::json& valor);

// The same rules for the text of the file, where a member given twice is
// refused too, and only white space may follow the value.
std::optional<AjustesFirma> leer_texto(std::string_view texto);

// The file's bytes: the members one a line in declaration order, indented by
// two spaces, no newline after the closing brace.
std::string serializar(const AjustesFirma& ajustes);

// Where the settings live: "ajustes-firma.json" in the data folder.
class Ajustes {
 public:
  explicit Ajustes(const std::filesystem::path& carpeta_de_datos)
      : archivo_(carpeta_de_datos / "ajustes-firma.json") {}
  const std::filesystem::path& archivo() const { return archivo_; }
  // The settings as stored; the defaults when the file is missing or unreadable.
  AjustesFirma leer() const;

 private:
  std::filesystem::path archivo_;
};

// Stores `nuevos` with the URL trimmed (it must begin with http:// or
// https://: `Red` "dirección no válida: <url>" otherwise) and answers what a
// later read sees. A folder that cannot be made is `Interno`, a failed write
// `Motor`; the stored file is then unchanged.
Res<AjustesFirma> firma_guardar_ajustes(const Ajustes& ajustes, const AjustesFirma& nuevos);

}  // namespace qel_pdf_firma::ajustes
