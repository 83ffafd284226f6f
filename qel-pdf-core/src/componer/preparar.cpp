// One source document made into a private copy holding exactly the requested
// pages, with everything that led to the other pages removed or rewritten.
#include <algorithm>
#include <vector>

#include "componer/composicion.hpp"
#include "escribir/copia.hpp"
#include "pdf_objetos.hpp"
#include "qel_pdf_core/limites.hpp"

namespace qel_pdf_core::componer {

using namespace objetos;

namespace {

constexpr std::string_view kSinArbol = "sin árbol de páginas";
constexpr std::string_view kConCiclos = "árbol de páginas con ciclos";
constexpr std::string_view kMuyHondo = "árbol de páginas demasiado profundo";

// The entries a page takes from its ancestors when it has none of its own.
pdf_obj* const kHeredables[] = {PDF_NAME(Resources), PDF_NAME(MediaBox), PDF_NAME(CropBox), PDF_NAME(Rotate)};

// Walks the page tree depth first, appending leaves to arbol.hojas in document order, so a leaf's
// position is its page index. Each node's inherited list starts as its parent's, and any of the
// four keys the node defines replaces the older entry, so the nearest ancestor wins.
Res<void> bajar(pdf_obj* nodo, const Heredados& del_padre, Arbol& arbol, std::size_t profundidad) {
  if (profundidad >= limites::kProfundidadDeArboles) return fallo(EngineError::corrupt(kMuyHondo));
  Heredados heredados = del_padre;
  for (pdf_obj* clave : kHeredables) {
    pdf_obj* valor = obtener(nodo, clave);
    if (valor == nullptr) continue;
    std::erase_if(heredados, [&](const auto& par) { return par.first == clave; });
    heredados.emplace_back(clave, valor);
  }
  pdf_obj* hijos = obtener(nodo, PDF_NAME(Kids));
  if (hijos == nullptr || nombre_es(obtener(nodo, PDF_NAME(Type)), PDF_NAME(Page))) {
    arbol.hojas.push_back(Hoja{nodo, numero(nodo), std::move(heredados), {}});
    return {};
  }
  // Only indirect intermediate nodes are remembered. Meeting a number a second time fails, which
  // rejects a loop and also a node shared by two parents.
  if (es_indirecto(nodo) && !arbol.intermedios.insert(numero(nodo)).second)
    return fallo(EngineError::corrupt(kConCiclos));
  const int n = largo(hijos);
  for (int i = 0; i < n; ++i) {
    pdf_obj* hijo = elemento(hijos, i);
    // A known page is listed as a leaf unread: only the requested pages are
    // read later, so that a part costs the same in a long document as in a
    // short one. What it holds of the inherited entries it keeps anyway.
    if (profundidad + 1 < limites::kProfundidadDeArboles && arbol.es_pagina(hijo)) {
      // The leaf gets this node's list, not merged with the page's own entries. seleccionar later
      // writes only the keys the page lacks, so the page's own values stay.
      arbol.hojas.push_back(Hoja{hijo, numero(hijo), heredados, {}});
      continue;
    }
    if (es_nulo(hijo)) continue;
    if (auto r = bajar(hijo, heredados, arbol, profundidad + 1); !r) return r;
  }
  return {};
}

// The working data of one preparation.
struct Seleccion {
  Numeros tomadas;    // source pages requested at least once
  Numeros finales;    // the final pages, copies included
  Primeras primeras;  // index -> first request position
};

Res<void> seleccionar(pdf_document* copia, Arbol& arbol, const std::vector<std::uint32_t>& pedidas,
                      Seleccion& sel, std::vector<mupdf::Obj>& finales) {
  // Each request, in order, adds one final page. The first index past the leaf count fails the
  // whole preparation and reports that count.
  for (std::uint32_t posicion = 0; posicion < pedidas.size(); ++posicion) {
    const std::uint32_t indice = pedidas[posicion];
    if (indice >= arbol.hojas.size())
      return fallo(EngineError::page_out_of_range(indice, static_cast<std::uint32_t>(arbol.hojas.size())));
    Hoja& hoja = arbol.hojas[indice];
    // A leaf whose number is 0 is added to the copy as a new object on its first request and
    // reused from agregada on later ones.
    if (hoja.numero == 0 && !hoja.agregada) hoja.agregada = agregar(copia, hoja.pagina);
    pdf_obj* pagina = hoja.numero != 0 ? hoja.pagina : hoja.agregada.get();
    // Inherited entries are written into the page only where it has none, so it stays complete
    // once aplanar_paginas moves it under a root stripped of them.
    for (const auto& [clave, valor] : hoja.heredados) {
      if (obtener(pagina, clave) == nullptr) poner(pagina, clave, valor);
    }
    const int propia = numero(pagina);
    // The first request of a page object keeps the object itself, and each repeat gets a copy.
    // Example: requests {2, 0, 2} give leaf 2, leaf 0, then a copy of leaf 2, with primeras {2→0,
    // 0→1}.
    mupdf::Obj final = sel.tomadas.insert(propia).second
                           ? guardar(pagina)
                           : qel_pdf_core::escribir::copia_de_pagina(copia, pagina);
    sel.finales.insert(numero(final.get()));
    sel.primeras.try_emplace(indice, posicion);
    finales.push_back(std::move(final));
  }
  return {};
}

Res<void> revisar_apertura(pdf_obj* catalogo, const Destinos& destinos, const Numeros& tomadas) {
  pdf_obj* apertura = obtener(catalogo, "OpenAction");
  if (apertura == nullptr) return {};
  if (!es_arreglo(apertura)) {
    auto valida = accion_valida(apertura, destinos, tomadas);
    if (!valida) return fallo(valida.error());
    if (!*valida) quitar(catalogo, "OpenAction");
    return {};
  }
  auto explicito = resolver(apertura, destinos);
  if (!explicito) return fallo(explicito.error());
  bool llega = *explicito != nullptr;
  if (llega) {
    auto r = apunta_a(*explicito, tomadas);
    if (!r) return fallo(r.error());
    llega = *r;
  }
  if (!llega) {
    quitar(catalogo, "OpenAction");
  } else if (*explicito != apertura) {
    mupdf::Obj arreglo = guardar(*explicito);
    poner(catalogo, "OpenAction", arreglo.get());
  }
  return {};
}

// What of the catalog cannot follow a subset of pages: name trees of
// destinations, pages and templates, the structure tree, labels, threads and
// permissions; embedded files only stay when every page does.
void limpiar_catalogo(pdf_obj* catalogo, bool alguna_fuera) {
  pdf_obj* nombres = obtener(catalogo, PDF_NAME(Names));
  if (es_dict(nombres)) {
    quitar(nombres, PDF_NAME(Dests));
    quitar(nombres, PDF_NAME(Pages));
    quitar(nombres, "Templates");
    if (alguna_fuera) quitar(nombres, PDF_NAME(EmbeddedFiles));
  }
  if (alguna_fuera) quitar(catalogo, "AF");
  for (const char* clave : {"Dests", "StructTreeRoot", "MarkInfo", "PageLabels", "Threads", "Perms"})
    quitar(catalogo, clave);
}

// Deletes from the copy the objects of leaves that ended as no final page. Leaves numbered 0 or
// less are skipped, and borradas stops a number shared by two leaves from being deleted twice.
void borrar_fuera(pdf_document* copia, const Arbol& arbol, const Seleccion& sel) {
  Numeros borradas;
  for (const Hoja& hoja : arbol.hojas) {
    if (hoja.numero <= 0 || sel.tomadas.contains(hoja.numero) || sel.finales.contains(hoja.numero)) continue;
    if (!borradas.insert(hoja.numero).second) continue;
    mupdf::llamar([&](fz_context* c) { pdf_delete_object(c, copia, hoja.numero); });
  }
}

// A leaf with number 0 always counts as left out, because tomadas holds the number of the object
// added for it, never 0.
bool alguna_fuera(const Arbol& arbol, const Seleccion& sel) {
  return std::ranges::any_of(arbol.hojas,
                             [&](const Hoja& h) { return h.numero == 0 || !sel.tomadas.contains(h.numero); });
}

// Maps each source page index to the position of its first request. An index never requested maps
// to nullopt, so renumerar drops that entry and lifts its children. With requests {2, 0, 2}, an
// entry on page 2 points to position 0.
Indice renumerado(const Indice& indice, const Primeras& primeras) {
  return renumerar(indice, [&](std::uint32_t pagina) -> std::optional<std::uint32_t> {
    auto it = primeras.find(pagina);
    if (it == primeras.end()) return std::nullopt;
    return it->second;
  });
}

Res<Preparado> preparar_copia(const doc::Doc& documento, const std::vector<std::uint32_t>& pedidas,
                              bool con_indice, Preparado& p) {
  pdf_document* copia = p.copia.get();
  pdf_obj* catalogo = catalogo_de(copia);
  // Sorted because Arbol::es_pagina binary-searches this list.
  std::vector<int> paginas = documento.mapa().objetos();
  std::ranges::sort(paginas);
  auto arbol = leer_arbol(catalogo, std::move(paginas));
  if (!arbol) return fallo(arbol.error());
  auto destinos = destinos_con_nombre(catalogo);
  if (!destinos) return fallo(destinos.error());
  // The outline is read before preparar_en changes the copy, while its page tree and name trees
  // are still whole.
  const Indice indice = leer_indice(copia, *arbol, *destinos);
  auto hecho = preparar_en(
      copia, catalogo, *arbol, pedidas, *destinos,
      [&](const Primeras& primeras) { return renumerado(indice, primeras); }, p);
  if (!hecho) return fallo(hecho.error());
  // Written after preparation, when p.paginas holds the final pages that the outline's indices
  // refer to.
  if (con_indice) {
    if (auto r = poner_indice(copia, p.indice, p.paginas); !r) return fallo(r.error());
  }
  return std::move(p);
}

}  // namespace

// Order matters. Selection fills p.paginas and the taken numbers that every later step reads.
// Annotations are pruned before the form, which keeps only fields with a surviving widget.
// Deletion runs last, once the root's /Kids lists only the final pages.
Res<void> preparar_en(pdf_document* copia, pdf_obj* catalogo, Arbol& arbol,
                      const std::vector<std::uint32_t>& pedidas, const Destinos& destinos,
                      const std::function<Indice(const Primeras&)>& indice_de, Preparado& p) {
  Seleccion sel;
  if (auto r = seleccionar(copia, arbol, pedidas, sel, p.paginas); !r) return fallo(r.error());
  const bool fuera = alguna_fuera(arbol, sel);
  auto anotaciones = podar_anotaciones(p.paginas, destinos, sel.tomadas);
  if (!anotaciones) return fallo(anotaciones.error());
  if (auto r = podar_formulario(catalogo, *anotaciones); !r) return fallo(r.error());
  if (auto r = revisar_apertura(catalogo, destinos, sel.tomadas); !r) return fallo(r.error());
  limpiar_catalogo(catalogo, fuera);
  p.indice = indice_de(sel.primeras);
  if (auto r = aplanar_paginas(copia, catalogo, p.paginas); !r) return fallo(r.error());
  borrar_fuera(copia, arbol, sel);
  return {};
}

// Rebuilds the root as a single flat level. Every final page, in request order, becomes a direct
// kid whose /Parent is the root, and /Count is the number of final pages.
Res<void> aplanar_paginas(pdf_document* copia, pdf_obj* catalogo, const std::vector<mupdf::Obj>& finales) {
  pdf_obj* raiz = obtener(catalogo, PDF_NAME(Pages));
  if (raiz == nullptr) return fallo(EngineError::corrupt(kSinArbol));
  // A root that has no /Kids, or is itself a page, cannot hold the list, so a new empty /Pages
  // dictionary is added and put in the catalog.
  if (obtener(raiz, PDF_NAME(Kids)) == nullptr || nombre_es(obtener(raiz, PDF_NAME(Type)), PDF_NAME(Page))) {
    mupdf::Obj nueva = nuevo_dict(copia, 3);
    poner(nueva.get(), PDF_NAME(Type), PDF_NAME(Pages));
    poner(catalogo, PDF_NAME(Pages), agregar(copia, nueva.get()).get());
    raiz = obtener(catalogo, PDF_NAME(Pages));
  }
  mupdf::Obj hijos = nuevo_arreglo(copia, static_cast<int>(finales.size()));
  for (const mupdf::Obj& pagina : finales) {
    poner(pagina.get(), PDF_NAME(Parent), raiz);
    anadir(hijos.get(), pagina.get());
  }
  poner(raiz, PDF_NAME(Kids), hijos.get());
  poner(raiz, PDF_NAME(Count), nuevo_entero(static_cast<std::int64_t>(finales.size())).get());
  for (pdf_obj* clave : kHeredables) quitar(raiz, clave);
  return {};
}

bool Arbol::es_pagina(pdf_obj* nodo) const {
  // Direct objects are never known pages, and an empty list turns the shortcut off.
  return !paginas.empty() && es_indirecto(nodo) && std::ranges::binary_search(paginas, numero(nodo));
}

Res<Arbol> leer_arbol(pdf_obj* catalogo, std::vector<int> paginas) {
  return protegido([&]() -> Res<Arbol> {
    pdf_obj* raiz = obtener(catalogo, PDF_NAME(Pages));
    if (raiz == nullptr) return fallo(EngineError::corrupt(kSinArbol));
    Arbol arbol;
    arbol.paginas = std::move(paginas);
    if (auto r = bajar(raiz, {}, arbol, 0); !r) return fallo(r.error());
    return arbol;
  });
}

mupdf::Obj copia_superficial(pdf_obj* dict) {
  return mupdf::Obj(mupdf::llamar([&](fz_context* c) { return pdf_copy_dict(c, dict); }));
}

Res<Preparado> preparar(doc::Doc& documento, const std::vector<std::uint32_t>& pedidas, bool con_indice) {
  auto fuente = documento.fuente();
  if (!fuente) return fallo(fuente.error());
  auto paginas = documento.paginas();
  if (!paginas) return fallo(paginas.error());
  auto abierta = qel_pdf_core::escribir::abrir(*fuente, *paginas, qel_pdf_core::escribir::Para::Reescribir);
  if (!abierta) return fallo(abierta.error());
  Preparado p;
  p.bytes = abierta->bytes;
  p.copia = std::move(abierta->documento);
  p.numeradas = std::move(abierta->numeradas);
  return protegido([&] { return preparar_copia(documento, pedidas, con_indice, p); });
}

}  // namespace qel_pdf_core::componer
