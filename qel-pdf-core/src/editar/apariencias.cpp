/*
 * Sets apart, and later gives back, the direct dictionaries without /AP in the /Annots of given
 * pages. apartar deep-copies each one together with its page index. devolver, run later on the
 * same document, searches those pages for a direct dictionary equal to a copy except for /AP and
 * /Rect. It replaces that dictionary's entries with the copy's and marks the copy as used, so each
 * copy restores at most one dictionary.
 */
#include "editar/apariencias.hpp"

#include "pdf_objetos.hpp"

namespace qel_pdf_core::editar::aplicar {

using namespace objetos;

Apariencias Apariencias::apartar(pdf_document* documento, const std::set<std::uint32_t>& paginas) {
  Apariencias a;
  for (std::uint32_t indice : paginas) {
    pdf_obj* lista = obtener(objetos::pagina(documento, indice), PDF_NAME(Annots));
    for (int i = 0, n = largo(lista); i < n; ++i) {
      pdf_obj* anotacion = elemento(lista, i);
      // Indirect elements, non-dictionaries and annotations that already have /AP are skipped.
      if (es_indirecto(anotacion) || !es_dict(anotacion) || obtener(anotacion, PDF_NAME(AP)) != nullptr)
        continue;
      // A deep copy, so later changes to the live dictionary do not reach what is kept.
      mupdf::Obj copia(mupdf::llamar([&](fz_context* c) { return pdf_deep_copy_obj(c, anotacion); }));
      a.apartadas_.push_back({indice, std::move(copia)});
    }
  }
  return a;
}

namespace {

// Whether the dictionaries hold the same entries, but for the appearance and
// the rectangle MuPDF sets when it makes one.
bool misma(pdf_obj* viva, pdf_obj* copia) {
  return mupdf::llamar([&](fz_context* c) {
    const auto suyas = [&](pdf_obj* a, pdf_obj* b) {
      for (int i = 0, n = pdf_dict_len(c, a); i < n; ++i) {
        pdf_obj* clave = pdf_dict_get_key(c, a, i);
        if (pdf_name_eq(c, clave, PDF_NAME(AP)) || pdf_name_eq(c, clave, PDF_NAME(Rect))) continue;
        if (pdf_objcmp(c, pdf_dict_get_val(c, a, i), pdf_dict_get(c, b, clave)) != 0) return false;
      }
      return true;
    };
    // Compared from both sides, so every key of either dictionary is checked.
    return suyas(viva, copia) && suyas(copia, viva);
  });
}

}  // namespace

void Apariencias::devolver(pdf_document* documento) const {
  // Marks copies already given back, so two identical live dictionaries do not take the same copy.
  std::vector<bool> devuelta(apartadas_.size(), false);
  std::set<std::uint32_t> paginas;
  for (const Apartada& a : apartadas_) paginas.insert(a.pagina);
  // Found by what they hold: the page MuPDF loaded may hold other
  // dictionaries than the ones set apart.
  for (std::uint32_t indice : paginas) {
    pdf_obj* lista = obtener(objetos::pagina(documento, indice), PDF_NAME(Annots));
    for (int i = 0, n = largo(lista); i < n; ++i) {
      pdf_obj* viva = elemento(lista, i);
      if (es_indirecto(viva) || !es_dict(viva)) continue;
      for (std::size_t k = 0; k < apartadas_.size(); ++k) {
        const Apartada& a = apartadas_[k];
        // The first unused copy from the same page that matches.
        if (devuelta[k] || a.pagina != indice || !misma(viva, a.copia.get())) continue;
        devuelta[k] = true;
        mupdf::llamar([&](fz_context* c) {
          // Every key of the live dictionary goes first, /AP and /Rect included, so nothing MuPDF
          // added survives.
          for (int j = pdf_dict_len(c, viva) - 1; j >= 0; --j) {
            // The key is the dictionary's own object, freed by the deletion.
            pdf_obj* clave = pdf_keep_obj(c, pdf_dict_get_key(c, viva, j));
            pdf_dict_del(c, viva, clave);
            pdf_drop_obj(c, clave);
          }
          for (int j = 0, m = pdf_dict_len(c, a.copia.get()); j < m; ++j)
            pdf_dict_put(c, viva, pdf_dict_get_key(c, a.copia.get(), j),
                         pdf_dict_get_val(c, a.copia.get(), j));
        });
        // One copy per live dictionary.
        break;
      }
    }
  }
}

}  // namespace qel_pdf_core::editar::aplicar
