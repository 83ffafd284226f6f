// The JSON form of the records of conversion: the options of page images.
#pragma once

#include <array>
#include <string_view>

#include "qel_pdf_core/registros/comun.hpp"

namespace qel_pdf_core::lectura {

template <>
struct Enumeracion<types::FormatoImagen> {
  static constexpr std::string_view descripcion = "enum FormatoImagen";
  static constexpr std::array<std::string_view, 2> nombres{"png", "jpg"};
};

template <>
struct Registro<types::OpcionesImagenes> {
  using R = types::OpcionesImagenes;
  static inline const auto tabla = lectura::tabla<R>(
      "struct OpcionesImagenes", "struct OpcionesImagenes with 5 elements", requerido("formato", &R::formato),
      requerido("ppp", &R::ppp), requerido("paginas", &R::paginas), requerido("carpeta", &R::carpeta),
      requerido("base", &R::base));
};

}  // namespace qel_pdf_core::lectura

namespace qel_pdf_core::types {

// "png" or "jpg".
inline std::string_view nombre(FormatoImagen valor) { return lectura::nombre_de(valor); }

}  // namespace qel_pdf_core::types
