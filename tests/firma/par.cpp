/*
 * Provides one test peer per process. When QEL_FIRMA names a non-empty folder, it reuses the peer
 * in that folder and never starts or stops it. Otherwise it starts its own peer in a temporary
 * folder through the Python script, and stops and deletes it at exit. Either way the constructor
 * reads the port from par.json, and every accessor derives its result from the folder and that
 * port.
 */
#include "par.hpp"

#include <unistd.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "comun.hpp"

namespace pruebas::firma {

namespace {

// Builds the shell command "python3 <script> <que> <folder>", quoting both paths through citar.
std::string orden(std::string_view que, const fs::path& carpeta) {
  return "python3 " + citar(QEL_FIRMA_PAR) + " " + std::string(que) + " " + citar(carpeta.string());
}

// Function-local statics build the peer on the first call and destroy it when the program exits.
const Par& crear() {
  if (const char* carpeta = std::getenv("QEL_FIRMA"); carpeta != nullptr && *carpeta != '\0') {
    static Par compartido(carpeta, false);
    return compartido;
  }
  // The process id in the folder name keeps test executables running side by side from sharing a
  // folder.
  static Par propio(fs::temp_directory_path() / ("qel-firma-par-" + std::to_string(getpid())), true);
  return propio;
}

}  // namespace

const Par& Par::el() { return crear(); }

Par::Par(fs::path carpeta, bool propio) : carpeta_(std::move(carpeta)), propio_(propio) {
  if (propio_) {
    // The peer ends with this process even when it dies without running its destructors.
    const Salida s = ejecutar(orden("iniciar", carpeta_) + " " + std::to_string(getpid()));
    if (s.estado != 0) throw std::runtime_error("no se pudo iniciar el par de pruebas: " + s.texto);
  }
  // Parsing with exceptions off turns malformed JSON into a discarded value, which fails is_object
  // and reaches the error below.
  const auto estado = nlohmann::json::parse(leer_texto(carpeta_ / "par.json"), nullptr, false);
  if (!estado.is_object() || !estado.contains("puerto")) {
    throw std::runtime_error("el par de pruebas no dejó par.json en " + carpeta_.string());
  }
  puerto_ = estado["puerto"].get<int>();
}

Par::~Par() {
  // A shared peer belongs to the fixture, so it is neither stopped nor deleted here.
  if (!propio_) return;
  ejecutar(orden("parar", carpeta_));
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(carpeta_, ec);
}

std::string Par::url(std::string_view ruta) const {
  return "http://127.0.0.1:" + std::to_string(puerto_) + std::string(ruta);
}

fs::path Par::pki(std::string_view archivo) const { return carpeta_ / "pki" / std::string(archivo); }

Bytes Par::der(std::string_view nombre) const { return leer(pki(std::string(nombre) + ".der")); }

std::vector<std::string> Par::registro() const {
  std::vector<std::string> lineas;
  std::istringstream texto(leer_texto(carpeta_ / "par.log"));
  for (std::string linea; std::getline(texto, linea);) lineas.push_back(linea);
  return lineas;
}

}  // namespace pruebas::firma
