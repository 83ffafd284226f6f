/*
 * Obtains and checks RFC 3161 time stamps. sellar hashes a signature value with SHA-256 and builds
 * a TimeStampReq with a fresh random nonce. It posts the request through red::Red and parses the
 * TimeStampResp with leer_respuesta. The token goes through leer_token, which reads its CMS and
 * TSTInfo. Before returning the token bytes, sellar requires the imprint and nonce it sent, a
 * timeStamping certificate and a valid CMS signature.
 */
#include "qel_pdf_firma/tsa.hpp"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <array>
#include <chrono>

#include "openssl.hpp"
#include "qel_pdf_firma/der.hpp"
#include "qel_pdf_firma/der_crudo.hpp"
#include "qel_pdf_firma/oid.hpp"
#include "qel_pdf_firma/verificar.hpp"

namespace qel_pdf_firma::tsa {

namespace {

using der_crudo::Elemento;

// These are the DER universal tags of UTF8String and GeneralizedTime.
constexpr std::uint8_t kUtf8 = 0x0C;
constexpr std::uint8_t kGeneralizada = 0x18;
constexpr std::string_view kTipoPedido = "application/timestamp-query";

// Eight random octets; the first odd and below 0x80, so that the INTEGER is
// positive and always eight octets long.
Res<Bytes> nonce() {
  Bytes n(8);
  if (RAND_bytes(n.data(), static_cast<int>(n.size())) != 1)
    return fallo(ErrorFirma::interno(ossl::error_openssl("azar")));
  // Masking with 0x7E clears the sign bit and the OR sets the low bit. For example, 0xFF becomes
  // 0x7F and 0x80 becomes 0x01. The first octet is then nonzero and below 0x80, so a minimal
  // encoding keeps all eight octets.
  n[0] = static_cast<std::uint8_t>((n[0] & 0x7E) | 0x01);
  return n;
}

// Builds TimeStampReq { version 1, messageImprint { sha256 with NULL parameters, imprenta },
// nonce, certReq TRUE }. certReq asks the TSA to embed its certificate, which sellar needs as
// certificado_firmante.
Res<Bytes> pedido(Vista imprenta, Vista n) {
  auto sha256 = der::oid(oid::kSha256);
  if (!sha256) return fallo(sha256.error());
  const Bytes algoritmo = der::secuencia({*sha256, der::nulo()});
  const Bytes mensaje = der::secuencia({algoritmo, der::octetos(imprenta)});
  return der::secuencia({der::entero(1), mensaje, der::entero(n), der::booleano(true)});
}

// PKIStatusInfo is { status, statusString OPTIONAL, failInfo OPTIONAL }. This returns an empty
// string when there is no statusString, and "[]" when it holds no UTF8String.
std::string textos_de_estado(const std::vector<Elemento>& estado) {
  if (estado.size() < 2 || estado[1].etiqueta != der::kSecuencia) return "";
  const auto textos = der_crudo::elementos(estado[1].contenido);
  if (!textos) return "";
  std::vector<std::string> partes;
  for (const Elemento& t : *textos) {
    if (t.etiqueta == kUtf8)
      partes.push_back(
          fmt::format("Utf8String({})", error::depuracion(std::string(como_texto(t.contenido)))));
  }
  return fmt::format("[{}]", fmt::join(partes, ", "));
}

// The status of a TimeStampResp and its token, as stored.
struct Respuesta {
  std::int64_t estado = 0;
  std::string textos;
  std::optional<Vista> token;
};

// At most seven content octets, so the shifts fit in int64. A leading set bit starts from -1 to
// sign-extend. For example, FF 7F gives -256|0xFF = -1, then -256|0x7F = -129.
std::optional<std::int64_t> entero_pequeno(const Elemento& e) {
  if (e.etiqueta != der::kEntero || e.contenido.empty() || e.contenido.size() > 7) return std::nullopt;
  std::int64_t v = (e.contenido[0] & 0x80) != 0 ? -1 : 0;
  for (std::uint8_t b : e.contenido) v = (v << 8) | b;
  return v;
}

// TimeStampResp is { status PKIStatusInfo, timeStampToken OPTIONAL }. A response with no status
// INTEGER is rejected as unreadable.
Res<Respuesta> leer_respuesta(Vista cuerpo) {
  const auto ilegible = [](std::string_view que) {
    return fallo(ErrorFirma::sello_invalido(fmt::format("respuesta ilegible: {}", que)));
  };
  const auto todo = der_crudo::unico(cuerpo);
  if (!todo) return ilegible(todo.error());
  if (todo->etiqueta != der::kSecuencia) return ilegible("no es una TimeStampResp");
  const auto partes = der_crudo::elementos(todo->contenido);
  if (!partes) return ilegible(partes.error());
  if (partes->empty() || partes->size() > 2 || (*partes)[0].etiqueta != der::kSecuencia)
    return ilegible("no es una TimeStampResp");
  const auto estado = der_crudo::elementos((*partes)[0].contenido);
  if (!estado) return ilegible(estado.error());
  const auto numero = estado->empty() ? std::nullopt : entero_pequeno((*estado)[0]);
  if (!numero) return ilegible("estado sin número");
  Respuesta r{*numero, textos_de_estado(*estado), std::nullopt};
  if (partes->size() == 2) {
    if ((*partes)[1].etiqueta != der::kSecuencia) return ilegible("token que no es un ContentInfo");
    // The token view points into cuerpo, so cuerpo must outlive the returned Respuesta.
    r.token = (*partes)[1].entero;
  }
  return r;
}

// TSTInfo ::= SEQUENCE { version, policy, messageImprint, serialNumber,
// genTime, accuracy OPTIONAL, ordering DEFAULT FALSE, nonce OPTIONAL,
// tsa [0] OPTIONAL, extensions [1] OPTIONAL }
std::expected<TstInfo, std::string> tstinfo(Vista der) {
  const auto todo = der_crudo::unico(der);
  if (!todo) return std::unexpected(todo.error());
  if (todo->etiqueta != der::kSecuencia) return std::unexpected("TSTInfo no es una SEQUENCE");
  const auto e = der_crudo::elementos(todo->contenido);
  if (!e) return std::unexpected(e.error());
  if (e->size() < 5) return std::unexpected("TSTInfo incompleto");
  const auto& v = *e;
  TstInfo t;
  const auto version = entero_pequeno(v[0]);
  const auto politica = der::texto_oid(v[1].entero);
  if (!version || !politica || v[2].etiqueta != der::kSecuencia || v[3].etiqueta != der::kEntero ||
      v[4].etiqueta != kGeneralizada)
    return std::unexpected("TSTInfo mal formado");
  t.version = *version;
  t.politica = *politica;
  const auto imprenta = der_crudo::elementos(v[2].contenido);
  if (!imprenta || imprenta->size() != 2 || (*imprenta)[1].etiqueta != der::kOctetos)
    return std::unexpected("messageImprint mal formado");
  const auto algoritmo = der_crudo::hijos((*imprenta)[0].entero);
  if (!algoritmo || algoritmo->empty()) return std::unexpected("messageImprint mal formado");
  // An unreadable algorithm OID is kept as an empty name instead of failing.
  t.algoritmo = der::texto_oid((*algoritmo)[0]).value_or("");
  t.resumen.assign((*imprenta)[1].contenido.begin(), (*imprenta)[1].contenido.end());
  t.serie.assign(v[3].contenido.begin(), v[3].contenido.end());
  const auto hora = verificar::unix_de_hora_der(v[4].entero);
  if (!hora) return std::unexpected("genTime ilegible");
  t.hora_der = std::string(como_texto(v[4].contenido));
  t.hora = *hora;
  // Among the optional fields only nonce is an INTEGER; the others are a SEQUENCE, a BOOLEAN or
  // context tags. Matching by tag therefore finds nonce wherever the optional fields before it are
  // left out.
  for (std::size_t i = 5; i < v.size(); ++i) {
    if (v[i].etiqueta == der::kEntero) t.nonce = Bytes(v[i].contenido.begin(), v[i].contenido.end());
  }
  return t;
}

}  // namespace

bool es_de_sellado(Vista certificado) {
  auto x = ossl::certificado(certificado);
  if (!x) return false;
  return ossl::tiene_uso(x->get(), NID_time_stamp);
}

// Every failure is reported as sello_invalido, and a token without encapsulated content is
// refused.
Res<std::pair<cms::CmsLeido, TstInfo>> leer_token(Vista der) {
  auto leido = cms::leer(der);
  if (!leido) return fallo(ErrorFirma::sello_invalido(leido.error().mensaje()));
  if (!leido->contenido_encapsulado) return fallo(ErrorFirma::sello_invalido("sin TSTInfo"));
  auto t = tstinfo(*leido->contenido_encapsulado);
  if (!t) return fallo(ErrorFirma::sello_invalido(t.error()));
  return std::pair{std::move(*leido), std::move(*t)};
}

// floor rounds toward earlier days, so negative times stay correct. For example, 86399 gives
// 1970-01-01T23:59:59Z and -1 gives 1969-12-31T23:59:59Z.
std::string hora(const TstInfo& t) {
  using namespace std::chrono;
  const sys_seconds s{seconds{t.hora}};
  const auto dia = floor<days>(s);
  const year_month_day f{dia};
  const hh_mm_ss h{s - dia};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(f.year()),
                     static_cast<unsigned>(f.month()), static_cast<unsigned>(f.day()), h.hours().count(),
                     h.minutes().count(), h.seconds().count());
}

Res<Bytes> sellar(const red::Red& red, std::string_view url, Vista firma) {
  const Bytes imprenta = ossl::sha256(firma);
  auto n = nonce();
  if (!n) return fallo(n.error());
  auto consulta = pedido(imprenta, *n);
  if (!consulta) return fallo(consulta.error());
  auto cuerpo = red.post(url, kTipoPedido, *consulta);
  if (!cuerpo) return fallo(cuerpo.error());
  auto respuesta = leer_respuesta(*cuerpo);
  if (!respuesta) return fallo(respuesta.error());
  // PKIStatus 0 is granted and 1 is grantedWithMods; any other value fails with the TSA's status
  // texts.
  if (respuesta->estado != 0 && respuesta->estado != 1)
    return fallo(ErrorFirma::sello_invalido(
        fmt::format("la TSA rechazó el pedido ({}) {}", respuesta->estado, respuesta->textos)));
  if (!respuesta->token) return fallo(ErrorFirma::sello_invalido("sin token"));
  Bytes token(respuesta->token->begin(), respuesta->token->end());
  auto leido = leer_token(token);
  if (!leido) return fallo(leido.error());
  const auto& [registro, info] = *leido;
  // Matching the imprint and the nonce sent ties this response to this request and this signature.
  if (info.resumen != imprenta)
    return fallo(ErrorFirma::sello_invalido("el sello no corresponde a la firma"));
  if (info.nonce != *n) return fallo(ErrorFirma::sello_invalido("nonce distinto"));
  if (!registro.certificado_firmante || !es_de_sellado(*registro.certificado_firmante))
    return fallo(ErrorFirma::sello_invalido("el certificado de la TSA no es de sellado de tiempo"));
  // leer_token has already required encapsulated content, so this is the TSTInfo.
  const Vista contenido = registro.contenido_encapsulado ? Vista(*registro.contenido_encapsulado) : Vista();
  const std::array<Vista, 1> tramos{contenido};
  // The TSA's CMS signature is checked over one range, the TSTInfo itself.
  auto valida = verificar::firma_cms_valida_tramos(registro, tramos);
  if (!valida) return fallo(valida.error());
  if (!*valida) return fallo(ErrorFirma::sello_invalido("la firma de la TSA no es válida"));
  return token;
}

}  // namespace qel_pdf_firma::tsa
