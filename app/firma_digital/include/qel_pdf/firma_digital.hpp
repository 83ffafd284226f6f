// Digital signatures as the page asks for them: where the signing key is
// (`Origen`), the signer opened from there, and the lists of tokens,
// certificates and identities the page offers. Passwords and PINs travel in
// `TextoSecreto`, whose text is wiped as soon as it is no longer needed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "qel_pdf_core/engine.hpp"
#include "qel_pdf_core/types.hpp"
#include "qel_pdf_firma/ajustes.hpp"
#include "qel_pdf_firma/error.hpp"
#include "qel_pdf_firma/firmante.hpp"
#include "qel_pdf_firma/pades.hpp"

namespace qel_pdf::firma_digital {

using qel_pdf_firma::Res;

// A text that holds a secret: its whole buffer is overwritten with zeros when
// it is destroyed or moved from. Copies exist only for the empty value the
// argument reader starts from.
class TextoSecreto {
 public:
  TextoSecreto() = default;
  explicit TextoSecreto(std::string texto) : texto_(std::move(texto)) {}
  ~TextoSecreto() { borrar(); }
  TextoSecreto(const TextoSecreto& otro) = default;
  TextoSecreto& operator=(const TextoSecreto& otro) = default;
  TextoSecreto(TextoSecreto&& otro) noexcept : texto_(otro.texto_) { otro.borrar(); }
  TextoSecreto& operator=(TextoSecreto&& otro) noexcept;

  const std::string& texto() const { return texto_; }
  // Zeros over the whole capacity, then empty.
  void borrar();

 private:
  std::string texto_;
};

// Where the signing key is.
struct OrigenP12 {
  std::string ruta;
  TextoSecreto contrasena;
};
struct OrigenLlavero {
  std::string huella;  // lower-case hex SHA-256 of the identity's certificate
};
struct OrigenToken {
  std::string modulo;
  std::uint64_t ranura = 0;
  std::string id;  // lower-case hex CKA_ID
  TextoSecreto pin;
};
using Origen = std::variant<OrigenP12, OrigenLlavero, OrigenToken>;

// The signer over the key `origen` names. Its secret is wiped whatever the
// outcome; a certificate file's bytes are zeroed over their whole buffer.
Res<std::unique_ptr<qel_pdf_firma::firmante::Firmante>> abrir_firmante(Origen origen);

// A visible signature as the page asks for it: where it goes, the id of the
// library image drawn in it (none: text only) and its lines of text.
struct AparienciaUi {
  std::uint32_t pagina = 0;
  qel_pdf_core::types::RectPt rect;
  std::optional<std::string> firma;
  std::vector<std::string> lineas;
};

// What a signature reached, and who signed.
struct ResultadoFirma {
  qel_pdf_firma::pades::Nivel nivel = qel_pdf_firma::pades::Nivel::BB;
  std::vector<qel_pdf_firma::pades::Aviso> avisos;
  qel_pdf_firma::firmante::InfoCertificado firmante;

  // {"nivel", "avisos", "firmante"}
  nlohmann::ordered_json a_json() const;
};

// Signs the open document `id` with `firmante` and writes the signed file to
// `destino` atomically. The network is used only when the settings name a
// time-stamp authority or ask for long-term data; nothing is written unless
// the whole signature succeeded.
Res<ResultadoFirma> firmar_y_guardar(const qel_pdf_core::engine::Engine& motor, qel_pdf_core::types::DocId id,
                                     qel_pdf_firma::firmante::Firmante& firmante,
                                     const qel_pdf_firma::ajustes::AjustesFirma& ajustes,
                                     qel_pdf_core::types::CampoDigital campo, const std::string& destino);

}  // namespace qel_pdf::firma_digital
