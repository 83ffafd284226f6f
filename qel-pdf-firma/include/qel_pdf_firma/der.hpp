// Our own DER writer. The CMS, the time-stamp request and the OCSP request are
// written with it rather than with OpenSSL's encoders, so that nothing is
// re-encoded: certificates, names and serial numbers are copied as the raw
// slices they were read from, and no attribute is added behind our back.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel_pdf_firma/bytes.hpp"
#include "qel_pdf_firma/error.hpp"

namespace qel_pdf_firma::der {

inline constexpr std::uint8_t kBooleano = 0x01;
inline constexpr std::uint8_t kEntero = 0x02;
inline constexpr std::uint8_t kBits = 0x03;
inline constexpr std::uint8_t kOctetos = 0x04;
inline constexpr std::uint8_t kNulo = 0x05;
inline constexpr std::uint8_t kOid = 0x06;
inline constexpr std::uint8_t kSecuencia = 0x30;
inline constexpr std::uint8_t kConjunto = 0x31;

// A tag of the context class, [n], constructed or not.
inline constexpr std::uint8_t contexto(unsigned numero, bool construido) {
  return static_cast<std::uint8_t>(0x80 | (construido ? 0x20 : 0) | (numero & 0x1F));
}

// One element: tag, length in its shortest form, content.
Bytes elemento(std::uint8_t etiqueta, Vista contenido);

Bytes concatenar(std::initializer_list<Vista> partes);
Bytes secuencia(std::initializer_list<Vista> hijos);

// An OBJECT IDENTIFIER from its dotted text; `Formato` when the text is not one.
Res<Bytes> oid(std::string_view punteado);
// The dotted text of an OBJECT IDENTIFIER element, or nothing when it is not one.
std::optional<std::string> texto_oid(Vista elemento);

// An INTEGER whose content octets are given as they are to be written.
Bytes entero(Vista contenido);
// A non-negative INTEGER in its minimal form.
Bytes entero(std::uint64_t valor);
Bytes octetos(Vista contenido);
Bytes nulo();
Bytes booleano(bool valor);
// [n] EXPLICIT: the element wrapped in a constructed context tag.
Bytes explicito(unsigned numero, Vista elemento);
// [n] IMPLICIT: the element's tag replaced, its constructed bit kept.
Bytes implicito(unsigned numero, Vista elemento);

// A SET OF under construction. Members are kept in DER order (sorted by their
// whole encodings, X.690 11.6); a member equal to one already present is refused.
class ConjuntoDe {
 public:
  Res<void> agregar(Bytes miembro);
  bool contiene(Vista miembro) const;
  const std::vector<Bytes>& miembros() const { return miembros_; }
  // The members one after another, in DER order.
  Bytes contenido() const;
  // The whole SET, or the same content under another tag (such as [0] IMPLICIT).
  Bytes codificar(std::uint8_t etiqueta = kConjunto) const;

 private:
  std::vector<Bytes> miembros_;
};

}  // namespace qel_pdf_firma::der
