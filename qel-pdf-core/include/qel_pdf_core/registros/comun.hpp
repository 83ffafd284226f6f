// The JSON form of the shapes every feature's records share. Points are read
// and written as [x, y] by the reader and writer themselves.
#pragma once

#include "qel_pdf_core/escritura.hpp"
#include "qel_pdf_core/lectura.hpp"
#include "qel_pdf_core/limites.hpp"
#include "qel_pdf_core/types.hpp"

namespace qel_pdf_core::lectura {

// The numbers the page sends that end up in a document (limites.hpp).
inline constexpr Rango kCoordenada{limites::kCoordenadaMaxima, "a coordinate within ±1000000 points"};
inline constexpr Rango kTamano{limites::kTamanoMaximo, "a size within 10000 points"};
inline constexpr Rango kAngulo{limites::kCoordenadaMaxima, "an angle within ±1000000 degrees"};

template <>
struct Registro<types::RectPt> {
  using R = types::RectPt;
  static inline const auto tabla =
      lectura::tabla<R>("struct RectPt", "struct RectPt with 4 elements",
                        requerido("x0", &R::x0, &kCoordenada), requerido("y0", &R::y0, &kCoordenada),
                        requerido("x1", &R::x1, &kCoordenada), requerido("y1", &R::y1, &kCoordenada));
};

}  // namespace qel_pdf_core::lectura
