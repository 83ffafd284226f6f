// PAdES B-B signing measured from the command line, so that bench/pades.sh
// can time it beside reading, hashing and copying the same file.
//
//   qel-bench-pades <entrada.pdf> <firmante.p12> <contraseña> <salida.pdf>
//       opens the document, signs it invisibly with the PKCS#12 signer and
//       writes the signed file atomically, as the signing command does
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "entorno.hpp"
#include "qel_pdf_core/componer.hpp"
#include "qel_pdf_core/engine.hpp"
#include "qel_pdf_firma/p12.hpp"
#include "qel_pdf_firma/pades.hpp"

namespace {

using bench::fallar;
using bench::leer;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return fallar("uso: qel-bench-pades <entrada.pdf> <firmante.p12> <contraseña> <salida.pdf>");
  const auto motor = qel_pdf_core::engine::Engine::start();
  const auto abierto = motor.open(argv[1]);
  if (!abierto) return fallar(abierto.error().mensaje());
  auto firmante = qel_pdf_firma::p12::ArchivoP12::abrir(leer(argv[2]), argv[3]);
  if (!firmante) return fallar(firmante.error().mensaje());
  qel_pdf_firma::red::SinRed red;
  const auto firmado = qel_pdf_firma::pades::firmar_documento(motor, abierto->id, **firmante, red, {});
  if (!firmado) return fallar(firmado.error().mensaje());
  const auto escrito = qel_pdf_core::componer::escribir_atomico_incremental(argv[4], firmado->pdf);
  if (!escrito) return fallar(escrito.error().mensaje());
  motor.terminar();
  return 0;
}
