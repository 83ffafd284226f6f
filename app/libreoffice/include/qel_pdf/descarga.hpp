// LibreOffice fetched on request into the data folder: one fixed release
// archive for Linux, downloaded over HTTPS with its exact size and SHA-256
// checked, its detached OpenPGP signature checked against a pinned key, its
// packages unpacked into a staging folder, and the result swapped in for the
// previous private copy so that a failure never leaves none.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "qel_pdf/error_conversion.hpp"

namespace qel_pdf::libreoffice::descarga {

namespace fs = std::filesystem;

// One release: The Document Foundation's "Linux x86-64 deb" archive.
struct Descriptor {
  std::string version;
  std::string direccion;  // https address of the archive
  std::uint64_t tamano = 0;
  std::string sha256;           // 64 hexadecimal digits
  std::string direccion_firma;  // https address of its detached signature
  fs::path anillo;              // the keyring holding the pinned signing key
  std::string huella;           // that key's fingerprint, 40 hexadecimal digits
};

// The release this build downloads. It ships none: the archive's size, digest
// and signing key are settings that cannot be taken from this build's
// machines, so the application tells the user how to install LibreOffice
// instead.
std::optional<Descriptor> descriptor_integrado();

// Which certificate authorities the HTTPS client trusts: a file of them, or
// (empty) the system's trust store.
struct Red {
  std::string ca;
};

// Bytes done and bytes in all; false asks the download to stop.
using Progreso = std::function<bool(std::uint64_t hecho, std::uint64_t total)>;

// What one answer may hold when its size is not known in advance: a detached
// signature is a few hundred bytes.
inline constexpr std::uint64_t kFirmaMaxima = 64 * 1024;

// The archive in the data folder while it is checked and unpacked.
fs::path archivo(const fs::path& datos, const Descriptor& d);
fs::path archivo_firma(const fs::path& datos, const Descriptor& d);

// Downloads `direccion` into `destino` through `destino` + ".part", in pieces
// of at most 64 KiB, checking the exact size and the SHA-256 digest (in either
// letter case). Any failure leaves neither file.
convertir::ResConversion<void> bajar(const std::string& direccion, std::uint64_t tamano,
                                     const std::string& sha256, const fs::path& destino,
                                     const Progreso& progreso, const Red& red);

// Downloads a detached signature, at most kFirmaMaxima bytes.
convertir::ResConversion<void> bajar_firma(const std::string& direccion, const fs::path& destino,
                                           const Progreso& seguir, const Red& red);

// `gpgv` accepts `firma` over `archivo` with the keyring, and names the pinned
// key's fingerprint in its VALIDSIG line.
convertir::ResConversion<void> comprobar_firma(const fs::path& archivo, const fs::path& firma,
                                               const Descriptor& d);

// Checks the downloaded archive's signature, unpacks its packages into the
// staging folder (program/soffice at its root) and swaps it in for the
// private copy. The archive and its signature are removed in every case.
convertir::ResConversion<void> instalar(const fs::path& datos, const Descriptor& d);

// The whole flow on the data folder: download, signature, installation.
convertir::ResConversion<void> descargar(const fs::path& datos, const Descriptor& d, const Progreso& progreso,
                                         const Red& red);

// Bytes as lower-case hexadecimal digits.
std::string hex(std::span<const std::uint8_t> bytes);

}  // namespace qel_pdf::libreoffice::descarga
