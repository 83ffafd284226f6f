// The XMP metadata packet read as RDF: its properties by namespace and name,
// wherever and however they are written (an attribute of an rdf:Description
// or an element of it, any prefix, any number of descriptions), so that two
// packets are compared by what they say. Signers rewrite the packet as they
// go (a new toolkit, properties moved from elements to attributes) and
// update its bookkeeping: the modify and metadata dates, the producer and
// the instance id. Text is never searched for patterns: a title that holds
// something looking like an attribute is a title.
#pragma once

#include <cstdint>
#include <span>

namespace qel_pdf_core::firma_digital::xmp {

// `ahora` says what `antes` said, but for the bookkeeping properties. A
// packet that does not read as XML is compared byte for byte.
bool solo_bitacora(std::span<const std::uint8_t> antes, std::span<const std::uint8_t> ahora);

}  // namespace qel_pdf_core::firma_digital::xmp
