#include "qel_pdf/firma_digital.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "qel_pdf_core/archivo.hpp"
#include "qel_pdf_firma/p12.hpp"
#include "qel_pdf_firma/pkcs11.hpp"
#include "qel_pdf_firma/plataforma.hpp"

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

TextoSecreto& TextoSecreto::operator=(TextoSecreto&& otro) noexcept {
  if (this != &otro) {
    borrar();
    texto_ = otro.texto_;
    otro.borrar();
  }
  return *this;
}

void TextoSecreto::borrar() {
  texto_.resize(texto_.capacity());
  ceros(texto_.data(), texto_.size());
  texto_.clear();
}

Res<std::unique_ptr<Firmante>> abrir_firmante(Origen origen) {
  return std::visit([](auto& o) { return abrir(o); }, origen);
}

}  // namespace qel_pdf::firma_digital
