// minisign signatures, checked with libsodium. A public-key file holds a
// comment line and a key line: Base64 of "Ed", the 8-byte key id and the
// 32-byte Ed25519 key. A signature file holds an untrusted comment, the
// signature line (Base64 of the algorithm, the key id and 64 bytes), the
// trusted comment, and the global signature over the signature's 64 bytes
// followed by the trusted comment. Only the prehashed algorithm "ED" (Ed25519
// over the BLAKE2b-512 of the data) is taken: it is what minisign writes, and
// accepting the older form as well would let a file be checked two ways.
#include <sodium.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base64.hpp"
#include "qel_pdf/actualizador.hpp"

namespace qel_pdf::actualizador {

namespace {

constexpr std::size_t kId = 8;
constexpr std::size_t kClave = crypto_sign_PUBLICKEYBYTES;
constexpr std::size_t kFirma = crypto_sign_BYTES;
constexpr std::string_view kComentario = "untrusted comment:";
constexpr std::string_view kConfianza = "trusted comment: ";

using Error = std::unexpected<std::string>;

std::vector<std::string_view> lineas(std::string_view texto) {
  std::vector<std::string_view> r;
  while (!texto.empty()) {
    const auto fin = texto.find('\n');
    auto linea = texto.substr(0, fin);
    if (!linea.empty() && linea.back() == '\r') linea.remove_suffix(1);
    r.push_back(linea);
    if (fin == std::string_view::npos) break;
    texto.remove_prefix(fin + 1);
  }
  return r;
}

struct Clave {
  std::array<std::uint8_t, kId> id{};
  std::array<std::uint8_t, kClave> publica{};
};

std::expected<Clave, std::string> leer_clave(std::string_view base64) {
  const auto archivo = de_base64(base64);
  if (!archivo) return Error("la clave pública de las actualizaciones no se puede leer");
  const std::string texto(archivo->begin(), archivo->end());
  for (const auto linea : lineas(texto)) {
    if (linea.empty() || linea.starts_with(kComentario)) continue;
    const auto bytes = de_base64(linea);
    if (!bytes || bytes->size() != 2 + kId + kClave || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') break;
    Clave c;
    std::memcpy(c.id.data(), bytes->data() + 2, kId);
    std::memcpy(c.publica.data(), bytes->data() + 2 + kId, kClave);
    return c;
  }
  return Error("la clave pública de las actualizaciones no se puede leer");
}

struct Firma {
  std::array<std::uint8_t, 2> algoritmo{};
  std::array<std::uint8_t, kId> id{};
  std::array<std::uint8_t, kFirma> firma{};
  std::string comentario;
  std::array<std::uint8_t, kFirma> global{};
};

std::expected<Firma, std::string> leer_firma(std::string_view texto) {
  const auto l = lineas(texto);
  const Error ilegible("la firma no se puede leer");
  if (l.size() < 4 || !l[0].starts_with(kComentario) || !l[2].starts_with(kConfianza)) return ilegible;
  const auto firma = de_base64(l[1]);
  const auto global = de_base64(l[3]);
  if (!firma || firma->size() != 2 + kId + kFirma || !global || global->size() != kFirma) return ilegible;
  Firma f;
  std::memcpy(f.algoritmo.data(), firma->data(), 2);
  std::memcpy(f.id.data(), firma->data() + 2, kId);
  std::memcpy(f.firma.data(), firma->data() + 2 + kId, kFirma);
  f.comentario = std::string(l[2].substr(kConfianza.size()));
  std::memcpy(f.global.data(), global->data(), kFirma);
  return f;
}

}  // namespace

std::expected<std::string, std::string> verificar_resumen(std::span<const std::uint8_t, 64> resumen,
                                                          std::string_view texto, std::string_view base64) {
  if (sodium_init() < 0) return Error("no se pudo preparar la verificación de firmas");
  const auto clave = leer_clave(base64);
  if (!clave) return Error(clave.error());
  const auto firma = leer_firma(texto);
  if (!firma) return Error(firma.error());
  if (firma->algoritmo[0] != 'E' || firma->algoritmo[1] != 'D')
    return Error("la firma no es de la forma admitida (Ed25519 sobre BLAKE2b)");
  if (firma->id != clave->id) return Error("la firma es de otra clave");
  if (crypto_sign_verify_detached(firma->firma.data(), resumen.data(), resumen.size(),
                                  clave->publica.data()) != 0)
    return Error("la firma no es válida");
  std::vector<std::uint8_t> confiado(firma->firma.begin(), firma->firma.end());
  confiado.insert(confiado.end(), firma->comentario.begin(), firma->comentario.end());
  if (crypto_sign_verify_detached(firma->global.data(), confiado.data(), confiado.size(),
                                  clave->publica.data()) != 0)
    return Error("el comentario de confianza de la firma no es válido");
  return firma->comentario;
}

std::expected<std::string, std::string> verificar(std::span<const std::uint8_t> datos, std::string_view firma,
                                                  std::string_view clave) {
  if (sodium_init() < 0) return Error("no se pudo preparar la verificación de firmas");
  std::array<std::uint8_t, 64> resumen{};
  crypto_generichash(resumen.data(), resumen.size(), datos.data(), datos.size(), nullptr, 0);
  return verificar_resumen(resumen, firma, clave);
}

std::optional<std::string> version_declarada(std::string_view comentario) {
  constexpr std::string_view kCampo = "version:";
  while (!comentario.empty()) {
    const auto fin = comentario.find_first_of(" \t");
    const auto campo = comentario.substr(0, fin);
    if (campo.starts_with(kCampo) && campo.size() > kCampo.size())
      return std::string(campo.substr(kCampo.size()));
    if (fin == std::string_view::npos) break;
    comentario.remove_prefix(fin + 1);
  }
  return std::nullopt;
}

}  // namespace qel_pdf::actualizador
