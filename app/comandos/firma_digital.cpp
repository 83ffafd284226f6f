// The commands of digital signatures: the signature settings, the PKCS#11
// modules, tokens and certificates, the user's NSS identities and the
// certificate of a PKCS#12 file. Their failures reach the page as signature
// errors; work that throws is a worker that ended without a result, which is
// an internal signature error too.
#include <exception>
#include <string>
#include <vector>

#include "comandos/llamada.hpp"
#include "comandos/ordenes.hpp"
#include "qel_pdf/firma_digital.hpp"
#include "qel_pdf_core/texto.hpp"
#include "qel_pdf_firma/ajustes.hpp"
#include "qel_pdf_firma/pkcs11.hpp"
#include "qel_pdf_firma/plataforma.hpp"

namespace qel_pdf_core::lectura {

template <>
struct Lector<qel_pdf_firma::ajustes::AjustesFirma> {
  static Leido<qel_pdf_firma::ajustes::AjustesFirma> leer(const Json& valor, const Contexto&) {
    auto leido = qel_pdf_firma::ajustes::leer_json(valor);
    if (!leido) return std::unexpected(valor_invalido(valor, "struct AjustesFirma"));
    return *leido;
  }
};

template <>
struct Lector<qel_pdf::firma_digital::TextoSecreto> {
  static Leido<qel_pdf::firma_digital::TextoSecreto> leer(const Json& valor, const Contexto& contexto) {
    auto texto = Lector<std::string>::leer(valor, contexto);
    if (!texto) return std::unexpected(std::move(texto.error()));
    return qel_pdf::firma_digital::TextoSecreto(std::move(*texto));
  }
};

}  // namespace qel_pdf_core::lectura

namespace qel_pdf::comandos {

namespace {

using qel_pdf::firma_digital::TextoSecreto;
using qel_pdf_firma::ErrorFirma;
using qel_pdf_firma::Res;
namespace ajustes = qel_pdf_firma::ajustes;

void rechazar(shell::Llamada& llamada, const ErrorFirma& error) {
  llamada.responder(shell::Respuesta::rechazo(error.rechazo().dump(-1, ' ', false)));
}

// The settings, or none after rejecting the call as the shell rejects a state
// that is not registered.
const ajustes::Ajustes* ajustes_registrados(Contexto& c, shell::Llamada& llamada) {
  const ajustes::Ajustes* a = c.estado.ajustes();
  if (a == nullptr) rechazar_texto(llamada, "state not managed for command " + llamada.nombre + ": Ajustes");
  return a;
}

// Runs a signature command's work and replies with its value written by
// `a_json` (a JSON value), or its error.
template <class F, class J>
void en_hilo(shell::Llamada& llamada, F&& trabajo, J&& a_json) {
  try {
    auto resultado = trabajo();
    if (!resultado) return rechazar(llamada, resultado.error());
    responder(llamada, a_json(*resultado).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  } catch (const std::exception& e) {
    rechazar(llamada, ErrorFirma::interno(std::string("la tarea terminó sin resultado: ") + e.what()));
  }
}

template <class T>
nlohmann::ordered_json lista_json(const std::vector<T>& elementos) {
  nlohmann::ordered_json lista = nlohmann::ordered_json::array();
  for (const auto& e : elementos) lista.push_back(e.a_json());
  return lista;
}

}  // namespace

void pkcs11_bibliotecas(Contexto&, shell::Llamada& llamada) {
  std::vector<std::string> textos;
  for (const auto& ruta : qel_pdf_firma::pkcs11::bibliotecas_habituales())
    textos.push_back(qel_pdf_core::texto::reparar_utf8(ruta));
  responder(llamada, lista_de_textos(textos));
}

void firma_ajustes(Contexto& c, shell::Llamada& llamada) {
  const auto* a = ajustes_registrados(c, llamada);
  if (a == nullptr) return;
  responder(llamada, a->leer().a_json().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void firma_guardar_ajustes(Contexto& c, shell::Llamada& llamada) {
  const auto* a = ajustes_registrados(c, llamada);
  if (a == nullptr) return;
  auto args = argumentos<ajustes::AjustesFirma>(llamada, {"nuevos"});
  if (!args) return;
  en_hilo(
      llamada, [&] { return ajustes::firma_guardar_ajustes(*a, std::get<0>(*args)); },
      [](const ajustes::AjustesFirma& guardados) { return guardados.a_json(); });
}

void pkcs11_tokens(Contexto&, shell::Llamada& llamada) {
  auto args = argumentos<std::string>(llamada, {"modulo"});
  if (!args) return;
  en_hilo(
      llamada, [&] { return qel_pdf_firma::pkcs11::tokens(std::get<0>(*args)); },
      lista_json<qel_pdf_firma::pkcs11::Token>);
}

void pkcs11_certificados(Contexto&, shell::Llamada& llamada) {
  auto args = argumentos<std::string, std::uint64_t, TextoSecreto>(llamada, {"modulo", "ranura", "pin"});
  if (!args) return;
  auto& [modulo, ranura, pin] = *args;
  en_hilo(
      llamada,
      [&] {
        auto certificados = qel_pdf_firma::pkcs11::certificados(modulo, ranura, pin.texto());
        pin.borrar();
        return certificados;
      },
      lista_json<qel_pdf_firma::pkcs11::CertToken>);
}

void llavero_identidades(Contexto&, shell::Llamada& llamada) {
  en_hilo(llamada, [] { return qel_pdf_firma::plataforma::identidades(); },
          lista_json<qel_pdf_firma::plataforma::IdentidadLlavero>);
}

// The signer is dropped as soon as its certificate is described.
void certificado_p12(Contexto&, shell::Llamada& llamada) {
  auto args = argumentos<std::string, TextoSecreto>(llamada, {"ruta", "contrasena"});
  if (!args) return;
  auto& [ruta, contrasena] = *args;
  en_hilo(
      llamada,
      [&]() -> Res<qel_pdf_firma::firmante::InfoCertificado> {
        auto firmante = firma_digital::abrir_firmante(firma_digital::OrigenP12{ruta, std::move(contrasena)});
        if (!firmante) return qel_pdf_firma::fallo(firmante.error());
        return qel_pdf_firma::firmante::info_certificado((*firmante)->certificado());
      },
      [](const qel_pdf_firma::firmante::InfoCertificado& info) { return info.a_json(); });
}

}  // namespace qel_pdf::comandos
