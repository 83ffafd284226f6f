/*
 * Reads DER without copying. cabeza decodes one tag-length header into views of the whole element
 * and of its content. unico requires that element to fill its input, and elementos and hijos split
 * a content into consecutive elements. atributos_firmados uses these to walk a CMS ContentInfo
 * down to the first signer's signed attributes.
 */
#include "qel_pdf_firma/der_crudo.hpp"

namespace qel_pdf_firma::der_crudo {

namespace {

constexpr std::uint8_t kNumeroAlto = 0x1F;
// Four length bytes describe up to 4 GiB, beyond any signature structure; a
// longer form can only be an attempt to overflow the length.
constexpr std::size_t kMaxBytesLongitud = 4;
constexpr std::uint8_t kConjunto = 0x31;
constexpr std::uint8_t kContexto0 = 0xA0;

std::unexpected<std::string> mal(const char* texto) { return std::unexpected(std::string(texto)); }

}  // namespace

std::expected<Elemento, std::string> cabeza(Vista datos) {
  if (datos.size() < 2) return mal("DER: elemento incompleto");
  // Only single-octet tags are read; a tag number of 31 or more is refused.
  if ((datos[0] & kNumeroAlto) == kNumeroAlto) return mal("DER: etiqueta de número alto");
  std::size_t largo = datos[1];
  std::size_t cabecera = 2;
  if (largo >= 0x80) {
    const std::size_t n = largo & 0x7F;
    if (n == 0) return mal("DER: longitud indefinida");
    if (n > kMaxBytesLongitud) return mal("DER: longitud de más de 4 bytes");
    if (datos.size() < 2 + n) return mal("DER: elemento incompleto");
    largo = 0;
    // At most four octets are shifted in, so the value fits in size_t. For example, 0x82 0x01 0x00
    // gives 256 with a four-byte header.
    for (std::size_t i = 0; i < n; ++i) largo = (largo << 8) | datos[2 + i];
    cabecera += n;
  }
  // Subtracting avoids overflow in cabecera + largo; the checks above keep cabecera within the
  // data size.
  if (largo > datos.size() - cabecera) return mal("DER: el elemento excede los datos");
  return Elemento{datos[0], datos.first(cabecera + largo), datos.subspan(cabecera, largo)};
}

std::expected<Elemento, std::string> unico(Vista datos) {
  auto e = cabeza(datos);
  if (e && e->entero.size() != datos.size()) return mal("DER: bytes de más tras el elemento");
  return e;
}

std::expected<std::vector<Elemento>, std::string> elementos(Vista contenido) {
  std::vector<Elemento> salida;
  while (!contenido.empty()) {
    auto e = cabeza(contenido);
    if (!e) return std::unexpected(e.error());
    // A failure anywhere aborts the whole split; an empty content gives an empty list.
    contenido = contenido.subspan(e->entero.size());
    salida.push_back(*e);
  }
  return salida;
}

std::optional<std::vector<Vista>> hijos(Vista der) {
  // Bytes after the first element of der are ignored.
  const auto padre = cabeza(der);
  if (!padre) return std::nullopt;
  const auto partes = elementos(padre->contenido);
  if (!partes) return std::nullopt;
  std::vector<Vista> salida;
  salida.reserve(partes->size());
  for (const auto& p : *partes) salida.push_back(p.entero);
  return salida;
}

std::optional<Vista> primero(Vista der) {
  const auto h = hijos(der);
  if (!h || h->empty()) return std::nullopt;
  return h->front();
}

std::optional<Bytes> atributos_firmados(Vista der) {
  const auto info = hijos(der);
  if (!info || info->size() < 2) return std::nullopt;
  // The second field of ContentInfo is the explicit [0] that wraps SignedData.
  const auto signed_data = primero((*info)[1]);
  if (!signed_data) return std::nullopt;
  const auto campos = hijos(*signed_data);
  if (!campos) return std::nullopt;
  // signerInfos is the SignedData's last field; digestAlgorithms, also a SET,
  // comes earlier, so the search runs backwards.
  const Vista* firmantes = nullptr;
  for (auto it = campos->rbegin(); it != campos->rend(); ++it) {
    if ((*it)[0] == kConjunto) {
      firmantes = &*it;
      break;
    }
  }
  if (firmantes == nullptr) return std::nullopt;
  const auto signer_info = primero(*firmantes);
  if (!signer_info) return std::nullopt;
  const auto partes = hijos(*signer_info);
  if (!partes) return std::nullopt;
  for (const Vista& p : *partes) {
    // Only the tag octet is tested; each view holds at least two bytes because cabeza accepted it.
    if (p[0] == kContexto0) {
      Bytes salida(p.begin(), p.end());
      // CMS computes the signature over the signed attributes encoded under the SET OF tag, not
      // under the implicit [0] they carry inside SignerInfo.
      salida[0] = kConjunto;
      return salida;
    }
  }
  return std::nullopt;
}

}  // namespace qel_pdf_firma::der_crudo
