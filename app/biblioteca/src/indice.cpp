#include "indice.hpp"

#include <cstdint>
#include <optional>
#include <set>

#include <nlohmann/json.hpp>

#include "qel_pdf_core/escritura.hpp"
#include "qel_pdf_core/json.hpp"
#include "qel_pdf_core/texto.hpp"

namespace qel_pdf::firmas {

namespace {

using nlohmann::json;

using Tabla = qel_pdf_core::lectura::Registro<FirmaGuardada>;

constexpr qel_pdf_core::escritura::Forma kIndice{"\n    ", ": ", "\n  "};

// An element is an object with the five members (in any order, others
// ignored) or an array of exactly the five values in field order; the sizes
// are unsigned 32-bit integers.
std::optional<FirmaGuardada> entrada(const json& e) {
  auto leida = qel_pdf_core::lectura::leer<FirmaGuardada>(e);
  if (!leida) return std::nullopt;
  // An index an older version wrote may hold names kept before they were
  // cleaned.
  leida->nombre = qel_pdf_core::texto::sin_controles_bidi(leida->nombre);
  return std::move(*leida);
}

// The JSON reader keeps the last of two equal keys; an object that repeats a
// key is malformed here, so the parser is told to discard it, which removes
// it from the array that holds it; `descartado` tells that it did.
json analizar(std::string_view texto, bool& descartado) {
  std::vector<std::pair<std::set<std::string>, bool>> abiertos;
  json::parser_callback_t sin_repetidas = [&](int, json::parse_event_t evento, json& valor) {
    switch (evento) {
      case json::parse_event_t::object_start:
        abiertos.emplace_back();
        return true;
      case json::parse_event_t::key:
        if (!abiertos.back().first.insert(valor.get<std::string>()).second) abiertos.back().second = true;
        return true;
      case json::parse_event_t::object_end: {
        const bool repetida = abiertos.back().second;
        abiertos.pop_back();
        descartado = descartado || repetida;
        return !repetida;
      }
      default:
        return true;
    }
  };
  return json::parse(texto, sin_repetidas, false);
}

}  // namespace

void escribir(std::string& salida, const FirmaGuardada& firma) {
  qel_pdf_core::escritura::objeto(salida, firma, Tabla::tabla);
}

void escribir(std::string& salida, std::span<const FirmaGuardada> firmas) {
  salida += '[';
  for (std::size_t i = 0; i < firmas.size(); ++i) {
    if (i > 0) salida += ',';
    escribir(salida, firmas[i]);
  }
  salida += ']';
}

std::string a_json(const FirmaGuardada& firma) {
  std::string s;
  escribir(s, firma);
  return s;
}

std::string a_json(std::span<const FirmaGuardada> firmas) {
  std::string s;
  escribir(s, firmas);
  return s;
}

namespace indice {

Contenido interpretar(std::string_view texto) {
  if (qel_pdf_core::texto::es_utf8(texto) && qel_pdf_core::texto::recortar(texto).empty()) return {};
  Contenido c;
  const json raiz = analizar(texto, c.descartadas);
  if (!raiz.is_array()) return {{}, false};
  for (const json& e : raiz) {
    auto f = entrada(e);
    if (f && id_valido(f->id))
      c.entradas.push_back(std::move(*f));
    else
      c.descartadas = true;
  }
  return c;
}

std::string texto(std::span<const FirmaGuardada> entradas) {
  if (entradas.empty()) return "[]";
  std::string s = "[";
  for (std::size_t i = 0; i < entradas.size(); ++i) {
    s += i > 0 ? ",\n  " : "\n  ";
    qel_pdf_core::escritura::objeto(s, entradas[i], Tabla::tabla, kIndice);
  }
  s += "\n]";
  return s;
}

}  // namespace indice

}  // namespace qel_pdf::firmas
