// Small helpers shared by the signature tests: hex in and out, and
// certificates made with openssl inside a test's own folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "comun.hpp"
#include "qel_pdf_firma/bytes.hpp"

namespace pruebas::firma {

using qel_pdf_firma::Bytes;
using qel_pdf_firma::Vista;

Bytes de_hex(std::string_view hex);
std::string a_hex(Vista datos);

// Runs an openssl command line in `carpeta`; a failure throws with its output.
std::string openssl(const Carpeta& carpeta, const std::string& argumentos);

// A self-signed certificate, DER, made in `carpeta` as NAME.der with its key
// NAME.key: `clave` holds the genpkey options ("-algorithm EC -pkeyopt
// ec_paramgen_curve:P-521"), `extra` more options for openssl req.
Bytes autofirmado(const Carpeta& carpeta, const std::string& nombre, const std::string& clave,
                  const std::string& sujeto, const std::string& extra = "");

// A certificate for a new key of type `clave`, issued by NAME_EMISOR.der/.key
// of the same folder, made as NAME.der and NAME.key.
Bytes emitido(const Carpeta& carpeta, const std::string& nombre, const std::string& clave,
              const std::string& sujeto, const std::string& emisor, const std::string& extensiones = "");

// An environment variable set for the life of the object, then restored.
class Entorno {
 public:
  Entorno(std::string nombre, const std::string& valor);
  ~Entorno();
  Entorno(const Entorno&) = delete;
  Entorno& operator=(const Entorno&) = delete;

 private:
  std::string nombre_;
  std::optional<std::string> antes_;
};

// Whether `openssl pkeyutl -verify` accepts `firma` over the SHA-256 digest
// `resumen` with the key of `certificado` (DER): PKCS#1 v1.5 for RSA keys,
// a DER ECDSA-Sig-Value for EC keys. Its files are left in `carpeta`.
bool verifica_openssl(const Carpeta& carpeta, Vista certificado, Vista resumen, Vista firma);

// The SHA-256 digest of a text.
Bytes sha256(std::string_view texto);

// A time-stamp token from the loopback peer's `ruta` (/tsa, /tsa-fraccion, ...)
// for a signature value: the whole answer is left in CARPETA/r.tsr.
Bytes sello_del_par(const Carpeta& carpeta, Vista firma, const std::string& ruta = "/tsa");

// The loopback peer's OCSP answer at `ruta` about the PKI certificate NAME
// issued by EMISOR (both names of the PKI), asked without a nonce.
Bytes ocsp_del_par(const Carpeta& carpeta, const std::string& nombre, const std::string& emisor,
                   const std::string& ruta = "/ocsp");

}  // namespace pruebas::firma
