/*
 * Fetches, verifies and installs the private LibreOffice copy. bajar streams the archive through
 * an AlArchivo receptor into a ".part" file, hashing it on the way, and renames the file only
 * after its size and digest match. bajar_firma keeps the signature in an EnMemoria receptor capped
 * at kFirmaMaxima. Both go through traer, which makes one libcurl GET per call. instalar runs
 * gpgv, unpacks the archive with tar and dpkg-deb, lifts the opt/libreoffice* tree to the root of
 * "libreoffice.tmp", and cambiar swaps that folder for "libreoffice". descargar runs these steps
 * in that order.
 */
#include "qel_pdf/descarga.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

#include <fmt/format.h>

#include "qel_pdf/libreoffice.hpp"
#include "qel_pdf/proceso.hpp"
#include "qel_pdf_core/archivo.hpp"
#include "qel_pdf_core/componer.hpp"
#include "qel_pdf_core/texto.hpp"

namespace qel_pdf::libreoffice::descarga {

namespace {

using convertir::ErrorConversion;
using convertir::ResConversion;
using qel_pdf_core::texto::error_so;

// This is the receive buffer size asked of libcurl, which keeps each piece handed to a Receptor to
// at most 64 KiB.
constexpr long kPieza = 64 * 1024;

std::unexpected<ErrorConversion> descarga_fallida(std::string_view texto) {
  return std::unexpected(ErrorConversion::descarga(texto));
}
std::unexpected<ErrorConversion> no_verificado(std::string_view texto) {
  return std::unexpected(ErrorConversion::verificacion(texto));
}

// Error output from tar, dpkg-deb or gpgv may not be valid UTF-8, so it is repaired before
// trimming and placed in a message.
std::string recortado(std::string_view texto) {
  const std::string valido = qel_pdf_core::texto::reparar_utf8(texto);
  return std::string(qel_pdf_core::texto::recortar(valido));
}

// Takes the body piece by piece; false stops the transfer with `error` set.
class Receptor {
 public:
  virtual ~Receptor() = default;
  virtual bool recibir(std::span<const std::uint8_t> pieza) = 0;
  std::optional<ErrorConversion> error;
};

// The opaque pointer is the Receptor that traer sets as CURLOPT_WRITEDATA. The piece's length is
// size times count.
std::size_t al_receptor(char* datos, std::size_t tamano, std::size_t n, void* receptor) {
  const std::span pieza(reinterpret_cast<const std::uint8_t*>(datos), tamano * n);
  // Any other count than the one given makes the client stop with an error.
  return static_cast<Receptor*>(receptor)->recibir(pieza) ? pieza.size() : 0;
}

using Curl = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

// curl_global_init must run before the first handle. call_once makes simultaneous first downloads
// run it exactly once.
void iniciar_curl() {
  static std::once_flag una_vez;
  std::call_once(una_vez, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One GET over HTTPS only, redirects included; a status from 400 up is a
// failure. A stop asked by the receptor is its own error.
ResConversion<void> traer(const std::string& direccion, const Red& red, Receptor& receptor) {
  iniciar_curl();
  Curl h(curl_easy_init(), curl_easy_cleanup);
  if (!h) return descarga_fallida("no se pudo preparar la conexión");
  char detalle[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(h.get(), CURLOPT_ERRORBUFFER, detalle);
  curl_easy_setopt(h.get(), CURLOPT_URL, direccion.c_str());
  // Both the first request and every redirect are held to https, with at most five hops.
  curl_easy_setopt(h.get(), CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h.get(), CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h.get(), CURLOPT_MAXREDIRS, 5L);
  // This makes a status of 400 or above end the transfer as an error instead of being handed to
  // the receptor as a body.
  curl_easy_setopt(h.get(), CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(h.get(), CURLOPT_CONNECTTIMEOUT, 30L);
  // A read that brings nothing for 30 seconds ends the transfer.
  curl_easy_setopt(h.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h.get(), CURLOPT_LOW_SPEED_TIME, 30L);
  curl_easy_setopt(h.get(), CURLOPT_USERAGENT, "QEL PDF");
  curl_easy_setopt(h.get(), CURLOPT_BUFFERSIZE, kPieza);
  // Timeouts then work without signals, which a threaded program needs.
  curl_easy_setopt(h.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, al_receptor);
  curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &receptor);
  // Without a file, libcurl uses its default trust store.
  if (!red.ca.empty()) curl_easy_setopt(h.get(), CURLOPT_CAINFO, red.ca.c_str());
  const CURLcode r = curl_easy_perform(h.get());
  // This is checked before libcurl's code, so that a cancel or an oversized body is reported as
  // itself rather than as libcurl's generic write error.
  if (receptor.error) return std::unexpected(*receptor.error);
  // detalle holds libcurl's specific message when it was filled; otherwise the text comes from the
  // code.
  if (r != CURLE_OK) return descarga_fallida(detalle[0] != '\0' ? detalle : curl_easy_strerror(r));
  return {};
}

using Resumen = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// The archive: straight into the partial file while its digest is taken, so
// that it is never held in memory.
class AlArchivo final : public Receptor {
 public:
  // progreso_ is held by reference, so the caller's Progreso must outlive the receptor, as
  // bajar_a's parameter does.
  AlArchivo(int fd, std::uint64_t esperado, const Progreso& progreso)
      : fd_(fd), esperado_(esperado), progreso_(progreso), resumen_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {}

  // This must succeed before traer. It is false when the context could not be allocated or
  // initialised.
  bool preparado() { return resumen_ && EVP_DigestInit_ex(resumen_.get(), EVP_sha256(), nullptr) == 1; }

  bool recibir(std::span<const std::uint8_t> pieza) override {
    total_ += pieza.size();
    // The transfer stops as soon as the server sends more than expected. With tamano 100 and two
    // pieces of 64 bytes, total_ reaches 128 on the second piece, which is refused before it is
    // written.
    if (total_ > esperado_) return parar(ErrorConversion::descarga("llegaron más bytes de los esperados"));
    EVP_DigestUpdate(resumen_.get(), pieza.data(), pieza.size());
    if (auto e = qel_pdf_core::archivo::escribir_todo(fd_, pieza); !e)
      return parar(ErrorConversion::descarga(error_so(e.error())));
    // A false answer from the callback is a cancel, kept apart from download errors.
    if (!progreso_(total_, esperado_)) return parar(ErrorConversion(ErrorConversion::Tipo::Cancelado));
    return true;
  }

  std::uint64_t total() const { return total_; }
  // This finalises the context, so it is called once, after the transfer.
  std::string digesto() {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(resumen_.get(), d, &n);
    return hex(std::span<const std::uint8_t>(d, n));
  }

 private:
  bool parar(ErrorConversion e) {
    error = std::move(e);
    return false;
  }

  int fd_;
  std::uint64_t esperado_;
  const Progreso& progreso_;
  Resumen resumen_;
  std::uint64_t total_ = 0;
};

// Holds the whole body in datos. Progress is reported against maximo_, since no total is known in
// advance.
class EnMemoria final : public Receptor {
 public:
  EnMemoria(std::uint64_t maximo, const Progreso& seguir) : maximo_(maximo), seguir_(seguir) {}
  bool recibir(std::span<const std::uint8_t> pieza) override {
    // The bound is checked before inserting, so datos never grows past maximo_.
    if (datos.size() + pieza.size() > maximo_) {
      error = ErrorConversion::descarga("llegaron más bytes de los esperados");
      return false;
    }
    datos.insert(datos.end(), pieza.begin(), pieza.end());
    if (!seguir_(datos.size(), maximo_)) {
      error = ErrorConversion(ErrorConversion::Tipo::Cancelado);
      return false;
    }
    return true;
  }
  std::vector<std::uint8_t> datos;

 private:
  std::uint64_t maximo_;
  const Progreso& seguir_;
};

ResConversion<void> bajar_a(const std::string& direccion, std::uint64_t tamano, const std::string& sha256,
                            const fs::path& parcial, const fs::path& destino, const Progreso& progreso,
                            const Red& red) {
  // The descriptor is closed on every path after this point.
  const int fd = open(parcial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return descarga_fallida(error_so(errno));
  AlArchivo receptor(fd, tamano, progreso);
  if (!receptor.preparado()) {
    close(fd);
    return descarga_fallida("no se pudo calcular la suma SHA-256");
  }
  auto traido = traer(direccion, red, receptor);
  // The close result is saved before the fetch result is checked, so the file is closed even when
  // the fetch failed. A failed close after a good fetch still fails the download.
  const int cerrado = close(fd) == 0 ? 0 : errno;
  if (!traido) return traido;
  if (cerrado != 0) return descarga_fallida(error_so(cerrado));
  // A body that ended early is caught here; a longer one was already refused in recibir.
  if (receptor.total() != tamano)
    return descarga_fallida(fmt::format("tamaño distinto: {} en vez de {}", receptor.total(), tamano));
  const std::string digesto = receptor.digesto();
  // Both the length and every digit must agree, with letter case ignored.
  if (digesto.size() != sha256.size() || !qel_pdf_core::texto::igual_sin_mayusculas(digesto, sha256))
    return no_verificado("la suma SHA-256 no coincide");
  // The rename happens only after both checks, so destino never holds unverified bytes. On any
  // failure, bajar removes parcial.
  if (rename(parcial.c_str(), destino.c_str()) != 0) return descarga_fallida(error_so(errno));
  return {};
}

// Listing stops quietly at the first error and returns what it has read; a missing folder gives an
// empty list.
std::vector<fs::path> entradas(const fs::path& carpeta) {
  std::vector<fs::path> todas;
  std::error_code ec;
  for (auto it = fs::directory_iterator(carpeta, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    todas.push_back(it->path());
  return todas;
}

// The unpacked packages keep LibreOffice in opt/libreofficeX.Y; the staging
// folder must hold that tree at its root.
ResConversion<void> subir_arbol(const fs::path& staging) {
  const auto sin_copia = [] {
    return no_verificado("no se pudo copiar LibreOffice: el paquete no trae program/soffice");
  };
  std::error_code ec;
  std::optional<fs::path> arbol;
  for (auto it = fs::directory_iterator(staging / "opt", ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    // When more than one folder qualifies, the last one the iteration yields is kept.
    if (it->path().filename().string().starts_with("libreoffice") &&
        fs::is_regular_file(it->path() / "program" / "soffice", ec))
      arbol = it->path();
  }
  if (!arbol) return sin_copia();
  // The tree is moved aside first, because clearing the staging folder's other entries removes
  // opt, which held it.
  const fs::path aparte = staging / ".arbol";
  if (rename(arbol->c_str(), aparte.c_str()) != 0) return no_verificado(error_so(errno));
  // What the packages put beside the tree (menus, links) is not LibreOffice.
  for (const auto& e : entradas(staging)) {
    if (e != aparte) fs::remove_all(e, ec);
  }
  for (const auto& e : entradas(aparte)) {
    // Each entry moves up one level, so staging/.arbol/program becomes staging/program.
    if (rename(e.c_str(), (staging / e.filename()).c_str()) != 0) return no_verificado(error_so(errno));
  }
  fs::remove(aparte, ec);
  const fs::path soffice = staging / "program" / "soffice";
  // The tree counts only if its soffice is also executable after the move.
  if (access(soffice.c_str(), X_OK) != 0) return sin_copia();
  return {};
}

// The packages of the archive, in name order: <release>/DEBS/*.deb.
std::vector<fs::path> paquetes(const fs::path& carpeta) {
  std::vector<fs::path> debs;
  std::error_code ec;
  for (const auto& version : fs::directory_iterator(carpeta, ec)) {
    for (auto it = fs::directory_iterator(version.path() / "DEBS", ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
      if (it->path().extension() == ".deb" && it->is_regular_file(ec)) debs.push_back(it->path());
    }
  }
  // Sorting makes the extraction order, and so which package's file wins a shared path,
  // independent of directory order.
  std::sort(debs.begin(), debs.end());
  return debs;
}

// A program that cannot be started reports its errno text. A failing exit status reports que
// followed by the program's trimmed error output.
ResConversion<void> correr(const std::vector<std::string>& orden, std::string_view que) {
  const auto r = proceso::ejecutar(orden);
  if (!r) return no_verificado(error_so(r.error()));
  if (!proceso::exito(r->estado)) return no_verificado(fmt::format("{}: {}", que, recortado(r->error)));
  return {};
}

ResConversion<void> desempaquetar(const fs::path& archivo, const fs::path& temporal,
                                  const fs::path& staging) {
  // The extracted files belong to the running user, and their permissions follow its umask.
  if (auto r = correr({"tar", "-xzf", archivo.string(), "-C", temporal.string(), "--no-same-owner",
                       "--no-same-permissions"},
                      "no se pudo abrir el paquete");
      !r)
    return r;
  const auto debs = paquetes(temporal);
  if (debs.empty()) return no_verificado("no se pudo abrir el paquete: no trae paquetes .deb");
  for (const auto& deb : debs) {
    // dpkg-deb -x only copies each package's files into staging and runs none of its scripts.
    if (auto r = correr({"dpkg-deb", "-x", deb.string(), staging.string()}, "no se pudo copiar LibreOffice");
        !r)
      return r;
  }
  return subir_arbol(staging);
}

// The new copy takes the old one's place in one step, and only then is the old
// one removed: at no moment is there no LibreOffice.
ResConversion<void> cambiar(const fs::path& staging, const fs::path& instalado) {
  std::error_code ec;
  // An atomic swap of two existing folders. Afterwards staging holds the old copy, which is then
  // removed.
  if (renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, instalado.c_str(), RENAME_EXCHANGE) == 0) {
    fs::remove_all(staging, ec);
    return {};
  }
  int e = errno;
  // ENOENT is the first install, when there is no copy yet to exchange with.
  if (e == ENOENT) {
    if (rename(staging.c_str(), instalado.c_str()) == 0) return {};
    e = errno;
  } else if (e == EINVAL || e == ENOSYS) {
    // A file system without the exchange: the old copy goes aside first and
    // comes back if the new one cannot take its place.
    const fs::path aparte = instalado.string() + ".anterior";
    // A folder left aside by an earlier interrupted attempt is cleared, so that the rename can
    // take its name.
    fs::remove_all(aparte, ec);
    if (rename(instalado.c_str(), aparte.c_str()) != 0) {
      e = errno;
    } else if (rename(staging.c_str(), instalado.c_str()) != 0) {
      e = errno;
      // This restores the old copy; its own result is not checked.
      rename(aparte.c_str(), instalado.c_str());
    } else {
      fs::remove_all(aparte, ec);
      return {};
    }
  }
  // On every other failure the installed copy is left as it was, and only staging is removed.
  fs::remove_all(staging, ec);
  return no_verificado(error_so(e));
}

ResConversion<void> instalar_de(const fs::path& datos, const Descriptor& d) {
  // Nothing that failed its signature is unpacked.
  if (auto r = comprobar_firma(archivo(datos, d), archivo_firma(datos, d), d); !r) return r;
  const auto temporal = carpeta_temporal("qel-pdf-deb");
  if (!temporal) return no_verificado(error_so(temporal.error()));
  // Staging sits inside datos, beside the installed copy, so the final rename stays within one
  // file system.
  const fs::path staging = datos / "libreoffice.tmp";
  std::error_code ec;
  // This clears any staging folder left behind by an interrupted run.
  fs::remove_all(staging, ec);
  fs::create_directories(staging, ec);
  // When the folder cannot be created, nothing is unpacked.
  auto r = ec ? no_verificado(error_so(ec.value())) : desempaquetar(archivo(datos, d), *temporal, staging);
  // The temporary folder is removed whether or not the unpacking succeeded.
  fs::remove_all(*temporal, ec);
  if (!r) {
    fs::remove_all(staging, ec);
    return r;
  }
  return cambiar(staging, datos / "libreoffice");
}

}  // namespace

std::optional<Descriptor> descriptor_integrado() { return std::nullopt; }

fs::path archivo(const fs::path& datos, const Descriptor& d) {
  return datos / fmt::format("LibreOffice-{}.tar.gz", d.version);
}

fs::path archivo_firma(const fs::path& datos, const Descriptor& d) {
  // For example, datos "/d" gives "/d/LibreOffice-<version>.tar.gz.sig".
  return archivo(datos, d).string() + ".sig";
}

std::string hex(std::span<const std::uint8_t> bytes) {
  std::string s;
  // Each byte gives two digits, so 0x0a becomes "0a".
  for (const std::uint8_t b : bytes) s += fmt::format("{:02x}", b);
  return s;
}

ResConversion<void> bajar(const std::string& direccion, std::uint64_t tamano, const std::string& sha256,
                          const fs::path& destino, const Progreso& progreso, const Red& red) {
  const fs::path parcial = destino.string() + ".part";
  auto r = bajar_a(direccion, tamano, sha256, parcial, destino, progreso, red);
  // On success the partial file has already been renamed, so this removes only what a failure left
  // behind.
  if (!r) std::remove(parcial.c_str());
  return r;
}

ResConversion<void> bajar_firma(const std::string& direccion, const fs::path& destino, const Progreso& seguir,
                                const Red& red) {
  EnMemoria receptor(kFirmaMaxima, seguir);
  if (auto r = traer(direccion, red, receptor); !r) return r;
  // The file is written only after the whole body arrived within the limit.
  if (auto r = qel_pdf_core::componer::escribir_atomico(destino.string(), receptor.datos); !r)
    return descarga_fallida(r.error().texto());
  return {};
}

ResConversion<void> comprobar_firma(const fs::path& archivo, const fs::path& firma, const Descriptor& d) {
  // --status-fd 1 sends gpgv's status lines to standard output, which salida holds. The keyring is
  // made absolute so gpgv does not look for a bare file name in its own home folder.
  const auto r = proceso::ejecutar({"gpgv", "--status-fd", "1", "--keyring", fs::absolute(d.anillo).string(),
                                    firma.string(), archivo.string()});
  if (!r) return no_verificado(error_so(r.error()));
  // Success alone would accept any key in the keyring. The scan below also requires the pinned
  // fingerprint.
  if (!proceso::exito(r->estado))
    return no_verificado(fmt::format("la firma no es válida: {}", recortado(r->error)));
  // [GNUPG:] VALIDSIG <signing key> <date> <time> <expiry> <version> <reserved>
  //          <algorithm> <hash> <class> <primary key>
  std::istringstream lineas(r->salida);
  for (std::string linea; std::getline(lineas, linea);) {
    std::istringstream campos(linea);
    std::vector<std::string> c;
    for (std::string campo; campos >> campo;) c.push_back(campo);
    // Lines other than VALIDSIG are skipped. The size check guards the c[2] read below.
    if (c.size() < 3 || c[0] != "[GNUPG:]" || c[1] != "VALIDSIG") continue;
    const auto es_la_fijada = [&](const std::string& huella) {
      return huella.size() == d.huella.size() && qel_pdf_core::texto::igual_sin_mayusculas(huella, d.huella);
    };
    // Field 2 is the key that made the signature and field 11 is its primary key, so a signature
    // by a subkey of the pinned key also passes.
    if (es_la_fijada(c[2]) || (c.size() >= 12 && es_la_fijada(c[11]))) return {};
  }
  return no_verificado("el paquete no está firmado por The Document Foundation");
}

ResConversion<void> instalar(const fs::path& datos, const Descriptor& d) {
  // Both downloaded files are removed afterwards, whatever the result.
  auto r = instalar_de(datos, d);
  std::remove(archivo(datos, d).c_str());
  std::remove(archivo_firma(datos, d).c_str());
  return r;
}

ResConversion<void> descargar(const fs::path& datos, const Descriptor& d, const Progreso& progreso,
                              const Red& red) {
  std::error_code ec;
  // The data folder is created when it is missing.
  fs::create_directories(datos, ec);
  if (ec) return descarga_fallida(error_so(ec.value()));
  if (auto r = bajar(d.direccion, d.tamano, d.sha256, archivo(datos, d), progreso, red); !r) return r;
  // The signature's pieces count as more of the same: the figure stays whole
  // while the answer is still read for a cancel.
  const Progreso seguir = [&](std::uint64_t, std::uint64_t) { return progreso(d.tamano, d.tamano); };
  if (auto r = bajar_firma(d.direccion_firma, archivo_firma(datos, d), seguir, red); !r) {
    // When the signature cannot be fetched, the verified archive is removed, so nothing is left in
    // the data folder.
    std::remove(archivo(datos, d).c_str());
    return r;
  }
  return instalar(datos, d);
}

}  // namespace qel_pdf::libreoffice::descarga
