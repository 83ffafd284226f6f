/*
 * Builds a PDF file in memory from object bodies kept in a vector, where an object's number is its
 * index plus one. `reservar` appends an empty slot so that a number can be referred to before its
 * body exists, and `poner` fills that slot later. `bytes` writes the bodies in number order,
 * records the byte offset where each one starts, and builds the cross-reference table and trailer
 * from those offsets.
 */
#include "armado_pdf.hpp"

#include <fmt/format.h>

namespace pruebas {

int ArmadoPdf::reservar() {
  cuerpos_.emplace_back();
  return static_cast<int>(cuerpos_.size());
}

// `at` throws std::out_of_range for a number that was never reserved, including 0.
void ArmadoPdf::poner(int numero, std::string cuerpo) { cuerpos_.at(numero - 1) = std::move(cuerpo); }

int ArmadoPdf::agregar(std::string cuerpo) {
  const int numero = reservar();
  poner(numero, std::move(cuerpo));
  return numero;
}

int ArmadoPdf::flujo(const std::string& diccionario, const std::string& datos) {
  return agregar(fmt::format("<< {} /Length {} >>\nstream\n{}\nendstream", diccionario, datos.size(), datos));
}

std::vector<std::uint8_t> ArmadoPdf::bytes(int raiz, const std::string& trailer_extra) const {
  std::string salida = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n";
  std::vector<std::size_t> desplazamientos;
  for (std::size_t i = 0; i < cuerpos_.size(); ++i) {
    desplazamientos.push_back(salida.size());
    salida += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, cuerpos_[i].empty() ? "null" : cuerpos_[i]);
  }
  const std::size_t xref = salida.size();
  salida += fmt::format("xref\n0 {}\n0000000000 65535 f \n", cuerpos_.size() + 1);
  // Each entry is exactly 20 bytes: the offset padded to ten digits (123 becomes 0000000123),
  // generation 00000 and the in-use mark.
  for (std::size_t d : desplazamientos) salida += fmt::format("{:010} 00000 n \n", d);
  salida += fmt::format("trailer\n<< /Size {} /Root {} 0 R {} >>\nstartxref\n{}\n%%EOF\n",
                        cuerpos_.size() + 1, raiz, trailer_extra, xref);
  return {salida.begin(), salida.end()};
}

std::vector<std::uint8_t> pdf_de_objetos(const std::vector<std::string>& objetos,
                                         const std::string& trailer_extra) {
  ArmadoPdf pdf;
  for (const std::string& cuerpo : objetos) pdf.agregar(cuerpo);
  return pdf.bytes(1, trailer_extra);
}

}  // namespace pruebas
