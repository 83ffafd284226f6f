#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>

#include "qel_pdf_core/archivo.hpp"
#include "qel_pdf_core/componer.hpp"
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

Res<void> completar(int& fd, const Destino& destino, const std::string& temporal,
                    const std::function<Res<void>(Salida&)>& escribir) {
  if (destino.permisos && fchmod(fd, *destino.permisos) != 0) return fallo(escritura(errno));
  Salida salida(fd);
  if (auto r = escribir(salida); !r) return r;
  if (auto r = salida.vaciar(); !r) return r;
  if (auto r = sincronizar(fd); !r) return r;
  const int cerrado = close(std::exchange(fd, -1));
  if (cerrado != 0) return fallo(escritura(errno));
  if (rename(temporal.c_str(), destino.ruta.c_str()) != 0) return fallo(escritura(errno));
  return {};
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

Res<void> escribir_atomico_con(const std::string& dado, const std::function<Res<void>(Salida&)>& escribir) {
  auto destino = resolver(dado);
  if (!destino) return fallo(destino.error());
  const std::string temporal = nombre_temporal(destino->ruta);
  Reserva reserva(temporal);
  archivo::quitar_restos(carpeta_de(destino->ruta), nombre_de(destino->ruta));
  auto fd = crear(temporal);
  if (!fd) return fallo(fd.error());
  int abierto = *fd;
  auto r = completar(abierto, *destino, temporal, escribir);
  if (!r) {
    if (abierto >= 0) close(abierto);
    unlink(temporal.c_str());
  }
  return r;
}

Res<void> escribir_atomico(const std::string& destino, std::span<const std::uint8_t> datos) {
  return escribir_atomico_con(destino, [datos](Salida& s) { return s.escribir(datos); });
}

}  // namespace qel_pdf_core::componer
