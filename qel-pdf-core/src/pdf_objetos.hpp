// Short forms of the MuPDF object-model calls that rewrite a document's
// object tree. Each change runs one call through `mupdf::llamar`, so a MuPDF
// failure leaves as `mupdf::Fallo`, caught by the operation that called them;
// lookups, which cannot fail, run through `mupdf::leer`. Lookups borrow; the
// functions that return `mupdf::Obj` return an owned object.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

#include "mupdf.hpp"
#include "qel_pdf_core/error.hpp"
#include "qel_pdf_core/geometria.hpp"

namespace qel_pdf_core::objetos {

// Runs `f`, whose result is a Res, with a MuPDF failure inside it turned
// into its error (`mupdf::error_de`).
template <class F>
auto protegido(F&& f) -> std::invoke_result_t<F&> {
  try {
    return f();
  } catch (const mupdf::Fallo& e) {
    return fallo(mupdf::error_de(e));
  }
}

inline pdf_obj* obtener(pdf_obj* dict, pdf_obj* clave) {
  return mupdf::leer([&](fz_context* c) { return pdf_dict_get(c, dict, clave); });
}
inline void poner(pdf_obj* dict, pdf_obj* clave, pdf_obj* valor) {
  mupdf::llamar([&](fz_context* c) { pdf_dict_put(c, dict, clave, valor); });
}
inline void quitar(pdf_obj* dict, pdf_obj* clave) {
  mupdf::llamar([&](fz_context* c) { pdf_dict_del(c, dict, clave); });
}
// The same with keys that MuPDF has no constant for.
inline pdf_obj* obtener(pdf_obj* dict, const char* clave) {
  return mupdf::leer([&](fz_context* c) { return pdf_dict_gets(c, dict, clave); });
}
inline void poner(pdf_obj* dict, const char* clave, pdf_obj* valor) {
  mupdf::llamar([&](fz_context* c) { pdf_dict_puts(c, dict, clave, valor); });
}
inline void quitar(pdf_obj* dict, const char* clave) {
  mupdf::llamar([&](fz_context* c) { pdf_dict_dels(c, dict, clave); });
}
inline int largo(pdf_obj* arreglo) {
  return mupdf::leer([&](fz_context* c) { return pdf_array_len(c, arreglo); });
}
inline pdf_obj* elemento(pdf_obj* arreglo, int i) {
  return mupdf::leer([&](fz_context* c) { return pdf_array_get(c, arreglo, i); });
}
inline void anadir(pdf_obj* arreglo, pdf_obj* valor) {
  mupdf::llamar([&](fz_context* c) { pdf_array_push(c, arreglo, valor); });
}
inline int largo_dict(pdf_obj* dict) {
  return mupdf::leer([&](fz_context* c) { return pdf_dict_len(c, dict); });
}
inline pdf_obj* clave_en(pdf_obj* dict, int i) {
  return mupdf::leer([&](fz_context* c) { return pdf_dict_get_key(c, dict, i); });
}
inline pdf_obj* valor_en(pdf_obj* dict, int i) {
  return mupdf::leer([&](fz_context* c) { return pdf_dict_get_val(c, dict, i); });
}

inline bool es_nulo(pdf_obj* o) {
  return mupdf::leer([&](fz_context* c) { return pdf_is_null(c, o); }) != 0;
}
inline bool es_arreglo(pdf_obj* o) {
  return mupdf::leer([&](fz_context* c) { return pdf_is_array(c, o); }) != 0;
}
inline bool es_dict(pdf_obj* o) {
  return mupdf::leer([&](fz_context* c) { return pdf_is_dict(c, o); }) != 0;
}
inline bool es_nombre(pdf_obj* o) {
  return mupdf::leer([&](fz_context* c) { return pdf_is_name(c, o); }) != 0;
}
inline bool es_cadena(pdf_obj* o) {
  return mupdf::leer([&](fz_context* c) { return pdf_is_string(c, o); }) != 0;
}
inline bool es_entero(pdf_obj* o) {
  return mupdf::leer([&](fz_context* c) { return pdf_is_int(c, o); }) != 0;
}
inline bool es_numero(pdf_obj* o) {
  return mupdf::leer([&](fz_context* c) { return pdf_is_number(c, o); }) != 0;
}
inline bool es_booleano(pdf_obj* o) {
  return mupdf::leer([&](fz_context* c) { return pdf_is_bool(c, o); }) != 0;
}
inline bool es_indirecto(pdf_obj* o) {
  return mupdf::leer([&](fz_context* c) { return pdf_is_indirect(c, o); }) != 0;
}
// True when `o` is the name `nombre`; false for anything else.
inline bool nombre_es(pdf_obj* o, pdf_obj* nombre) {
  return mupdf::leer([&](fz_context* c) { return pdf_is_name(c, o) && pdf_name_eq(c, o, nombre); });
}
// The object number of an indirect reference; 0 for a direct object.
inline int numero(pdf_obj* o) {
  return mupdf::leer([&](fz_context* c) { return pdf_is_indirect(c, o) ? pdf_to_num(c, o) : 0; });
}
inline int entero(pdf_obj* o) {
  return mupdf::leer([&](fz_context* c) { return pdf_to_int(c, o); });
}
inline float real(pdf_obj* o) {
  return mupdf::leer([&](fz_context* c) { return pdf_to_real(c, o); });
}
inline bool booleano(pdf_obj* o) {
  return mupdf::leer([&](fz_context* c) { return pdf_to_bool(c, o); }) != 0;
}
// The object an indirect reference stands for; a direct object itself.
inline pdf_obj* resuelto(pdf_obj* o) {
  return mupdf::leer([&](fz_context* c) { return pdf_resolve_indirect_chain(c, o); });
}

// The page object at a 0-based index, borrowed from the document.
inline pdf_obj* pagina(pdf_document* d, std::uint32_t indice) {
  return mupdf::llamar([&](fz_context* c) { return pdf_lookup_page_obj(c, d, static_cast<int>(indice)); });
}

// The document's catalog, the trailer's /Root.
inline pdf_obj* catalogo_de(pdf_document* d) {
  return mupdf::leer([&](fz_context* c) { return pdf_dict_get(c, pdf_trailer(c, d), PDF_NAME(Root)); });
}

// Whether the document is encrypted: its trailer names an /Encrypt dictionary.
inline bool cifrado(pdf_document* d) {
  return mupdf::leer([&](fz_context* c) { return pdf_dict_get(c, pdf_trailer(c, d), PDF_NAME(Encrypt)); }) !=
         nullptr;
}

// A text string's value as UTF-8; the empty text for anything else.
inline std::string texto(pdf_obj* o) {
  const char* t = mupdf::llamar([&](fz_context* c) { return pdf_to_text_string(c, o); });
  return t != nullptr ? t : "";
}
// A name's text without the slash, or a string's bytes.
inline std::string bytes_de(pdf_obj* o) {
  if (es_nombre(o)) return mupdf::llamar([&](fz_context* c) { return pdf_to_name(c, o); });
  const char* datos = mupdf::llamar([&](fz_context* c) { return pdf_to_str_buf(c, o); });
  const std::size_t n = mupdf::llamar([&](fz_context* c) { return pdf_to_str_len(c, o); });
  return std::string(datos, n);
}

inline mupdf::Obj guardar(pdf_obj* o) {
  return mupdf::Obj(mupdf::leer([&](fz_context* c) { return pdf_keep_obj(c, o); }));
}
inline mupdf::Obj nuevo_arreglo(pdf_document* d, int capacidad) {
  return mupdf::Obj(mupdf::llamar([&](fz_context* c) { return pdf_new_array(c, d, capacidad); }));
}
inline mupdf::Obj nuevo_dict(pdf_document* d, int capacidad) {
  return mupdf::Obj(mupdf::llamar([&](fz_context* c) { return pdf_new_dict(c, d, capacidad); }));
}
inline mupdf::Obj nuevo_entero(std::int64_t valor) {
  return mupdf::Obj(mupdf::llamar([&](fz_context* c) { return pdf_new_int(c, valor); }));
}
inline mupdf::Obj nuevo_real(float valor) {
  return mupdf::Obj(mupdf::llamar([&](fz_context* c) { return pdf_new_real(c, valor); }));
}
inline mupdf::Obj nuevo_texto(const std::string& utf8) {
  return mupdf::Obj(mupdf::llamar([&](fz_context* c) { return pdf_new_text_string(c, utf8.c_str()); }));
}
// `o` made an indirect object of `d`; the result is the reference.
inline mupdf::Obj agregar(pdf_document* d, pdf_obj* o) {
  return mupdf::Obj(mupdf::llamar([&](fz_context* c) { return pdf_add_object(c, d, o); }));
}

// The page's transformation from its user space to display space (its box
// and /Rotate applied), as MuPDF reads it.
inline geometria::Mat matriz_de_pagina(pdf_obj* pagina) {
  const fz_matrix m = mupdf::llamar([&](fz_context* c) {
    fz_rect caja;
    fz_matrix ctm;
    pdf_page_obj_transform(c, pagina, &caja, &ctm);
    return ctm;
  });
  return geometria::Mat{m.a, m.b, m.c, m.d, m.e, m.f};
}

// Display space back to the page's user space; a page of no size has none.
inline Res<geometria::Mat> de_pagina(pdf_obj* pagina) {
  const auto m = matriz_de_pagina(pagina).inv();
  if (!m) return fallo(EngineError::corrupt("página sin tamaño"));
  return *m;
}

}  // namespace qel_pdf_core::objetos
