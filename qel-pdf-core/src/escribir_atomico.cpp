#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdio.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>

#include "qel_pdf_core/archivo.hpp"
#include "qel_pdf_core/componer.hpp"
#include "qel_pdf_core/pendientes.hpp"
#include "qel_pdf_core/texto.hpp"

namespace qel_pdf_core::componer {

namespace {

EngineError escritura(int numero) { return EngineError::escritura(texto::error_so(numero)); }

struct Destino {
  std::string ruta;                // the file that gets replaced
  std::optional<mode_t> permisos;  // of the file it replaces, read, write and execute only
};

// A symbolic link is followed to its canonical target, so the link survives and
// the file it names gets the new content.
Res<Destino> resolver(const std::string& dado) {
  if (archivo::con_nulo(dado)) return fallo(escritura(EINVAL));
  Destino d{dado, std::nullopt};
  struct stat st {};
  if (lstat(dado.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char real[PATH_MAX];
    if (realpath(dado.c_str(), real) == nullptr) return fallo(escritura(errno));
    d.ruta = real;
  }
  // Set-user-id and set-group-id bits are not carried over: a file we write
  // never becomes a program that runs as someone else.
  if (stat(d.ruta.c_str(), &st) == 0 && S_ISREG(st.st_mode)) d.permisos = st.st_mode & 0777;
  return d;
}

// The last component of a path the way the temporary name needs it: trailing
// slashes and "." components do not count; ".." or nothing means there is none.
std::optional<std::string> ultimo_componente(std::string_view ruta) {
  while (true) {
    while (ruta.size() > 1 && ruta.back() == '/') ruta.remove_suffix(1);
    if (ruta == "/" || ruta.empty()) return std::nullopt;
    const auto barra = ruta.rfind('/');
    std::string_view ultimo = barra == std::string_view::npos ? ruta : ruta.substr(barra + 1);
    if (ultimo == ".") {
      if (barra == std::string_view::npos) return std::nullopt;
      ruta = ruta.substr(0, barra + 1);
      continue;
    }
    if (ultimo == "..") return std::nullopt;
    return std::string(ultimo);
  }
}

std::string carpeta_de(std::string_view ruta) {
  while (ruta.size() > 1 && ruta.back() == '/') ruta.remove_suffix(1);
  const auto barra = ruta.rfind('/');
  if (barra == std::string_view::npos) return ".";
  if (barra == 0) return "/";
  return std::string(ruta.substr(0, barra));
}

std::string nombre_de(const std::string& destino) {
  return texto::reparar_utf8(ultimo_componente(destino).value_or("salida"));
}

std::string nombre_temporal(const std::string& destino) {
  return carpeta_de(destino) + "/" + archivo::nombre_temporal(nombre_de(destino));
}

// The temporary name depends only on the target and the process, so writes of
// one target from two threads of this process take turns on it.
class Reservas {
 public:
  void tomar(const std::string& ruta) {
    std::unique_lock cerrojo(mutex_);
    libre_.wait(cerrojo, [&] { return !en_uso_.contains(ruta); });
    en_uso_.insert(ruta);
  }
  void soltar(const std::string& ruta) {
    {
      std::lock_guard cerrojo(mutex_);
      en_uso_.erase(ruta);
    }
    libre_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable libre_;
  std::set<std::string> en_uso_;
};

Reservas& reservas() {
  static Reservas r;
  return r;
}

struct Reserva {
  const std::string& ruta;
  explicit Reserva(const std::string& r) : ruta(r) { reservas().tomar(ruta); }
  ~Reserva() { reservas().soltar(ruta); }
};

// A write is noted before its temporary exists; a folder that takes no new
// file is refused first, with the error creating the temporary would give, so
// that such a refusal leaves no note and no data folder behind.
Res<void> admite_archivos(const std::string& carpeta) {
  struct stat datos {};
  if (stat(carpeta.c_str(), &datos) != 0) return fallo(escritura(errno));
  if (!S_ISDIR(datos.st_mode)) return fallo(escritura(ENOTDIR));
  if (access(carpeta.c_str(), W_OK | X_OK) != 0) return fallo(escritura(errno));
  return {};
}

Res<int> crear(const std::string& temporal) {
  auto fd = archivo::crear_exclusivo(temporal);
  if (!fd) return fallo(escritura(fd.error()));
  return *fd;
}

Res<void> sincronizar(int fd) {
  while (fsync(fd) != 0) {
    if (errno != EINTR) return fallo(escritura(errno));
  }
  return {};
}

// The temporary file filled, synced and closed.
Res<void> completar(int& fd, const std::function<Res<void>(Salida&)>& escribir) {
  Salida salida(fd);
  if (auto r = escribir(salida); !r) return r;
  if (auto r = salida.vaciar(); !r) return r;
  if (auto r = sincronizar(fd); !r) return r;
  const int cerrado = close(std::exchange(fd, -1));
  if (cerrado != 0) return fallo(escritura(errno));
  return {};
}

Res<void> reemplazar(int& fd, const Destino& destino, const std::string& temporal,
                     const std::function<Res<void>(Salida&)>& escribir) {
  if (destino.permisos && fchmod(fd, *destino.permisos) != 0) return fallo(escritura(errno));
  if (auto r = completar(fd, escribir); !r) return r;
  if (rename(temporal.c_str(), destino.ruta.c_str()) != 0) return fallo(escritura(errno));
  return {};
}

// Gives `temporal` the name `ruta` unless something is there already, in one
// step, so that nothing created meanwhile by another thread or program is
// replaced: EEXIST then. File systems without such a rename get a hard link
// and the temporary's removal, which refuse a taken name the same way.
int poner_en(const std::string& temporal, const std::string& ruta) {
  if (renameat2(AT_FDCWD, temporal.c_str(), AT_FDCWD, ruta.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (link(temporal.c_str(), ruta.c_str()) != 0) return errno;
  unlink(temporal.c_str());
  return 0;
}

// The first of `nombres` free at the moment the temporary takes its name.
Res<std::string> poner_sin_reemplazar(const std::string& temporal, const Nombres& nombres) {
  for (std::size_t k = 1;; ++k) {
    std::string ruta = nombres(k);
    if (archivo::con_nulo(ruta)) return fallo(escritura(EINVAL));
    const int error = poner_en(temporal, ruta);
    if (error == 0) return ruta;
    if (error != EEXIST) return fallo(escritura(error));
  }
}

}  // namespace

Res<void> Salida::escribir_directo(std::span<const std::uint8_t> datos) {
  auto escrito = archivo::escribir_todo(fd_, datos);
  if (!escrito) return fallo(escritura(escrito.error()));
  return {};
}

Res<void> Salida::escribir(std::span<const std::uint8_t> datos) {
  if (buffer_.size() + datos.size() > kBuffer) {
    if (auto r = vaciar(); !r) return r;
  }
  if (datos.size() >= kBuffer) return escribir_directo(datos);
  buffer_.insert(buffer_.end(), datos.begin(), datos.end());
  return {};
}

Res<void> Salida::escribir(std::string_view datos) {
  return escribir(std::span(reinterpret_cast<const std::uint8_t*>(datos.data()), datos.size()));
}

Res<void> Salida::vaciar() {
  auto r = escribir_directo(buffer_);
  buffer_.clear();
  return r;
}

namespace {

// A person's private data is readable by its owner only, whatever the file it
// replaces allowed.
constexpr mode_t kPrivado = 0600;

Res<void> escribir_en(const std::string& dado, const std::function<Res<void>(Salida&)>& escribir,
                      bool privado) {
  auto destino = resolver(dado);
  if (!destino) return fallo(destino.error());
  if (privado) destino->permisos = kPrivado;
  const std::string temporal = nombre_temporal(destino->ruta);
  Reserva reserva(temporal);
  archivo::quitar_restos(carpeta_de(destino->ruta), nombre_de(destino->ruta));
  // Noted before the temporary exists, so that a kill at any moment after it
  // is created leaves the note that sweeps it; a path refused above leaves
  // nothing anywhere, and the note goes with the temporary on every failure.
  if (auto admite = admite_archivos(carpeta_de(destino->ruta)); !admite) return admite;
  const pendientes::Nota nota(carpeta_de(destino->ruta));
  auto fd = crear(temporal);
  if (!fd) return fallo(fd.error());
  int abierto = *fd;
  auto r = reemplazar(abierto, *destino, temporal, escribir);
  if (!r) {
    if (abierto >= 0) close(abierto);
    unlink(temporal.c_str());
  }
  return r;
}

}  // namespace

Res<void> escribir_atomico_con(const std::string& destino,
                               const std::function<Res<void>(Salida&)>& escribir) {
  return escribir_en(destino, escribir, false);
}

Res<void> escribir_atomico(const std::string& destino, std::span<const std::uint8_t> datos) {
  return escribir_en(
      destino, [datos](Salida& s) { return s.escribir(datos); }, false);
}

Res<void> escribir_privado(const std::string& destino, std::span<const std::uint8_t> datos) {
  return escribir_en(
      destino, [datos](Salida& s) { return s.escribir(datos); }, true);
}

Lote::~Lote() {
  for (const Pendiente& p : pendientes_) {
    if (!p.puesto) unlink(p.temporal.c_str());
    reservas().soltar(p.temporal);
  }
}

Res<void> Lote::escribir(const std::string& dado, std::span<const std::uint8_t> datos) {
  auto destino = resolver(dado);
  if (!destino) return fallo(destino.error());
  const std::string temporal = nombre_temporal(destino->ruta);
  if (std::ranges::none_of(pendientes_, [&](const Pendiente& p) { return p.temporal == temporal; })) {
    const std::string carpeta = carpeta_de(destino->ruta);
    if (std::ranges::find(carpetas_, carpeta) == carpetas_.end()) {
      archivo::quitar_restos(carpeta);
      carpetas_.push_back(carpeta);
    }
    reservas().tomar(temporal);
    pendientes_.push_back(Pendiente{dado, destino->ruta, temporal});
  }
  // Noted before the temporary exists, as for a single write.
  if (const std::string carpeta = carpeta_de(destino->ruta); !notas_.contains(carpeta)) {
    if (auto admite = admite_archivos(carpeta); !admite) return admite;
    notas_.emplace(carpeta, std::make_unique<pendientes::Nota>(carpeta));
  }
  auto fd = crear(temporal);
  if (!fd) return fallo(fd.error());
  int abierto = *fd;
  Res<void> r = {};
  if (destino->permisos && fchmod(abierto, *destino->permisos) != 0) r = fallo(escritura(errno));
  if (r) {
    Salida salida(abierto);
    r = salida.escribir(datos);
    if (r) r = salida.vaciar();
  }
  if (close(abierto) != 0 && r) r = fallo(escritura(errno));
  if (!r) unlink(temporal.c_str());
  return r;
}

Res<void> Lote::confirmar() {
  for (const std::string& carpeta : carpetas_) {
    const int fd = open(carpeta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fallo(escritura(errno));
    int r = 0;
    while ((r = syncfs(fd)) != 0 && errno == EINTR) {
    }
    const int error = errno;
    close(fd);
    if (r != 0) return fallo(escritura(error));
  }
  for (Pendiente& p : pendientes_) {
    if (p.puesto) continue;
    if (rename(p.temporal.c_str(), p.destino.c_str()) != 0) return fallo(escritura(errno));
    p.puesto = true;
    puestos_.push_back(p.dado);
  }
  return {};
}

Res<std::string> escribir_nuevo(const Nombres& nombres, std::span<const std::uint8_t> datos) {
  const std::string primero = nombres(1);
  if (archivo::con_nulo(primero)) return fallo(escritura(EINVAL));
  const std::string temporal = nombre_temporal(primero);
  Reserva reserva(temporal);
  archivo::quitar_restos(carpeta_de(primero), nombre_de(primero));
  if (auto admite = admite_archivos(carpeta_de(primero)); !admite) return fallo(admite.error());
  const pendientes::Nota nota(carpeta_de(primero));  // before the temporary, as above
  auto fd = crear(temporal);
  if (!fd) return fallo(fd.error());
  int abierto = *fd;
  auto r = completar(abierto, [datos](Salida& s) { return s.escribir(datos); });
  Res<std::string> puesto = r ? poner_sin_reemplazar(temporal, nombres) : fallo(r.error());
  if (!puesto) {
    if (abierto >= 0) close(abierto);
    unlink(temporal.c_str());
  }
  return puesto;
}

}  // namespace qel_pdf_core::componer
