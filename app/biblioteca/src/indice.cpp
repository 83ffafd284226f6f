#include "indice.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <set>

#include <nlohmann/json.hpp>

#include "qel_pdf_core/json.hpp"
#include "qel_pdf_core/texto.hpp"

namespace qel_pdf::firmas {

namespace {

using nlohmann::json;

// Writes one entry; the separators make it compact or pretty-printed.
struct Forma {
  std::string_view antes_de_miembro;
  std::string_view dos_puntos;
  std::string_view antes_de_cerrar;
};

constexpr Forma kCompacta{"", ":", ""};
constexpr Forma kIndice{"\n    ", ": ", "\n  "};

void objeto(std::string& s, const FirmaGuardada& f, const Forma& forma) {
  auto clave = [&](std::string_view nombre, bool primera) {
    if (!primera) s += ',';
    s += forma.antes_de_miembro;
    qel_pdf_core::json::cadena(s, nombre);
    s += forma.dos_puntos;
  };
  s += '{';
  clave("id", true);
  qel_pdf_core::json::cadena(s, f.id);
  clave("nombre", false);
  qel_pdf_core::json::cadena(s, f.nombre);
  clave("tipo", false);
  qel_pdf_core::json::cadena(s, f.tipo);
  clave("ancho", false);
  qel_pdf_core::json::entero(s, std::uint64_t{f.ancho});
  clave("alto", false);
  qel_pdf_core::json::entero(s, std::uint64_t{f.alto});
  s += forma.antes_de_cerrar;
  s += '}';
}

std::optional<std::uint32_t> tamano(const json& v) {
  // Negative numbers parse as signed and fractions as floats: both are refused.
  if (!v.is_number_unsigned()) return std::nullopt;
  const auto n = v.get<std::uint64_t>();
  if (n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

std::optional<FirmaGuardada> desde(const json& id, const json& nombre, const json& tipo, const json& ancho,
                                   const json& alto) {
  if (!id.is_string() || !nombre.is_string() || !tipo.is_string()) return std::nullopt;
  const auto a = tamano(ancho);
  const auto h = tamano(alto);
  if (!a || !h) return std::nullopt;
  return FirmaGuardada{id.get<std::string>(), nombre.get<std::string>(), tipo.get<std::string>(), *a, *h};
}

// An element is an object with the five keys (in any order, others ignored)
// or an array of exactly the five values in field order.
std::optional<FirmaGuardada> entrada(const json& e) {
  if (e.is_object()) {
    for (const char* clave : {"id", "nombre", "tipo", "ancho", "alto"}) {
      if (!e.contains(clave)) return std::nullopt;
    }
    return desde(e["id"], e["nombre"], e["tipo"], e["ancho"], e["alto"]);
  }
  if (e.is_array() && e.size() == 5) return desde(e[0], e[1], e[2], e[3], e[4]);
  return std::nullopt;
}

// The JSON reader keeps the last of two equal keys; an object that repeats a
// key is malformed here, so the parser is told to discard it, which removes
// it from the array that holds it.
json analizar(std::string_view texto) {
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
        return !repetida;
      }
      default:
        return true;
    }
  };
  return json::parse(texto, sin_repetidas, false);
}

}  // namespace

void escribir(std::string& salida, const FirmaGuardada& firma) { objeto(salida, firma, kCompacta); }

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
  const json raiz = analizar(texto);
  if (!raiz.is_array()) return {{}, false};
  Contenido c;
  for (const json& e : raiz) {
    auto f = entrada(e);
    if (f && id_valido(f->id)) c.entradas.push_back(std::move(*f));
  }
  return c;
}

std::string texto(std::span<const FirmaGuardada> entradas) {
  if (entradas.empty()) return "[]";
  std::string s = "[";
  for (std::size_t i = 0; i < entradas.size(); ++i) {
    s += i > 0 ? ",\n  " : "\n  ";
    objeto(s, entradas[i], kIndice);
  }
  s += "\n]";
  return s;
}

}  // namespace indice

}  // namespace qel_pdf::firmas
