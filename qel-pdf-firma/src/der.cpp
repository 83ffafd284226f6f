/*
 * Builds DER encodings by hand. elemento writes a tag, a definite length and the content, and
 * every other builder (integers, OIDs, NULL, BOOLEAN, tagged wrappers, sequences) goes through it.
 * Dotted OIDs are checked against X.660 syntax before OpenSSL turns them into content octets, and
 * texto_oid does the reverse. ConjuntoDe keeps SET OF members in ascending byte order with no
 * repeats, so its encoding has DER's canonical order whatever order the members were added in.
 */
#include "qel_pdf_firma/der.hpp"

#include <openssl/objects.h>

#include <algorithm>
#include <memory>
#include <string>

#include "qel_pdf_firma/der_crudo.hpp"

namespace qel_pdf_firma::der {

namespace {

// Lengths below 128 take one octet (short form). Longer ones take 0x80 plus the number of octets,
// then the length big-endian. For 300, the octets are collected low-first as 0x2C, 0x01 and
// written as 0x82 0x01 0x2C.
void longitud(Bytes& salida, std::size_t n) {
  if (n < 0x80) {
    salida.push_back(static_cast<std::uint8_t>(n));
    return;
  }
  std::uint8_t octetos[sizeof(std::size_t)];
  std::size_t k = 0;
  for (std::size_t v = n; v != 0; v >>= 8) octetos[k++] = static_cast<std::uint8_t>(v & 0xFF);
  salida.push_back(static_cast<std::uint8_t>(0x80 | k));
  while (k > 0) salida.push_back(octetos[--k]);
}

struct BorrarObjeto {
  void operator()(ASN1_OBJECT* o) const { ASN1_OBJECT_free(o); }
};

// Dotted text as X.660 writes it: two arcs at least, decimal without leading
// zeros, the first 0, 1 or 2 and, under 0 or 1, the second below 40.
// OpenSSL's own reader is laxer (it takes "1..2" as 1.0.2).
bool bien_escrito(std::string_view t) {
  // Splitting at every dot keeps empty arcs. "1..2" or a trailing dot gives an empty arc that the
  // next loop refuses, and an empty string gives one empty arc.
  std::vector<std::string_view> arcos;
  for (std::size_t inicio = 0;;) {
    const std::size_t punto = t.find('.', inicio);
    arcos.push_back(
        t.substr(inicio, punto == std::string_view::npos ? std::string_view::npos : punto - inicio));
    if (punto == std::string_view::npos) break;
    inicio = punto + 1;
  }
  for (std::string_view a : arcos) {
    if (a.empty() || (a.size() > 1 && a[0] == '0')) return false;
    if (!std::all_of(a.begin(), a.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  }
  if (arcos.size() < 2 || arcos[0].size() != 1 || arcos[0][0] > '2') return false;
  // Under arc 0 or 1, the second arc must be one digit, or two digits starting below 4: "1.39"
  // passes and "1.40" fails. Under 2, any size is allowed.
  return arcos[0][0] == '2' || arcos[1].size() == 1 || (arcos[1].size() == 2 && arcos[1][0] < '4');
}

bool menor(const Bytes& a, const Bytes& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace

Bytes elemento(std::uint8_t etiqueta, Vista contenido) {
  Bytes salida;
  salida.reserve(contenido.size() + 6);
  salida.push_back(etiqueta);
  longitud(salida, contenido.size());
  salida.insert(salida.end(), contenido.begin(), contenido.end());
  return salida;
}

Bytes concatenar(std::initializer_list<Vista> partes) {
  Bytes salida;
  for (const Vista& p : partes) salida.insert(salida.end(), p.begin(), p.end());
  return salida;
}

Bytes secuencia(std::initializer_list<Vista> hijos) { return elemento(kSecuencia, concatenar(hijos)); }

Res<Bytes> oid(std::string_view punteado) {
  const std::string texto(punteado);
  if (!bien_escrito(texto)) {
    return fallo(ErrorFirma::formato("identificador de objeto no válido: " + texto));
  }
  // The final 1 makes OpenSSL accept only the numeric form, never a short or long name.
  std::unique_ptr<ASN1_OBJECT, BorrarObjeto> objeto(OBJ_txt2obj(texto.c_str(), 1));
  if (!objeto || OBJ_length(objeto.get()) == 0) {
    return fallo(ErrorFirma::formato("identificador de objeto no válido: " + texto));
  }
  // OBJ_get0_data yields only the content octets, so the OID tag and length are added here.
  const auto* datos = OBJ_get0_data(objeto.get());
  return elemento(kOid, Vista(datos, OBJ_length(objeto.get())));
}

std::optional<std::string> texto_oid(Vista elemento_der) {
  const auto e = der_crudo::unico(elemento_der);
  // The tag is checked first; then OpenSSL's decoder must consume every byte, so trailing data is
  // refused.
  if (!e || e->etiqueta != kOid || e->contenido.empty()) return std::nullopt;
  const unsigned char* p = elemento_der.data();
  std::unique_ptr<ASN1_OBJECT, BorrarObjeto> objeto(
      d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(elemento_der.size())));
  if (!objeto || p != elemento_der.data() + elemento_der.size()) return std::nullopt;
  // The first call, with no buffer, returns the length. The second writes into a buffer one byte
  // larger to hold the terminator, which resize then drops.
  const int largo = OBJ_obj2txt(nullptr, 0, objeto.get(), 1);
  if (largo <= 0) return std::nullopt;
  std::string texto(static_cast<std::size_t>(largo) + 1, '\0');
  OBJ_obj2txt(texto.data(), largo + 1, objeto.get(), 1);
  texto.resize(static_cast<std::size_t>(largo));
  return texto;
}

Bytes entero(Vista contenido) { return elemento(kEntero, contenido); }

Bytes entero(std::uint64_t valor) {
  Bytes octetos;
  // Octets are built big-endian with at least one, so 0 encodes as 02 01 00.
  do {
    octetos.insert(octetos.begin(), static_cast<std::uint8_t>(valor & 0xFF));
    valor >>= 8;
  } while (valor != 0);
  // A set top bit would read as negative, so 128 becomes 02 02 00 80.
  if (octetos.front() & 0x80) octetos.insert(octetos.begin(), 0x00);
  return elemento(kEntero, octetos);
}

Bytes octetos(Vista contenido) { return elemento(kOctetos, contenido); }

Bytes nulo() { return {kNulo, 0x00}; }

Bytes booleano(bool valor) { return {kBooleano, 0x01, static_cast<std::uint8_t>(valor ? 0xFF : 0x00)}; }

Bytes explicito(unsigned numero, Vista hijo) { return elemento(contexto(numero, true), hijo); }

Bytes implicito(unsigned numero, Vista hijo) {
  Bytes salida(hijo.begin(), hijo.end());
  // Only the tag octet is replaced, and the child's constructed bit (0x20) is carried into the
  // context tag. An empty child stays empty.
  if (!salida.empty()) salida[0] = contexto(numero, (hijo[0] & 0x20) != 0);
  return salida;
}

Res<void> ConjuntoDe::agregar(Bytes miembro) {
  // A binary search in byte order keeps miembros_ sorted; a member equal to one already present is
  // refused.
  const auto sitio = std::lower_bound(miembros_.begin(), miembros_.end(), miembro, menor);
  if (sitio != miembros_.end() && *sitio == miembro) {
    return fallo(ErrorFirma::formato("DER: miembro repetido en un SET OF"));
  }
  miembros_.insert(sitio, std::move(miembro));
  return {};
}

bool ConjuntoDe::contiene(Vista miembro) const {
  return std::any_of(miembros_.begin(), miembros_.end(), [&](const Bytes& m) {
    return std::equal(m.begin(), m.end(), miembro.begin(), miembro.end());
  });
}

Bytes ConjuntoDe::contenido() const {
  Bytes salida;
  for (const auto& m : miembros_) salida.insert(salida.end(), m.begin(), m.end());
  return salida;
}

Bytes ConjuntoDe::codificar(std::uint8_t etiqueta) const { return elemento(etiqueta, contenido()); }

}  // namespace qel_pdf_firma::der
