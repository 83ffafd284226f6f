// The loopback peer and the test PKI of the signature tests (par.py, pki.py):
// made once per ctest run by the fixture "firma-par", whose folder QEL_FIRMA
// names; when the test executable runs on its own it starts one for itself.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "qel_pdf_firma/bytes.hpp"

namespace pruebas::firma {

namespace fs = std::filesystem;
using qel_pdf_firma::Bytes;

class Par {
 public:
  static const Par& el();

  int puerto() const { return puerto_; }
  // "http://127.0.0.1:<port>" followed by `ruta`.
  std::string url(std::string_view ruta) const;
  const fs::path& carpeta() const { return carpeta_; }
  // A file of the PKI: "raiz.crt", "tsa.cnf", ...
  fs::path pki(std::string_view archivo) const;
  // The certificate NAME.der of the PKI.
  Bytes der(std::string_view nombre) const;
  // The peer's request log, one JSON object per line.
  std::vector<std::string> registro() const;

  Par(fs::path carpeta, bool propio);
  ~Par();
  Par(const Par&) = delete;
  Par& operator=(const Par&) = delete;

 private:
  fs::path carpeta_;
  bool propio_;
  int puerto_ = 0;
};

}  // namespace pruebas::firma
