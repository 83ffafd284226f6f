/*
 * Implements the single conversion slot. iniciar takes it under the mutex and hands out a Guardia
 * together with a fresh cancel flag; cancelar sets that flag, and the Guardia's destruction resets
 * the slot. avance_de turns progress into JSON messages and reports the flag back to the worker.
 * existentes checks which names exist in a folder.
 */
#include "qel_pdf/convertir.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "qel_pdf_core/archivo.hpp"

namespace qel_pdf::convertir {

namespace {

// An empty folder or an absolute name gives the name unchanged. Otherwise one slash joins them:
// "/tmp" or "/tmp/" with "a.pdf" both give "/tmp/a.pdf".
std::string unir(const std::string& carpeta, const std::string& nombre) {
  if (carpeta.empty() || nombre.starts_with('/')) return nombre;
  return carpeta.ends_with('/') ? carpeta + nombre : carpeta + "/" + nombre;
}

}  // namespace

std::string Avance::a_json() const { return fmt::format("{{\"hecho\":{},\"total\":{}}}", hecho, total); }

// Under the mutex, a present flag means the slot is taken.
ResConversion<std::pair<Guardia, Bandera>> Conversion::iniciar() {
  std::lock_guard cerrojo(mutex_);
  if (bandera_) return std::unexpected(ErrorConversion(ErrorConversion::Tipo::Ocupado));
  bandera_ = std::make_shared<std::atomic<bool>>(false);
  return std::pair<Guardia, Bandera>(Guardia(*this), bandera_);
}

void Conversion::cancelar() {
  std::lock_guard cerrojo(mutex_);
  // The worker sees the cancel at its next progress callback.
  if (bandera_) bandera_->store(true);
}

void Conversion::soltar() {
  std::lock_guard cerrojo(mutex_);
  // The flag is dropped, not cleared, so the next iniciar gets a fresh one. A worker still holding
  // the old flag keeps its own reference.
  bandera_.reset();
}

void cancelar_conversion(Conversion& conversion) { conversion.cancelar(); }

std::function<bool(std::uint64_t, std::uint64_t)> avance_de(Canal canal, Bandera bandera) {
  return [canal = std::move(canal), bandera = std::move(bandera)](std::uint64_t hecho, std::uint64_t total) {
    canal(Avance{hecho, total}.a_json());
    // Progress is sent before the flag is read, so the last step still reaches the page when
    // cancelling.
    return !bandera->load();
  };
}

ResConversion<qel_pdf_core::types::Fuente> fuente(const qel_pdf_core::engine::Engine& motor,
                                                  qel_pdf_core::types::DocId id) {
  auto f = motor.fuente(id);
  if (!f) return std::unexpected(ErrorConversion::motor(f.error()));
  return std::move(*f);
}

std::vector<std::string> existentes(const std::string& carpeta, const std::vector<std::string>& nombres) {
  std::vector<std::string> hay;
  for (const std::string& nombre : nombres) {
    const std::string ruta = unir(carpeta, nombre);
    struct stat st {};
    // Paths with a NUL byte are skipped; stat follows links, so a dangling link counts as missing.
    if (!qel_pdf_core::archivo::con_nulo(ruta) && stat(ruta.c_str(), &st) == 0) hay.push_back(nombre);
  }
  return hay;
}

}  // namespace qel_pdf::convertir
