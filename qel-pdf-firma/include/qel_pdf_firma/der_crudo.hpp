// The raw DER walker: it cuts elements into their children without decoding
// them, so that signed bytes can be digested exactly as they were stored.
// Every slice points into the input; nothing is copied but by
// `atributos_firmados`.
//
// Rules shared by every function here: an element has a one-byte tag (the
// high-tag-number form is refused) and a definite length, short or in 1 to 4
// length bytes (the indefinite form and 5 or more length bytes are refused);
// the length need not be minimal; an element must fit in its input.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "qel_pdf_firma/bytes.hpp"

namespace qel_pdf_firma::der_crudo {

struct Elemento {
  std::uint8_t etiqueta = 0;  // the whole first byte: class, constructed bit, number
  Vista entero;               // header and content
  Vista contenido;
};

// The element at the start of `datos`; what follows it is not looked at. A
// malformation gives a text that says what is wrong.
std::expected<Elemento, std::string> cabeza(Vista datos);

// Exactly one element, with nothing after it.
std::expected<Elemento, std::string> unico(Vista datos);

// The consecutive elements that fill `contenido` exactly (none when it is empty).
std::expected<std::vector<Elemento>, std::string> elementos(Vista contenido);

// The children of the element at the start of `der` (bytes after it ignored),
// or nothing when either is malformed.
std::optional<std::vector<Vista>> hijos(Vista der);

// The first child that `hijos` gives.
std::optional<Vista> primero(Vista der);

// The signed attributes of the first SignerInfo of a ContentInfo's SignedData,
// as stored, with the [0] tag turned into the SET tag (0x31): the bytes the
// signer's signature covers.
std::optional<Bytes> atributos_firmados(Vista der);

}  // namespace qel_pdf_firma::der_crudo
