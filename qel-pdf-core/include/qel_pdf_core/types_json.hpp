// JSON text of the records sent to the page: members in declaration order,
// every member present, absent values as null, enumerations as lower-case
// strings, compact output.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "qel_pdf_core/types.hpp"

namespace qel_pdf_core::types {

std::string_view nombre(TipoLugar valor);
std::string_view nombre(Familia valor);
std::string_view nombre(Alineacion valor);
std::string_view nombre(ModoFirma valor);
// The capitalised display names of the families ("Original", "Helvetica", ...).
std::string_view nombre_visible(Familia valor);

void escribir(std::string& salida, const RectPt& valor);
void escribir(std::string& salida, const OpenOutcome& valor);
void escribir(std::string& salida, const PageSize& valor);
void escribir(std::string& salida, const SearchHit& valor);
void escribir(std::string& salida, const OutlineItem& valor);
void escribir(std::string& salida, const LugarFirma& valor);
void escribir(std::string& salida, const LineaTexto& valor);
void escribir(std::string& salida, const BloqueTexto& valor);
void escribir(std::string& salida, const ResultadoEdicion& valor);
void escribir(std::string& salida, ModoFirma valor);
void escribir(std::string& salida, const Color& valor);
// Fails only for a path that is not valid UTF-8, with the JSON writer's message.
std::expected<void, std::string> escribir(std::string& salida, const DocInfo& valor);

template <class T>
void escribir(std::string& salida, const std::vector<T>& lista) {
  salida += '[';
  for (std::size_t i = 0; i < lista.size(); ++i) {
    if (i > 0) salida += ',';
    escribir(salida, lista[i]);
  }
  salida += ']';
}

// The JSON text of a command reply.
template <class T>
std::string a_json(const T& valor) {
  std::string salida;
  escribir(salida, valor);
  return salida;
}

std::expected<std::string, std::string> a_json(const DocInfo& valor);

}  // namespace qel_pdf_core::types
