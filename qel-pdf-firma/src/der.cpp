#include "qel_pdf_firma/der.hpp"

#include <openssl/objects.h>

#include <algorithm>
#include <memory>
#include <string>

#include "qel_pdf_firma/der_crudo.hpp"

namespace qel_pdf_firma::der {

namespace {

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
  // OBJ_txt2obj with no_name reads only the dotted form and checks its first
  // two arcs; a text with a NUL inside could not be what the caller meant.
  const std::string texto(punteado);
  if (texto.empty() || texto.find('\0') != std::string::npos) {
    return fallo(ErrorFirma::formato("identificador de objeto no válido: " + texto));
  }
  std::unique_ptr<ASN1_OBJECT, BorrarObjeto> objeto(OBJ_txt2obj(texto.c_str(), 1));
  if (!objeto || OBJ_length(objeto.get()) == 0) {
    return fallo(ErrorFirma::formato("identificador de objeto no válido: " + texto));
  }
  const auto* datos = OBJ_get0_data(objeto.get());
  return elemento(kOid, Vista(datos, OBJ_length(objeto.get())));
}

std::optional<std::string> texto_oid(Vista elemento_der) {
  const auto e = der_crudo::unico(elemento_der);
  if (!e || e->etiqueta != kOid || e->contenido.empty()) return std::nullopt;
  const unsigned char* p = elemento_der.data();
  std::unique_ptr<ASN1_OBJECT, BorrarObjeto> objeto(
      d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(elemento_der.size())));
  if (!objeto || p != elemento_der.data() + elemento_der.size()) return std::nullopt;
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
  do {
    octetos.insert(octetos.begin(), static_cast<std::uint8_t>(valor & 0xFF));
    valor >>= 8;
  } while (valor != 0);
  if (octetos.front() & 0x80) octetos.insert(octetos.begin(), 0x00);
  return elemento(kEntero, octetos);
}

Bytes octetos(Vista contenido) { return elemento(kOctetos, contenido); }

Bytes nulo() { return {kNulo, 0x00}; }

Bytes booleano(bool valor) { return {kBooleano, 0x01, static_cast<std::uint8_t>(valor ? 0xFF : 0x00)}; }

Bytes explicito(unsigned numero, Vista hijo) { return elemento(contexto(numero, true), hijo); }

Bytes implicito(unsigned numero, Vista hijo) {
  Bytes salida(hijo.begin(), hijo.end());
  if (!salida.empty()) salida[0] = contexto(numero, (hijo[0] & 0x20) != 0);
  return salida;
}

Res<void> ConjuntoDe::agregar(Bytes miembro) {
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
