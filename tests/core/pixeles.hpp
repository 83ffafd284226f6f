// Reads the pixels of an image file with ImageMagick, a decoder we did not
// write, so that what our PNGs hold is checked from the outside.
#pragma once

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "comun.hpp"

namespace pruebas {

struct Pixeles {
  int ancho = 0, alto = 0;
  int canales = 0;
  std::vector<std::uint8_t> datos;  // 8-bit samples, row after row

  const std::uint8_t* en(int x, int y) const {
    return &datos[(static_cast<std::size_t>(y) * ancho + x) * canales];
  }
};

// `formato` is "RGB" or "RGBA".
inline Pixeles pixeles(const fs::path& imagen, const std::string& formato) {
  Pixeles p;
  p.canales = static_cast<int>(formato.size());
  const auto medida = ejecutar("/usr/bin/identify -format '%w %h' " + citar(imagen.string()));
  if (medida.estado != 0 || std::sscanf(medida.texto.c_str(), "%d %d", &p.ancho, &p.alto) != 2)
    throw std::runtime_error("identify: " + medida.texto);
  const fs::path crudo = imagen.string() + "." + formato + ".raw";
  const auto r = ejecutar("/usr/bin/convert " + citar(imagen.string()) + " -depth 8 " + formato + ":" +
                          citar(crudo.string()));
  if (r.estado != 0) throw std::runtime_error("convert: " + r.texto);
  p.datos = leer(crudo);
  return p;
}

inline Pixeles pixeles(const std::vector<std::uint8_t>& png, const fs::path& carpeta,
                       const std::string& formato) {
  const fs::path ruta = carpeta / "imagen.png";
  escribir(ruta, png);
  return pixeles(ruta, formato);
}

}  // namespace pruebas
