#include "qel_pdf_firma/crl.hpp"

#include <openssl/x509.h>

#include <algorithm>
#include <bit>

#include "openssl.hpp"
#include "qel_pdf_firma/der.hpp"
#include "qel_pdf_firma/der_crudo.hpp"
#include "qel_pdf_firma/verificar.hpp"

namespace qel_pdf_firma::crl {

namespace {

constexpr std::uint8_t kUtc = 0x17;
constexpr std::uint8_t kGeneralizada = 0x18;
constexpr std::uint8_t kExtensiones = 0xA0;

bool es_hora(std::uint8_t etiqueta) { return etiqueta == kUtc || etiqueta == kGeneralizada; }

// DER's INTEGER: some octets, and no leading octet that only repeats the sign
// of the next. A serial written otherwise is not the one a certificate
// carries, and would hide a revoked certificate from a byte comparison.
bool entero_minimo(Vista c) {
  if (c.empty()) return false;
  if (c.size() == 1) return true;
  return !(c[0] == 0x00 && (c[1] & 0x80) == 0) && !(c[0] == 0xFF && (c[1] & 0x80) != 0);
}

struct Entrada {
  Vista serie;
  Vista hora;
  std::size_t largo = 0;  // of the whole entry
};

// The entry at the start of `datos`, or nothing when it is not one. Read
// element by element, with nothing allocated: a list may hold millions.
std::optional<Entrada> entrada(Vista datos) {
  const auto e = der_crudo::cabeza(datos);
  if (!e || e->etiqueta != der::kSecuencia) return std::nullopt;
  const auto serie = der_crudo::cabeza(e->contenido);
  if (!serie || serie->etiqueta != der::kEntero || !entero_minimo(serie->contenido)) return std::nullopt;
  const Vista resto = e->contenido.subspan(serie->entero.size());
  const auto hora = der_crudo::cabeza(resto);
  if (!hora || !es_hora(hora->etiqueta)) return std::nullopt;
  const Vista extensiones = resto.subspan(hora->entero.size());
  if (!extensiones.empty()) {
    const auto x = der_crudo::unico(extensiones);
    if (!x || x->etiqueta != der::kSecuencia) return std::nullopt;
  }
  return Entrada{serie->contenido, hora->entero, e->entero.size()};
}

std::int64_t hora_de(Vista elemento) { return verificar::unix_de_hora_der(elemento).value_or(0); }

// FNV-1a: serials are the issuer's, but an attacker may choose them, so the
// index keeps probing until an empty slot rather than trusting the spread.
std::uint64_t resumen(Vista serie) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (const std::uint8_t b : serie) h = (h ^ b) * 0x100000001b3ULL;
  return h;
}

}  // namespace

std::optional<Crl> leer(Vista der) {
  const auto todo = der_crudo::unico(der);
  if (!todo || todo->etiqueta != der::kSecuencia) return std::nullopt;
  const auto partes = der_crudo::elementos(todo->contenido);
  if (!partes || partes->size() != 3) return std::nullopt;
  const der_crudo::Elemento& tbs = (*partes)[0];
  const der_crudo::Elemento& algoritmo = (*partes)[1];
  const der_crudo::Elemento& bits = (*partes)[2];
  if (tbs.etiqueta != der::kSecuencia || algoritmo.etiqueta != der::kSecuencia || bits.etiqueta != der::kBits)
    return std::nullopt;
  // A signature BIT STRING with unused bits is no signature at all.
  if (bits.contenido.empty() || bits.contenido[0] != 0) return std::nullopt;
  const auto oid = der_crudo::primero(algoritmo.entero);
  const auto texto = oid ? der::texto_oid(*oid) : std::nullopt;
  if (!texto) return std::nullopt;
  Crl crl{tbs.entero, {}, *texto, bits.contenido.subspan(1), std::nullopt, std::nullopt, {}};

  const auto campos = der_crudo::elementos(tbs.contenido);
  if (!campos) return std::nullopt;
  std::size_t k = 0;
  const auto siguiente_es = [&](std::uint8_t etiqueta) {
    return k < campos->size() && (*campos)[k].etiqueta == etiqueta;
  };
  if (siguiente_es(der::kEntero)) {
    const Vista version = (*campos)[k++].contenido;
    if (version.size() != 1 || version[0] > 1) return std::nullopt;
  }
  if (!siguiente_es(der::kSecuencia) || !std::ranges::equal((*campos)[k].entero, algoritmo.entero))
    return std::nullopt;
  ++k;
  if (!siguiente_es(der::kSecuencia)) return std::nullopt;
  crl.emisor = (*campos)[k++].entero;
  if (k == campos->size() || !es_hora((*campos)[k].etiqueta)) return std::nullopt;
  crl.esta = verificar::unix_de_hora_der((*campos)[k++].entero);
  if (!crl.esta) return std::nullopt;
  if (k < campos->size() && es_hora((*campos)[k].etiqueta)) {
    crl.siguiente = verificar::unix_de_hora_der((*campos)[k++].entero);
    if (!crl.siguiente) return std::nullopt;
  }
  if (siguiente_es(der::kSecuencia)) crl.revocados = (*campos)[k++].contenido;
  if (siguiente_es(kExtensiones)) ++k;
  if (k != campos->size()) return std::nullopt;
  return crl;
}

bool firmada_por(const Crl& crl, Vista emisor) {
  auto x = ossl::certificado(emisor);
  if (!x) return false;
  const unsigned char* p = nullptr;
  std::size_t n = 0;
  if (X509_NAME_get0_der(X509_get_subject_name(x->get()), &p, &n) != 1 ||
      !std::ranges::equal(crl.emisor, Vista(p, n)))
    return false;
  return verificar::firma_x509_valida(emisor, crl.algoritmo, crl.tbs, crl.firma);
}

Busqueda buscar(Vista revocados, Vista serie) {
  Busqueda b;
  while (!revocados.empty()) {
    const auto e = entrada(revocados);
    if (!e) return {};
    if (!b.listado && std::ranges::equal(e->serie, serie)) {
      b.listado = true;
      b.revocado_en = hora_de(e->hora);
    }
    revocados = revocados.subspan(e->largo);
  }
  b.legible = true;
  return b;
}

bool Indice::construir() {
  std::size_t cuantas = 0;
  for (Vista resto = revocados_; !resto.empty(); ++cuantas) {
    const auto e = entrada(resto);
    if (!e) return false;
    resto = resto.subspan(e->largo);
  }
  ranuras_.assign(std::bit_ceil(std::max<std::size_t>(2 * cuantas, 16)), 0);
  const std::size_t mascara = ranuras_.size() - 1;
  for (Vista resto = revocados_; !resto.empty();) {
    const auto e = entrada(resto);
    const auto desde = static_cast<std::uint32_t>(resto.data() - revocados_.data());
    std::size_t r = resumen(e->serie) & mascara;
    while (ranuras_[r] != 0) r = (r + 1) & mascara;
    ranuras_[r] = desde + 1;
    resto = resto.subspan(e->largo);
  }
  return true;
}

Busqueda Indice::buscar(Vista serie) {
  if (!hecho_) {
    hecho_ = true;
    legible_ = construir();
  }
  if (!legible_) return {};
  // The first entry that lists it, as one pass finds it: offsets follow the
  // list's order.
  std::optional<std::uint32_t> primera;
  const std::size_t mascara = ranuras_.size() - 1;
  for (std::size_t r = resumen(serie) & mascara; ranuras_[r] != 0; r = (r + 1) & mascara) {
    const std::uint32_t desde = ranuras_[r] - 1;
    if (std::ranges::equal(entrada(revocados_.subspan(desde))->serie, serie) &&
        (!primera || desde < *primera))
      primera = desde;
  }
  if (!primera) return {true, false, 0};
  return {true, true, hora_de(entrada(revocados_.subspan(*primera))->hora)};
}

}  // namespace qel_pdf_firma::crl
