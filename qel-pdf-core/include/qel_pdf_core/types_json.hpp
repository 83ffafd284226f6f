// The JSON form of every record exchanged with the page: each feature's tables
// in registros/, read by lectura.hpp and written by escritura.hpp, compact,
// every member present, absent values as null, enumerations by their names.
#pragma once

#include <string>

#include "qel_pdf_core/escritura.hpp"
#include "qel_pdf_core/registros/comun.hpp"
#include "qel_pdf_core/registros/conversion.hpp"
#include "qel_pdf_core/registros/documento.hpp"
#include "qel_pdf_core/registros/edicion.hpp"
#include "qel_pdf_core/registros/estampado.hpp"

namespace qel_pdf_core::types {

template <class T>
void escribir(std::string& salida, const T& valor) {
  escritura::valor(salida, valor);
}

// The JSON text of a command reply.
template <class T>
std::string a_json(const T& valor) {
  std::string salida;
  escritura::valor(salida, valor);
  return salida;
}

}  // namespace qel_pdf_core::types
