#include "qel_pdf/convertir.hpp"

#include <sys/stat.h>

#include <array>

#include <fmt/format.h>

#include "qel_pdf_core/archivo.hpp"
#include "qel_pdf_core/json.hpp"
#include "qel_pdf_core/texto.hpp"

namespace qel_pdf::convertir {

namespace {

constexpr std::array<std::string_view, 9> kNombres{
    "Cancelado",    "Ocupado",  "SinLibreOffice", "LibreOffice", "TiempoAgotado",
    "NoDisponible", "Descarga", "Verificacion",   "Motor",
};

bool lleva_texto(ErrorConversion::Tipo t) {
  using T = ErrorConversion::Tipo;
  return t == T::LibreOffice || t == T::Descarga || t == T::Verificacion;
}

std::string unir(const std::string& carpeta, const std::string& nombre) {
  if (carpeta.empty() || nombre.starts_with('/')) return nombre;
  return carpeta.ends_with('/') ? carpeta + nombre : carpeta + "/" + nombre;
}

}  // namespace

ErrorConversion ErrorConversion::con_texto(Tipo tipo, std::string_view texto) {
  ErrorConversion e(tipo);
  e.texto_ = qel_pdf_core::texto::reparar_utf8(texto);
  return e;
}

ErrorConversion ErrorConversion::motor(EngineError error) {
  ErrorConversion e(Tipo::Motor);
  e.motor_ = std::move(error);
  return e;
}

ErrorConversion ErrorConversion::de_motor(EngineError error) {
  if (error.tipo() == EngineError::Tipo::Cancelado) return ErrorConversion(Tipo::Cancelado);
  return motor(std::move(error));
}

std::string_view ErrorConversion::nombre() const { return kNombres[static_cast<std::size_t>(tipo_)]; }

nlohmann::json ErrorConversion::a_json() const {
  nlohmann::json valor = nlohmann::json::object();
  valor["tipo"] = nombre();
  if (lleva_texto(tipo_)) valor["detalle"] = texto_;
  if (tipo_ == Tipo::Motor) valor["detalle"] = motor_ ? motor_->a_json() : EngineError::internal("").a_json();
  return valor;
}

std::string ErrorConversion::rechazo() const {
  try {
    return a_json().dump();
  } catch (const std::exception& e) {
    std::string s;
    qel_pdf_core::json::cadena(s, qel_pdf_core::texto::reparar_utf8(e.what()));
    return s;
  }
}

std::string Avance::a_json() const { return fmt::format("{{\"hecho\":{},\"total\":{}}}", hecho, total); }

Resultado<std::pair<Guardia, Bandera>> Conversion::iniciar() {
  std::lock_guard cerrojo(mutex_);
  if (bandera_) return std::unexpected(ErrorConversion(ErrorConversion::Tipo::Ocupado));
  bandera_ = std::make_shared<std::atomic<bool>>(false);
  return std::pair<Guardia, Bandera>(Guardia(*this), bandera_);
}

void Conversion::cancelar() {
  std::lock_guard cerrojo(mutex_);
  if (bandera_) bandera_->store(true);
}

void Conversion::soltar() {
  std::lock_guard cerrojo(mutex_);
  bandera_.reset();
}

void cancelar_conversion(Conversion& conversion) { conversion.cancelar(); }

std::function<bool(std::uint64_t, std::uint64_t)> avance_de(Canal canal, Bandera bandera) {
  return [canal = std::move(canal), bandera = std::move(bandera)](std::uint64_t hecho, std::uint64_t total) {
    canal(Avance{hecho, total}.a_json());
    return !bandera->load();
  };
}

Resultado<qel_pdf_core::types::Fuente> fuente(const qel_pdf_core::engine::Engine& motor,
                                              qel_pdf_core::types::DocId id) {
  auto f = motor.fuente(id);
  if (!f) return std::unexpected(ErrorConversion::de_motor(f.error()));
  return std::move(*f);
}

std::vector<std::string> existentes(const std::string& carpeta, const std::vector<std::string>& nombres) {
  std::vector<std::string> hay;
  for (const std::string& nombre : nombres) {
    const std::string ruta = unir(carpeta, nombre);
    struct stat st {};
    if (!qel_pdf_core::archivo::con_nulo(ruta) && stat(ruta.c_str(), &st) == 0) hay.push_back(nombre);
  }
  return hay;
}

}  // namespace qel_pdf::convertir
