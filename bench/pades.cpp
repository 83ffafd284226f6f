// PAdES B-B signing measured from the command line, so that bench/pades.sh
// can time it beside reading, hashing and copying the same file.
//
//   qel-bench-pades <entrada.pdf> <firmante.p12> <contraseña> <salida.pdf> [<tsa>]
//       opens the document, signs it invisibly with the PKCS#12 signer and
//       writes the signed file atomically, as the signing command does; with
//       the address of a time-stamp authority, at level B-LT (time stamp and
//       the revocation data of both chains), and prints the level reached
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
  if (argc != 5 && argc != 6)
    return fallar("uso: qel-bench-pades <entrada.pdf> <firmante.p12> <contraseña> <salida.pdf> [<tsa>]");
  const auto motor = qel_pdf_core::engine::Engine::start();
  const auto abierto = motor.open(argv[1]);
  if (!abierto) return fallar(abierto.error().mensaje());
  auto firmante = qel_pdf_firma::p12::ArchivoP12::abrir(leer(argv[2]), argv[3]);
  if (!firmante) return fallar(firmante.error().mensaje());
  const qel_pdf_firma::red::SinRed sin_red;
  const qel_pdf_firma::red::RedHttp http;
  qel_pdf_firma::pades::OpcionesFirma opciones;
  if (argc == 6) {
    opciones.tsa = argv[5];
    opciones.ltv = true;
  }
  const qel_pdf_firma::red::Red& red =
      argc == 6 ? static_cast<const qel_pdf_firma::red::Red&>(http) : sin_red;
  const auto firmado = qel_pdf_firma::pades::firmar_documento(motor, abierto->id, **firmante, red, opciones);
  if (!firmado) return fallar(firmado.error().mensaje());
  const auto escrito = qel_pdf_core::componer::escribir_atomico_incremental(argv[4], firmado->pdf);
  if (!escrito) return fallar(escrito.error().mensaje());
  motor.terminar();
  if (argc == 6) std::printf("%s\n", std::string(qel_pdf_firma::pades::texto(firmado->nivel)).c_str());
  return 0;
}
