// The PAdES signing sequence: one open document and one signer give the bytes
// of a signed PDF at level B-B, B-T (with a time stamp) or B-LT (with the
// revocation data of both chains in a document security store). Nothing is
// written and the open document never changes; steps that fail without
// stopping the signature travel beside the result as warnings.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "qel_pdf_core/engine.hpp"
#include "qel_pdf_core/types.hpp"
#include "qel_pdf_firma/bytes.hpp"
#include "qel_pdf_firma/error.hpp"
#include "qel_pdf_firma/firmante.hpp"
#include "qel_pdf_firma/ltv.hpp"
#include "qel_pdf_firma/plataforma.hpp"
#include "qel_pdf_firma/red.hpp"

namespace qel_pdf_firma::pades {

struct OpcionesFirma {
  // Room for the CMS in /Contents, in bytes; none: estimated from the certificates.
  std::optional<std::size_t> reserva;
  // The time-stamp authority; set only when not blank.
  std::optional<std::string> tsa;
  qel_pdf_core::types::CampoDigital campo;
  bool ltv = false;
};

enum class Nivel : std::uint8_t { BB, BT, BLT };

// "B-B", "B-T", "B-LT".
std::string_view texto(Nivel nivel);

// A certificate and the issuers known for it, from its issuer upward.
struct Cadena {
  Vista certificado;
  std::span<const Bytes> emisores;
};

// The level of a signature made as PAdES asks (an intact ETSI.CAdES.detached
// CMS with the signing-certificate attribute and no signingTime): B-B; B-T
// with a valid time stamp; B-LT when besides, for every certificate of the
// signer's chain and of the time-stamp authority's (`sello`) below its
// anchor, one of `ocsps` or `crls` (the document security store's) answers
// for it and none shows it revoked. A chain that stops below a self-issued
// certificate is completed from the platform's certificates, where files
// made by other signers leave their anchor. Signing and verification both
// take the level from here, so they agree.
Nivel nivel(bool con_sello, const Cadena& firmante, const std::optional<Cadena>& sello,
            std::span<const Bytes> ocsps, std::span<const Bytes> crls,
            const plataforma::Confianzas& confianzas);
// The same over a store already read, as verification asks it for each of
// a document's signatures.
Nivel nivel(bool con_sello, const Cadena& firmante, const std::optional<Cadena>& sello,
            const ltv::Almacen& almacen, const plataforma::Confianzas& confianzas);

namespace aviso {
// The time stamp could not be had; the display text of the failure.
struct TsaFallo {
  std::string detalle;
  bool operator==(const TsaFallo&) const = default;
};
// Long-term data was asked for but the signature has no time stamp.
struct LtvSinSello {
  bool operator==(const LtvSinSello&) const = default;
};
// Certificates left without OCSP response or CRL, by short name.
struct LtvIncompleto {
  std::vector<std::string> detalle;
  bool operator==(const LtvIncompleto&) const = default;
};
// Revoked certificates of the time-stamp authority's chain, by short name.
struct Revocado {
  std::vector<std::string> detalle;
  bool operator==(const Revocado&) const = default;
};
}  // namespace aviso

using Aviso = std::variant<aviso::TsaFallo, aviso::LtvSinSello, aviso::LtvIncompleto, aviso::Revocado>;

// {"tipo", "detalle"}, without "detalle" for LtvSinSello.
nlohmann::ordered_json a_json(const Aviso& aviso);

struct Firmado {
  // The signed file: an update after the document's own bytes, which are
  // never copied (the long-term data's revision makes it one whole buffer).
  qel_pdf_core::types::Incremental pdf;
  std::vector<Aviso> avisos;  // in the order they were raised
  Nivel nivel = Nivel::BB;
};

// Blocks the calling worker for the whole sequence: engine requests, the
// signer and every network exchange.
Res<Firmado> firmar_documento(const qel_pdf_core::engine::Engine& motor, qel_pdf_core::types::DocId id,
                              firmante::Firmante& firmante, const red::Red& red, OpcionesFirma opciones);

// The /M text of a signing time: D:YYYYMMDDHHmmSSZ in UTC; instants before
// 1970 count as 1970-01-01 00:00:00.
std::string hora_pdf(std::chrono::system_clock::time_point instante);

}  // namespace qel_pdf_firma::pades
