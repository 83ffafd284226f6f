/*
 * Notes that let a later sweep clear what a dead process left behind. A Nota writes the folder
 * path it is given into a file named "<pid>-<counter>" and deletes that file when destroyed.
 * barrer hands the path in each note whose process is no longer alive to archivo::quitar_restos,
 * then deletes the note. Until usar sets the notes folder, nothing is noted or swept.
 */
#include "qel_pdf_core/pendientes.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <charconv>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>

#include "qel_pdf_core/archivo.hpp"

namespace qel_pdf_core::pendientes {

namespace {

std::mutex g_cerrojo;
std::string g_carpeta;  // guarded by g_cerrojo; empty: nothing is noted
// Keeps the names of one process's notes distinct, with no lock needed.
std::atomic<std::uint64_t> g_siguiente{0};

std::string carpeta_de_notas() {
  const std::lock_guard bloqueo(g_cerrojo);
  return g_carpeta;
}

// The process that wrote the note `nombre`, "<process id>-<number>".
std::optional<int> proceso_de(std::string_view nombre) {
  int pid = 0;
  const auto [fin, error] = std::from_chars(nombre.data(), nombre.data() + nombre.size(), pid);
  // "1234-7" gives 1234; ".", "..", "1234" and "-5-1" give none.
  if (error != std::errc{} || pid <= 0 || fin == nombre.data() + nombre.size() || *fin != '-')
    return std::nullopt;
  return pid;
}

}  // namespace

void usar(const std::string& datos) {
  const std::lock_guard bloqueo(g_cerrojo);
  g_carpeta = datos + "/pendientes";
}

void barrer() {
  const std::string carpeta = carpeta_de_notas();
  if (carpeta.empty()) return;
  DIR* dir = opendir(carpeta.c_str());
  if (dir == nullptr) return;
  while (const dirent* e = readdir(dir)) {
    const auto pid = proceso_de(e->d_name);
    // Notes of live processes, this one included, are left alone.
    if (!pid || archivo::proceso_vivo(*pid)) continue;
    const std::string nota = carpeta + "/" + e->d_name;
    if (const auto leida = archivo::leer(nota))
      archivo::quitar_restos(std::string(leida->begin(), leida->end()));
    unlink(nota.c_str());
  }
  closedir(dir);
}

Nota::Nota(const std::string& carpeta) {
  const std::string notas = carpeta_de_notas();
  if (notas.empty() || !archivo::carpeta_privada(notas)) return;
  std::string ruta = fmt::format("{}/{}-{}", notas, getpid(), g_siguiente.fetch_add(1));
  const auto fd = archivo::crear_exclusivo(ruta, 0600);
  if (!fd) return;
  const auto escrito = archivo::escribir_todo(
      *fd, std::span(reinterpret_cast<const std::uint8_t*>(carpeta.data()), carpeta.size()));
  close(*fd);
  // A partly written note is removed so the sweep never reads a truncated path.
  if (!escrito) {
    unlink(ruta.c_str());
    return;
  }
  ruta_ = std::move(ruta);
}

Nota::~Nota() {
  if (!ruta_.empty()) unlink(ruta_.c_str());
}

}  // namespace qel_pdf_core::pendientes
