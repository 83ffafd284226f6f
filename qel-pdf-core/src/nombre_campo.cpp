/*
 * Builds a field's dotted name by walking up its /Parent chain, gathering each string /T innermost
 * first and joining them in reverse.
 */
#include "nombre_campo.hpp"

#include <vector>

#include "qel_pdf_core/limites.hpp"

namespace qel_pdf_core::firma_digital {

std::string nombre_completo(pdf_obj* campo) {
  std::vector<std::string> partes;
  pdf_obj* nivel = campo;
  for (int i = 0; i < limites::kNivelesDeHerencia && nivel != nullptr; ++i) {
    const char* t = mupdf::o_bien(
        [&](fz_context* c) -> const char* {
          pdf_obj* valor = pdf_dict_get(c, nivel, PDF_NAME(T));
          return pdf_is_string(c, valor) ? pdf_to_text_string(c, valor) : nullptr;
        },
        static_cast<const char*>(nullptr));
    if (t != nullptr) partes.emplace_back(t);
    nivel = mupdf::o_bien([&](fz_context* c) { return pdf_dict_get(c, nivel, PDF_NAME(Parent)); },
                          static_cast<pdf_obj*>(nullptr));
  }
  std::string nombre;
  // partes runs innermost first, so it is read backwards: a field with /T "x" under a parent with
  // /T "a" gives {"x","a"}, then "a.x".
  for (auto p = partes.rbegin(); p != partes.rend(); ++p) {
    if (p != partes.rbegin()) nombre += '.';
    nombre += *p;
  }
  return nombre;
}

}  // namespace qel_pdf_core::firma_digital
