/*
 * Opens a Firmante from one of three key sources and turns a signature into a signed file.
 * abrir_firmante chooses an overload of abrir from the Origen alternative. Each overload passes
 * its path, fingerprint or slot, together with the secret, to that source's opener.
 * firmar_y_guardar reads the certificate, picks a real or an offline network, signs, and only then
 * writes.
 */
#include "qel_pdf/firma_digital.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "qel_pdf_core/archivo.hpp"
#include "qel_pdf_core/componer.hpp"
#include "qel_pdf_core/texto.hpp"
#include "qel_pdf_firma/p12.hpp"
#include "qel_pdf_firma/pkcs11.hpp"
#include "qel_pdf_firma/plataforma.hpp"
#include "qel_pdf_firma/red.hpp"

namespace qel_pdf::firma_digital {

namespace {

using qel_pdf_firma::fallo;
using qel_pdf_firma::firmante::Firmante;

// Stores through a volatile pointer, so that the compiler cannot drop them as
// writes to memory about to be freed.
void ceros(void* datos, std::size_t largo) {
  auto* p = static_cast<volatile unsigned char*>(datos);
  for (std::size_t i = 0; i < largo; ++i) p[i] = 0;
}

template <class T>
Res<std::unique_ptr<Firmante>> como_firmante(Res<std::unique_ptr<T>> abierto) {
  if (!abierto) return fallo(abierto.error());
  return std::unique_ptr<Firmante>(std::move(*abierto));
}

Res<std::unique_ptr<Firmante>> abrir(OrigenP12& p12) {
  auto archivo = qel_pdf_core::archivo::leer(p12.ruta);
  if (!archivo) return fallo(qel_pdf_firma::ErrorFirma::formato(std::strerror(archivo.error())));
  auto abierto = como_firmante(qel_pdf_firma::p12::ArchivoP12::abrir(*archivo, p12.contrasena.texto()));
  // This runs after the opener has returned, whether it succeeded or failed, so the file's bytes
  // are zeroed in both cases.
  ceros(archivo->data(), archivo->capacity());
  return abierto;
}

Res<std::unique_ptr<Firmante>> abrir(OrigenLlavero& llavero) {
  return como_firmante(qel_pdf_firma::plataforma::LlaveroNss::abrir(llavero.huella));
}

Res<std::unique_ptr<Firmante>> abrir(OrigenToken& token) {
  return como_firmante(
      qel_pdf_firma::pkcs11::TokenPkcs11::abrir(token.modulo, token.ranura, token.id, token.pin.texto()));
}

}  // namespace

// The old secret is wiped before the assignment can reuse or free its buffer. The self-check stops
// a self-move from wiping the value it is about to keep.
TextoSecreto& TextoSecreto::operator=(TextoSecreto&& otro) noexcept {
  if (this != &otro) {
    borrar();
    texto_ = otro.texto_;
    otro.borrar();
  }
  return *this;
}

void TextoSecreto::borrar() {
  // Resizing to the capacity makes every byte of the buffer part of the string without
  // reallocating, so data() reaches all of them. For example, "abc" in a 15-byte buffer has all 15
  // bytes zeroed, and clear() keeps that capacity.
  texto_.resize(texto_.capacity());
  ceros(texto_.data(), texto_.size());
  texto_.clear();
}

Res<std::unique_ptr<Firmante>> abrir_firmante(Origen origen) {
  // The Origen is taken by value and destroyed on return, along with its TextoSecreto, which wipes
  // the password or PIN whichever opener ran.
  return std::visit([](auto& o) { return abrir(o); }, origen);
}

nlohmann::ordered_json ResultadoFirma::a_json() const {
  nlohmann::ordered_json j;
  j["nivel"] = qel_pdf_firma::pades::texto(nivel);
  // This is set before the loop so that no avisos gives an empty array rather than null.
  j["avisos"] = nlohmann::ordered_json::array();
  for (const auto& a : avisos) j["avisos"].push_back(qel_pdf_firma::pades::a_json(a));
  j["firmante"] = firmante.a_json();
  return j;
}

Res<ResultadoFirma> firmar_y_guardar(const qel_pdf_core::engine::Engine& motor, qel_pdf_core::types::DocId id,
                                     Firmante& firmante, const qel_pdf_firma::ajustes::AjustesFirma& ajustes,
                                     qel_pdf_core::types::CampoDigital campo, const std::string& destino) {
  // The certificate is read first, so one whose details cannot be read fails before any network
  // use or writing.
  auto info = qel_pdf_firma::firmante::info_certificado(firmante.certificado());
  if (!info) return fallo(info.error());
  const std::string tsa(qel_pdf_core::texto::recortar(ajustes.tsa));
  const qel_pdf_firma::red::RedHttp http;
  const qel_pdf_firma::red::SinRed sin_red;
  const bool con_red = !tsa.empty() || ajustes.ltv;
  // Both objects live until the function returns, past firmar_documento's use of the reference.
  // The cast gives the conditional a single common type.
  const qel_pdf_firma::red::Red& red = con_red ? static_cast<const qel_pdf_firma::red::Red&>(http) : sin_red;
  qel_pdf_firma::pades::OpcionesFirma opciones;
  if (!tsa.empty()) opciones.tsa = tsa;
  opciones.campo = std::move(campo);
  opciones.ltv = ajustes.ltv;
  auto firmado = qel_pdf_firma::pades::firmar_documento(motor, id, firmante, red, std::move(opciones));
  if (!firmado) return fallo(firmado.error());
  auto escrito = qel_pdf_core::componer::escribir_atomico_incremental(destino, firmado->pdf);
  if (!escrito) return fallo(escrito.error());
  return ResultadoFirma{firmado->nivel, std::move(firmado->avisos), std::move(*info)};
}

}  // namespace qel_pdf::firma_digital
