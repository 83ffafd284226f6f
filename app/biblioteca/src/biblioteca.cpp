#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <system_error>
#include <utility>

#include "indice.hpp"
#include "qel_pdf/biblioteca.hpp"
#include "qel_pdf_core/archivo.hpp"
#include "qel_pdf_core/limites.hpp"

namespace qel_pdf::firmas {

namespace fs = std::filesystem;
using qel_pdf_core::fallo;

namespace {

std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

bool es_archivo(const fs::path& ruta) {
  struct stat st {};
  return stat(ruta.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool existe(const fs::path& ruta) {
  struct stat st {};
  return lstat(ruta.c_str(), &st) == 0;
}

std::uint64_t nanos_desde_epoca() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

std::string marca_de_tiempo() {
  const std::time_t ahora = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&ahora, &utc);
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                     utc.tm_hour, utc.tm_min, utc.tm_sec);
}

// An index that could not be read, whole or in part, may still hold the
// user's entries in a form a person can mend, so it is kept beside the
// library, under a name that no earlier copy holds, instead of being replaced.
Res<void> apartar(const fs::path& indice) {
  const std::string base = indice.string() + ".dañado-" + marca_de_tiempo();
  std::string destino = base;
  for (int n = 2; existe(destino); ++n) destino = fmt::format("{}-{}", base, n);
  if (std::rename(indice.c_str(), destino.c_str()) != 0) return fallo(escritura(errno));
  return {};
}

}  // namespace

// Another process of the application may share the data folder. An advisory
// lock on the library folder, held from a change's first read of the index to
// its last write, keeps the changes of two processes from losing each other's
// entries, as the library's mutex does for two threads. Closing the folder
// releases it, also when the process dies.
class Biblioteca::CerrojoDeCarpeta {
 public:
  // With `crear`, the folder is made first; without, a missing folder holds no
  // index to change and is not locked.
  static Res<CerrojoDeCarpeta> tomar(const fs::path& carpeta, bool crear) {
    if (crear) {
      if (auto privada = qel_pdf_core::archivo::carpeta_privada(carpeta.string()); !privada)
        return fallo(escritura(privada.error()));
    }
    const int fd = open(carpeta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT && !crear) return CerrojoDeCarpeta(-1);
      return fallo(escritura(errno));
    }
    CerrojoDeCarpeta cerrojo(fd);
    while (flock(fd, LOCK_EX) != 0) {
      if (errno != EINTR) return fallo(escritura(errno));
    }
    return cerrojo;
  }
  CerrojoDeCarpeta(CerrojoDeCarpeta&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  CerrojoDeCarpeta& operator=(CerrojoDeCarpeta&&) = delete;
  ~CerrojoDeCarpeta() {
    if (fd_ >= 0) close(fd_);
  }

 private:
  explicit CerrojoDeCarpeta(int fd) : fd_(fd) {}
  int fd_;
};

bool id_valido(std::string_view id) {
  return !id.empty() && id.size() <= qel_pdf_core::limites::kDigitosDeIdentificador &&
         std::ranges::all_of(id, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// What a change found in the index file.
struct Biblioteca::Lectura {
  std::vector<FirmaGuardada> entradas;
  // there is a file, but not an index, or an index with entries that could not
  // be read: it goes aside before the rewrite, which would lose them
  bool danado = false;
};

Biblioteca::Biblioteca(fs::path carpeta) : carpeta_(std::move(carpeta)) {}

fs::path Biblioteca::ruta_indice() const { return carpeta_ / "biblioteca.json"; }

fs::path Biblioteca::ruta_imagen(std::string_view id) const { return carpeta_ / (std::string(id) + ".png"); }

// The nanoseconds of the clock, then the low bits of the counter, so that two
// saves within one clock reading still differ.
std::string Biblioteca::nuevo_id() {
  const std::uint64_t n = contador_.fetch_add(1);
  return fmt::format("{:016x}{:04x}", nanos_desde_epoca(), n & 0xFFFF);
}

// Only a missing index is an empty library to a change: any other read failure
// may hide entries that a rewrite would lose.
Res<Biblioteca::Lectura> Biblioteca::leer_para_cambiar() const {
  auto datos = qel_pdf_core::archivo::leer(ruta_indice().string());
  if (!datos) {
    if (datos.error() == ENOENT) return Lectura{};
    return fallo(escritura(datos.error()));
  }
  auto contenido =
      indice::interpretar(std::string_view(reinterpret_cast<const char*>(datos->data()), datos->size()));
  return Lectura{std::move(contenido.entradas), !contenido.legible || contenido.descartadas};
}

Res<void> Biblioteca::reescribir(const Lectura& leida) const {
  if (leida.danado) {
    if (auto r = apartar(ruta_indice()); !r) return r;
  }
  return escribir_indice(leida.entradas);
}

std::vector<FirmaGuardada> Biblioteca::leer_indice() const {
  auto leida = leer_para_cambiar();
  if (!leida) return {};
  return std::move(leida->entradas);
}

Res<void> Biblioteca::escribir_indice(std::span<const FirmaGuardada> entradas) const {
  return escribir_atomico(ruta_indice(), bytes(indice::texto(entradas)));
}

std::vector<FirmaGuardada> Biblioteca::listar() const {
  std::lock_guard bloqueo(cerrojo_);
  auto entradas = leer_indice();
  std::erase_if(entradas, [&](const FirmaGuardada& f) { return !es_archivo(ruta_imagen(f.id)); });
  return entradas;
}

// The index is read before the image is written, so that an index that cannot
// be read stops the save before anything changes on disk.
Res<FirmaGuardada> Biblioteca::guardar(std::string_view nombre, std::string_view tipo,
                                       std::span<const std::uint8_t> png, std::uint32_t ancho,
                                       std::uint32_t alto) {
  std::lock_guard bloqueo(cerrojo_);
  auto carpeta = CerrojoDeCarpeta::tomar(carpeta_, true);
  if (!carpeta) return fallo(carpeta.error());
  auto leida = leer_para_cambiar();
  if (!leida) return fallo(leida.error());
  FirmaGuardada nueva{nuevo_id(), limpiar_nombre(nombre), tipo == "dibujada" ? "dibujada" : "imagen", ancho,
                      alto};
  if (auto r = escribir_atomico(ruta_imagen(nueva.id), png); !r) return fallo(r.error());
  leida->entradas.push_back(nueva);
  if (auto r = reescribir(*leida); !r) return fallo(r.error());
  return nueva;
}

Res<FirmaGuardada> Biblioteca::renombrar(std::string_view id, std::string_view nombre) {
  std::lock_guard bloqueo(cerrojo_);
  auto carpeta = CerrojoDeCarpeta::tomar(carpeta_, false);
  if (!carpeta) return fallo(carpeta.error());
  auto leida = leer_para_cambiar();
  if (!leida) return fallo(leida.error());
  auto it = std::ranges::find(leida->entradas, id, &FirmaGuardada::id);
  if (it == leida->entradas.end()) return fallo(EngineError::Tipo::NotFound);
  it->nombre = limpiar_nombre(nombre);
  FirmaGuardada renombrada = *it;
  if (auto r = reescribir(*leida); !r) return fallo(r.error());
  return renombrada;
}

Res<void> Biblioteca::borrar(std::string_view id) {
  if (!id_valido(id)) return fallo(EngineError::Tipo::NotFound);
  std::lock_guard bloqueo(cerrojo_);
  auto carpeta = CerrojoDeCarpeta::tomar(carpeta_, true);
  if (!carpeta) return fallo(carpeta.error());
  auto leida = leer_para_cambiar();
  if (!leida) return fallo(leida.error());
  std::erase_if(leida->entradas, [&](const FirmaGuardada& f) { return f.id == id; });
  if (auto r = reescribir(*leida); !r) return r;
  // unlink, unlike a recursive removal, never takes a folder of that name along.
  if (unlink(ruta_imagen(id).c_str()) != 0 && errno != ENOENT) return fallo(escritura(errno));
  return {};
}

Res<std::vector<std::uint8_t>> Biblioteca::png(std::string_view id) const {
  if (!id_valido(id)) return fallo(EngineError::Tipo::NotFound);
  auto datos = qel_pdf_core::archivo::leer(ruta_imagen(id).string());
  if (!datos) return fallo(EngineError::Tipo::NotFound);
  return std::move(*datos);
}

}  // namespace qel_pdf::firmas
