/*
 * Removes from one page every annotation whose /Rect, taken through the page matrix, strictly
 * overlaps a cover, along with everything tied to it. borrar_anotaciones keeps one Entrada per
 * /Annots element and flags the overlapping ones. marcar_respuestas_y_ventanas then spreads the
 * flags to replies and popups. The flagged elements are deleted from the array back to front.
 * Those that no other page lists lose their form field through quitar_campo and are emptied, with
 * their popups, by vaciar.
 */
#include "editar/anotaciones.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <vector>

#include "escribir/copia.hpp"
#include "lista_de_anotaciones.hpp"
#include "pdf_objetos.hpp"
#include "qel_pdf_core/geometria.hpp"
#include "qel_pdf_core/limites.hpp"

namespace qel_pdf_core::editar::aplicar {

namespace {

using geometria::Mat;
using types::Quad;
using types::RectPt;

// Object number of the reference stored under `clave`. A result of 0 never matches, because
// numeros_marcados leaves 0 out and the popup step skips it.
int apunta(pdf_obj* dic, pdf_obj* clave) {
  return objetos::numero(mupdf::llamar([&](fz_context* c) { return pdf_dict_get(c, dic, clave); }));
}

bool es(pdf_obj* dic, pdf_obj* subtipo) {
  return mupdf::llamar(
      [&](fz_context* c) { return pdf_name_eq(c, pdf_dict_get(c, dic, PDF_NAME(Subtype)), subtipo); });
}

// The first four entries of /Rect, normalised, in PDF space.
std::optional<RectPt> rect_de(pdf_obj* anotacion) {
  float v[4];
  const bool leido = mupdf::llamar([&](fz_context* c) {
    pdf_obj* r = pdf_dict_get(c, anotacion, PDF_NAME(Rect));
    for (int i = 0; i < 4; ++i) {
      pdf_obj* n = pdf_array_get(c, r, i);
      // A /Rect that is short or holds a non-number gives no rectangle. Such an annotation can
      // then go only as a reply or a popup.
      if (!pdf_is_number(c, n)) return false;
      v[i] = pdf_to_real(c, n);
    }
    return true;
  });
  if (!leido) return std::nullopt;
  // Corners may come in any order: [100 50 20 80] becomes x0=20, y0=50, x1=100, y1=80.
  return RectPt{std::fmin(v[0], v[2]), std::fmin(v[1], v[3]), std::fmax(v[0], v[2]), std::fmax(v[1], v[3])};
}

// Each quad is bounded by its entries 0–1 and 6–7. The comparisons are strict, so a box whose x1
// equals q[0] does not overlap.
bool solapa(const RectPt& caja, std::span<const Quad> quads) {
  return std::ranges::any_of(quads, [&](const Quad& q) {
    return caja.x0 < q[6] && caja.x1 > q[0] && caja.y0 < q[7] && caja.y1 > q[1];
  });
}

// One element of the page's /Annots. `numero` is 0 when objetos::numero gives none, and `borrar`
// marks it for removal.
struct Entrada {
  mupdf::Obj obj;  // kept, as the array lets go of it
  int numero = 0;
  bool borrar = false;
};

// Flags every unflagged entry that `marca` accepts; true when one was.
template <class F>
bool marcar(std::vector<Entrada>& entradas, F&& marca) {
  bool alguna = false;
  for (Entrada& e : entradas) {
    if (e.borrar || !marca(e)) continue;
    e.borrar = true;
    alguna = true;
  }
  return alguna;
}

std::set<int> numeros_marcados(const std::vector<Entrada>& entradas) {
  std::set<int> s;
  for (const Entrada& e : entradas)
    if (e.borrar && e.numero != 0) s.insert(e.numero);
  return s;
}

// Replies (/IRT) to flagged entries are flagged round after round until a round adds none, so
// replies to replies go too. The loop ends because each round flags at least one more of a finite
// list. Popups are then flagged in a single pass, so a popup flagged here starts no further round
// of replies.
void marcar_respuestas_y_ventanas(std::vector<Entrada>& entradas) {
  for (;;) {
    const std::set<int> s = numeros_marcados(entradas);
    if (s.empty()) break;
    if (!marcar(entradas, [&](const Entrada& e) { return s.contains(apunta(e.obj.get(), PDF_NAME(IRT))); }))
      break;
  }
  // Taken before the popup pass, so only the annotations themselves count as parents.
  const std::set<int> s1 = numeros_marcados(entradas);
  std::set<int> s2;
  for (const Entrada& e : entradas)
    if (e.borrar)
      if (const int p = apunta(e.obj.get(), PDF_NAME(Popup)); p != 0) s2.insert(p);
  marcar(entradas, [&](const Entrada& e) {
    return s2.contains(e.numero) ||
           (es(e.obj.get(), PDF_NAME(Popup)) && s1.contains(apunta(e.obj.get(), PDF_NAME(Parent))));
  });
}

}  // namespace

void borrar_anotaciones(pdf_document* documento, std::uint32_t indice, std::span<const Quad> quads) {
  pdf_obj* pagina = objetos::pagina(documento, indice);
  const Mat m = objetos::matriz_de_pagina(pagina);
  pdf_obj* anotaciones = qel_pdf_core::anotaciones::lista(documento, pagina);
  std::vector<Entrada> entradas;
  const int n = mupdf::llamar([&](fz_context* c) { return pdf_array_len(c, anotaciones); });
  for (int i = 0; i < n; ++i) {
    // Kept so that the object outlives its deletion from the array below.
    mupdf::Obj e(
        mupdf::llamar([&](fz_context* c) { return pdf_keep_obj(c, pdf_array_get(c, anotaciones, i)); }));
    const int numero = objetos::numero(e.get());
    const auto r = rect_de(e.get());
    // An entry with no readable rectangle starts unflagged.
    entradas.push_back({std::move(e), numero, r && solapa(m.rect(*r), quads)});
  }
  marcar_respuestas_y_ventanas(entradas);
  // With nothing flagged, the array is left alone and the other pages are never looked at.
  if (std::ranges::none_of(entradas, &Entrada::borrar)) return;
  // Deleting back to front leaves the indices still to visit unchanged, so entradas[i] keeps
  // matching array index i.
  for (int i = n - 1; i >= 0; --i)
    if (entradas[static_cast<std::size_t>(i)].borrar)
      mupdf::llamar([&](fz_context* c) { pdf_array_delete(c, anotaciones, i); });
  // An annotation another page lists too leaves this page only: that page
  // still draws it, and its field still holds it.
  const std::set<int> otras = escribir::anotaciones_de_otras(documento, indice);
  for (Entrada& e : entradas) e.borrar = e.borrar && !otras.contains(e.numero);
  // Fields are taken out before vaciar runs, because quitar_campo reads /Parent and vaciar deletes
  // it.
  for (const Entrada& e : entradas)
    if (e.borrar && es(e.obj.get(), PDF_NAME(Widget))) quitar_campo(documento, e.obj.get(), 0);
  for (const Entrada& e : entradas) {
    if (!e.borrar) continue;
    // The popup is emptied first, because emptying the annotation deletes its /Popup key. A
    // missing popup is not a dictionary, so vaciar leaves it.
    vaciar(mupdf::llamar([&](fz_context* c) { return pdf_dict_get(c, e.obj.get(), PDF_NAME(Popup)); }));
    vaciar(e.obj.get());
  }
}

void quitar_campo(pdf_document* documento, pdf_obj* campo, int profundidad) {
  const int numero = objetos::numero(campo);
  // An object numbered 0 has no reference to remove. The depth cap stops the climb through
  // ancestors.
  if (numero == 0 || profundidad > limites::kProfundidadDeCampos) return;
  pdf_obj* formulario = mupdf::llamar([&](fz_context* c) {
    return pdf_dict_get(c, pdf_dict_get(c, pdf_trailer(c, documento), PDF_NAME(Root)), PDF_NAME(AcroForm));
  });
  pdf_obj* orden = mupdf::llamar([&](fz_context* c) { return pdf_dict_gets(c, formulario, "CO"); });
  // /CO loses the field at every level visited, parents included.
  if (mupdf::llamar([&](fz_context* c) { return pdf_is_array(c, orden); })) quitar_de(orden, numero);
  pdf_obj* padre = mupdf::llamar([&](fz_context* c) { return pdf_dict_get(c, campo, PDF_NAME(Parent)); });
  if (mupdf::llamar([&](fz_context* c) { return pdf_is_null(c, padre); })) {
    pdf_obj* campos =
        mupdf::llamar([&](fz_context* c) { return pdf_dict_get(c, formulario, PDF_NAME(Fields)); });
    if (mupdf::llamar([&](fz_context* c) { return pdf_is_array(c, campos); })) quitar_de(campos, numero);
    return;
  }
  pdf_obj* hijos = mupdf::llamar([&](fz_context* c) { return pdf_dict_get(c, padre, PDF_NAME(Kids)); });
  // A parent without a /Kids array keeps its place.
  if (!mupdf::llamar([&](fz_context* c) { return pdf_is_array(c, hijos); })) return;
  // quitar_de returns the remaining length, so 0 means the parent is left without kids and is
  // removed in turn.
  if (quitar_de(hijos, numero) == 0) quitar_campo(documento, padre, profundidad + 1);
}

// Only indirect references match, so a direct dictionary in the array always stays. Going back to
// front, a deletion shifts only elements already checked.
int quitar_de(pdf_obj* arreglo, int numero) {
  return mupdf::llamar([&](fz_context* c) {
    for (int i = pdf_array_len(c, arreglo) - 1; i >= 0; --i) {
      pdf_obj* e = pdf_array_get(c, arreglo, i);
      if (pdf_is_indirect(c, e) && pdf_to_num(c, e) == numero) pdf_array_delete(c, arreglo, i);
    }
    return pdf_array_len(c, arreglo);
  });
}

void vaciar(pdf_obj* objeto) {
  mupdf::llamar([&](fz_context* c) {
    // Null and any other non-dictionary are left as they are.
    if (!pdf_is_dict(c, objeto)) return;
    for (int i = pdf_dict_len(c, objeto) - 1; i >= 0; --i) {
      // The key is the dictionary's own object, freed by the deletion.
      pdf_obj* clave = pdf_keep_obj(c, pdf_dict_get_key(c, objeto, i));
      // The kept key is dropped whether or not the deletion throws, and the error is then passed
      // on to llamar.
      fz_try(c) {
        // An annotation holding /Type, /Subtype, /Rect and /Contents ends with /Type and /Subtype
        // only.
        if (!pdf_name_eq(c, clave, PDF_NAME(Type)) && !pdf_name_eq(c, clave, PDF_NAME(Subtype)))
          pdf_dict_del(c, objeto, clave);
      }
      fz_always(c) { pdf_drop_obj(c, clave); }
      fz_catch(c) { fz_rethrow(c); }
    }
  });
}

}  // namespace qel_pdf_core::editar::aplicar
