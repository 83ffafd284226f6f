// Pages listed more than once in the page tree, given a page object of
// their own before something is added to one of them; and pages sharing one
// /Annots array object, given an array of their own.
#include <algorithm>
#include <optional>
#include <unordered_map>
#include <vector>

#include "escribir/copia.hpp"
#include "pdf_objetos.hpp"
#include "qel_pdf_core/limites.hpp"

namespace qel_pdf_core::escribir {

using namespace objetos;

namespace {

// Where the tree lists one page: the /Kids array and the position in it.
struct Lugar {
  pdf_obj* hijos;
  int posicion;
  int numero;
};

// A /Kids element MuPDF walks into rather than takes as a page: a /Pages
// node, or an untyped dictionary with kids.
bool es_nodo(pdf_obj* hijo) {
  pdf_obj* tipo = obtener(hijo, PDF_NAME(Type));
  if (tipo != nullptr) return nombre_es(tipo, PDF_NAME(Pages));
  return es_arreglo(obtener(hijo, PDF_NAME(Kids)));
}

// The pages in the order the tree lists them, as MuPDF counts them, at most
// `paginas` of them: a crafted tree may list one node a million times.
std::vector<Lugar> listadas(pdf_document* d, std::uint32_t paginas) {
  struct Marco {
    pdf_obj* hijos;
    int n;
    int i;
    std::size_t hondura;
  };
  std::vector<Lugar> hojas;
  pdf_obj* raiz = obtener(catalogo_de(d), PDF_NAME(Pages));
  pdf_obj* hijos = obtener(raiz, PDF_NAME(Kids));
  if (!es_arreglo(hijos)) return hojas;
  std::vector<Marco> pila{{hijos, largo(hijos), 0, 1}};
  while (!pila.empty() && hojas.size() < paginas) {
    Marco& m = pila.back();
    if (m.i == m.n) {
      pila.pop_back();
      continue;
    }
    const int posicion = m.i++;
    pdf_obj* hijo = elemento(m.hijos, posicion);
    if (es_dict(hijo) && es_nodo(hijo)) {
      pdf_obj* nietos = obtener(hijo, PDF_NAME(Kids));
      if (m.hondura < limites::kProfundidadDeArboles && es_arreglo(nietos))
        pila.push_back({nietos, largo(nietos), 0, m.hondura + 1});
      continue;
    }
    hojas.push_back({m.hijos, posicion, numero(hijo)});
  }
  return hojas;
}

// The page objects' numbers in page order: the open document's map, or the
// tree walked when there is none.
std::vector<int> numeros_de_paginas(pdf_document* d, std::span<const int> abiertas) {
  if (!abiertas.empty()) return {abiertas.begin(), abiertas.end()};
  std::vector<int> numeros;
  for (const Lugar& l : listadas(d, verificar::paginas(d))) numeros.push_back(l.numero);
  return numeros;
}

// MuPDF adds an annotation to the array the page's /Annots names, and takes
// one away from it: when that is an array object another page names too,
// what was meant for one page would show on every page sharing it. Such a
// page gets an array object of its own with the same members. Pages are
// read only for a page whose /Annots is such an object.
void anotaciones_propias(pdf_document* d, const std::set<std::uint32_t>& indices,
                         std::span<const int> abiertas) {
  std::optional<std::vector<int>> numeros;
  for (std::uint32_t indice : indices) {
    pdf_obj* hoja = objetos::pagina(d, indice);
    pdf_obj* lista = obtener(hoja, PDF_NAME(Annots));
    const int compartida = numero(lista);
    if (compartida <= 0 || !es_arreglo(lista)) continue;
    if (!numeros) numeros = numeros_de_paginas(d, abiertas);
    const int propio = numero(hoja);
    const bool otra_la_nombra = std::ranges::any_of(*numeros, [&](int n) {
      if (n <= 0 || n == propio) return false;
      const mupdf::Obj otra(mupdf::llamar([&](fz_context* c) { return pdf_load_object(c, d, n); }));
      return numero(obtener(otra.get(), PDF_NAME(Annots))) == compartida;
    });
    if (!otra_la_nombra) continue;
    // Deep, so that an annotation written directly in the array is its own too.
    const mupdf::Obj suya(mupdf::llamar(
        [&](fz_context* c) { return pdf_deep_copy_obj(c, pdf_resolve_indirect_chain(c, lista)); }));
    poner(hoja, PDF_NAME(Annots), agregar(d, suya.get()).get());
  }
}

}  // namespace

std::set<int> anotaciones_de_otras(pdf_document* documento, std::uint32_t indice) {
  std::set<int> otras;
  const auto hojas = listadas(documento, verificar::paginas(documento));
  for (std::size_t i = 0; i < hojas.size(); ++i) {
    if (i == indice) continue;
    pdf_obj* lista = obtener(elemento(hojas[i].hijos, hojas[i].posicion), PDF_NAME(Annots));
    for (int k = 0, n = largo(lista); k < n; ++k)
      if (const int a = numero(elemento(lista, k)); a > 0) otras.insert(a);
  }
  return otras;
}

mupdf::Obj copia_de_pagina(pdf_document* documento, pdf_obj* pagina) {
  mupdf::Obj copia(mupdf::llamar([&](fz_context* c) { return pdf_copy_dict(c, pagina); }));
  pdf_obj* anotaciones = obtener(copia.get(), PDF_NAME(Annots));
  if (anotaciones != nullptr) {
    const int n = largo(anotaciones);
    mupdf::Obj nuevas = nuevo_arreglo(documento, n);
    for (int i = 0; i < n; ++i) {
      pdf_obj* a = elemento(anotaciones, i);
      if (es_nulo(a) || !es_dict(a) || nombre_es(obtener(a, PDF_NAME(Subtype)), PDF_NAME(Widget))) continue;
      mupdf::Obj propia(mupdf::llamar([&](fz_context* c) { return pdf_copy_dict(c, a); }));
      anadir(nuevas.get(), agregar(documento, propia.get()).get());
    }
    poner(copia.get(), PDF_NAME(Annots), nuevas.get());
  }
  return agregar(documento, copia.get());
}

namespace {

// Each place after the first that lists the page object at one of `indices`
// gets a `copia_de_pagina`.
void un_objeto_por_lugar(pdf_document* documento, const std::set<std::uint32_t>& indices) {
  const auto hojas = listadas(documento, verificar::paginas(documento));
  std::unordered_map<int, std::vector<std::size_t>> lugares;
  for (std::size_t i = 0; i < hojas.size(); ++i)
    if (hojas[i].numero > 0) lugares[hojas[i].numero].push_back(i);
  for (std::uint32_t indice : indices) {
    if (indice >= hojas.size()) continue;
    const int propio = hojas[indice].numero;
    // Only where the walk agrees with MuPDF's own lookup, which follows
    // /Count through a damaged tree.
    if (propio <= 0 || propio != numero(objetos::pagina(documento, indice))) continue;
    auto& donde = lugares[propio];
    // The first place keeps the object, and the form widgets on it.
    for (std::size_t k = 1; k < donde.size(); ++k) {
      const Lugar& lugar = hojas[donde[k]];
      const mupdf::Obj propia = copia_de_pagina(documento, elemento(lugar.hijos, lugar.posicion));
      mupdf::llamar([&](fz_context* c) { pdf_array_put(c, lugar.hijos, lugar.posicion, propia.get()); });
    }
    donde.resize(1);
  }
}

}  // namespace

void paginas_propias(pdf_document* documento, const std::set<std::uint32_t>& indices,
                     std::span<const int> abiertas) {
  const auto una_vez = [&](std::uint32_t i) {
    return i < abiertas.size() && std::ranges::count(abiertas, abiertas[i]) == 1;
  };
  if (!std::ranges::all_of(indices, una_vez)) un_objeto_por_lugar(documento, indices);
  anotaciones_propias(documento, indices, abiertas);
}

}  // namespace qel_pdf_core::escribir
