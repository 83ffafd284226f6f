// The JSON form of the shapes every feature's records share. Points are read
// and written as [x, y] by the reader and writer themselves.
#pragma once

#include "qel_pdf_core/escritura.hpp"
#include "qel_pdf_core/lectura.hpp"
#include "qel_pdf_core/types.hpp"

namespace qel_pdf_core::lectura {

template <>
struct Registro<types::RectPt> {
  using R = types::RectPt;
  static inline const auto tabla =
      lectura::tabla<R>("struct RectPt", "struct RectPt with 4 elements", requerido("x0", &R::x0),
                        requerido("y0", &R::y0), requerido("x1", &R::x1), requerido("y1", &R::y1));
};

}  // namespace qel_pdf_core::lectura
