// Reading a call's arguments and sending its reply, shared by every command.
//
// The failure texts of an argument follow the wording of the command channel
// the page's developers know ("invalid args `id` for command `info_documento`:
// ..."); what follows the colon is the reading machinery's own text.
#pragma once

#include <array>
#include <concepts>
#include <expected>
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

namespace lectura = qel_pdf_core::lectura;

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

// ---------------------------------------------------------------------------
// Arguments.

// "invalid args `{clave}` for command `{comando}`: {motivo}", the rejection of
// a command whose argument could not be read. It is sent as a JSON string.
std::string rechazo_de_argumento(std::string_view comando, std::string_view clave, std::string_view motivo);

namespace detalle {

// The member named `clave` of the arguments; null when absent or when the
// arguments are not an object.
const lectura::Json* buscar_argumento(const lectura::Json& argumentos, std::string_view clave);
std::string motivo_sin_clave(std::string_view comando, std::string_view clave);
std::string motivo_bytes(std::string_view comando, std::string_view clave);

template <class T>
inline constexpr bool es_opcional = false;
template <class T>
inline constexpr bool es_opcional<std::optional<T>> = true;

}  // namespace detalle

// The argument `clave` (the parameter's name in camelCase) of a call of
// `comando`, read with T's reader. `bytes`: the call carried raw bytes instead
// of a JSON object of arguments. A missing key fails unless T is optional, and
// then reads as absent. The failure is the whole rejection text.
template <class T>
lectura::Leido<T> argumento(std::string_view comando, std::string_view clave, const lectura::Json& argumentos,
                            bool bytes) {
  auto rechazo = [&](std::string_view motivo) {
    return std::unexpected(rechazo_de_argumento(comando, clave, motivo));
  };
  if (bytes) return rechazo(detalle::motivo_bytes(comando, clave));
  const lectura::Json* valor = detalle::buscar_argumento(argumentos, clave);
  if (valor == nullptr) {
    if constexpr (detalle::es_opcional<T>) {
      return T{};
    } else {
      return rechazo(detalle::motivo_sin_clave(comando, clave));
    }
  }
  auto leido = lectura::Lector<T>::leer(*valor, {});
  if (!leido) return rechazo(leido.error());
  return leido;
}

// Whether `base`, the first part of the names of files written into a chosen
// folder, is empty or would lead out of it: a path separator, "." or "..".
// Such a base refuses the call as a malformed argument `clave`, and true is
// returned.
bool base_fuera_de_carpeta(shell::Llamada& llamada, std::string_view clave, const std::string& base);

// ---------------------------------------------------------------------------
// Replies.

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

// The state `estado` (one the setup step registers), or none after rejecting
// the call in the shell's own words for a state that is not registered;
// `tipo` is the state's name in that text.
template <class T>
T* registrado(T* estado, shell::Llamada& llamada, std::string_view tipo) {
  if (estado == nullptr)
    rechazar_texto(llamada, "state not managed for command " + llamada.nombre + ": " + std::string(tipo));
  return estado;
}

namespace detalle {

template <class T>
inline constexpr bool es_esperado = false;
template <class T, class E>
inline constexpr bool es_esperado<std::expected<T, E>> = true;

}  // namespace detalle

// The reply of a request: its value written by `a_json`, or its error. A
// writer that can fail returns std::expected<std::string, std::string>; its
// failure is sent as a bare JSON string.
template <class T, class F>
void contestar(shell::Llamada& llamada, const qel_pdf_core::Res<T>& resultado, F&& a_json) {
  if (!resultado) return rechazar(llamada, resultado.error());
  auto texto = a_json(*resultado);
  if constexpr (detalle::es_esperado<decltype(texto)>) {
    if (!texto) return rechazar_texto(llamada, texto.error());
    responder(llamada, std::move(*texto));
  } else {
    responder(llamada, std::move(texto));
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
  auto leido = argumento<T>(llamada.nombre, clave, llamada.args, llamada.bytes);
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
