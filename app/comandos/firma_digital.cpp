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
#include "qel_pdf_core/types_json.hpp"
#include "qel_pdf_firma/ajustes.hpp"
#include "qel_pdf_firma/pkcs11.hpp"
#include "qel_pdf_firma/plataforma.hpp"
#include "qel_pdf_firma/verificar.hpp"

namespace qel_pdf_core::lectura {

template <>
struct Lector<qel_pdf_firma::ajustes::AjustesFirma> {
  static Leido<qel_pdf_firma::ajustes::AjustesFirma> leer(const Json& valor, const Contexto&) {
    // Any failure of ajustes::leer_json becomes one invalid-value error naming "struct
    // AjustesFirma"; leer_json's own error is not passed on.
    auto leido = qel_pdf_firma::ajustes::leer_json(valor);
    if (!leido) return std::unexpected(valor_invalido(valor, "struct AjustesFirma"));
    return *leido;
  }
};

template <>
struct Lector<qel_pdf::firma_digital::TextoSecreto> {
  static Leido<qel_pdf::firma_digital::TextoSecreto> leer(const Json& valor, const Contexto& contexto) {
    // A secret is read as a plain string first, so its errors are those of a string; the text is
    // then moved into the TextoSecreto.
    auto texto = Lector<std::string>::leer(valor, contexto);
    if (!texto) return std::unexpected(std::move(texto.error()));
    return qel_pdf::firma_digital::TextoSecreto(std::move(*texto));
  }
};

namespace origenes {

using qel_pdf::firma_digital::OrigenLlavero;
using qel_pdf::firma_digital::OrigenP12;
using qel_pdf::firma_digital::OrigenToken;

// Every field of every origin is required: p12 takes ruta and contrasena, llavero only huella, and
// token takes modulo, ranura, id and pin.
inline const auto p12 =
    tabla<OrigenP12>("struct variant Origen::P12", "struct variant Origen::P12 with 2 elements",
                     requerido("ruta", &OrigenP12::ruta), requerido("contrasena", &OrigenP12::contrasena));
inline const auto llavero =
    tabla<OrigenLlavero>("struct variant Origen::Llavero", "struct variant Origen::Llavero with 1 element",
                         requerido("huella", &OrigenLlavero::huella));
inline const auto token =
    tabla<OrigenToken>("struct variant Origen::Token", "struct variant Origen::Token with 4 elements",
                       requerido("modulo", &OrigenToken::modulo), requerido("ranura", &OrigenToken::ranura),
                       requerido("id", &OrigenToken::id), requerido("pin", &OrigenToken::pin));

}  // namespace origenes

template <>
struct Etiquetado<qel_pdf::firma_digital::Origen> {
  using V = qel_pdf::firma_digital::Origen;
  // The object's "tipo" key chooses the variant. For example, {"tipo": "llavero", "huella": ...}
  // is read with the llavero table into an OrigenLlavero.
  static constexpr std::string_view etiqueta = "tipo";
  static constexpr std::string_view descripcion = "internally tagged enum Origen";
  static constexpr std::array variantes{
      variante<V, origenes::p12>("p12"),
      variante<V, origenes::llavero>("llavero"),
      variante<V, origenes::token>("token"),
  };
};

template <>
struct Registro<qel_pdf::firma_digital::AparienciaUi> {
  using R = qel_pdf::firma_digital::AparienciaUi;
  // pagina and rect must be present; firma and lineas may be absent, and firmar_digital passes
  // them on as absent.
  static inline const auto tabla = lectura::tabla<R>(
      "struct AparienciaUi", "struct AparienciaUi with 4 elements", requerido("pagina", &R::pagina),
      requerido("rect", &R::rect), opcional("firma", &R::firma), opcional("lineas", &R::lineas));
};

}  // namespace qel_pdf_core::lectura

namespace qel_pdf::comandos {

namespace {

using qel_pdf::firma_digital::TextoSecreto;
using qel_pdf_firma::ErrorFirma;
using qel_pdf_firma::Res;
namespace ajustes = qel_pdf_firma::ajustes;

void rechazar(shell::Llamada& llamada, const ErrorFirma& error) {
  // The error's rejection object is written compact, with non-ASCII characters kept as they are
  // rather than escaped.
  llamada.responder(shell::Respuesta::rechazo(error.rechazo().dump(-1, ' ', false)));
}

// The settings, or none after rejecting the call as the shell rejects a state
// that is not registered.
const ajustes::Ajustes* ajustes_registrados(Contexto& c, shell::Llamada& llamada) {
  // "Ajustes" is the state name that the rejection of an unregistered state carries.
  return registrado(c.estado.ajustes(), llamada, "Ajustes");
}

// Runs a signature command's work and replies with its value written by
// `a_json` (a JSON value), or its error.
template <class F, class J>
void en_hilo(shell::Llamada& llamada, F&& trabajo, J&& a_json) {
  // The work runs within this call, before any reply; an exception from it, or from writing its
  // value, becomes an internal signature error.
  try {
    auto resultado = trabajo();
    if (!resultado) return rechazar(llamada, resultado.error());
    // With the replace handler, strings holding invalid UTF-8 are written with replacement
    // characters instead of making dump throw.
    responder(llamada, a_json(*resultado).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  } catch (const std::exception& e) {
    rechazar(llamada, ErrorFirma::interno(std::string("la tarea terminó sin resultado: ") + e.what()));
  }
}

template <class T>
nlohmann::ordered_json lista_json(const std::vector<T>& elementos) {
  // Starting from an explicit array keeps an empty list as [] rather than null.
  nlohmann::ordered_json lista = nlohmann::ordered_json::array();
  for (const auto& e : elementos) lista.push_back(e.a_json());
  return lista;
}

}  // namespace

void pkcs11_bibliotecas(Contexto&, shell::Llamada& llamada) {
  std::vector<std::string> textos;
  // These paths are answered directly, outside en_hilo, with invalid UTF-8 in them replaced so the
  // list is valid JSON text.
  for (const auto& ruta : qel_pdf_firma::pkcs11::bibliotecas_habituales())
    textos.push_back(qel_pdf_core::texto::reparar_utf8(ruta));
  responder(llamada, lista_de_textos(textos));
}

void firma_ajustes(Contexto& c, shell::Llamada& llamada) {
  const auto* a = ajustes_registrados(c, llamada);
  if (a == nullptr) return;
  // The current settings; a missing registration was already rejected inside ajustes_registrados.
  responder(llamada, a->leer().a_json().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void firma_guardar_ajustes(Contexto& c, shell::Llamada& llamada) {
  const auto* a = ajustes_registrados(c, llamada);
  if (a == nullptr) return;
  // "nuevos" is read with the AjustesFirma reader above, so malformed settings stop the call here
  // before anything is saved.
  auto args = argumentos<ajustes::AjustesFirma>(llamada, {"nuevos"});
  if (!args) return;
  // The reply is the settings that firma_guardar_ajustes gives back, not the ones that were sent.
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
        // The PIN is wiped as soon as the listing returns, before its result is written to the
        // reply.
        pin.borrar();
        return certificados;
      },
      lista_json<qel_pdf_firma::pkcs11::CertToken>);
}

void llavero_identidades(Contexto&, shell::Llamada& llamada) {
  // Takes no arguments; an empty identity list answers [].
  en_hilo(
      llamada, [] { return qel_pdf_firma::plataforma::identidades(); },
      lista_json<qel_pdf_firma::plataforma::IdentidadLlavero>);
}

// The signatures as the engine read them, judged over the file's bytes with
// no trust anchors besides the system's.
void verificar_firmas(Contexto& c, shell::Llamada& llamada) {
  auto args = argumentos<qel_pdf_core::types::DocId>(llamada, {"id"});
  if (!args) return;
  const auto id = std::get<0>(*args);
  const qel_pdf_core::engine::Engine& motor = c.estado.motor;
  en_hilo(
      llamada,
      [&]() -> Res<std::vector<qel_pdf_firma::verificar::EstadoFirma>> {
        // The three engine reads run in this order, and the first to fail ends the work with its
        // error through fallo; verification runs only when all three succeeded.
        auto crudas = motor.firmas_crudas(id);
        if (!crudas) return qel_pdf_firma::fallo(crudas.error());
        auto bytes = motor.bytes(id);
        if (!bytes) return qel_pdf_firma::fallo(bytes.error());
        auto dss = motor.dss_datos(id);
        if (!dss) return qel_pdf_firma::fallo(dss.error());
        return qel_pdf_firma::verificar::verificar(**bytes, *crudas, *dss, {});
      },
      lista_json<qel_pdf_firma::verificar::EstadoFirma>);
}

// The library image is read and the settings taken before the signer opens,
// so that a missing image fails before any PIN is used.
void firmar_digital(Contexto& c, shell::Llamada& llamada) {
  firmas::Biblioteca* biblioteca = biblioteca_registrada(c, llamada);
  if (biblioteca == nullptr) return;
  const auto* guardados = ajustes_registrados(c, llamada);
  if (guardados == nullptr) return;
  auto args = argumentos<qel_pdf_core::types::DocId, firma_digital::Origen, std::optional<std::string>,
                         std::optional<firma_digital::AparienciaUi>, std::string>(
      llamada, {"id", "origen", "campo", "apariencia", "destino"});
  if (!args) return;
  auto& [id, origen, campo, apariencia, destino] = *args;
  // Without an appearance, nuevo stays empty, and only the field name, which may itself be absent,
  // goes to firmar_y_guardar.
  qel_pdf_core::types::CampoDigital digital{campo, std::nullopt};
  if (apariencia) {
    std::optional<std::vector<std::uint8_t>> imagen;
    if (apariencia->firma) {
      auto png = biblioteca->png(*apariencia->firma);
      // A failed library lookup is turned into a signature error and rejects the call.
      if (!png) return rechazar(llamada, ErrorFirma(png.error()));
      imagen = std::move(*png);
    }
    // The appearance keeps the page's lines, rect and page; the image stays absent when no library
    // signature was named.
    digital.nuevo = qel_pdf_core::types::AparienciaFirma{apariencia->lineas, std::move(imagen),
                                                         apariencia->rect, apariencia->pagina};
  }
  // The settings are copied here, so the work signs with the values read at this moment even if
  // they are saved again meanwhile.
  const ajustes::AjustesFirma leidos = guardados->leer();
  const qel_pdf_core::engine::Engine& motor = c.estado.motor;
  en_hilo(
      llamada,
      [&]() -> Res<firma_digital::ResultadoFirma> {
        auto firmante = firma_digital::abrir_firmante(std::move(origen));
        // If the signer cannot be opened, its error is the reply and firmar_y_guardar is never
        // reached.
        if (!firmante) return qel_pdf_firma::fallo(firmante.error());
        return firma_digital::firmar_y_guardar(motor, id, **firmante, leidos, std::move(digital), destino);
      },
      [](const firma_digital::ResultadoFirma& r) { return r.a_json(); });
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
        // If no signer can be opened from ruta and contrasena, its error is the reply and no
        // certificate is described.
        if (!firmante) return qel_pdf_firma::fallo(firmante.error());
        return qel_pdf_firma::firmante::info_certificado((*firmante)->certificado());
      },
      [](const qel_pdf_firma::firmante::InfoCertificado& info) { return info.a_json(); });
}

}  // namespace qel_pdf::comandos
