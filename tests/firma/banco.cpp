#include "banco.hpp"

#include <fmt/format.h>

#include <array>
#include <stdexcept>

#include "ayuda.hpp"
#include "par.hpp"
#include "qel_pdf_core/firma_digital.hpp"
#include "qel_pdf_firma/cms.hpp"
#include "qel_pdf_firma/oid.hpp"

namespace pruebas::firma {

Banco::~Banco() { motor_.terminar(); }

qel_pdf_core::types::DocId Banco::abrir(const Bytes& pdf, const std::string& clave) {
  const auto ruta = carpeta_ / fmt::format("d{}.pdf", ++archivos_);
  escribir(ruta, pdf);
  auto abierto = motor_.open(ruta.string());
  if (!abierto) throw std::runtime_error(abierto.error().mensaje());
  if (!clave.empty() && !motor_.unlock(abierto->id, clave).value_or(false)) throw std::runtime_error("clave");
  return abierto->id;
}

Bytes Banco::firmar(const Bytes& pdf, qel_pdf_firma::firmante::Firmante& firmante, bool sello,
                    const std::string& clave) {
  const auto id = abrir(pdf, clave);
  auto preparada = motor_.preparar_firma(id, {}, "Firmante", "D:20260101120000Z", sello ? 40000 : 12000);
  if (!preparada) throw std::runtime_error(preparada.error().mensaje());
  const auto resumen = qel_pdf_firma::verificar::resumir(qel_pdf_firma::oid::kSha256, preparada->tramos());
  auto cms = qel_pdf_firma::cms::armar(firmante, *resumen);
  if (!cms) throw std::runtime_error(cms.error().mensaje());
  if (sello && !cms->agregar_sello(sello_del_par(carpeta_, cms->firma()))) throw std::runtime_error("sello");
  if (!qel_pdf_core::firma_digital::completar_firma(*preparada, *cms->a_der()))
    throw std::runtime_error("hueco");
  (void)motor_.close(id);
  return preparada->archivo.unido();
}

std::vector<qel_pdf_firma::verificar::EstadoFirma> Banco::verificar(const Bytes& pdf,
                                                                    const std::string& clave) {
  const auto id = abrir(pdf, clave);
  const std::vector<Bytes> anclas{Par::el().der("raiz")};
  auto crudas = motor_.firmas_crudas(id);
  if (!crudas) throw std::runtime_error(crudas.error().mensaje());
  auto estados = qel_pdf_firma::verificar::verificar(pdf, *crudas, *motor_.dss_datos(id), anclas);
  (void)motor_.close(id);
  return estados;
}

std::string Banco::pdfsig(const Bytes& pdf) {
  const auto ruta = carpeta_ / "pdfsig.pdf";
  escribir(ruta, pdf);
  return ejecutar("pdfsig -nocert " + ruta.string()).texto;
}

}  // namespace pruebas::firma
