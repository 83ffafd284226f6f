/*
 * Builds the error texts for values read out of JSON, and reads booleans, strings, floats, points
 * and enumerated names. Every failure is a `std::unexpected` holding a text. `hallado` names the
 * value found, with its type and value, and `tipo_invalido`, `valor_invalido`, `longitud_invalida`
 * and `sobrante` wrap that in a fixed sentence. Enumerations are read as an index into the
 * caller's list of names: from a bare string, from a map with a single key whose value is null, or
 * from a separate tag field.
 */
#include "qel_pdf_core/lectura.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <charconv>
#include <cmath>

#include "qel_pdf_core/texto.hpp"

namespace qel_pdf_core::lectura {

namespace {

// A text as a quoted literal with its quotes, backslashes and control
// characters escaped, so that the failure shows exactly what was sent.
std::string citado(std::string_view valor) {
  // `texto::citable` runs first, and the escaping below works byte by byte on its result.
  const std::string texto = texto::citable(valor);
  std::string salida = "\"";
  for (char ch : texto) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        salida += "\\\"";
        break;
      case '\\':
        salida += "\\\\";
        break;
      case '\n':
        salida += "\\n";
        break;
      case '\r':
        salida += "\\r";
        break;
      case '\t':
        salida += "\\t";
        break;
      case '\0':
        salida += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          salida += fmt::format("\\u{{{:x}}}", c);
        } else {
          salida += ch;
        }
    }
  }
  salida += '"';
  return salida;
}

// The shortest decimal that reads back as the same double; a whole number keeps
// ".0" so that it reads as the fraction it was sent as, and an exponent is
// written without "+" or leading zeros (1e39, 1e-7).
std::string texto_flotante(double valor) {
  // Without these two checks `to_chars` would write these values in its own lowercase spellings;
  // here they are spelled NaN, inf and -inf.
  if (std::isnan(valor)) return "NaN";
  if (std::isinf(valor)) return valor < 0 ? "-inf" : "inf";
  char buf[64];
  auto [fin, ec] = std::to_chars(buf, buf + sizeof buf, valor);
  std::string texto(buf, fin);
  // Two worked cases: `to_chars` gives "1e+39", the '+' is dropped and the result is "1e39"; it
  // gives "1e-07", the sign is kept aside, "07" loses its zero, and the result is "1e-7".
  auto e = texto.find('e');
  if (e == std::string::npos) {
    if (texto.find('.') == std::string::npos) texto += ".0";
    return texto;
  }
  std::string exponente = texto.substr(e + 1);
  bool negativo = exponente.front() == '-';
  if (exponente.front() == '-' || exponente.front() == '+') exponente.erase(0, 1);
  // The minimum with size - 1 keeps at least one digit. An all-zero exponent "00" has no non-zero
  // digit, so `find` returns npos and only one zero is erased, leaving "0".
  exponente.erase(0, std::min(exponente.find_first_not_of('0'), exponente.size() - 1));
  return texto.substr(0, e) + "e" + (negativo ? "-" : "") + exponente;
}

}  // namespace

// Null, and a discarded value, leave the switch and are both named "null".
std::string hallado(const Json& valor) {
  switch (valor.type()) {
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", valor.get<bool>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", valor.get<std::uint64_t>());
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", valor.get<std::int64_t>());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", texto_flotante(valor.get<double>()));
    case Json::value_t::string:
      return "string " + citado(valor.get_ref<const std::string&>());
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::binary:
      return "byte array";
    case Json::value_t::null:
    case Json::value_t::discarded:
      break;
  }
  return "null";
}

std::string tipo_invalido(const Json& valor, std::string_view esperado) {
  return fmt::format("invalid type: {}, expected {}", hallado(valor), esperado);
}

std::string valor_invalido(const Json& valor, std::string_view esperado) {
  return fmt::format("invalid value: {}, expected {}", hallado(valor), esperado);
}

std::string longitud_invalida(std::size_t longitud, std::string_view esperado) {
  return fmt::format("invalid length {}, expected {}", longitud, esperado);
}

// Without a label the text only asks for fewer elements. With one, it states the count taken:
// length 3 with 2 taken gives "invalid length 3, expected 2 elements in sequence", and 1 taken
// gives "1 element".
std::string sobrante(std::size_t longitud, std::size_t tomados, const Contexto& contexto) {
  if (!contexto.etiquetado) return longitud_invalida(longitud, "fewer elements in array");
  return longitud_invalida(longitud,
                           fmt::format("{} element{} in sequence", tomados, tomados == 1 ? "" : "s"));
}

std::string campo_ausente(std::string_view nombre) { return fmt::format("missing field `{}`", nombre); }

// The wording follows the number of allowed names. With three names a, b and c the tail reads
// "expected one of `a`, `b`, `c`". The unknown value is passed through `texto::citable`; the
// allowed names are not.
std::string variante_desconocida(std::string_view valor, std::span<const std::string_view> valores) {
  std::string salida = fmt::format("unknown variant `{}`, ", texto::citable(valor));
  switch (valores.size()) {
    case 0:
      return salida + "there are no variants";
    case 1:
      return salida + fmt::format("expected `{}`", valores[0]);
    case 2:
      return salida + fmt::format("expected `{}` or `{}`", valores[0], valores[1]);
    default:
      break;
  }
  salida += "expected one of ";
  for (std::size_t i = 0; i < valores.size(); ++i) {
    if (i > 0) salida += ", ";
    salida += fmt::format("`{}`", valores[i]);
  }
  return salida;
}

// The cast at the end is only reached for magnitudes up to the largest float, so it never receives
// a value beyond float's range. Magnitudes from just above the largest float up to `mitad` round
// down to it, and magnitudes from `mitad` up become an infinity. `mitad` itself goes up, because
// the largest float's significand is odd and the tie goes to the even neighbour, 2^128.
float a_f32(double valor) {
  constexpr double maximo = std::numeric_limits<float>::max();
  // Halfway between the largest float and 2^128: from here on the nearest
  // float, ties going to the even significand, is the infinity.
  constexpr double mitad = 0x1.ffffffp127;
  const double magnitud = std::fabs(valor);
  if (std::isnan(valor)) return std::numeric_limits<float>::quiet_NaN();
  constexpr float infinito = std::numeric_limits<float>::infinity();
  if (magnitud >= mitad) return valor > 0 ? infinito : -infinito;
  if (magnitud > maximo) return static_cast<float>(std::copysign(maximo, valor));
  return static_cast<float>(valor);
}

// The search is linear and returns the first match, so a name listed twice always gives its first
// index.
Leido<std::size_t> indice_de(std::string_view texto, std::span<const std::string_view> valores) {
  for (std::size_t i = 0; i < valores.size(); ++i) {
    if (valores[i] == texto) return i;
  }
  return std::unexpected(variante_desconocida(texto, valores));
}

Leido<bool> Lector<bool>::leer(const Json& valor, const Contexto&) {
  if (!valor.is_boolean()) return std::unexpected(tipo_invalido(valor, "a boolean"));
  return valor.get<bool>();
}

Leido<std::string> Lector<std::string>::leer(const Json& valor, const Contexto&) {
  if (!valor.is_string()) return std::unexpected(tipo_invalido(valor, "a string"));
  return valor.get<std::string>();
}

Leido<float> Lector<float>::leer(const Json& valor, const Contexto&) {
  // Integers convert straight to float: going through double first could
  // round twice.
  switch (valor.type()) {
    case Json::value_t::number_unsigned:
      return static_cast<float>(valor.get<std::uint64_t>());
    case Json::value_t::number_integer:
      return static_cast<float>(valor.get<std::int64_t>());
    case Json::value_t::number_float:
      return a_f32(valor.get<double>());
    default:
      return std::unexpected(tipo_invalido(valor, "f32"));
  }
}

// With `fabs`, the bound holds on both sides of zero. A NaN fails every comparison, so it is never
// within; an infinity exceeds any finite `maximo`.
bool dentro(float v, const Rango& r) { return std::fabs(v) <= r.maximo; }

// An absent optional value counts as within.
bool dentro(const std::optional<float>& v, const Rango& r) { return !v || dentro(*v, r); }

bool dentro(const types::Punto& p, const Rango& r) { return dentro(p.x, r) && dentro(p.y, r); }

bool dentro(const std::vector<types::Quad>& quads, const Rango& r) {
  return std::ranges::all_of(quads, [&](const types::Quad& q) {
    return std::ranges::all_of(q, [&](float v) { return dentro(v, r); });
  });
}

bool dentro(const std::vector<std::vector<types::Punto>>& trazos, const Rango& r) {
  return std::ranges::all_of(trazos, [&](const std::vector<types::Punto>& trazo) {
    return std::ranges::all_of(trazo, [&](const types::Punto& p) { return dentro(p, r); });
  });
}

// The point is read as a two-element float array, whose error text is passed on unchanged.
Leido<types::Punto> Lector<types::Punto>::leer(const Json& valor, const Contexto& contexto) {
  auto xy = Lector<std::array<float, 2>>::leer(valor, contexto);
  if (!xy) return std::unexpected(std::move(xy.error()));
  return types::Punto{(*xy)[0], (*xy)[1]};
}

// A map form such as {"Name": null} names the same variant as "Name". A non-null value is refused
// only once the key is known: an unknown key reports the unknown variant, whatever its value.
Leido<std::size_t> leer_valor_enumerado(const Json& valor, std::span<const std::string_view> valores,
                                        std::string_view descripcion) {
  if (valor.is_string()) return indice_de(valor.get_ref<const std::string&>(), valores);
  if (!valor.is_object()) return std::unexpected(tipo_invalido(valor, descripcion));
  if (valor.size() != 1) return std::unexpected(valor_invalido(valor, "map with a single key"));
  const auto& [clave, contenido] = *valor.get_ref<const Json::object_t&>().begin();
  auto indice = indice_de(clave, valores);
  if (indice && !contenido.is_null()) return std::unexpected(tipo_invalido(contenido, "null"));
  return indice;
}

// A missing tag reports the field by `nombre_etiqueta`. A tag that is present but not a string is
// refused as a variant identifier.
Leido<std::size_t> leer_etiqueta(const Json* etiqueta, std::string_view nombre_etiqueta,
                                 std::span<const std::string_view> valores) {
  if (etiqueta == nullptr) return std::unexpected(campo_ausente(nombre_etiqueta));
  if (!etiqueta->is_string()) return std::unexpected(tipo_invalido(*etiqueta, "variant identifier"));
  return indice_de(etiqueta->get_ref<const std::string&>(), valores);
}

}  // namespace qel_pdf_core::lectura
