// Reading a call's arguments and sending its reply, shared by every command.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "qel_pdf_core/error.hpp"
#include "qel_pdf_core/json.hpp"
#include "qel_pdf_core/lectura.hpp"
#include "shell/anfitrion.hpp"

namespace qel_pdf::comandos {

// A JSON string holding `texto`.
inline std::string cadena_json(std::string_view texto) {
  std::string s;
  qel_pdf_core::json::cadena(s, texto);
  return s;
}

// A JSON array of texts.
inline std::string lista_de_textos(const std::vector<std::string>& textos) {
  std::string s = "[";
  for (std::size_t i = 0; i < textos.size(); ++i) {
    if (i > 0) s += ',';
    qel_pdf_core::json::cadena(s, textos[i]);
  }
  return s + "]";
}

inline void responder(shell::Llamada& llamada, std::string json) {
  llamada.responder(shell::Respuesta::exito(std::move(json)));
}

inline void rechazar(shell::Llamada& llamada, const qel_pdf_core::EngineError& error) {
  llamada.responder(shell::Respuesta::rechazo(error.rechazo().dump(-1, ' ', false)));
}

// A rejection that is not an error object: a bare JSON string.
inline void rechazar_texto(shell::Llamada& llamada, std::string_view texto) {
  llamada.responder(shell::Respuesta::rechazo(cadena_json(texto)));
}

// The reply of a request: its value written by `a_json`, or its error.
template <class T, class F>
void contestar(shell::Llamada& llamada, const qel_pdf_core::Res<T>& resultado, F&& a_json) {
  if (resultado) {
    responder(llamada, a_json(*resultado));
  } else {
    rechazar(llamada, resultado.error());
  }
}

// The reply of a request without a value: null, or its error.
inline void contestar(shell::Llamada& llamada, const qel_pdf_core::Res<void>& resultado) {
  if (resultado) {
    responder(llamada, "null");
  } else {
    rechazar(llamada, resultado.error());
  }
}

namespace detalle {

template <class T>
bool leer_uno(shell::Llamada& llamada, std::string_view clave, std::optional<T>& destino) {
  auto leido = qel_pdf_core::lectura::argumento<T>(llamada.nombre, clave, llamada.args, llamada.bytes);
  if (!leido) {
    rechazar_texto(llamada, leido.error());
    return false;
  }
  destino = std::move(*leido);
  return true;
}

template <class... T, std::size_t... I>
std::optional<std::tuple<T...>> leer(shell::Llamada& llamada,
                                     const std::array<std::string_view, sizeof...(T)>& claves,
                                     std::index_sequence<I...>) {
  std::tuple<std::optional<T>...> valores;
  const bool todos = (leer_uno<T>(llamada, claves[I], std::get<I>(valores)) && ...);
  if (!todos) return std::nullopt;
  return std::tuple<T...>{std::move(*std::get<I>(valores))...};
}

}  // namespace detalle

// The arguments under `claves`, read in order. The first one missing or
// malformed rejects the call and nothing is returned.
template <class... T>
std::optional<std::tuple<T...>> argumentos(shell::Llamada& llamada,
                                           const std::array<std::string_view, sizeof...(T)>& claves) {
  return detalle::leer<T...>(llamada, claves, std::index_sequence_for<T...>{});
}

}  // namespace qel_pdf::comandos
