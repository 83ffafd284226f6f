// Whether what jumps to a page still has a target once only some pages are
// kept, and the explicit destination it is rewritten to when it has.
#include "componer/composicion.hpp"
#include "pdf_objetos.hpp"
#include "qel_pdf_core/limites.hpp"

namespace qel_pdf_core::componer {

using namespace objetos;

namespace {

// One node of the name tree. A crafted tree may list one node many times
// among kids, which would make the walk exponential; each node is walked once.
void arbol(pdf_obj* nodo, Destinos::Tabla& destinos, int profundidad, std::unordered_set<pdf_obj*>& vistos) {
  // Past the depth limit the node and everything below it add no names; nothing reports it.
  if (profundidad > limites::kProfundidadDeNombres) return;
  if (!vistos.insert(resuelto(nodo)).second) return;
  pdf_obj* nombres = obtener(nodo, PDF_NAME(Names));
  const int n = largo(nombres);
  // Names come in key/value pairs, so a trailing key without a value is skipped: with five
  // elements, pairs 0–1 and 2–3 are read and element 4 is ignored.
  for (int i = 0; i + 1 < n; i += 2) {
    pdf_obj* clave = elemento(nombres, i);
    pdf_obj* valor = elemento(nombres, i + 1);
    if (es_nulo(clave) || es_nulo(valor)) continue;
    // The key comes from the bytes, so a name and a string with the same text collide, and the
    // later pair overwrites the earlier one.
    destinos.insert_or_assign(bytes_de(clave), guardar(valor));
  }
  pdf_obj* hijos = obtener(nodo, PDF_NAME(Kids));
  const int m = largo(hijos);
  for (int i = 0; i < m; ++i) {
    pdf_obj* hijo = elemento(hijos, i);
    if (!es_nulo(hijo)) arbol(hijo, destinos, profundidad + 1, vistos);
  }
}

}  // namespace

Res<std::string> clave_de(pdf_obj* objeto) {
  return protegido([&]() -> Res<std::string> { return bytes_de(objeto); });
}

Res<Destinos> destinos_con_nombre(pdf_obj* catalogo) {
  return protegido([&]() -> Res<Destinos> {
    Destinos::Tabla destinos;
    // If reading /Names /Dests fails, the result is no tree rather than an error, so a broken tree
    // still leaves the /Dests dictionary usable.
    pdf_obj* raiz = mupdf::o_bien(
        [&](fz_context* c) {
          return pdf_dict_get(c, pdf_dict_get(c, catalogo, PDF_NAME(Names)), PDF_NAME(Dests));
        },
        static_cast<pdf_obj*>(nullptr));
    if (raiz != nullptr) {
      std::unordered_set<pdf_obj*> vistos;
      arbol(raiz, destinos, 0, vistos);
    }
    // This dictionary is read after the tree, so insert_or_assign lets its entries replace the
    // tree's.
    pdf_obj* viejos = obtener(catalogo, PDF_NAME(Dests));
    const int n = es_dict(viejos) ? largo_dict(viejos) : 0;
    for (int i = 0; i < n; ++i) {
      pdf_obj* clave = clave_en(viejos, i);
      pdf_obj* valor = valor_en(viejos, i);
      if (clave == nullptr || valor == nullptr) continue;
      destinos.insert_or_assign(bytes_de(clave), guardar(valor));
    }
    return Destinos(std::move(destinos));
  });
}

pdf_obj* Destinos::buscar(const std::string& clave) const {
  // A hit returns the object held in this table, either an own entry or an earlier copy.
  if (auto it = tabla_.find(clave); it != tabla_.end()) return it->second.get();
  if (origen_ == nullptr) return nullptr;
  pdf_obj* original = origen_->buscar(clave);
  if (original == nullptr) return nullptr;
  // The copy is stored, so later lookups of this key skip the source and the copy. A miss is not
  // stored and asks the source again.
  return tabla_.emplace(clave, copia_(original)).first->second.get();
}

Res<pdf_obj*> resolver(pdf_obj* destino, const Destinos& destinos) {
  return protegido([&]() -> Res<pdf_obj*> {
    pdf_obj* actual = destino;
    // Each pass is one step. dict → name → array returns the array on the third step, because the
    // array test comes before the limit test.
    for (int examinados = 1;; ++examinados) {
      if (es_arreglo(actual)) return actual;
      if (examinados == limites::kPasosDeDestino) return nullptr;
      if (es_dict(actual)) {
        // A dictionary without /D gives nothing to follow, and the next pass returns nullptr.
        actual = obtener(actual, PDF_NAME(D));
      } else if (es_nombre(actual) || es_cadena(actual)) {
        actual = destinos.buscar(bytes_de(actual));
        if (actual == nullptr) return nullptr;
      } else {
        return nullptr;
      }
    }
  });
}

Res<bool> apunta_a(pdf_obj* arreglo, const Numeros& tomadas) {
  return protegido([&]() -> Res<bool> {
    pdf_obj* primero = elemento(arreglo, 0);
    if (primero == nullptr) return false;
    // A page reference counts only if its page was kept. An integer names a page by index, as
    // remote destinations do, and is accepted as is.
    if (es_indirecto(primero)) return tomadas.contains(numero(primero));
    return es_entero(primero);
  });
}

Res<bool> accion_valida(pdf_obj* accion, const Destinos& destinos, const Numeros& tomadas) {
  return protegido([&]() -> Res<bool> {
    pdf_obj* tipo = obtener(accion, PDF_NAME(S));
    // Actions other than GoTo are not judged and count as valid.
    if (!es_nombre(tipo) || !nombre_es(tipo, PDF_NAME(GoTo))) return true;
    pdf_obj* d = obtener(accion, PDF_NAME(D));
    if (d == nullptr) return false;
    auto explicito = resolver(d, destinos);
    if (!explicito) return fallo(explicito.error());
    if (*explicito == nullptr) return false;
    auto llega = apunta_a(*explicito, tomadas);
    // Both an error and a false result pass through unchanged.
    if (!llega || !*llega) return llega;
    // The /D is rewritten only when it was reached through names or dictionaries, so the action no
    // longer needs the name table.
    if (*explicito != d) poner(accion, PDF_NAME(D), *explicito);
    return true;
  });
}

Indice renumerar(const Indice& indice,
                 const std::function<std::optional<std::uint32_t>(std::uint32_t)>& nueva) {
  Indice salida;
  for (const EntradaIndice& entrada : indice) {
    // Children are renumbered first so that they can move up if this entry goes.
    Indice hijos = renumerar(entrada.hijos, nueva);
    if (entrada.destino) {
      if (auto pagina = nueva(entrada.destino->pagina)) {
        salida.push_back(
            {entrada.titulo, std::nullopt, Destino{*pagina, entrada.destino->vista}, std::move(hijos)});
      } else {
        // If the page of an entry is gone, its surviving children take its place at this level.
        std::move(hijos.begin(), hijos.end(), std::back_inserter(salida));
      }
      continue;
    }
    if (entrada.enlace) {
      salida.push_back({entrada.titulo, entrada.enlace, std::nullopt, std::move(hijos)});
    } else if (!hijos.empty()) {
      salida.push_back({entrada.titulo, std::nullopt, std::nullopt, std::move(hijos)});
    }
  }
  return salida;
}

}  // namespace qel_pdf_core::componer
