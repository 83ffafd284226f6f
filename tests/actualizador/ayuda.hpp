// What the updater's tests stand on: a throwaway minisign key (made and used
// with the minisign tool itself) and the loopback HTTPS server of servidor.py.
#pragma once

#include <sys/types.h>

#include <string>

#include <nlohmann/json.hpp>

#include "comun.hpp"

namespace pruebas::actualizar {

class Firmante {
 public:
  Firmante();
  // Base64 of the public-key file, as the configuration holds it.
  std::string clave_publica() const { return clave_publica_; }
  // Signs `archivo` with this trusted comment and returns the .minisig text;
  // `legado`: minisign's older form, over the data itself.
  std::string firmar(const fs::path& archivo, const std::string& comentario, bool legado = false) const;

 private:
  Carpeta carpeta_;
  std::string clave_publica_;
};

class Servidor {
 public:
  Servidor();
  ~Servidor();
  Servidor(const Servidor&) = delete;
  Servidor& operator=(const Servidor&) = delete;

  std::string url(const std::string& ruta) const;
  // The folder the server serves, and the certificate to trust.
  fs::path web() const { return carpeta_ / "web"; }
  fs::path certificado() const { return carpeta_ / "servidor.crt"; }

 private:
  Carpeta carpeta_;
  pid_t pid_ = -1;
  int entrada_ = -1;
  int puerto_ = 0;
};

std::string base64(const std::string& texto);

// An announcement for this platform's package.
nlohmann::json anuncio(const std::string& version, const std::string& url, const std::string& firma_paquete);

}  // namespace pruebas::actualizar
