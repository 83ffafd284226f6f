#include "qel_pdf_firma/ajustes.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>

#include "qel_pdf_core/archivo.hpp"
#include "qel_pdf_core/componer.hpp"
#include "qel_pdf_core/texto.hpp"

namespace qel_pdf_firma::ajustes {

namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 3> kMiembros{"tsa", "ltv", "pkcs11"};

// One member's value into its field; false for a value of another type.
bool tomar(const json& valor, std::string_view miembro, AjustesFirma& a) {
  if (miembro == "ltv") {
    if (!valor.is_boolean()) return false;
    a.ltv = valor.get<bool>();
    return true;
  }
  if (!valor.is_string()) return false;
  (miembro == "tsa" ? a.tsa : a.pkcs11) = valor.get<std::string>();
  return true;
}

std::string cadena_json(const std::string& texto) {
  return json(texto).dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

nlohmann::ordered_json AjustesFirma::a_json() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["tsa"] = tsa;
  j["ltv"] = ltv;
  j["pkcs11"] = pkcs11;
  return j;
}

std::optional<AjustesFirma> leer_json(const json& valor) {
  AjustesFirma a;
  if (valor.is_object()) {
    for (const auto miembro : kMiembros) {
      const auto it = valor.find(miembro);
      if (it != valor.end() && !tomar(*it, miembro, a)) return std::nullopt;
    }
    return a;
  }
  if (!valor.is_array() || valor.size() > kMiembros.size()) return std::nullopt;
  for (std::size_t i = 0; i < valor.size(); ++i) {
    if (!tomar(valor[i], kMiembros[i], a)) return std::nullopt;
  }
  return a;
}

std::optional<AjustesFirma> leer_texto(std::string_view texto) {
  // JSON has no byte order mark; the parser below would skip one.
  if (texto.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  bool repetido = false;
  std::array<bool, kMiembros.size()> vistos{};
  const json::parser_callback_t anotar = [&](int profundidad, json::parse_event_t evento, json& valor) {
    if (evento == json::parse_event_t::key && profundidad == 1 && valor.is_string()) {
      const auto it = std::find(kMiembros.begin(), kMiembros.end(), valor.get_ref<const std::string&>());
      if (it != kMiembros.end()) {
        bool& visto = vistos[static_cast<std::size_t>(it - kMiembros.begin())];
        repetido = repetido || visto;
        visto = true;
      }
    }
    return true;
  };
  const json valor = json::parse(texto.begin(), texto.end(), anotar, false);
  if (valor.is_discarded() || repetido) return std::nullopt;
  return leer_json(valor);
}

std::string serializar(const AjustesFirma& a) {
  return fmt::format("{{\n  \"tsa\": {},\n  \"ltv\": {},\n  \"pkcs11\": {}\n}}", cadena_json(a.tsa),
                     a.ltv ? "true" : "false", cadena_json(a.pkcs11));
}

AjustesFirma Ajustes::leer() const {
  std::ifstream entrada(archivo_, std::ios::binary);
  if (!entrada) return {};
  const std::string texto{std::istreambuf_iterator<char>(entrada), std::istreambuf_iterator<char>()};
  if (entrada.bad()) return {};
  return leer_texto(texto).value_or(AjustesFirma{});
}

namespace {

// Whether valid UTF-8 holds a control character: U+0000 to U+001F, U+007F,
// or U+0080 to U+009F (0xC2 followed by 0x80 to 0x9F).
bool con_control(std::string_view utf8) {
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x20 || c == 0x7f) return true;
    if (c == 0xC2 && i + 1 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) < 0xA0) return true;
  }
  return false;
}

}  // namespace

Res<AjustesFirma> firma_guardar_ajustes(const Ajustes& ajustes, const AjustesFirma& nuevos) {
  const std::string reparada = qel_pdf_core::texto::reparar_utf8(nuevos.tsa);
  const std::string tsa(qel_pdf_core::texto::recortar(reparada));
  // Byte for byte: a scheme in capitals is refused here.
  // A control character (a NUL, a line break) has no place in an address, and
  // would cut or split it wherever it is passed on.
  if (con_control(tsa) || (!tsa.empty() && !tsa.starts_with("http://") && !tsa.starts_with("https://")))
    return fallo(ErrorFirma::red(fmt::format("dirección no válida: {}", qel_pdf_core::texto::citable(tsa))));
  const auto carpeta = qel_pdf_core::archivo::carpeta_privada(ajustes.archivo().parent_path().string());
  if (!carpeta) return fallo(ErrorFirma::interno(qel_pdf_core::texto::error_so(carpeta.error())));
  const std::string bytes = serializar({tsa, nuevos.ltv, nuevos.pkcs11});
  const auto escrito = qel_pdf_core::componer::escribir_privado(
      ajustes.archivo().string(), {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  if (!escrito) return fallo(ErrorFirma(escrito.error()));
  return ajustes.leer();
}

}  // namespace qel_pdf_firma::ajustes
