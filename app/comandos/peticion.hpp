// Engine-backed commands as declarations.
//
// Most commands read their arguments, make one engine request and answer with
// its result written as JSON, or with its error. Such a command is not written
// by hand: it is declared, in the source file of its feature, as an instance of
// `del_motor` naming the request, the writer of its result and the argument
// keys, one per parameter of the request, in the request's order:
//
//   // ordenes.hpp, under the feature's file:
//   extern const Cuerpo info_documento;
//   // documento.cpp:
//   constinit const Cuerpo info_documento = del_motor<&Engine::info, json_del_registro, "id">;
//   // servidor.cpp, kOrdenes (the name the page calls, its thread class, the body):
//   {"info_documento", A, info_documento},
//
// The argument types are the request's parameter types, read with their
// `lectura::Lector` (records through their table in qel_pdf_core/registros/);
// the keys are the camelCase names the page sends. A request returning
// Res<void> answers null and ignores the writer. The writer takes the result
// and returns its JSON text, or std::expected<std::string, std::string> when
// writing can fail (the failure is sent as a bare JSON string);
// `json_del_registro` writes any record, list or value the core has a JSON form
// for. Exactly one reply is sent on every path: the first missing or malformed
// argument rejects the call, else the request's value or error answers it.
// A command that needs more than one request, or state besides the engine, is
// a plain function `void nombre(Contexto&, shell::Llamada&)` instead.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "comandos/llamada.hpp"
#include "comandos/ordenes.hpp"
#include "qel_pdf_core/engine.hpp"
#include "qel_pdf_core/types_json.hpp"

namespace qel_pdf::comandos {

using qel_pdf_core::engine::Engine;

// An argument key as a template argument: the text of a string literal.
template <std::size_t N>
struct Clave {
  char texto[N]{};
  constexpr Clave(const char (&literal)[N]) { std::copy_n(literal, N, texto); }
  constexpr std::string_view vista() const { return {texto, N - 1}; }
};

// The JSON text of a request's result, as the core writes it.
struct JsonDelRegistro {
  template <class T>
  auto operator()(const T& valor) const {
    return qel_pdf_core::types::a_json(valor);
  }
};
inline constexpr JsonDelRegistro json_del_registro{};

namespace detalle {

// The result and parameter types of an engine request.
template <class P>
struct Peticion;

template <class T, class... A>
struct Peticion<qel_pdf_core::Res<T> (Engine::*)(A...) const> {
  using Argumentos = std::tuple<std::decay_t<A>...>;
};

template <class... A, std::size_t N>
std::optional<std::tuple<A...>> leer_argumentos(shell::Llamada& llamada, std::tuple<A...>*,
                                                const std::array<std::string_view, N>& claves) {
  return argumentos<A...>(llamada, claves);
}

}  // namespace detalle

// The body of a command that reads `Claves` as the arguments of `Peticion`,
// makes that request and answers with `Escritor(result)`, or with its error.
template <auto Peticion, auto Escritor, Clave... Claves>
void del_motor(Contexto& c, shell::Llamada& llamada) {
  using Argumentos = typename detalle::Peticion<decltype(Peticion)>::Argumentos;
  static_assert(std::tuple_size_v<Argumentos> == sizeof...(Claves), "one key per parameter of the request");
  constexpr std::array<std::string_view, sizeof...(Claves)> claves{Claves.vista()...};
  auto leidos = detalle::leer_argumentos(llamada, static_cast<Argumentos*>(nullptr), claves);
  if (!leidos) return;
  const Engine& motor = c.estado.motor;
  auto resultado =
      std::apply([&](auto&... valor) { return (motor.*Peticion)(std::move(valor)...); }, *leidos);
  if constexpr (std::is_void_v<typename decltype(resultado)::value_type>) {
    contestar(llamada, resultado);
  } else {
    contestar(llamada, resultado, Escritor);
  }
}

}  // namespace qel_pdf::comandos
