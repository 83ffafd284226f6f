/*
 * Signs a PDF as PAdES and grades the result. `firmar_documento` checks the signer's certificate
 * and calls `firmar_revision`. That function has the engine prepare an incremental revision,
 * hashes its signed ranges with SHA-256, builds a CMS, adds a time-stamp token when a TSA is set,
 * and writes the CMS into the reserved space. The signature is then graded B-B, B-T or B-LT by
 * `nivel`. With LTV requested, revocation data for the signer's chain and the time-stamp
 * authority's chain is gathered, appended as a DSS revision, and the grade is worked out again.
 * Warnings build up in one list shared by all these calls.
 */
#include "qel_pdf_firma/pades.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "qel_pdf_core/firma_digital.hpp"
#include "qel_pdf_core/texto.hpp"
#include "qel_pdf_firma/cms.hpp"
#include "qel_pdf_firma/ltv.hpp"
#include "qel_pdf_firma/oid.hpp"
#include "qel_pdf_firma/plataforma.hpp"
#include "qel_pdf_firma/tsa.hpp"
#include "qel_pdf_firma/verificar.hpp"

namespace qel_pdf_firma::pades {

namespace {

using qel_pdf_core::EngineError;
using qel_pdf_core::engine::Engine;
using qel_pdf_core::types::FirmaPreparada;

// Room for the signed attributes, the signature value and the CMS framing
// beyond the certificates it carries; a time-stamp token brings its own
// certificates and signature.
constexpr std::size_t kReservaBase = 5120;
// Extra room added only when a time stamp is requested.
constexpr std::size_t kReservaSello = 32768;
// Margin added on top of twice the DER size when the first reserve proved too small.
constexpr std::size_t kHolguraReintento = 4096;

// An absent TSA address, or one that is only whitespace, counts as none; any other value is
// returned trimmed.
std::optional<std::string> tsa_de(const std::optional<std::string>& tsa) {
  if (!tsa) return std::nullopt;
  const std::string recortado(qel_pdf_core::texto::recortar(*tsa));
  if (recortado.empty()) return std::nullopt;
  return recortado;
}

// Example: a 1500-byte certificate with one 1200-byte intermediate and a time stamp gives 1500 +
// 1200 + 5120 + 32768 = 40588 bytes.
std::size_t reserva_estimada(const firmante::Firmante& f, bool con_sello) {
  std::size_t total = f.certificado().size() + kReservaBase + (con_sello ? kReservaSello : 0);
  for (const Bytes& c : f.cadena()) total += c.size();
  return total;
}

// One attempt's signature: the CMS over the prepared revision, with a time
// stamp when one could be had. The token is kept as embedded, so the caller
// need not read it back out of the CMS.
struct Intento {
  Bytes der;
  // Set only when the TSA answered and its token was added to the CMS.
  std::optional<Bytes> sello;
};

// The retry in `firmar_revision` reuses the same warning list, so the earlier failure is removed
// before a new one is added, leaving at most one `TsaFallo`.
void quitar_tsa_fallo(std::vector<Aviso>& avisos) {
  std::erase_if(avisos, [](const Aviso& a) { return std::holds_alternative<aviso::TsaFallo>(a); });
}

// Hashes the prepared byte ranges, builds the CMS from that digest, and asks the TSA to stamp the
// signature value. A TSA that fails only adds a warning, and the signature goes out without a
// stamp. A token that cannot be embedded fails the attempt.
Res<Intento> firmar_intento(const FirmaPreparada& preparada, firmante::Firmante& firmante,
                            const red::Red& red, const std::optional<std::string>& tsa,
                            std::vector<Aviso>& avisos) {
  auto resumen = verificar::resumir(oid::kSha256, preparada.tramos());
  if (!resumen) return fallo(resumen.error());
  auto cms = cms::armar(firmante, *resumen);
  if (!cms) return fallo(cms.error());
  Intento intento;
  if (tsa) {
    auto token = tsa::sellar(red, *tsa, cms->firma());
    if (token) {
      // The token must be added before `a_der`, because the DER is produced from the CMS as it
      // stands then.
      if (auto r = cms->agregar_sello(*token); !r) return fallo(r.error());
      intento.sello = std::move(*token);
    } else {
      quitar_tsa_fallo(avisos);
      avisos.emplace_back(aviso::TsaFallo{token.error().mensaje()});
    }
  }
  auto der = cms->a_der();
  if (!der) return fallo(der.error());
  intento.der = std::move(*der);
  return intento;
}

// The finished revision and the embedded token, kept so grading and LTV can read the TSA's
// certificates.
struct Firma {
  qel_pdf_core::types::Incremental pdf;
  std::optional<Bytes> sello;
};

// Prepares, signs and fills the revision; when the CMS outgrows the reserve,
// everything is done once more with room for what it really took.
Res<Firma> firmar_revision(const Engine& motor, qel_pdf_core::types::DocId id, firmante::Firmante& firmante,
                           const red::Red& red, const OpcionesFirma& opciones, const std::string& nombre,
                           const std::string& hora, std::vector<Aviso>& avisos) {
  const auto tsa = tsa_de(opciones.tsa);
  // An explicit reserve in the options overrides the estimate.
  std::size_t reserva = opciones.reserva.value_or(reserva_estimada(firmante, tsa.has_value()));
  // At most two passes: a second runs only when the first failed because the reserve was too
  // small.
  for (bool primero = true;; primero = false) {
    // Each pass prepares the revision again, since the reserve's size decides where the signed
    // ranges lie, and so the digest changes.
    auto preparada = motor.preparar_firma(id, opciones.campo, nombre, hora, reserva);
    if (!preparada) return fallo(ErrorFirma(preparada.error()));
    auto intento = firmar_intento(*preparada, firmante, red, tsa, avisos);
    if (!intento) return fallo(intento.error());
    const auto completa = qel_pdf_core::firma_digital::completar_firma(*preparada, intento->der);
    if (completa) {
      return Firma{std::move(preparada->archivo), std::move(intento->sello)};
    }
    // Any other error, or any failure on the second pass, is returned as is.
    if (!primero || completa.error().tipo() != EngineError::Tipo::ReservaChica)
      return fallo(ErrorFirma(completa.error()));
    // Example: a 12000-byte DER gives 2 × 12000 + 4096 = 28096 bytes of reserve for the second
    // pass.
    reserva = 2 * intento->der.size() + kHolguraReintento;
  }
}

// The leaf comes first, then the chain in the order given.
std::vector<Bytes> cadena_completa(Vista hoja, std::span<const Bytes> cadena) {
  std::vector<Bytes> lista{Bytes(hoja.begin(), hoja.end())};
  lista.insert(lista.end(), cadena.begin(), cadena.end());
  return lista;
}

// Every certificate of the chain below its anchor has an answer among the
// revocation data, and none is revoked. A chain whose last certificate is
// not self-issued is completed with the platform's certificates.
bool cadena_cubierta(const Cadena& c, const ltv::Almacen& almacen, const plataforma::Confianzas& confianzas) {
  std::vector<Bytes> todos = cadena_completa(c.certificado, c.emisores);
  // Only when the last certificate is not self-issued is the platform's known chain above it
  // appended.
  if (!ltv::autoemitido(todos.back())) {
    for (Bytes& b : confianzas.cadena_conocida(todos.back())) todos.push_back(std::move(b));
  }
  std::size_t cubiertos = 0;
  // Walks up from the leaf, checking each certificate against the next one as its issuer, and
  // stops at the first self-issued one. Example: leaf, intermediate, self-issued root gives two
  // checks and `cubiertos` = 2.
  for (std::size_t k = 0; k < todos.size() && !ltv::autoemitido(todos[k]); ++k) {
    // A certificate whose issuer is missing cannot have an answer checked.
    if (k + 1 == todos.size()) return false;
    const auto consulta = almacen.consultar(todos[k], todos[k + 1]);
    // A certificate with no answer, or with a revocation time, fails the whole chain.
    if (!consulta.cubierto || consulta.revocado_en) return false;
    ++cubiertos;
  }
  // A leaf that is itself self-issued covers nothing and counts as not covered.
  return cubiertos > 0;
}

// The time-stamp authority's certificate and the issuers its token carries.
struct Autoridad {
  Bytes certificado;
  std::vector<Bytes> emisores;
};

// Nothing is returned when there is no token, the token cannot be read, or it names no signer
// certificate. The issuers are ordered from the TSA's certificate using the certificates the token
// carries.
std::optional<Autoridad> autoridad_de(const std::optional<Bytes>& sello) {
  if (!sello) return std::nullopt;
  const auto token = cms::leer(*sello);
  if (!token || !token->certificado_firmante) return std::nullopt;
  return Autoridad{*token->certificado_firmante,
                   firmante::ordenar_cadena(*token->certificado_firmante, token->certificados_cms)};
}

// The revocation data of the signer's chain and, when there is a token, of
// the time-stamp authority's.
Res<ltv::Revocacion> revocacion(const red::Red& red, const firmante::Firmante& firmante,
                                const std::optional<Bytes>& sello) {
  // Any revoked certificate in the signer's own chain fails the whole signing.
  ltv::Revocacion datos = ltv::recolectar(red, cadena_completa(firmante.certificado(), firmante.cadena()));
  if (!datos.revocados.empty()) return fallo(ErrorFirma::revocado(datos.revocados));
  const auto tsa = autoridad_de(sello);
  if (!tsa) return datos;
  // Revocations in the TSA's chain do not fail here; `firmar_documento` turns them into a warning.
  ltv::unir(datos, ltv::recolectar(red, cadena_completa(tsa->certificado, tsa->emisores)));
  return datos;
}

}  // namespace

std::string_view texto(Nivel nivel) {
  switch (nivel) {
    case Nivel::BB:
      return "B-B";
    case Nivel::BT:
      return "B-T";
    case Nivel::BLT:
      return "B-LT";
  }
  // Reached only for a value outside the three enumerators.
  return "B-B";
}

// Wraps raw OCSP and CRL responses in an `Almacen` and defers to the overload below.
Nivel nivel(bool con_sello, const Cadena& firmante, const std::optional<Cadena>& sello,
            std::span<const Bytes> ocsps, std::span<const Bytes> crls,
            const plataforma::Confianzas& confianzas) {
  return nivel(con_sello, firmante, sello, ltv::Almacen(ocsps, crls), confianzas);
}

Nivel nivel(bool con_sello, const Cadena& firmante, const std::optional<Cadena>& sello,
            const ltv::Almacen& almacen, const plataforma::Confianzas& confianzas) {
  // Without a stamp the signature is B-B. With one, it is B-LT only if the signer's chain is
  // covered and, when a TSA chain is given, that chain is covered too; otherwise it is B-T.
  if (!con_sello) return Nivel::BB;
  const bool firmante_cubierto = cadena_cubierta(firmante, almacen, confianzas);
  if (!firmante_cubierto || (sello && !cadena_cubierta(*sello, almacen, confianzas))) return Nivel::BT;
  return Nivel::BLT;
}

// One object per warning, with "tipo" and, except for `LtvSinSello`, "detalle". The final else
// branch labels any remaining alternative as Revocado.
nlohmann::ordered_json a_json(const Aviso& a) {
  return std::visit(
      [](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        nlohmann::ordered_json j;
        if constexpr (std::is_same_v<T, aviso::TsaFallo>) {
          j["tipo"] = "TsaFallo";
          j["detalle"] = v.detalle;
        } else if constexpr (std::is_same_v<T, aviso::LtvSinSello>) {
          j["tipo"] = "LtvSinSello";
        } else if constexpr (std::is_same_v<T, aviso::LtvIncompleto>) {
          j["tipo"] = "LtvIncompleto";
          j["detalle"] = v.detalle;
        } else {
          j["tipo"] = "Revocado";
          j["detalle"] = v.detalle;
        }
        return j;
      },
      a);
}

// Formats the instant in UTC as the PDF date string "D:YYYYMMDDHHMMSSZ". It truncates to whole
// seconds and clamps instants before the epoch to the epoch.
std::string hora_pdf(std::chrono::system_clock::time_point instante) {
  using namespace std::chrono;
  const auto segundos = std::max(floor<seconds>(instante), sys_seconds{});
  const auto dia = floor<days>(segundos);
  const year_month_day fecha{dia};
  const hh_mm_ss hora{segundos - dia};
  return fmt::format("D:{:04}{:02}{:02}{:02}{:02}{:02}Z", static_cast<int>(fecha.year()),
                     static_cast<unsigned>(fecha.month()), static_cast<unsigned>(fecha.day()),
                     hora.hours().count(), hora.minutes().count(), hora.seconds().count());
}

Res<Firmado> firmar_documento(const Engine& motor, qel_pdf_core::types::DocId id,
                              firmante::Firmante& firmante, const red::Red& red, OpcionesFirma opciones) {
  // The certificate's name is passed to the engine as the signature's name; a certificate that
  // cannot be read stops signing first.
  auto info = firmante::info_certificado(firmante.certificado());
  if (!info) return fallo(info.error());
  // A certificate whose usage rules out signing fails before any revision is prepared.
  if (auto motivo = firmante::uso_indebido(firmante.certificado()))
    return fallo(ErrorFirma::uso_certificado(*motivo));
  // Taken once, so both passes of `firmar_revision` carry the same time.
  const std::string hora = hora_pdf(std::chrono::system_clock::now());
  Firmado firmado;
  auto firma = firmar_revision(motor, id, firmante, red, opciones, info->nombre, hora, firmado.avisos);
  if (!firma) return fallo(firma.error());
  firmado.pdf = std::move(firma->pdf);
  const auto tsa = autoridad_de(firma->sello);
  const std::optional<Cadena> sello =
      tsa ? std::optional(Cadena{tsa->certificado, tsa->emisores}) : std::nullopt;
  const Cadena propia{firmante.certificado(), firmante.cadena()};
  const plataforma::Confianzas confianzas({});
  // First grade, with no revocation data; without LTV this grade is final.
  firmado.nivel = nivel(firma->sello.has_value(), propia, sello, {}, {}, confianzas);
  if (!opciones.ltv) return firmado;
  auto datos = revocacion(red, firmante, firma->sello);
  if (!datos) return fallo(datos.error());
  bool con_dss = false;
  // A DSS revision is added only when at least one OCSP answer or CRL was gathered; certificates
  // alone do not trigger one.
  if (!datos->ocsps.empty() || !datos->crls.empty()) {
    // The engine needs the document's password to append the DSS revision to the signed bytes.
    auto contrasena = motor.contrasena(id);
    if (!contrasena) return fallo(ErrorFirma(contrasena.error()));
    auto con = motor.agregar_dss(firmado.pdf.unido(), std::move(*contrasena), datos->certs, datos->ocsps,
                                 datos->crls);
    if (!con) return fallo(ErrorFirma(con.error()));
    // The engine's output becomes the result's buffer.
    firmado.pdf = {std::make_shared<const Bytes>(std::move(*con)), {}};
    con_dss = true;
  }
  // Revocations reaching this point can only come from the TSA's chain, since one in the signer's
  // chain already failed in `revocacion`.
  if (firma->sello && !datos->revocados.empty())
    firmado.avisos.emplace_back(aviso::Revocado{datos->revocados});
  if (!datos->incompletos.empty()) firmado.avisos.emplace_back(aviso::LtvIncompleto{datos->incompletos});
  if (!firma->sello) firmado.avisos.emplace_back(aviso::LtvSinSello{});
  // Long-term only when nothing is missing or revoked in either chain, the
  // time-stamp authority's included.
  if (con_dss && datos->revocados.empty() && datos->incompletos.empty())
    firmado.nivel = nivel(firma->sello.has_value(), propia, sello, datos->ocsps, datos->crls, confianzas);
  return firmado;
}

}  // namespace qel_pdf_firma::pades
