/*
 * Helpers for the signature tests that run openssl inside a test's folder: hex conversion, making
 * keys and certificates, checking a raw signature, and asking the loopback peer for time stamps
 * and OCSP answers. Each openssl step reads and writes files under fixed names in the folder, so a
 * later step picks up what an earlier one left, and a repeated call overwrites those files. A
 * failure of openssl or of the peer throws std::runtime_error carrying the tool's output or the
 * error message.
 */
#include "ayuda.hpp"

#include <cstdlib>
#include <stdexcept>

#include <openssl/sha.h>

#include "par.hpp"
#include "qel_pdf_firma/firmante.hpp"
#include "qel_pdf_firma/red.hpp"

namespace pruebas::firma {

// Spaces, colons and newlines are stripped first, so "0a:1B" gives {0x0a, 0x1b}; what remains is
// read two digits at a time.
Bytes de_hex(std::string_view hex) {
  Bytes salida;
  std::string limpio;
  for (char c : hex)
    if (c != ' ' && c != ':' && c != '\n') limpio += c;
  // The i + 1 bound keeps each pair whole: five digits give two bytes and the fifth is dropped.
  for (std::size_t i = 0; i + 1 < limpio.size(); i += 2) {
    salida.push_back(static_cast<std::uint8_t>(std::stoi(limpio.substr(i, 2), nullptr, 16)));
  }
  return salida;
}

std::string a_hex(Vista datos) { return qel_pdf_firma::firmante::hex(datos); }

// The shell changes into the folder first, so relative file names in `argumentos` resolve there.
std::string openssl(const Carpeta& carpeta, const std::string& argumentos) {
  const Salida s = ejecutar("cd " + citar(carpeta.ruta().string()) + " && openssl " + argumentos);
  if (s.estado != 0) throw std::runtime_error("openssl " + argumentos + ":\n" + s.texto);
  return s.texto;
}

Bytes autofirmado(const Carpeta& carpeta, const std::string& nombre, const std::string& clave,
                  const std::string& sujeto, const std::string& extra) {
  // The key file must exist before req reads it; the certificate is valid for 30 days from now.
  openssl(carpeta, "genpkey " + clave + " -out " + nombre + ".key");
  openssl(carpeta, "req -x509 -new -key " + nombre + ".key -subj " + citar(sujeto) + " -days 30 " + extra +
                       " -outform DER -out " + nombre + ".der");
  return leer(carpeta / (nombre + ".der"));
}

Bytes emitido(const Carpeta& carpeta, const std::string& nombre, const std::string& clave,
              const std::string& sujeto, const std::string& emisor, const std::string& extensiones) {
  // The issuer's NAME.der and NAME.key must already be in the folder, for example from autofirmado
  // under the same name.
  openssl(carpeta, "genpkey " + clave + " -out " + nombre + ".key");
  openssl(carpeta, "req -new -key " + nombre + ".key -subj " + citar(sujeto) + " -out " + nombre + ".csr");
  // Every certificate made here gets serial 7, so two certificates from one issuer share it.
  openssl(carpeta, "x509 -req -in " + nombre + ".csr -CA " + emisor + ".der -CAform DER -CAkey " + emisor +
                       ".key -days 30 -set_serial 7 " + extensiones + " -outform DER -out " + nombre +
                       ".der");
  return leer(carpeta / (nombre + ".der"));
}

Entorno::Entorno(std::string nombre, const std::string& valor) : nombre_(std::move(nombre)) {
  // The earlier value is kept, if there is one, so the destructor can put it back.
  if (const char* v = std::getenv(nombre_.c_str())) antes_ = v;
  setenv(nombre_.c_str(), valor.c_str(), 1);
}

Entorno::~Entorno() {
  if (antes_) {
    setenv(nombre_.c_str(), antes_->c_str(), 1);
  } else {
    unsetenv(nombre_.c_str());
  }
}

bool verifica_openssl(const Carpeta& carpeta, Vista certificado, Vista resumen, Vista firma) {
  escribir(carpeta / "verifica.der", Bytes(certificado.begin(), certificado.end()));
  escribir(carpeta / "verifica.resumen", Bytes(resumen.begin(), resumen.end()));
  escribir(carpeta / "verifica.firma", Bytes(firma.begin(), firma.end()));
  // pkeyutl's -certin takes the certificate in PEM form, so the DER input is converted first.
  openssl(carpeta, "x509 -inform DER -in verifica.der -out verifica.pem");
  const Salida s = ejecutar("cd " + citar(carpeta.ruta().string()) +
                            " && openssl pkeyutl -verify -certin -inkey verifica.pem -in verifica.resumen"
                            " -sigfile verifica.firma -pkeyopt digest:sha256");
  // A zero exit status alone is not enough; the success message must also appear in the output.
  return s.estado == 0 && s.texto.find("Signature Verified Successfully") != std::string::npos;
}

Bytes sha256(std::string_view texto) {
  Bytes salida(SHA256_DIGEST_LENGTH);
  SHA256(reinterpret_cast<const unsigned char*>(texto.data()), texto.size(), salida.data());
  return salida;
}

namespace {

Bytes pedir(const std::string& ruta, const char* tipo, const Bytes& cuerpo) {
  // The body is posted with content type `tipo` to the peer's URL for `ruta`; a failed request
  // throws with the route and the error message.
  const auto respuesta = qel_pdf_firma::red::RedHttp().post(Par::el().url(ruta), tipo, cuerpo);
  if (!respuesta)
    throw std::runtime_error("el par no respondió en " + ruta + ": " + respuesta.error().mensaje());
  return *respuesta;
}

}  // namespace

Bytes sello_del_par(const Carpeta& carpeta, Vista firma, const std::string& ruta) {
  Bytes imprenta(SHA256_DIGEST_LENGTH);
  // The query covers the SHA-256 of the signature value itself, passed to openssl as a hex digest.
  SHA256(firma.data(), firma.size(), imprenta.data());
  openssl(carpeta, "ts -query -digest " + a_hex(imprenta) + " -sha256 -cert -out q.tsq");
  // The raw reply stays in r.tsr; only the token extracted from it is returned.
  escribir(carpeta / "r.tsr", pedir(ruta, "application/timestamp-query", leer(carpeta / "q.tsq")));
  openssl(carpeta, "ts -reply -in r.tsr -token_out -out token.der");
  return leer(carpeta / "token.der");
}

Bytes ocsp_del_par(const Carpeta& carpeta, const std::string& nombre, const std::string& emisor,
                   const std::string& ruta) {
  // Both certificates come from the peer's PKI folder, not from `carpeta`; only the request file
  // is written there.
  openssl(carpeta, "ocsp -no_nonce -issuer " + citar(Par::el().pki(emisor + ".crt").string()) + " -cert " +
                       citar(Par::el().pki(nombre + ".crt").string()) + " -reqout ocsp-q.der");
  return pedir(ruta, "application/ocsp-request", leer(carpeta / "ocsp-q.der"));
}

}  // namespace pruebas::firma
