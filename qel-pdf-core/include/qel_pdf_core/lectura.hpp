// Reading the values that the page sends as JSON, and the tables that describe
// records both ways.
//
// One reader serves every type: numbers, texts, booleans, lists, fixed arrays,
// enumerations, records and tagged records compose through `Lector<T>`. A
// record is described once, by a table of its members (name, field, required
// or optional); an enumeration by its names in declaration order; a tagged
// record by its tag and the table of each kind. The same tables drive the JSON
// writer (escritura.hpp), so what is read and what is written cannot disagree
// on a key or its order. Adding a record is adding its table, beside the other
// records of its feature in registros/: specialise `Registro`, `Enumeracion`
// or `Etiquetado`.
//
// The failure texts follow the wording of the general JSON readers the page's
// developers know ("invalid type: string \"abc\", expected u32"), since they
// reach the page inside the rejection of a command.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "qel_pdf_core/types.hpp"

namespace qel_pdf_core::lectura {

using Json = nlohmann::json;

// A value read, or the text of the first failure met.
template <class T>
using Leido = std::expected<T, std::string>;

// Where a value is read. Inside a tagged record the values were first gathered
// whole, and an array longer than its reader wants is then reported by the
// count of elements the reader took, not as "fewer elements in array".
struct Contexto {
  bool etiquetado = false;
};

// ---------------------------------------------------------------------------
// Failure texts.

// The found value as failures describe it: null, boolean `true`, integer `5`,
// floating point `2.5`, string "abc", sequence, map.
std::string hallado(const Json& valor);
// "invalid type: {hallado}, expected {esperado}"
std::string tipo_invalido(const Json& valor, std::string_view esperado);
// "invalid value: {hallado}, expected {esperado}"
std::string valor_invalido(const Json& valor, std::string_view esperado);
// "invalid length {longitud}, expected {esperado}"
std::string longitud_invalida(std::size_t longitud, std::string_view esperado);
// An array longer than its reader: the length failure with "fewer elements in
// array", or, inside a tagged record, "{tomados} elements in sequence".
std::string sobrante(std::size_t longitud, std::size_t tomados, const Contexto& contexto);
// "missing field `{nombre}`"
std::string campo_ausente(std::string_view nombre);
// "unknown variant `{valor}`, expected ..." listing the values in backticks.
std::string variante_desconocida(std::string_view valor, std::span<const std::string_view> valores);

// The nearest 32-bit float; a magnitude beyond the 32-bit range becomes an
// infinity of the same sign (a plain cast would be undefined there).
float a_f32(double valor);

// The position of `texto` among `valores`, or the unknown-variant failure.
Leido<std::size_t> indice_de(std::string_view texto, std::span<const std::string_view> valores);

// ---------------------------------------------------------------------------
// The readers. `Lector<T>::leer(valor, contexto)` reads a T from a JSON value.

template <class T>
struct Lector;

template <class T>
Leido<T> leer(const Json& valor, const Contexto& contexto = {}) {
  return Lector<T>::leer(valor, contexto);
}

template <>
struct Lector<bool> {
  static Leido<bool> leer(const Json& valor, const Contexto& contexto);
};

template <>
struct Lector<std::string> {
  static Leido<std::string> leer(const Json& valor, const Contexto& contexto);
};

// Any JSON number, integer or not.
template <>
struct Lector<float> {
  static Leido<float> leer(const Json& valor, const Contexto& contexto);
};

template <class T>
constexpr std::string_view nombre_entero() {
  constexpr bool con_signo = std::numeric_limits<T>::is_signed;
  switch (sizeof(T)) {
    case 1:
      return con_signo ? "i8" : "u8";
    case 2:
      return con_signo ? "i16" : "u16";
    case 4:
      return con_signo ? "i32" : "u32";
    default:
      return con_signo ? "i64" : "u64";
  }
}

template <class T>
concept entero = std::integral<T> && !std::same_as<T, bool>;

// A JSON integer within the type's range; a number written with a fraction or
// an exponent is not an integer.
template <entero T>
struct Lector<T> {
  static Leido<T> leer(const Json& valor, const Contexto&) {
    constexpr std::string_view esperado = nombre_entero<T>();
    if (valor.is_number_unsigned()) return dentro(valor.get<std::uint64_t>(), valor, esperado);
    if (valor.is_number_integer()) return dentro(valor.get<std::int64_t>(), valor, esperado);
    return std::unexpected(tipo_invalido(valor, esperado));
  }

 private:
  template <class N>
  static Leido<T> dentro(N n, const Json& valor, std::string_view esperado) {
    if (!std::in_range<T>(n)) return std::unexpected(valor_invalido(valor, esperado));
    return static_cast<T>(n);
  }
};

// null, or the value.
template <class T>
struct Lector<std::optional<T>> {
  static Leido<std::optional<T>> leer(const Json& valor, const Contexto& contexto) {
    if (valor.is_null()) return std::optional<T>{};
    auto leido = Lector<T>::leer(valor, contexto);
    if (!leido) return std::unexpected(std::move(leido.error()));
    return std::optional<T>{std::move(*leido)};
  }
};

// A JSON array of any length, [] included.
template <class T>
struct Lector<std::vector<T>> {
  static Leido<std::vector<T>> leer(const Json& valor, const Contexto& contexto) {
    if (!valor.is_array()) return std::unexpected(tipo_invalido(valor, "a sequence"));
    std::vector<T> lista;
    lista.reserve(valor.size());
    for (const Json& elemento : valor) {
      auto leido = Lector<T>::leer(elemento, contexto);
      if (!leido) return std::unexpected(std::move(leido.error()));
      lista.push_back(std::move(*leido));
    }
    return lista;
  }
};

// A JSON array of exactly N values: colours, points, quadrilaterals.
template <class T, std::size_t N>
struct Lector<std::array<T, N>> {
  static Leido<std::array<T, N>> leer(const Json& valor, const Contexto& contexto) {
    const std::string esperado = "an array of length " + std::to_string(N);
    if (!valor.is_array()) return std::unexpected(tipo_invalido(valor, esperado));
    std::array<T, N> arreglo{};
    for (std::size_t i = 0; i < N; ++i) {
      if (i >= valor.size()) return std::unexpected(longitud_invalida(i, esperado));
      auto leido = Lector<T>::leer(valor[i], contexto);
      if (!leido) return std::unexpected(std::move(leido.error()));
      arreglo[i] = std::move(*leido);
    }
    if (valor.size() > N) return std::unexpected(sobrante(valor.size(), N, contexto));
    return arreglo;
  }
};

// [x, y]
template <>
struct Lector<types::Punto> {
  static Leido<types::Punto> leer(const Json& valor, const Contexto& contexto);
};

// ---------------------------------------------------------------------------
// Enumerations: the lower-case name of a value, or an object with that name as
// its one member holding null ({"png":null}).
//
// A specialisation gives `descripcion` (the expected kind for a value that is
// neither) and `nombres`, the lower-case names in declaration order; the same
// names are the values' JSON form (`nombre_de`).

template <class E>
struct Enumeracion {};

template <class E>
concept enumeracion = requires {
  { Enumeracion<E>::descripcion } -> std::convertible_to<std::string_view>;
  { Enumeracion<E>::nombres[0] } -> std::convertible_to<std::string_view>;
};

template <enumeracion E>
constexpr std::string_view nombre_de(E valor) {
  return Enumeracion<E>::nombres[static_cast<std::size_t>(valor)];
}

// The index of the named value: a string, or a map with one member whose value is null.
Leido<std::size_t> leer_valor_enumerado(const Json& valor, std::span<const std::string_view> valores,
                                        std::string_view descripcion);

template <enumeracion E>
struct Lector<E> {
  static Leido<E> leer(const Json& valor, const Contexto&) {
    auto indice = leer_valor_enumerado(valor, Enumeracion<E>::nombres, Enumeracion<E>::descripcion);
    if (!indice) return std::unexpected(std::move(indice.error()));
    return static_cast<E>(*indice);
  }
};

// ---------------------------------------------------------------------------
// Records: an object whose members are read by name, or an array of the member
// values in declaration order.

// The magnitudes a number of the page may have where it ends up written into
// a document (a coordinate, a size): beyond `maximo`, or not a number at all,
// it is refused as "invalid value: ..., expected {esperado}".
struct Rango {
  double maximo;
  std::string_view esperado;
};

// Every number of a value within the range: a number, an optional one, the
// coordinates of a point, the quads of a text mark, the points of strokes.
bool dentro(float v, const Rango& r);
bool dentro(const std::optional<float>& v, const Rango& r);
bool dentro(const types::Punto& p, const Rango& r);
bool dentro(const std::vector<types::Quad>& quads, const Rango& r);
bool dentro(const std::vector<std::vector<types::Punto>>& trazos, const Rango& r);

// One member of a record: its JSON name, the field it fills, whether it may
// be absent (then the field keeps the value it has in `Tabla::inicial`), and
// the range of its numbers when it has one.
template <class R, class M>
struct Campo {
  std::string_view nombre;
  M R::*campo;
  bool opcional = false;
  const Rango* rango = nullptr;
};

template <class R, class M>
constexpr Campo<R, M> requerido(std::string_view nombre, M R::*campo, const Rango* rango = nullptr) {
  return {nombre, campo, false, rango};
}

template <class R, class M>
constexpr Campo<R, M> opcional(std::string_view nombre, M R::*campo, const Rango* rango = nullptr) {
  return {nombre, campo, true, rango};
}

template <class R, class... M>
struct Tabla {
  // The expected kind when the value is neither an object nor an array.
  std::string_view descripcion;
  // The expected kind when the array form ends before a required member; empty
  // when every member may be left off.
  std::string_view descripcion_arreglo;
  std::tuple<Campo<R, M>...> campos;
  // The record before any member is read: what absent optional members keep.
  R inicial{};
};

template <class R, class... M>
Tabla<R, M...> tabla(std::string_view descripcion, std::string_view descripcion_arreglo,
                     Campo<R, M>... campos) {
  return {descripcion, descripcion_arreglo, {campos...}, R{}};
}

// The members of a record as sent: an object, or the values of its array form.
using Miembros = std::variant<const Json::object_t*, std::span<const Json>>;

// Calls `f(i, campo)` for each member in declaration order while it returns true.
template <class R, class... M, class F>
void por_campo(const Tabla<R, M...>& t, F&& f) {
  [&]<std::size_t... I>(std::index_sequence<I...>) { (void)(f(I, std::get<I>(t.campos)) && ...); }
  (std::index_sequence_for<M...>{});
}

namespace detalle {

// Reads `valor` into the record's field; the failure text, if any.
template <class R, class M>
std::optional<std::string> llenar(R& registro, const Campo<R, M>& c, const Json& valor,
                                  const Contexto& contexto) {
  auto leido = Lector<M>::leer(valor, contexto);
  if (!leido) return std::move(leido.error());
  if constexpr (requires { dentro(*leido, *c.rango); }) {
    if (c.rango != nullptr && !dentro(*leido, *c.rango)) return valor_invalido(valor, c.rango->esperado);
  }
  registro.*c.campo = std::move(*leido);
  return std::nullopt;
}

// Members are visited in the object's order, which for this JSON type is the
// ascending byte order of their names; the first bad member ends the reading,
// and only then is the first absent required member, in declaration order,
// reported.
template <class R, class... M>
Leido<R> de_objeto(const Json::object_t& objeto, const Tabla<R, M...>& t, const Contexto& contexto) {
  R registro = t.inicial;
  std::array<bool, sizeof...(M)> presentes{};
  for (const auto& [clave, valor] : objeto) {
    std::optional<std::string> fallo;
    por_campo(t, [&](std::size_t i, const auto& c) {
      if (c.nombre != clave) return true;
      presentes[i] = true;
      fallo = llenar(registro, c, valor, contexto);
      return false;
    });
    if (fallo) return std::unexpected(std::move(*fallo));
  }
  std::optional<std::string> ausente;
  por_campo(t, [&](std::size_t i, const auto& c) {
    if (presentes[i] || c.opcional) return true;
    ausente = campo_ausente(c.nombre);
    return false;
  });
  if (ausente) return std::unexpected(std::move(*ausente));
  return registro;
}

// Values in declaration order; optional members may be left off the end.
template <class R, class... M>
Leido<R> de_arreglo(std::span<const Json> valores, const Tabla<R, M...>& t, const Contexto& contexto) {
  R registro = t.inicial;
  std::optional<std::string> fallo;
  por_campo(t, [&](std::size_t i, const auto& c) {
    if (i < valores.size()) {
      fallo = llenar(registro, c, valores[i], contexto);
    } else if (!c.opcional) {
      fallo = longitud_invalida(i, t.descripcion_arreglo);
    }
    return !fallo;
  });
  if (fallo) return std::unexpected(std::move(*fallo));
  if (valores.size() > sizeof...(M)) return std::unexpected(sobrante(valores.size(), sizeof...(M), contexto));
  return registro;
}

}  // namespace detalle

template <class R, class... M>
Leido<R> leer_miembros(const Miembros& miembros, const Tabla<R, M...>& t, const Contexto& contexto) {
  if (const auto* objeto = std::get_if<const Json::object_t*>(&miembros)) {
    return detalle::de_objeto(**objeto, t, contexto);
  }
  return detalle::de_arreglo(std::get<std::span<const Json>>(miembros), t, contexto);
}

template <class R, class... M>
Leido<R> leer_registro(const Json& valor, const Tabla<R, M...>& t, const Contexto& contexto) {
  if (valor.is_object()) return detalle::de_objeto(valor.get_ref<const Json::object_t&>(), t, contexto);
  if (valor.is_array())
    return detalle::de_arreglo(std::span(valor.get_ref<const Json::array_t&>()), t, contexto);
  return std::unexpected(tipo_invalido(valor, t.descripcion));
}

// A specialisation gives `tabla`, the record's table.
template <class R>
struct Registro {};

template <class R>
concept registro = requires {
  Registro<R>::tabla;
};

template <registro R>
struct Lector<R> {
  static Leido<R> leer(const Json& valor, const Contexto& contexto) {
    return leer_registro(valor, Registro<R>::tabla, contexto);
  }
};

// ---------------------------------------------------------------------------
// Tagged records: an object whose member named by the tag (a string) chooses
// the kind, or an array whose first element is the kind and whose following
// elements are that kind's members. Members of other kinds are ignored like
// any member of another name.

template <class V>
struct Variante {
  std::string_view nombre;
  Leido<V> (*leer)(const Miembros&, const Contexto&);
};

template <class V, const auto& tabla_de_la_variante>
Leido<V> leer_variante(const Miembros& miembros, const Contexto& contexto) {
  auto leido = leer_miembros(miembros, tabla_de_la_variante, contexto);
  if (!leido) return std::unexpected(std::move(leido.error()));
  return V{std::move(*leido)};
}

// The kind named `nombre`, whose members are read with the table given.
template <class V, const auto& tabla_de_la_variante>
constexpr Variante<V> variante(std::string_view nombre) {
  return {nombre, &leer_variante<V, tabla_de_la_variante>};
}

// A specialisation gives `etiqueta` (the tag's member name), `descripcion` and
// `variantes`, an array of `Variante<V>` in declaration order.
template <class V>
struct Etiquetado {};

template <class V>
concept etiquetado = requires {
  { Etiquetado<V>::etiqueta } -> std::convertible_to<std::string_view>;
  { Etiquetado<V>::descripcion } -> std::convertible_to<std::string_view>;
  Etiquetado<V>::variantes;
};

// Which kind the tag names: its index among `valores`.
Leido<std::size_t> leer_etiqueta(const Json* etiqueta, std::string_view nombre_etiqueta,
                                 std::span<const std::string_view> valores);

template <etiquetado V>
struct Lector<V> {
  static Leido<V> leer(const Json& valor, const Contexto&) {
    using E = Etiquetado<V>;
    std::array<std::string_view, std::size(E::variantes)> valores;
    for (std::size_t i = 0; i < valores.size(); ++i) valores[i] = E::variantes[i].nombre;
    const Json* etiqueta = nullptr;
    Miembros miembros;
    if (valor.is_object()) {
      const auto& objeto = valor.get_ref<const Json::object_t&>();
      if (auto it = objeto.find(E::etiqueta); it != objeto.end()) etiqueta = &it->second;
      miembros = &objeto;
    } else if (valor.is_array()) {
      std::span<const Json> elementos(valor.get_ref<const Json::array_t&>());
      if (!elementos.empty()) etiqueta = &elementos.front();
      miembros = elementos.empty() ? elementos : elementos.subspan(1);
    } else {
      return std::unexpected(tipo_invalido(valor, E::descripcion));
    }
    auto indice = leer_etiqueta(etiqueta, E::etiqueta, valores);
    if (!indice) return std::unexpected(std::move(indice.error()));
    return E::variantes[*indice].leer(miembros, Contexto{.etiquetado = true});
  }
};

}  // namespace qel_pdf_core::lectura
