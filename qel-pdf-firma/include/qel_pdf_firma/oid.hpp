// The object identifiers the signature code writes or looks for, in dotted form.
#pragma once

#include <string_view>

namespace qel_pdf_firma::oid {

// Digests.
inline constexpr std::string_view kSha1 = "1.3.14.3.2.26";
inline constexpr std::string_view kSha256 = "2.16.840.1.101.3.4.2.1";
inline constexpr std::string_view kSha384 = "2.16.840.1.101.3.4.2.2";
inline constexpr std::string_view kSha512 = "2.16.840.1.101.3.4.2.3";

// Keys and signatures.
inline constexpr std::string_view kRsa = "1.2.840.113549.1.1.1";
inline constexpr std::string_view kSha1ConRsa = "1.2.840.113549.1.1.5";
inline constexpr std::string_view kSha256ConRsa = "1.2.840.113549.1.1.11";
inline constexpr std::string_view kSha384ConRsa = "1.2.840.113549.1.1.12";
inline constexpr std::string_view kSha512ConRsa = "1.2.840.113549.1.1.13";
inline constexpr std::string_view kClaveEc = "1.2.840.10045.2.1";
inline constexpr std::string_view kEcdsaSha256 = "1.2.840.10045.4.3.2";
inline constexpr std::string_view kEcdsaSha384 = "1.2.840.10045.4.3.3";
inline constexpr std::string_view kEcdsaSha512 = "1.2.840.10045.4.3.4";
// Curves are named by these identifiers in an EC key's parameters; they are the two curves the
// signers support, P-256 and P-384.
inline constexpr std::string_view kP256 = "1.2.840.10045.3.1.7";
inline constexpr std::string_view kP384 = "1.3.132.0.34";

// Name attributes.
inline constexpr std::string_view kNombreComun = "2.5.4.3";
inline constexpr std::string_view kNumeroSerie = "2.5.4.5";
inline constexpr std::string_view kOrganizacion = "2.5.4.10";

// CMS content types and attributes.
inline constexpr std::string_view kDatos = "1.2.840.113549.1.7.1";
inline constexpr std::string_view kSignedData = "1.2.840.113549.1.7.2";
// Per RFC 5652, every non-empty set of signed attributes must carry both content-type and
// message-digest; message-digest holds the digest of the signed byte ranges.
inline constexpr std::string_view kTipoContenido = "1.2.840.113549.1.9.3";
inline constexpr std::string_view kResumenMensaje = "1.2.840.113549.1.9.4";
// A PAdES signature's CMS must leave signing time out. The time goes in the signature dictionary's
// /M instead.
inline constexpr std::string_view kHoraFirma = "1.2.840.113549.1.9.5";
// Version 1 identifies the signer's certificate by its SHA-1 hash. Version 2 allows other digests.
// PAdES requires one of them.
inline constexpr std::string_view kCertificadoFirmante = "1.2.840.113549.1.9.16.2.12";
// Unsigned attribute. It can only be added after the signature value exists, because the time
// stamp covers those octets.
inline constexpr std::string_view kSelloTiempo = "1.2.840.113549.1.9.16.2.14";
inline constexpr std::string_view kCertificadoFirmanteV2 = "1.2.840.113549.1.9.16.2.47";
inline constexpr std::string_view kRevocacionArchivada = "1.2.840.113583.1.1.8";
// Binds the digest and signature algorithms into the signed attributes, so neither can be swapped
// without breaking the signature.
inline constexpr std::string_view kProteccionAlgoritmos = "1.2.840.113549.1.9.52";

// Extended key usages that allow signing documents.
inline constexpr std::string_view kProteccionCorreo = "1.3.6.1.5.5.7.3.4";
inline constexpr std::string_view kFirmaDocumentos = "1.3.6.1.5.5.7.3.36";
inline constexpr std::string_view kDocumentosAutenticos = "1.2.840.113583.1.1.5";
// Any extended key usage at all, rather than a specific purpose.
inline constexpr std::string_view kCualquierUso = "2.5.29.37.0";
// Microsoft's "Document Signing", which national citizen certificates and
// signing services carry instead of the IETF's.
inline constexpr std::string_view kFirmaDocumentosMicrosoft = "1.3.6.1.4.1.311.10.3.12";

}  // namespace qel_pdf_firma::oid
