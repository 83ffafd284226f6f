#include "protocolo/protocolo.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

#include "qel_pdf_core/archivo.hpp"
#include "qel_pdf_core/lectura.hpp"
#include "qel_pdf_core/texto.hpp"

namespace qel_pdf::protocolo {

using qel_pdf_core::EngineError;
using qel_pdf_core::texto::igual_sin_mayusculas;
using qel_pdf_core::texto::valor_hexadecimal;

namespace {

// Splits at every separator and keeps empty pieces: "a//b" gives "a", "", "b", and an empty string
// gives one empty piece.
std::vector<std::string_view> partir(std::string_view s, char separador) {
  std::vector<std::string_view> partes;
  std::size_t inicio = 0;
  while (true) {
    const auto fin = s.find(separador, inicio);
    partes.push_back(s.substr(inicio, fin == std::string_view::npos ? std::string_view::npos : fin - inicio));
    if (fin == std::string_view::npos) return partes;
    inicio = fin + 1;
  }
}

// Decimal digits with an optional leading "+", within the type's range.
template <class T>
std::optional<T> sin_signo(std::string_view s) {
  // from_chars rejects a leading '+', so it is removed first; the digit check rejects spaces and
  // '-'. "+007" gives 7; "4294967296" as uint32_t is out of range and gives none.
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  T valor{};
  const auto [fin, ec] = std::from_chars(s.data(), s.data() + s.size(), valor);
  if (ec != std::errc() || fin != s.data() + s.size()) return std::nullopt;
  return valor;
}

// The standard decimal syntax of a float: an optional sign, digits with an
// optional point and exponent, or the words inf, infinity and nan in any case.
std::optional<float> flotante(std::string_view s) {
  // Only one sign is taken: "--1" leaves "-1", whose first character then fails the digit check.
  const bool negativo = s.starts_with('-');
  if (s.starts_with('+') || negativo) s.remove_prefix(1);
  if (igual_sin_mayusculas(s, "inf") || igual_sin_mayusculas(s, "infinity")) {
    return negativo ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
  }
  if (igual_sin_mayusculas(s, "nan")) return std::numeric_limits<float>::quiet_NaN();
  if (s.empty() || !(std::isdigit(static_cast<unsigned char>(s[0])) || s[0] == '.')) return std::nullopt;
  double valor = 0;
  const auto [fin, ec] = std::from_chars(s.data(), s.data() + s.size(), valor, std::chars_format::general);
  // Anything after the number, as in "2x", makes the whole value invalid.
  if (fin != s.data() + s.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Beyond a double's range either way: an infinity, or a zero.
    const auto e = s.find_first_of("eE");
    // Only the exponent's sign decides: "1e-400" becomes 0 and "1e400" infinity, before the sign
    // is applied.
    const bool diminuto = e != std::string_view::npos && s.substr(e + 1).starts_with('-');
    valor = diminuto ? 0.0 : std::numeric_limits<double>::infinity();
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  const float f = qel_pdf_core::lectura::a_f32(valor);
  return negativo ? -f : f;
}

shell::RespuestaEsquema pagina(const qel_pdf_core::engine::Engine& motor, std::string_view ruta,
                               const std::optional<std::string>& consulta) {
  std::string_view sin_barras = ruta;
  while (sin_barras.starts_with('/')) sin_barras.remove_prefix(1);
  const auto partes = partir(sin_barras, '/');
  if (partes.size() != 3 || partes[0] != "pagina") return texto(400, "ruta no válida: " + std::string(ruta));
  const auto doc = sin_signo<std::uint64_t>(partes[1]);
  if (!doc) return texto(400, "documento no válido: " + std::string(partes[1]));
  const auto numero = sin_signo<std::uint32_t>(partes[2]);
  if (!numero) return texto(400, "página no válida: " + std::string(partes[2]));
  float escala = 1.0f;
  if (consulta) {
    for (std::string_view pieza : partir(*consulta, '&')) {
      // A later "escala=" overrides an earlier one; "escala=" with nothing after it passes an
      // empty string to `flotante` and is a 400.
      if (pieza.size() < 7 || !pieza.starts_with("escala=")) continue;
      const auto leida = flotante(pieza.substr(7));
      if (!leida) return texto(400, "escala no válida: " + std::string(pieza.substr(7)));
      escala = *leida;
    }
  }
  auto imagen = motor.render(*doc, *numero, escala);
  if (imagen) return png(std::move(imagen->png));
  const auto tipo = imagen.error().tipo();
  // Only an unknown document or a page past the end count as missing (404); every other engine
  // error is a 500.
  const bool falta = tipo == EngineError::Tipo::NoSuchDoc || tipo == EngineError::Tipo::PageOutOfRange;
  return texto(falta ? 404 : 500, imagen.error().mensaje());
}

shell::RespuestaEsquema firma(const firmas::Biblioteca* biblioteca, std::string_view id) {
  if (biblioteca == nullptr) return texto(500, "la biblioteca de firmas no está disponible");
  auto bytes = biblioteca->png(id);
  if (!bytes) return texto(404, bytes.error().mensaje());
  return png(std::move(*bytes));
}

// A query value: "+" is a space and "%XX" a byte; a malformed escape or a
// result that is not UTF-8 gives none.
std::optional<std::string> decodificar(std::string_view s) {
  std::string salida;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      salida += ' ';
    } else if (s[i] == '%') {
      // Two characters must follow '%': a final "%4" or a "%zz" gives none.
      if (i + 2 >= s.size()) return std::nullopt;
      const int alto = valor_hexadecimal(s[i + 1]), bajo = valor_hexadecimal(s[i + 2]);
      if (alto < 0 || bajo < 0) return std::nullopt;
      salida += static_cast<char>(alto * 16 + bajo);
      i += 2;
    } else {
      salida += s[i];
    }
  }
  // Checked on the whole result, since one multibyte character may arrive split across several
  // escapes.
  if (!qel_pdf_core::texto::es_utf8(salida)) return std::nullopt;
  return salida;
}

bool es_imagen(std::string_view ruta) {
  const std::string_view ext = qel_pdf_core::texto::extension(ruta);
  return igual_sin_mayusculas(ext, "png") || igual_sin_mayusculas(ext, "jpg") ||
         igual_sin_mayusculas(ext, "jpeg");
}

shell::RespuestaEsquema vista(const qel_pdf_core::engine::Engine& motor,
                              const std::optional<std::string>& consulta) {
  std::optional<std::string> ruta;
  bool quitar_fondo = false;
  if (consulta) {
    for (std::string_view pieza : partir(*consulta, '&')) {
      // The last "ruta=" wins, and a malformed one sets the path back to none, so the request is
      // answered "falta la ruta".
      if (pieza.size() >= 5 && pieza.starts_with("ruta=")) ruta = decodificar(pieza.substr(5));
      if (pieza == "fondo=1") quitar_fondo = true;
    }
  }
  if (!ruta) return texto(400, "falta la ruta");
  // Only the extension is checked; the content is left to the engine.
  if (!es_imagen(*ruta)) return texto(400, "solo PNG o JPG");
  auto bytes = qel_pdf_core::archivo::leer(*ruta);
  // Every read failure is answered with the engine's not-found message, whatever its cause.
  if (!bytes) return texto(422, EngineError(EngineError::Tipo::NotFound).mensaje());
  auto imagen = motor.preparar_imagen(std::move(*bytes), quitar_fondo);
  if (!imagen) return texto(422, imagen.error().mensaje());
  return png(std::move(imagen->png));
}

}  // namespace

shell::RespuestaEsquema png(std::vector<std::uint8_t> bytes) {
  return {200, "image/png", {{"Content-Type", "image/png"}, {"Cache-Control", "no-store"}}, std::move(bytes)};
}

shell::RespuestaEsquema texto(int estado, std::string_view mensaje) {
  constexpr std::string_view kTipo = "text/plain; charset=utf-8";
  return {estado,
          std::string(kTipo),
          {{"Content-Type", std::string(kTipo)}},
          std::vector<std::uint8_t>(mensaje.begin(), mensaje.end())};
}

shell::RespuestaEsquema responder(const qel_pdf_core::engine::Engine& motor,
                                  const firmas::Biblioteca* biblioteca, std::string_view ruta,
                                  const std::optional<std::string>& consulta) {
  // An empty path becomes "/", which no route claims, so it reaches `pagina` and is a 400.
  if (ruta.empty()) ruta = "/";
  if (ruta == "/vista") return vista(motor, consulta);
  // Everything after "/firma/" is the id, even when empty or holding further slashes.
  if (ruta.size() >= 7 && ruta.starts_with("/firma/")) return firma(biblioteca, ruta.substr(7));
  return pagina(motor, ruta, consulta);
}

}  // namespace qel_pdf::protocolo
