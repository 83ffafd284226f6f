// Helpers for the tests: a private temporary folder per test, running the
// independent tools we check against, and the fixtures generated at test time.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace pruebas {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with the object.
class Carpeta {
 public:
  Carpeta();
  ~Carpeta();
  Carpeta(const Carpeta&) = delete;
  Carpeta& operator=(const Carpeta&) = delete;
  const fs::path& ruta() const { return ruta_; }
  fs::path operator/(const std::string& nombre) const { return ruta_ / nombre; }
  // The names in the folder, sorted.
  std::vector<std::string> nombres() const;

 private:
  fs::path ruta_;
};

struct Salida {
  int estado = -1;
  std::string texto;  // standard output and error, together
};

// Runs a command line through the shell.
Salida ejecutar(const std::string& orden);

std::vector<std::uint8_t> leer(const fs::path& ruta);
std::string leer_texto(const fs::path& ruta);
void escribir(const fs::path& ruta, const std::vector<std::uint8_t>& datos);
void escribir(const fs::path& ruta, const std::string& texto);

// The folder of fixtures made once per test run by fixtures/generar.py.
const fs::path& fixtures();
fs::path fixture(const std::string& nombre);

// Quotes a text for the shell.
std::string citar(const std::string& texto);

// An RGB colour, each component 0-255.
using Color = std::array<int, 3>;

// The colour of pixel (x, y) of an image as ImageMagick reads it, after
// `opciones` (a colour conversion); {-1, -1, -1} and a failure when it
// cannot be read.
Color color_en(const fs::path& imagen, int x, int y, const std::string& opciones = "");

// The largest difference between two colours' components.
int distancia(const Color& a, const Color& b);

}  // namespace pruebas
