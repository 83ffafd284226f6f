// The JSON form of the records of open documents: opening, the summary, search
// hits, the outline, and the pages of open documents that compositions name.
#pragma once

#include <expected>
#include <string>

#include "qel_pdf_core/registros/comun.hpp"
#include "qel_pdf_core/texto.hpp"

namespace qel_pdf_core::lectura {

template <>
struct Registro<types::OpenOutcome> {
  using R = types::OpenOutcome;
  static inline const auto tabla =
      lectura::tabla<R>("struct OpenOutcome", "struct OpenOutcome with 2 elements", requerido("id", &R::id),
                        requerido("locked", &R::locked));
};

template <>
struct Registro<types::PageSize> {
  using R = types::PageSize;
  static inline const auto tabla =
      lectura::tabla<R>("struct PageSize", "struct PageSize with 3 elements", requerido("width", &R::width),
                        requerido("height", &R::height), requerido("rotacion", &R::rotacion));
};

template <>
struct Registro<types::DocInfo> {
  using R = types::DocInfo;
  static inline const auto tabla = lectura::tabla<R>(
      "struct DocInfo", "struct DocInfo with 12 elements", requerido("page_count", &R::page_count),
      requerido("pages", &R::pages), requerido("title", &R::title), requerido("path", &R::path),
      requerido("firmado", &R::firmado), requerido("anotaciones", &R::anotaciones),
      requerido("cifrado", &R::cifrado), requerido("firmas_digitales", &R::firmas_digitales),
      requerido("permite_editar", &R::permite_editar), requerido("permite_anotar", &R::permite_anotar),
      requerido("permite_imprimir", &R::permite_imprimir), requerido("docmdp", &R::docmdp));
};

template <>
struct Registro<types::SearchHit> {
  using R = types::SearchHit;
  static inline const auto tabla =
      lectura::tabla<R>("struct SearchHit", "struct SearchHit with 2 elements", requerido("page", &R::page),
                        requerido("rects", &R::rects));
};

template <>
struct Registro<types::OutlineItem> {
  using R = types::OutlineItem;
  static inline const auto tabla = lectura::tabla<R>(
      "struct OutlineItem", "struct OutlineItem with 3 elements", requerido("title", &R::title),
      requerido("page", &R::page), requerido("children", &R::children));
};

template <>
struct Registro<types::PaginaRef> {
  using R = types::PaginaRef;
  static inline const auto tabla =
      lectura::tabla<R>("struct PaginaRef", "struct PaginaRef with 3 elements", requerido("doc", &R::doc),
                        requerido("page", &R::page), requerido("rotacion", &R::rotacion));
};

}  // namespace qel_pdf_core::lectura

namespace qel_pdf_core::types {

// The summary; fails only for a path that is not valid UTF-8, with the JSON
// writer's message, since a path is the one text here not repaired on reading.
inline std::expected<void, std::string> escribir(std::string& salida, const DocInfo& valor) {
  if (!texto::es_utf8(valor.path)) return std::unexpected("path contains invalid UTF-8 characters");
  escritura::valor(salida, valor);
  return {};
}

inline std::expected<std::string, std::string> a_json(const DocInfo& valor) {
  std::string salida;
  if (auto r = escribir(salida, valor); !r) return std::unexpected(r.error());
  return salida;
}

}  // namespace qel_pdf_core::types
