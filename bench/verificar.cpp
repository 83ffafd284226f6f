// Verification of a signed document measured from the command line, so that
// bench/verificar.sh can time it beside pdfsig on the same file.
//
//   qel-bench-verificar <firmado.pdf>
//       opens the document and judges every signature as the page's command
//       does (the revisions after each one included); fails unless every
//       signature is intact
//   qel-bench-verificar --dss <firmado.pdf> <certificado.der> <salida.pdf> [<crl.der>...]
//       appends a security store holding the certificate and the CRLs, as
//       long-term validation does
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "entorno.hpp"
#include "qel_pdf_core/componer.hpp"
#include "qel_pdf_core/engine.hpp"
#include "qel_pdf_firma/verificar.hpp"

namespace {

using bench::fallar;
using bench::leer;

int con_dss(const qel_pdf_core::engine::Engine& motor, int argc, char** argv) {
  std::vector<std::vector<std::uint8_t>> crls;
  for (int i = 5; i < argc; ++i) crls.push_back(leer(argv[i]));
  auto salida = motor.agregar_dss(leer(argv[2]), std::nullopt, {leer(argv[3])}, {}, crls);
  if (!salida) return fallar(salida.error().mensaje());
  const auto escrito = qel_pdf_core::componer::escribir_atomico(argv[4], *salida);
  return escrito ? 0 : fallar(escrito.error().mensaje());
}

int verificar(const qel_pdf_core::engine::Engine& motor, const char* ruta) {
  const auto abierto = motor.open(ruta);
  if (!abierto) return fallar(abierto.error().mensaje());
  const auto crudas = motor.firmas_crudas(abierto->id);
  const auto bytes = motor.bytes(abierto->id);
  const auto dss = motor.dss_datos(abierto->id);
  if (!crudas || !bytes || !dss) return fallar("no se pudieron leer las firmas");
  const auto estados = qel_pdf_firma::verificar::verificar(**bytes, *crudas, *dss, {});
  for (const auto& e : estados) {
    if (e.integridad != qel_pdf_firma::verificar::Integridad::Intacta) return fallar("firma no intacta");
  }
  return estados.empty() ? fallar("sin firmas") : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool dss = argc >= 5 && std::string(argv[1]) == "--dss";
  if (argc != 2 && !dss)
    return fallar(
        "uso: qel-bench-verificar <firmado.pdf> | --dss <firmado.pdf> <certificado.der> <salida.pdf> "
        "[<crl.der>...]");
  const auto motor = qel_pdf_core::engine::Engine::start();
  const int r = dss ? con_dss(motor, argc, argv) : verificar(motor, argv[1]);
  motor.terminar();
  return r;
}
