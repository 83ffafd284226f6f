// PDF files written object by object for tests: each object is given as PDF
// syntax text, and the cross-reference table and offsets are computed here, so a
// file shows exactly the structure a test needs and nothing else.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pruebas {

class ArmadoPdf {
 public:
  // A number for an object to be given later with `poner`.
  int reservar();
  void poner(int numero, std::string cuerpo);
  int agregar(std::string cuerpo);
  // A stream object whose /Length is that of `datos`; `diccionario` holds the
  // other entries, without the brackets.
  int flujo(const std::string& diccionario, const std::string& datos);

  // The file: objects in number order (one never given is written as null),
  // then the table and a trailer naming `raiz` as /Root, with `trailer_extra`.
  std::vector<std::uint8_t> bytes(int raiz, const std::string& trailer_extra = "") const;

 private:
  std::vector<std::string> cuerpos_;
};

// A file whose objects are `objetos`, numbered from 1 in order; object 1 is
// the catalog.
std::vector<std::uint8_t> pdf_de_objetos(const std::vector<std::string>& objetos,
                                         const std::string& trailer_extra = "");

}  // namespace pruebas
