// Writing values as JSON text from the same tables that read them
// (lectura.hpp): a record's members in its table's order, each by its type —
// 32-bit floats in their shortest round-tripping form, integers as integers,
// enumerations by their names, absent values as null, lists and fixed arrays
// as arrays, [x, y] for a point. Compact unless a `Forma` says otherwise.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "qel_pdf_core/json.hpp"
#include "qel_pdf_core/lectura.hpp"
#include "qel_pdf_core/types.hpp"

namespace qel_pdf_core::escritura {

// What goes around a record's members: before each one, between its name and
// its value, and before the closing brace.
struct Forma {
  std::string_view antes_de_miembro;
  std::string_view dos_puntos;
  std::string_view antes_de_cerrar;
};

inline constexpr Forma kCompacta{"", ":", ""};

template <class T>
void valor(std::string& salida, const T& v);

// A record as an object whose members are those of its table, in its order.
template <class R, class... M>
void objeto(std::string& salida, const R& registro, const lectura::Tabla<R, M...>& tabla,
            const Forma& forma = kCompacta) {
  salida += '{';
  lectura::por_campo(tabla, [&](std::size_t i, const auto& campo) {
    if (i > 0) salida += ',';
    salida += forma.antes_de_miembro;
    json::cadena(salida, campo.nombre);
    salida += forma.dos_puntos;
    valor(salida, registro.*campo.campo);
    return true;
  });
  salida += forma.antes_de_cerrar;
  salida += '}';
}

namespace detalle {

template <class T>
inline constexpr bool es_opcional = false;
template <class T>
inline constexpr bool es_opcional<std::optional<T>> = true;

template <class T>
inline constexpr bool es_secuencia = false;
template <class T>
inline constexpr bool es_secuencia<std::vector<T>> = true;
template <class T, std::size_t N>
inline constexpr bool es_secuencia<std::array<T, N>> = true;

template <class L>
void secuencia(std::string& salida, const L& lista) {
  salida += '[';
  bool primero = true;
  for (const auto& elemento : lista) {
    if (!primero) salida += ',';
    primero = false;
    valor(salida, elemento);
  }
  salida += ']';
}

}  // namespace detalle

template <class T>
void valor(std::string& salida, const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    json::booleano(salida, v);
  } else if constexpr (std::is_enum_v<T>) {
    json::cadena(salida, lectura::nombre_de(v));
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    json::entero(salida, static_cast<std::int64_t>(v));
  } else if constexpr (std::is_integral_v<T>) {
    json::entero(salida, static_cast<std::uint64_t>(v));
  } else if constexpr (std::is_same_v<T, float>) {
    json::f32(salida, v);
  } else if constexpr (std::is_same_v<T, std::string>) {
    json::cadena(salida, v);
  } else if constexpr (detalle::es_opcional<T>) {
    if (v) {
      valor(salida, *v);
    } else {
      salida += "null";
    }
  } else if constexpr (detalle::es_secuencia<T>) {
    detalle::secuencia(salida, v);
  } else if constexpr (std::is_same_v<T, types::Punto>) {
    detalle::secuencia(salida, std::array<float, 2>{v.x, v.y});
  } else {
    static_assert(lectura::registro<T>, "a record is written through its table in registros/");
    objeto(salida, v, lectura::Registro<T>::tabla);
  }
}

}  // namespace qel_pdf_core::escritura
