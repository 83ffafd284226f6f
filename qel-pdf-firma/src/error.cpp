/*
 * Gives each ErrorFirma kind a name and a Spanish message template. Each kind's payload (a text, a
 * list of names or an engine error) lives in one variant, and the error can be rendered as a
 * message or as JSON. Texts and names are passed through reparar_utf8 when stored, and depuracion
 * quotes texts with escapes for messages such as the list of revoked names.
 */
#include "qel_pdf_firma/error.hpp"

#include <fmt/format.h>

#include <array>

#include "qel_pdf_core/texto.hpp"

namespace qel_pdf_firma::error {

namespace {

struct Variante {
  std::string_view nombre;
  std::string_view mensaje;
};

// Indexed by the numeric value of ErrorFirma::Tipo, so the entries must follow the enumerators'
// order and count.
constexpr std::array<Variante, 14> kVariantes{{
    {"Contrasena", "la contraseña no es correcta"},
    {"SinClave", "el archivo no trae una clave privada con su certificado"},
    {"Formato", "formato no reconocido: {}"},
    {"Algoritmo", "algoritmo no soportado: {}"},
    {"Cancelado", "operación cancelada"},
    {"Pin", "el PIN no es correcto"},
    {"PinBloqueado", "el PIN está bloqueado"},
    {"Dispositivo", "error del dispositivo: {}"},
    {"Revocado", "el certificado está revocado: {}"},
    {"Red", "error de red: {}"},
    {"SelloInvalido", "el sello de tiempo no es válido: {}"},
    {"Motor", "{}"},
    {"Interno", "error interno: {}"},
    {"UsoCertificado", "el certificado no sirve para firmar documentos: {}"},
}};

const Variante& variante(ErrorFirma::Tipo t) { return kVariantes[static_cast<std::size_t>(t)]; }

bool lleva_texto(ErrorFirma::Tipo t) {
  using T = ErrorFirma::Tipo;
  // These seven kinds have a "{}" in their template that is filled with texto(). Revocado fills it
  // with the quoted list, and Motor uses the engine's own message.
  return t == T::Formato || t == T::Algoritmo || t == T::Dispositivo || t == T::Red ||
         t == T::SelloInvalido || t == T::Interno || t == T::UsoCertificado;
}

const std::string kVacio;
const std::vector<std::string> kSinNombres;

// Code point of the valid UTF-8 sequence at `i`, and its length.
std::size_t escalar(std::string_view s, std::size_t i, char32_t& c) {
  // Reads up to three octets past i without checking the size, so the input must hold only
  // complete sequences; depuracion repairs the text before calling it.
  const auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<std::uint8_t>(s[i + k])); };
  if (b(0) < 0x80) {
    c = b(0);
    return 1;
  }
  if (b(0) < 0xE0) {
    c = ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    return 2;
  }
  if (b(0) < 0xF0) {
    c = ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    return 3;
  }
  c = ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  return 4;
}

bool es_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

}  // namespace

ErrorFirma::ErrorFirma(Tipo tipo) : tipo_(tipo) {
  // Each kind starts with the payload alternative its getters and its message expect, so texto()
  // and nombres() find the right one even before anything is stored.
  if (lleva_texto(tipo)) datos_ = std::string();
  if (tipo == Tipo::Revocado) datos_ = std::vector<std::string>();
  if (tipo == Tipo::Motor) datos_ = EngineError(EngineError::Tipo::Internal);
}

ErrorFirma::ErrorFirma(EngineError motor) : tipo_(Tipo::Motor), datos_(std::move(motor)) {}

ErrorFirma ErrorFirma::con_texto(Tipo tipo, std::string_view texto) {
  ErrorFirma e(tipo);
  e.datos_ = qel_pdf_core::texto::reparar_utf8(texto);
  return e;
}

ErrorFirma ErrorFirma::revocado(const std::vector<std::string>& nombres) {
  ErrorFirma e(Tipo::Revocado);
  std::vector<std::string> reparados;
  reparados.reserve(nombres.size());
  for (const auto& n : nombres) reparados.push_back(qel_pdf_core::texto::reparar_utf8(n));
  e.datos_ = std::move(reparados);
  return e;
}

const std::string& ErrorFirma::texto() const {
  const auto* t = std::get_if<std::string>(&datos_);
  return t != nullptr ? *t : kVacio;
}

const std::vector<std::string>& ErrorFirma::nombres() const {
  const auto* n = std::get_if<std::vector<std::string>>(&datos_);
  return n != nullptr ? *n : kSinNombres;
}

std::string_view ErrorFirma::nombre() const { return variante(tipo_).nombre; }

std::string ErrorFirma::mensaje() const {
  const std::string_view plantilla = variante(tipo_).mensaje;
  // An engine error's own message takes precedence over the template.
  if (const auto* m = motor()) return m->mensaje();
  if (tipo_ == Tipo::Revocado) {
    // The names appear quoted and escaped, as in ["a", "b"] with each name in double quotes.
    return fmt::vformat(plantilla, fmt::make_format_args(depuracion(nombres())));
  }
  if (lleva_texto(tipo_)) return fmt::vformat(plantilla, fmt::make_format_args(texto()));
  return std::string(plantilla);
}

nlohmann::json ErrorFirma::a_json() const {
  nlohmann::json valor = nlohmann::json::object();
  valor["tipo"] = nombre();
  if (const auto* m = motor()) {
    valor["detalle"] = m->a_json();
  } else if (tipo_ == Tipo::Revocado) {
    valor["detalle"] = nombres();
  } else if (lleva_texto(tipo_)) {
    valor["detalle"] = texto();
  }
  return valor;
}

nlohmann::json ErrorFirma::rechazo() const {
  // If building the JSON throws, the exception's text, repaired as UTF-8, is returned as a bare
  // JSON string instead.
  try {
    return a_json();
  } catch (const std::exception& e) {
    return nlohmann::json(qel_pdf_core::texto::reparar_utf8(e.what()));
  }
}

std::string depuracion(std::string_view texto) {
  const std::string utf8 = qel_pdf_core::texto::reparar_utf8(texto);
  std::string salida = "\"";
  for (std::size_t i = 0; i < utf8.size();) {
    char32_t c;
    const std::size_t largo = escalar(utf8, i, c);
    if (c == '"' || c == '\\') {
      salida += '\\';
      salida += static_cast<char>(c);
    } else if (c == '\n') {
      salida += "\\n";
    } else if (c == '\r') {
      salida += "\\r";
    } else if (c == '\t') {
      salida += "\\t";
    } else if (c == 0) {
      salida += "\\0";
    } else if (es_control(c)) {
      salida += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    } else {
      // Every other code point is copied as its original UTF-8 bytes.
      salida.append(utf8, i, largo);
    }
    i += largo;
  }
  salida += '"';
  return salida;
}

std::string depuracion(const std::vector<std::string>& textos) {
  std::string salida = "[";
  for (std::size_t i = 0; i < textos.size(); ++i) {
    if (i > 0) salida += ", ";
    salida += depuracion(textos[i]);
  }
  salida += ']';
  return salida;
}

}  // namespace qel_pdf_firma::error
