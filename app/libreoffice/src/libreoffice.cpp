/*
 * Finds a usable LibreOffice `soffice` and runs it headless to turn one input file into a PDF at
 * `destino`. Candidates are tried in this order: folders on PATH, the Debian location under
 * `raiz`, the highest-versioned copy under `raiz/opt`, then a private copy in the data folder.
 * Each candidate must be a regular executable, not a snap or flatpak copy, and able to start.
 * `convertir` makes a private temporary output folder and `correr` prepares a reusable profile. It
 * then launches the child in its own process group, and `vigilar` polls it until it ends, is
 * cancelled or runs out of time. The result is opened by the engine before being written
 * atomically to `destino`, and the temporary folder is removed whatever the outcome.
 */
#include "qel_pdf/libreoffice.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "qel_pdf_core/archivo.hpp"
#include "qel_pdf_core/componer.hpp"
#include "qel_pdf_core/engine.hpp"
#include "qel_pdf_core/texto.hpp"

namespace qel_pdf::libreoffice {

namespace {

using convertir::ErrorConversion;
using convertir::ResConversion;
using qel_pdf_core::texto::error_so;

// Written into a new profile, this sets the UpdateCheck job's AutoCheckEnabled to false, so that
// headless runs skip the update check.
constexpr std::string_view kAjustes =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<oor:items xmlns:oor=\"http://openoffice.org/2001/registry\" "
    "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
    "<item "
    "oor:path=\"/org.openoffice.Office.Jobs/Jobs/org.openoffice.Office.Jobs:Job['UpdateCheck']/Arguments\">"
    "<prop oor:name=\"AutoCheckEnabled\" oor:op=\"fuse\"><value>false</value></prop></item>\n"
    "</oor:items>\n";

bool es_programa(const fs::path& p) {
  struct stat st {};
  // stat follows symbolic links, so a link to an executable regular file passes; access checks
  // execute permission for the real user.
  return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(p.c_str(), X_OK) == 0;
}

// A script runs only when the interpreter its first line names does (Debian's
// soffice is a shell script); a converter that cannot start is no converter,
// and the page is told so before a conversion is tried.
bool arranca(const fs::path& p) {
  std::ifstream archivo(p, std::ios::binary);
  std::string linea;
  // An unreadable file or one without a "#!" first line is taken as able to start, as a binary is.
  if (!std::getline(archivo, linea) || !linea.starts_with("#!")) return true;
  const std::size_t inicio = linea.find_first_not_of(" \t", 2);
  if (inicio == std::string::npos) return false;
  const std::size_t fin = linea.find_first_of(" \t\r", inicio);
  // Only the first word names the interpreter: "#!/bin/sh -e" gives /bin/sh, and a trailing
  // carriage return from a CRLF line is cut off.
  const fs::path interprete = linea.substr(inicio, fin == std::string::npos ? fin : fin - inicio);
  return interprete.is_absolute() && es_programa(interprete);
}

// A snap or flatpak copy runs with a private /tmp of its own, where the
// output folder we name does not exist.
bool confinado(const fs::path& p) {
  char real[PATH_MAX];
  // A path that cannot be resolved counts as confined, so it is rejected.
  if (realpath(p.c_str(), real) == nullptr) return true;
  const std::string_view r(real);
  return r.starts_with("/snap/") || r.find("/flatpak/") != std::string_view::npos;
}

// The cheap stat check comes first; only files that pass it are resolved and then opened to read
// their first line.
bool util(const fs::path& p) { return es_programa(p) && !confinado(p) && arranca(p); }

// The absolute folders of a search path, in order: an empty or relative entry
// would run whatever the current folder holds.
std::vector<std::string> carpetas_de(const std::string& path) {
  std::vector<std::string> carpetas;
  std::size_t inicio = 0;
  // The `<=` reads the piece after the last colon too: "/usr/bin::bin" gives "/usr/bin", "" and
  // "bin", of which only "/usr/bin" is kept; an empty path yields no folders.
  while (inicio <= path.size()) {
    const std::size_t fin = std::min(path.find(':', inicio), path.size());
    std::string carpeta = path.substr(inicio, fin - inicio);
    if (carpeta.starts_with('/')) carpetas.push_back(std::move(carpeta));
    inicio = fin + 1;
  }
  return carpetas;
}

std::optional<fs::path> en_el_path(const std::string& path) {
  for (const auto& carpeta : carpetas_de(path)) {
    // The first folder, in PATH order, holding a usable soffice wins.
    if (util(fs::path(carpeta) / "soffice")) return fs::path(carpeta) / "soffice";
  }
  return std::nullopt;
}

// "libreoffice7.6" gives {7, 6}; anything else nothing.
std::optional<std::vector<unsigned long>> version_de(const std::string& nombre) {
  constexpr std::string_view kPrefijo = "libreoffice";
  if (!nombre.starts_with(kPrefijo) || nombre.size() == kPrefijo.size()) return std::nullopt;
  std::vector<unsigned long> v;
  std::size_t i = kPrefijo.size();
  while (i < nombre.size()) {
    std::size_t j = i;
    while (j < nombre.size() && nombre[j] >= '0' && nombre[j] <= '9') ++j;
    // Each number has 1 to 9 digits, so stoul cannot overflow; "libreoffice7..6" fails on the
    // empty part between the dots.
    if (j == i || j - i > 9) return std::nullopt;
    v.push_back(std::stoul(nombre.substr(i, j - i)));
    if (j < nombre.size() && nombre[j] != '.') return std::nullopt;
    i = j + 1;
  }
  return v;
}

std::optional<fs::path> en_opt(const fs::path& raiz) {
  std::vector<std::pair<std::vector<unsigned long>, fs::path>> copias;
  std::error_code ec;
  // A missing or unreadable opt folder sets ec and the loop never runs; an error mid-listing stops
  // it, keeping what was already found.
  for (auto it = fs::directory_iterator(raiz / "opt", ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    if (auto v = version_de(it->path().filename().string()))
      copias.emplace_back(std::move(*v), it->path() / "program" / "soffice");
  }
  // Vectors compare part by part, so the newest comes first: 24.2 before 7.6, and 7.5 before 7. If
  // the newest copy is unusable, the next one is tried.
  std::sort(copias.begin(), copias.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& [version, programa] : copias) {
    if (util(programa)) return programa;
  }
  return std::nullopt;
}

std::optional<fs::path> del_sistema(const Aplicaciones& a) {
  if (auto p = en_el_path(a.path)) return p;
  // The Debian path is relative on purpose, so it lands under `raiz` rather than replacing it.
  if (const auto debian = a.raiz / "usr/lib/libreoffice/program/soffice"; util(debian)) return debian;
  return en_opt(a.raiz);
}

ResConversion<void> preparar_perfil(const fs::path& perfil) {
  const auto fallo = [](std::string_view texto) {
    return std::unexpected(
        ErrorConversion::libreoffice(fmt::format("no se pudo preparar el perfil: {}", texto)));
  };
  std::error_code ec;
  fs::create_directories(perfil / "user", ec);
  if (ec) return fallo(error_so(ec.value()));
  const fs::path ajustes = perfil / "user" / "registrymodifications.xcu";
  struct stat st {};
  // An existing settings file of any kind is left untouched, so what LibreOffice saved there
  // survives between conversions.
  if (stat(ajustes.c_str(), &st) == 0) return {};
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(kAjustes.data()), kAjustes.size());
  if (auto r = qel_pdf_core::componer::escribir_atomico(ajustes, bytes); !r) return fallo(r.error().texto());
  return {};
}

// What LibreOffice names its output: the input's name with its extension
// replaced by "pdf".
fs::path salida_esperada(const fs::path& carpeta, const fs::path& entrada) {
  const std::string nombre = entrada.filename().string();
  const std::string_view extension = qel_pdf_core::texto::extension(nombre);
  const std::string base =
      extension.empty() ? nombre : nombre.substr(0, nombre.size() - extension.size() - 1);
  return carpeta / (base + ".pdf");
}

std::vector<std::string> linea(const fs::path& programa, const fs::path& perfil, const fs::path& salida,
                               const fs::path& entrada) {
  // An absolute input path cannot be taken for an option.
  return {programa.string(),
          "--headless",
          "--norestore",
          "--nologo",
          "--nodefault",
          argumento_perfil(perfil),
          "--convert-to",
          "pdf",
          "--outdir",
          salida.string(),
          fs::absolute(entrada).string()};
}

ResConversion<void> entregar(const fs::path& pdf, const fs::path& destino) {
  auto bytes = qel_pdf_core::archivo::leer(pdf.string());
  if (!bytes) return std::unexpected(ErrorConversion::libreoffice(error_so(bytes.error())));
  // The engine check runs before the write, so `destino` only ever receives a PDF the engine
  // opens; read failures are reported as LibreOffice errors and write failures as engine errors.
  if (auto r = comprobar_pdf(pdf); !r) return r;
  if (auto r = qel_pdf_core::componer::escribir_atomico(destino.string(), *bytes); !r)
    return std::unexpected(ErrorConversion::motor(r.error()));
  return {};
}

ResConversion<void> vigilar(pid_t hijo, const fs::path& salida, const fs::path& destino,
                            const std::atomic<bool>& cancelado, const Limites& limites) {
  // A steady clock, so changes to the wall clock neither shorten nor stretch the limit.
  const auto inicio = std::chrono::steady_clock::now();
  while (true) {
    // Cancellation is checked first on every round, so it wins even over a child that has just
    // ended.
    if (cancelado.load()) {
      proceso::matar(hijo);
      return std::unexpected(ErrorConversion(ErrorConversion::Tipo::Cancelado));
    }
    const auto sondeo = proceso::sondear(hijo);
    if (!sondeo) {
      proceso::matar(hijo);
      return std::unexpected(ErrorConversion::libreoffice(error_so(sondeo.error())));
    }
    if (*sondeo) {
      // Whatever the converter left running in its group goes with it.
      proceso::matar(hijo);
      // Only a regular file under the expected name counts; the exit status is not checked, so a
      // non-zero exit that left a PDF still delivers it.
      if (struct stat st{}; stat(salida.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        return entregar(salida, destino);
      return std::unexpected(ErrorConversion::libreoffice(
          fmt::format("LibreOffice terminó ({}) sin generar el PDF", proceso::describir(**sondeo))));
    }
    const auto pasado =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - inicio);
    // Because `pasado` is truncated to whole seconds, with a 60 s limit a run at 59.9 s counts as
    // 59 and goes on; it stops once 60 whole seconds have passed, at most one poll late.
    if (pasado > limites.tiempo - std::chrono::seconds(1)) {
      proceso::matar(hijo);
      return std::unexpected(ErrorConversion(ErrorConversion::Tipo::TiempoAgotado));
    }
    // The loop notices an end, a cancellation or a timeout at most one sleep after it happens.
    std::this_thread::sleep_for(limites.sondeo);
  }
}

ResConversion<void> correr(const fs::path& programa, const std::string& path, const fs::path& entrada,
                           const fs::path& destino, const fs::path& datos, const fs::path& salida,
                           const std::atomic<bool>& cancelado, const Limites& limites) {
  // The profile lives in the data folder and is reused across conversions, while `salida` is new
  // for each one.
  const fs::path perfil = datos / "libreoffice-perfil";
  if (auto r = preparar_perfil(perfil); !r) return r;
  const std::string camino = path_del_convertidor(path);
  // `true` puts the child in a new process group, so `matar` also ends anything soffice starts.
  auto hijo = proceso::lanzar(linea(programa, perfil, salida, entrada), true, &camino);
  if (!hijo)
    return std::unexpected(ErrorConversion::libreoffice(
        fmt::format("no se pudo iniciar LibreOffice: {}", error_so(hijo.error()))));
  return vigilar(*hijo, salida_esperada(salida, entrada), destino, cancelado, limites);
}

}  // namespace

// Keeps the caller's absolute PATH folders in order, then appends those of the system default path
// not already present. PATH "/opt/x:bin" with a default of "/bin:/usr/bin" gives
// "/opt/x:/bin:/usr/bin".
std::string path_del_convertidor(const std::string& path) {
  std::vector<std::string> carpetas = carpetas_de(path);
  // With no buffer, confstr answers the size including the terminating null, or 0 when there is no
  // value.
  const std::size_t largo = confstr(_CS_PATH, nullptr, 0);
  std::string sistema(largo, '\0');
  if (largo > 0) confstr(_CS_PATH, sistema.data(), largo);
  // Cuts the string at its first null, dropping the terminator confstr wrote.
  sistema.resize(std::strlen(sistema.c_str()));
  for (auto& carpeta : carpetas_de(sistema)) {
    if (std::find(carpetas.begin(), carpetas.end(), carpeta) == carpetas.end())
      carpetas.push_back(std::move(carpeta));
  }
  std::string salida;
  for (const auto& carpeta : carpetas) salida += (salida.empty() ? "" : ":") + carpeta;
  return salida;
}

Aplicaciones aplicaciones_del_sistema() {
  const char* path = std::getenv("PATH");
  // A missing PATH becomes empty, so only the locations under "/" and the private copy are
  // searched.
  return {path != nullptr ? path : "", "/"};
}

fs::path programa_privado(const fs::path& datos) { return datos / "libreoffice" / "program" / "soffice"; }

// A system copy is preferred over the downloaded one, and the label says which was chosen.
std::optional<Ubicacion> ubicar(const fs::path& datos, const Aplicaciones& aplicaciones) {
  if (auto p = del_sistema(aplicaciones)) return Ubicacion{*p, "aplicaciones"};
  if (const auto p = programa_privado(datos); util(p)) return Ubicacion{p, "descargado"};
  return std::nullopt;
}

proceso::ResSo<fs::path> carpeta_temporal(const std::string& prefijo) {
  std::error_code ec;
  const fs::path base = fs::temp_directory_path(ec);
  if (ec) return std::unexpected(ec.value());
  fs::create_directories(base, ec);
  if (ec) return std::unexpected(ec.value());
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  const fs::path carpeta =
      base / fmt::format("{}-{}-{}", prefijo, getpid(), std::max<std::int64_t>(ns.count(), 0));
  // A folder planted under this name in a shared temporary folder is never
  // taken over.
  if (mkdir(carpeta.c_str(), 0700) != 0) return std::unexpected(errno);
  return carpeta;
}

std::string argumento_perfil(const fs::path& perfil) {
  std::string url = "-env:UserInstallation=file://";
  for (const unsigned char c : perfil.string()) {
    const bool tal_cual = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          c == '-' || c == '.' || c == '/' || c == '_' || c == '~';
    if (tal_cual) {
      url += static_cast<char>(c);
    } else {
      url += fmt::format("%{:02X}", c);
    }
  }
  return url;
}

ResConversion<void> comprobar_pdf(const fs::path& pdf) {
  // The file is opened only to prove it parses and is then closed, ignoring the result of the
  // close.
  const auto motor = qel_pdf_core::engine::Engine::start();
  auto abierto = motor.open(pdf.string());
  if (!abierto)
    return std::unexpected(
        ErrorConversion::libreoffice(fmt::format("el PDF generado no abre: {}", abierto.error().mensaje())));
  (void)motor.close(abierto->id);
  return {};
}

ResConversion<void> convertir(const fs::path& entrada, const fs::path& destino, const fs::path& datos,
                              const Aplicaciones& aplicaciones, const std::atomic<bool>& cancelado,
                              const Progreso& progreso, const Limites& limites) {
  // The lookup comes first, so no temporary folder is made when no LibreOffice is found.
  const auto ubicacion = ubicar(datos, aplicaciones);
  if (!ubicacion) return std::unexpected(ErrorConversion(ErrorConversion::Tipo::SinLibreOffice));
  // Progress goes from 0 of 1 before the run to 1 of 1, reported only on success.
  progreso(0, 1);
  const auto salida = carpeta_temporal("qel-pdf-lo");
  if (!salida) return std::unexpected(ErrorConversion::libreoffice(error_so(salida.error())));
  auto r =
      correr(ubicacion->programa, aplicaciones.path, entrada, destino, datos, *salida, cancelado, limites);
  std::error_code ec;
  // Cleanup runs on every outcome, its errors are ignored, and `r` is returned unchanged.
  fs::remove_all(*salida, ec);
  if (r) progreso(1, 1);
  return r;
}

}  // namespace qel_pdf::libreoffice
