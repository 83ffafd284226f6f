// An image's own colour profile, kept in the PDF it goes into as an ICCBased
// colour space. Photos from phones (Display P3), cameras and editors
// (Adobe RGB, ProPhoto) carry their colours in such a profile: read as
// device RGB, more than half their pixels shift visibly. Readers with colour
// management use the profile; the others use its alternate, the device space
// of as many components, and see what they saw before.
#pragma once

#include <cstdint>
#include <span>

struct pdf_document;
struct pdf_obj;

namespace qel_pdf_core::convertir::perfil_color {

// The colour components a profile describes (1 grey, 3 RGB, 4 CMYK), or 0
// when it cannot serve as an image's colour space: too short or too long
// (limites::kBytesDePerfilDeColor), its header not an ICC header, its class a
// link or an abstract profile, or its colours in another space.
int componentes(std::span<const std::uint8_t> perfil);

// Gives the image XObject `imagen` the profile as its colour space, with the
// device space of `n` components as alternate. Throws mupdf::Fallo.
void poner(pdf_document* doc, pdf_obj* imagen, std::span<const std::uint8_t> perfil, int n);

}  // namespace qel_pdf_core::convertir::perfil_color
