// The application's updater. An announcement ("latest.json") is read from the
// first configured address that gives a valid one; its minisign signature
// ("latest.json.minisig" beside it) must verify with the configured public key,
// and the version the signature's trusted comment states ("version:X.Y.Z") is
// the version on offer. The announcement names, for each platform, the package
// (the program itself) and the package's own minisign signature, which must
// state the same version:
//
//   {"version": "0.3.0", "notes": "...", "pub_date": "2026-03-01T12:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<Base64
//    of the package's .minisig file>"}}}
//
// Only HTTPS is spoken, redirects included. Signatures are minisign's
// prehashed form (Ed25519 over the BLAKE2b-512 of the file). An update is
// installed only where the installed program may be replaced by the user: the
// package is downloaded beside it, checked, and renamed over it.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace qel_pdf::actualizador {

// Why a check or an installation failed. The page names the reason in the
// person's language; the detail is what no translation changes: a library's
// own text (curl's, the system's), an address, a version.
struct Fallo {
  enum class Motivo {
    SinDirecciones,  // no address is configured
    NoHttps,         // an address is not HTTPS
    Red,             // the transfer failed: curl's text
    Grande,          // the server sent more than is read of such a file
    Firma,           // a signature does not verify (or the key does not read)
    Version,         // a valid signature states another version
    Anuncio,         // the announcement does not read
    SinPaquete,      // the announcement has no package for this platform
    Gestor,          // this copy is the system's to update
    Instalacion,     // the new program could not be written in place: the system's text
    Cancelado,
  };
  Motivo motivo;
  std::string detalle;

  bool operator==(const Fallo&) const = default;
};

// The reason's name, as the page reads it.
std::string_view nombre(Fallo::Motivo m);

using Resultado = std::expected<void, Fallo>;

struct Ajustes {
  std::vector<std::string> endpoints;  // tried in this order
  std::string clave_publica;           // Base64 of a minisign public-key file
  bool version_firmada = true;         // the signatures must state the version
  std::string version_actual;
  std::filesystem::path programa;  // the installed executable an update replaces
  // A file of certificate authorities to trust instead of the system's.
  std::optional<std::filesystem::path> autoridades;
};

// A newer version on offer.
struct Oferta {
  std::string version;
  std::optional<std::string> fecha;  // the announcement's release date text
  std::optional<std::string> notas;
  std::string url;    // of the package
  std::string firma;  // the package's minisign signature file
  // The installed program may be replaced by this user; otherwise the
  // update comes through the system's package manager.
  bool instalable = false;
};

// A download's progress: its start with the announced length (when the
// server announced one), each chunk received, and the end of the installation.
struct Avance {
  enum class Tipo { Inicio, Trozo, Fin };
  Tipo tipo = Tipo::Inicio;
  std::optional<std::uint64_t> total;
  std::uint64_t trozo = 0;
};

// At most this much is read of an announcement and of its signature.
inline constexpr std::size_t kMaxAnuncio = 1024 * 1024;
inline constexpr std::size_t kMaxFirma = 16 * 1024;
// A package larger than this is refused: far above the program's size, and a
// bound on what a hostile server can make us write to disk.
inline constexpr std::uint64_t kMaxPaquete = 1024ull * 1024 * 1024;

// The newer version on offer, none when this one is the newest, or the reason
// no address gave a valid announcement. Each address gets what is left of
// `limite`; `parar` ends the check early.
std::expected<std::optional<Oferta>, Fallo> buscar(const Ajustes& ajustes, std::chrono::milliseconds limite,
                                                   std::stop_token parar = {});

// Downloads the offered package beside the installed program, checks its
// signature and version, and puts it in the program's place. Nothing is left
// behind on failure, and the program is unchanged.
Resultado instalar(const Ajustes& ajustes, const Oferta& oferta,
                   const std::function<void(const Avance&)>& avance, std::stop_token parar = {});

// Whether `programa` may be replaced by this user: the file and its folder
// are writable.
bool reemplazable(const std::filesystem::path& programa);

// The key that names this platform among an announcement's packages.
std::string_view plataforma();

// minisign: the trusted comment of a valid signature (`firma`, the text of a
// .minisig file) of the data whose BLAKE2b-512 is `resumen`, made with the key
// of the public-key file whose Base64 is `clave`; or why it is not valid.
std::expected<std::string, std::string> verificar_resumen(std::span<const std::uint8_t, 64> resumen,
                                                          std::string_view firma, std::string_view clave);
std::expected<std::string, std::string> verificar(std::span<const std::uint8_t> datos, std::string_view firma,
                                                  std::string_view clave);

// The "version:" field of a trusted comment.
std::optional<std::string> version_declarada(std::string_view comentario);

// Compares two semantic versions (X.Y.Z with an optional pre-release and
// build); none when either does not read as one.
std::optional<std::strong_ordering> comparar_versiones(std::string_view a, std::string_view b);

}  // namespace qel_pdf::actualizador
