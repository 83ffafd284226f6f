// Pruning the annotations of the final pages and the interactive form of a
// prepared copy, so that nothing in it leads to a page or widget that is gone.
#include <unordered_map>

#include "componer/composicion.hpp"
#include "pdf_objetos.hpp"
#include "qel_pdf_core/limites.hpp"

namespace qel_pdf_core::componer {

using namespace objetos;

namespace {

// Checks a link target held under `clave` (/Dest): a good one is made
// explicit, a bad one is removed. True when it is good or absent.
Res<bool> revisar_destino(pdf_obj* anotacion, const Destinos& destinos, const Numeros& tomadas) {
  // A /Dest may be a name or an explicit array; `resolver` turns it into an explicit destination,
  // or into null when it cannot be resolved.
  pdf_obj* destino = obtener(anotacion, PDF_NAME(Dest));
  if (destino == nullptr) return true;
  auto explicito = resolver(destino, destinos);
  if (!explicito) return fallo(explicito.error());
  // A null result means the name led nowhere, so the destination counts as bad without asking
  // `apunta_a`.
  bool bueno = *explicito != nullptr;
  if (bueno) {
    // `apunta_a` judges the explicit destination against the pages in `tomadas`; its error is
    // passed up unchanged.
    auto llega = apunta_a(*explicito, tomadas);
    if (!llega) return llega;
    bueno = *llega;
  }
  if (!bueno) {
    quitar(anotacion, PDF_NAME(Dest));
  } else if (*explicito != destino) {
    mupdf::Obj arreglo = guardar(*explicito);
    poner(anotacion, PDF_NAME(Dest), arreglo.get());
  }
  return bueno;
}

Res<bool> revisar_accion(pdf_obj* anotacion, const Destinos& destinos, const Numeros& tomadas) {
  pdf_obj* accion = obtener(anotacion, PDF_NAME(A));
  if (accion == nullptr) return true;
  auto valida = accion_valida(accion, destinos, tomadas);
  // On an error `valida` is returned as it came and /A stays; only a checked false removes the
  // action.
  if (valida && !*valida) quitar(anotacion, PDF_NAME(A));
  return valida;
}

// Whether an annotation stays: any annotation but a link does; a link only
// when its destination and its action both still lead somewhere.
Res<bool> queda(pdf_obj* anotacion, const Destinos& destinos, const Numeros& tomadas) {
  const bool enlace = nombre_es(obtener(anotacion, PDF_NAME(Subtype)), PDF_NAME(Link));
  // Both checks run on every annotation, not only on links, so a kept non-link annotation still
  // loses a dead /Dest or /A. An error in the destination stops the check before the action is
  // looked at.
  auto destino = revisar_destino(anotacion, destinos, tomadas);
  if (!destino) return destino;
  auto accion = revisar_accion(anotacion, destinos, tomadas);
  if (!accion) return accion;
  return !enlace || (*destino && *accion);
}

// Removes a reference to another annotation that did not survive.
void cortar(pdf_obj* anotacion, pdf_obj* clave, const Numeros& conservadas) {
  pdf_obj* otra = obtener(anotacion, clave);
  // Only an indirect reference can be matched against `conservadas`; a direct object held under
  // the key is never cut.
  if (otra != nullptr && es_indirecto(otra) && !conservadas.contains(numero(otra))) quitar(anotacion, clave);
}

void cortar_padre(pdf_obj* anotacion, const Numeros& conservadas) {
  pdf_obj* padre = obtener(anotacion, PDF_NAME(Parent));
  // /Parent is cut only when the parent has a /Subtype; a parent without one is not judged here
  // and is left in place.
  if (padre == nullptr || obtener(padre, PDF_NAME(Subtype)) == nullptr) return;
  cortar(anotacion, PDF_NAME(Parent), conservadas);
}

void poner_lista(pdf_obj* pagina, const std::vector<mupdf::Obj>& anotaciones) {
  // With nothing kept, /Annots is removed rather than left as an empty array.
  if (anotaciones.empty()) {
    quitar(pagina, PDF_NAME(Annots));
    return;
  }
  pdf_document* documento = mupdf::llamar([&](fz_context* c) { return pdf_get_bound_document(c, pagina); });
  mupdf::Obj lista = nuevo_arreglo(documento, static_cast<int>(anotaciones.size()));
  for (const mupdf::Obj& a : anotaciones) anadir(lista.get(), a.get());
  poner(pagina, PDF_NAME(Annots), lista.get());
}

// The walk over the field tree. A crafted form may list a node under several
// parents, or under itself; each node is judged once, so the walk stays linear.
class Poda {
 public:
  explicit Poda(const Numeros& anotaciones) : anotaciones_(anotaciones) {}

  bool podar(pdf_obj* nodo, int profundidad) {
    // Past the depth limit a node counts as not reaching a widget, so it and everything below it
    // are dropped.
    if (profundidad > limites::kProfundidadDeCampos) return false;
    pdf_obj* propio = resuelto(nodo);
    if (auto it = juzgados_.find(propio); it != juzgados_.end()) return it->second;
    // Marking the node false before descending makes a node met again on its own path count as not
    // reaching, which ends any cycle.
    juzgados_[propio] = false;
    // A dictionary with /Kids is judged by its children; any other node stays only when it is an
    // indirect object among `anotaciones`. Example: a field with kids [w1, w2] where only w2 is
    // kept ends with /Kids [w2] and stays.
    const bool sigue = es_dict(nodo) && obtener(nodo, PDF_NAME(Kids)) != nullptr
                           ? podar_hijos(nodo, profundidad)
                           : es_indirecto(nodo) && anotaciones_.contains(numero(nodo));
    // Only indirect nodes are recorded; `podar_formulario` uses this set to filter /CO.
    if (sigue && es_indirecto(nodo)) campos_.insert(numero(nodo));
    juzgados_[propio] = sigue;
    return sigue;
  }

  const Numeros& campos() const { return campos_; }

 private:
  bool podar_hijos(pdf_obj* nodo, int profundidad) {
    pdf_obj* hijos = obtener(nodo, PDF_NAME(Kids));
    const int n = largo(hijos);
    mupdf::Obj quedan =
        nuevo_arreglo(mupdf::llamar([&](fz_context* c) { return pdf_get_bound_document(c, nodo); }), n);
    for (int i = 0; i < n; ++i) {
      pdf_obj* hijo = elemento(hijos, i);
      if (!es_nulo(hijo) && podar(hijo, profundidad + 1)) anadir(quedan.get(), hijo);
    }
    // /Kids is rewritten even when it ends up empty; the parent then drops this node because false
    // is returned.
    poner(nodo, PDF_NAME(Kids), quedan.get());
    return largo(quedan.get()) > 0;
  }

  const Numeros& anotaciones_;
  Numeros campos_;
  std::unordered_map<pdf_obj*, bool> juzgados_;
};

}  // namespace

Res<Numeros> podar_anotaciones(const std::vector<mupdf::Obj>& paginas, const Destinos& destinos,
                               const Numeros& tomadas) {
  return protegido([&]() -> Res<Numeros> {
    Numeros conservadas;
    // Kept annotations are gathered for every page first, so that `conservadas` is complete before
    // references between annotations, possibly on other pages, are cut.
    std::vector<std::vector<mupdf::Obj>> por_pagina(paginas.size());
    for (std::size_t i = 0; i < paginas.size(); ++i) {
      pdf_obj* pagina = paginas[i].get();
      // The page's /B (article beads) is always dropped.
      quitar(pagina, PDF_NAME(B));
      pdf_obj* lista = obtener(pagina, PDF_NAME(Annots));
      const int n = largo(lista);
      for (int j = 0; j < n; ++j) {
        pdf_obj* anotacion = elemento(lista, j);
        // Entries that are not dictionaries are no annotations at all.
        if (es_nulo(anotacion) || !es_dict(anotacion)) continue;
        auto sigue = queda(anotacion, destinos, tomadas);
        if (!sigue) return fallo(sigue.error());
        if (!*sigue) continue;
        // Each kept annotation's /P is set to the page it stays on.
        poner(anotacion, PDF_NAME(P), pagina);
        if (es_indirecto(anotacion)) conservadas.insert(numero(anotacion));
        por_pagina[i].push_back(guardar(anotacion));
      }
    }
    for (std::size_t i = 0; i < paginas.size(); ++i) {
      for (const mupdf::Obj& a : por_pagina[i]) {
        cortar(a.get(), PDF_NAME(IRT), conservadas);
        cortar(a.get(), PDF_NAME(Popup), conservadas);
        cortar_padre(a.get(), conservadas);
      }
      poner_lista(paginas[i].get(), por_pagina[i]);
    }
    return conservadas;
  });
}

Res<void> podar_formulario(pdf_obj* catalogo, const Numeros& anotaciones) {
  return protegido([&]() -> Res<void> {
    pdf_obj* forma = obtener(catalogo, PDF_NAME(AcroForm));
    if (!es_dict(forma)) return {};
    // XFA data and /NeedsRendering are removed whenever a form is present.
    quitar(forma, PDF_NAME(XFA));
    quitar(forma, "NeedsRendering");
    pdf_obj* campos = obtener(forma, PDF_NAME(Fields));
    if (campos == nullptr) return {};
    pdf_document* documento =
        mupdf::llamar([&](fz_context* c) { return pdf_get_bound_document(c, catalogo); });
    Poda poda(anotaciones);
    const int n = largo(campos);
    mupdf::Obj quedan = nuevo_arreglo(documento, n);
    for (int i = 0; i < n; ++i) {
      pdf_obj* campo = elemento(campos, i);
      if (!es_nulo(campo) && poda.podar(campo, 0)) anadir(quedan.get(), campo);
    }
    // When no field reaches a kept widget, the whole /AcroForm leaves the catalog.
    if (largo(quedan.get()) == 0) {
      quitar(catalogo, PDF_NAME(AcroForm));
      return {};
    }
    poner(forma, PDF_NAME(Fields), quedan.get());
    pdf_obj* orden = obtener(forma, "CO");
    if (orden == nullptr) return {};
    const int m = largo(orden);
    mupdf::Obj nuevo_orden = nuevo_arreglo(documento, m);
    // The calculation order keeps only indirect fields that the walk kept, in their original
    // order.
    for (int i = 0; i < m; ++i) {
      pdf_obj* campo = elemento(orden, i);
      if (!es_nulo(campo) && es_indirecto(campo) && poda.campos().contains(numero(campo)))
        anadir(nuevo_orden.get(), campo);
    }
    poner(forma, "CO", nuevo_orden.get());
    return {};
  });
}

}  // namespace qel_pdf_core::componer
