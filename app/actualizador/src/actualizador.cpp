/*
 * Checks for and installs updates. buscar tries each address in turn, and leer_anuncio fetches the
 * announcement and its signature through red, verifies them, compares versions and builds an
 * Oferta for this platform's package. instalar streams the package into a Temporal file beside the
 * program while hashing it with BLAKE2b-512, then checks the signature against that digest and the
 * offered version. colocar then renames the file over the program. Temporal's destructor deletes
 * the file unless colocar marked it as placed.
 */
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

#include "base64.hpp"
#include "qel_pdf/actualizador.hpp"
#include "red.hpp"

namespace qel_pdf::actualizador {

namespace {

using nlohmann::json;
using Motivo = Fallo::Motivo;
using Buscado = std::expected<std::optional<Oferta>, Fallo>;
using Reloj = std::chrono::steady_clock;

std::unexpected<Fallo> fallo(Motivo m, std::string detalle = {}) {
  return std::unexpected(Fallo{m, std::move(detalle)});
}

std::string texto(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Gives none both when the key is missing and when its value is not a string, so callers treat
// wrong types as absent.
std::optional<std::string> cadena(const json& objeto, const char* clave) {
  const auto it = objeto.find(clave);
  if (it == objeto.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The package named for this platform, when the announcement has one.
std::expected<std::pair<std::string, std::string>, Fallo> paquete(const json& anuncio,
                                                                  std::string_view origen) {
  const auto plataformas = anuncio.find("platforms");
  // A missing platform table or missing entry is SinPaquete with the platform key as detail. A
  // malformed entry is Anuncio with the announcement's address instead.
  if (plataformas == anuncio.end() || !plataformas->is_object())
    return fallo(Motivo::SinPaquete, std::string(plataforma()));
  const auto propio = plataformas->find(std::string(plataforma()));
  if (propio == plataformas->end() || !propio->is_object())
    return fallo(Motivo::SinPaquete, std::string(plataforma()));
  const auto url = cadena(*propio, "url");
  const auto firma = cadena(*propio, "signature");
  // The "signature" field holds the Base64 of a whole .minisig file; it is decoded back to that
  // file's text for verificar_resumen.
  const auto archivo_de_firma = firma ? de_base64(*firma) : std::nullopt;
  if (!url || !red::es_https(*url) || !archivo_de_firma) return fallo(Motivo::Anuncio, std::string(origen));
  return std::pair(*url, texto(*archivo_de_firma));
}

Buscado leer_anuncio(const Ajustes& a, const std::string& url, Reloj::time_point hasta,
                     std::stop_token parar) {
  // Both fetches share one deadline `hasta`, so the signature gets only what the announcement left
  // of the time.
  const auto anuncio = red::traer(url, a.autoridades, hasta, kMaxAnuncio, parar);
  if (!anuncio) return std::unexpected(anuncio.error());
  const auto firma = red::traer(url + ".minisig", a.autoridades, hasta, kMaxFirma, parar);
  if (!firma) return std::unexpected(firma.error());
  // minisign's reason is ours and not the person's concern: the address says
  // which announcement it was.
  const auto comentario = verificar(*anuncio, texto(*firma), a.clave_publica);
  if (!comentario) return fallo(Motivo::Firma, url);
  // Parsing without exceptions gives a discarded value on bad JSON, which fails is_object and ends
  // as an Anuncio failure.
  const json j = json::parse(anuncio->begin(), anuncio->end(), nullptr, false);
  const auto version = j.is_object() ? cadena(j, "version") : std::nullopt;
  const auto orden = version ? comparar_versiones(*version, a.version_actual) : std::nullopt;
  if (!orden) return fallo(Motivo::Anuncio, url);
  // When the trusted comment has no "version:" field, none differs from the announced version and
  // the check fails as Version.
  if (a.version_firmada && version_declarada(*comentario) != version) return fallo(Motivo::Version, *version);
  // An equal or older version is a success with no offer, which also ends buscar's search.
  if (*orden != std::strong_ordering::greater) return std::optional<Oferta>();
  auto p = paquete(j, url);
  if (!p) return std::unexpected(p.error());
  return Oferta{*version,
                cadena(j, "pub_date"),
                cadena(j, "notes"),
                std::move(p->first),
                std::move(p->second),
                reemplazable(a.programa)};
}

// The new program while it is written beside the old one: removed unless it
// took the old one's place.
class Temporal {
 public:
  // mkstemp replaces the X's in `ruta_` in place; `ruta_` is declared before `fd_`, so it is built
  // before mkstemp runs. `fd_` is -1 when no file was created.
  explicit Temporal(const std::filesystem::path& carpeta)
      : ruta_((carpeta / ".qel-pdf-actualizacion-XXXXXX").string()), fd_(mkstemp(ruta_.data())) {}
  Temporal(const Temporal&) = delete;
  Temporal& operator=(const Temporal&) = delete;
  ~Temporal() {
    if (fd_ >= 0) ::close(fd_);
    // Unlinks only a file that mkstemp created and that was never renamed over the program.
    if (!colocado_ && fd_ >= 0) ::unlink(ruta_.c_str());
  }

  int fd() const { return fd_; }
  const std::string& ruta() const { return ruta_; }
  void colocado() { colocado_ = true; }

 private:
  std::string ruta_;
  int fd_;
  bool colocado_ = false;
};

// The system's own text for errno is the detail.
Fallo error_so() { return {Motivo::Instalacion, std::strerror(errno)}; }

// Retries partial writes and EINTR until every byte is written; a write of zero bytes is reported
// as the system's error.
std::optional<Fallo> escribir(int fd, std::span<const std::uint8_t> datos) {
  while (!datos.empty()) {
    const ssize_t n = ::write(fd, datos.data(), datos.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return error_so();
    datos = datos.subspan(static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

// The checked package takes the program's place, with the program's mode.
Resultado colocar(Temporal& nuevo, const std::filesystem::path& programa) {
  struct stat previo {};
  if (::stat(programa.c_str(), &previo) != 0) return std::unexpected(error_so());
  // Copies the old program's permission bits, setuid and sticky included, and flushes the data
  // before the rename makes it the program.
  if (::fchmod(nuevo.fd(), previo.st_mode & 07777) != 0 || ::fsync(nuevo.fd()) != 0)
    return std::unexpected(error_so());
  // The temporary file sits in the program's own folder, so rename replaces the program in one
  // step on the same file system.
  if (::rename(nuevo.ruta().c_str(), programa.c_str()) != 0) return std::unexpected(error_so());
  nuevo.colocado();
  // Flushes the folder so the rename itself survives a crash; failure here is ignored and the
  // installation still succeeds.
  const int carpeta = ::open(programa.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (carpeta >= 0) {
    ::fsync(carpeta);
    ::close(carpeta);
  }
  return {};
}

}  // namespace

std::string_view nombre(Fallo::Motivo m) {
  switch (m) {
    case Motivo::SinDirecciones:
      return "SinDirecciones";
    case Motivo::NoHttps:
      return "NoHttps";
    case Motivo::Red:
      return "Red";
    case Motivo::Grande:
      return "Grande";
    case Motivo::Firma:
      return "Firma";
    case Motivo::Version:
      return "Version";
    case Motivo::Anuncio:
      return "Anuncio";
    case Motivo::SinPaquete:
      return "SinPaquete";
    case Motivo::Gestor:
      return "Gestor";
    case Motivo::Instalacion:
      return "Instalacion";
    case Motivo::Cancelado:
      return "Cancelado";
  }
  // Reached only for values outside the enumerators.
  return "Red";
}

std::string_view plataforma() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
  return "linux-otra";
#endif
}

bool reemplazable(const std::filesystem::path& programa) {
  struct stat st {};
  // Folder write access is also required because rename changes the folder's entries.
  return !programa.empty() && ::stat(programa.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         ::access(programa.c_str(), W_OK) == 0 && ::access(programa.parent_path().c_str(), W_OK) == 0;
}

std::expected<std::optional<Oferta>, Fallo> buscar(const Ajustes& ajustes, std::chrono::milliseconds limite,
                                                   std::stop_token parar) {
  // One deadline covers every address, so a slow first address shortens the time left for the next
  // ones.
  const auto hasta = Reloj::now() + limite;
  // Returned as is only when `endpoints` is empty; otherwise the last address's failure is
  // reported.
  Fallo motivo{Motivo::SinDirecciones, {}};
  for (const auto& url : ajustes.endpoints) {
    if (!red::es_https(url)) {
      motivo = {Motivo::NoHttps, url};
      continue;
    }
    auto r = leer_anuncio(ajustes, url, hasta, parar);
    if (r) return r;
    motivo = std::move(r.error());
  }
  return std::unexpected(std::move(motivo));
}

Resultado instalar(const Ajustes& ajustes, const Oferta& oferta,
                   const std::function<void(const Avance&)>& avance, std::stop_token parar) {
  // Checked again at install time because the permissions may have changed since the check.
  if (!reemplazable(ajustes.programa)) return fallo(Motivo::Gestor);
  if (sodium_init() < 0) return fallo(Motivo::Firma);
  Temporal nuevo(ajustes.programa.parent_path());
  if (nuevo.fd() < 0) return std::unexpected(error_so());
  crypto_generichash_state resumen;
  crypto_generichash_init(&resumen, nullptr, 0, 64);
  // No deadline is set, so only a transfer stalled by the slow-speed rule is cut; the size is
  // bounded by kMaxPaquete.
  red::Descarga d{oferta.url,
                  &ajustes.autoridades,
                  std::nullopt,
                  kMaxPaquete,
                  std::move(parar),
                  [&](std::optional<std::uint64_t> total) {
                    avance({Avance::Tipo::Inicio, total, 0});
                  },
                  [&](std::span<const std::uint8_t> trozo) {
                    // A write failure is returned to red, which stops the transfer with it; only
                    // bytes written to disk are hashed.
                    auto error = escribir(nuevo.fd(), trozo);
                    if (error) return error;
                    crypto_generichash_update(&resumen, trozo.data(), trozo.size());
                    avance({Avance::Tipo::Trozo, std::nullopt, trozo.size()});
                    return error;
                  }};
  // On any failure from here on, `nuevo` is destroyed unplaced and the partial file is removed.
  if (auto bajado = red::descargar(d); !bajado) return std::unexpected(bajado.error());
  std::array<std::uint8_t, 64> final{};
  crypto_generichash_final(&resumen, final.data(), final.size());
  const auto comentario = verificar_resumen(final, oferta.firma, ajustes.clave_publica);
  if (!comentario) return fallo(Motivo::Firma, oferta.url);
  if (ajustes.version_firmada && version_declarada(*comentario) != oferta.version)
    return fallo(Motivo::Version, oferta.version);
  if (auto r = colocar(nuevo, ajustes.programa); !r) return r;
  avance({Avance::Tipo::Fin, std::nullopt, 0});
  return {};
}

}  // namespace qel_pdf::actualizador
