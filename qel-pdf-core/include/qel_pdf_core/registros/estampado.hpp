// The JSON form of the records of signing by hand: the places to sign found on
// a page, the placements of library images, and the date text.
#pragma once

#include <array>
#include <string_view>

#include "qel_pdf_core/registros/comun.hpp"

namespace qel_pdf_core::lectura {

// The wire names of TipoLugar, listed in the order of its enumerators (Campo, Texto, Linea); a new
// enumerator needs its name added here in the same place, with the array's size raised.
template <>
struct Enumeracion<types::TipoLugar> {
  static constexpr std::string_view descripcion = "enum TipoLugar";
  static constexpr std::array<std::string_view, 3> nombres{"campo", "texto", "linea"};
};

template <>
struct Registro<types::LugarFirma> {
  using R = types::LugarFirma;
  // All five members of a LugarFirma are required, and the count in the second text matches the
  // five entries listed.
  static inline const auto tabla = lectura::tabla<R>(
      "struct LugarFirma", "struct LugarFirma with 5 elements", requerido("pagina", &R::pagina),
      requerido("rect", &R::rect), requerido("tipo", &R::tipo), requerido("etiqueta", &R::etiqueta),
      requerido("campo", &R::campo));
};

template <>
struct Registro<types::EstampaUi> {
  using R = types::EstampaUi;
  // Only rotacion may be absent, and it is read against kAngulo; the page, rectangle and library
  // identifier are required.
  static inline const auto tabla =
      lectura::tabla<R>("struct EstampaUi", "struct EstampaUi with 4 elements",
                        requerido("pagina", &R::pagina), requerido("rect", &R::rect),
                        requerido("firma", &R::firma), opcional("rotacion", &R::rotacion, &kAngulo));
};

template <>
struct Registro<types::TextoFecha> {
  using R = types::TextoFecha;
  // x and y share the kCoordenada bound and tamano has kTamano, while pagina and texto are taken
  // without one.
  static inline const auto tabla = lectura::tabla<R>(
      "struct TextoFecha", "struct TextoFecha with 5 elements", requerido("pagina", &R::pagina),
      requerido("x", &R::x, &kCoordenada), requerido("y", &R::y, &kCoordenada),
      requerido("tamano", &R::tamano, &kTamano), requerido("texto", &R::texto));
};

}  // namespace qel_pdf_core::lectura

namespace qel_pdf_core::types {

// Hands the call to lectura::nombre_de, so code in types gets a place kind's name without reaching
// into lectura.
inline std::string_view nombre(TipoLugar valor) { return lectura::nombre_de(valor); }

}  // namespace qel_pdf_core::types
