#include "ayuda.hpp"

#include <stdexcept>

#include "qel_pdf_firma/firmante.hpp"

namespace pruebas::firma {

Bytes de_hex(std::string_view hex) {
  Bytes salida;
  std::string limpio;
  for (char c : hex)
    if (c != ' ' && c != ':' && c != '\n') limpio += c;
  for (std::size_t i = 0; i + 1 < limpio.size(); i += 2) {
    salida.push_back(static_cast<std::uint8_t>(std::stoi(limpio.substr(i, 2), nullptr, 16)));
  }
  return salida;
}

std::string a_hex(Vista datos) { return qel_pdf_firma::firmante::hex(datos); }

std::string openssl(const Carpeta& carpeta, const std::string& argumentos) {
  const Salida s = ejecutar("cd " + citar(carpeta.ruta().string()) + " && openssl " + argumentos);
  if (s.estado != 0) throw std::runtime_error("openssl " + argumentos + ":\n" + s.texto);
  return s.texto;
}

Bytes autofirmado(const Carpeta& carpeta, const std::string& nombre, const std::string& clave,
                  const std::string& sujeto, const std::string& extra) {
  openssl(carpeta, "genpkey " + clave + " -out " + nombre + ".key");
  openssl(carpeta, "req -x509 -new -key " + nombre + ".key -subj " + citar(sujeto) + " -days 30 " + extra +
                       " -outform DER -out " + nombre + ".der");
  return leer(carpeta / (nombre + ".der"));
}

Bytes emitido(const Carpeta& carpeta, const std::string& nombre, const std::string& clave,
              const std::string& sujeto, const std::string& emisor, const std::string& extensiones) {
  openssl(carpeta, "genpkey " + clave + " -out " + nombre + ".key");
  openssl(carpeta, "req -new -key " + nombre + ".key -subj " + citar(sujeto) + " -out " + nombre + ".csr");
  openssl(carpeta, "x509 -req -in " + nombre + ".csr -CA " + emisor + ".der -CAform DER -CAkey " + emisor +
                       ".key -days 30 -set_serial 7 " + extensiones + " -outform DER -out " + nombre +
                       ".der");
  return leer(carpeta / (nombre + ".der"));
}

}  // namespace pruebas::firma
