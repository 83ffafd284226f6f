#include "paginas_directas.hpp"

#include <unordered_set>
#include <utility>

#include "qel_pdf_core/limites.hpp"

namespace qel_pdf_core::paginas_directas {

namespace {

struct Nodo {
  pdf_obj* obj;
  std::size_t nivel;
};

bool es_dict(pdf_obj* o) {
  return mupdf::leer([&](fz_context* c) { return pdf_is_dict(c, o); }) != 0;
}

bool directo(pdf_obj* o) {
  return mupdf::leer([&](fz_context* c) { return pdf_is_indirect(c, o); }) == 0;
}

// The held object behind `o`, as the document holds it now.
mupdf::Obj retenido(pdf_obj* o) {
  return mupdf::Obj(mupdf::leer([&](fz_context* c) { return pdf_keep_obj(c, pdf_resolve_indirect(c, o)); }));
}

// The walk of one tree, each node once, depth first in the order of /Kids.
class Recorrido {
 public:
  Recorrido(pdf_document* documento, Numeradas& numeradas) : documento_(documento), numeradas_(numeradas) {}

  void recorrer(pdf_obj* raiz) {
    if (es_dict(raiz)) pendientes_.push_back({raiz, 1});
    while (!pendientes_.empty()) {
      const Nodo nodo = pendientes_.back();
      pendientes_.pop_back();
      if (!visto(nodo.obj)) hijos(nodo);
    }
  }

 private:
  bool visto(pdf_obj* nodo) {
    pdf_obj* propio = mupdf::leer([&](fz_context* c) { return pdf_resolve_indirect(c, nodo); });
    return !vistos_.insert(propio).second;
  }

  // Numbers the node's direct kids, then stacks every kid that has kids of
  // its own, the first listed on top.
  void hijos(const Nodo& nodo) {
    pdf_obj* lista = mupdf::leer([&](fz_context* c) { return pdf_dict_get(c, nodo.obj, PDF_NAME(Kids)); });
    const int n = mupdf::leer([&](fz_context* c) { return pdf_array_len(c, lista); });
    bool cambiada = false;
    for (int i = 0; i < n; ++i) {
      pdf_obj* hijo = mupdf::leer([&](fz_context* c) { return pdf_array_get(c, lista, i); });
      if (!es_dict(hijo) || !directo(hijo)) continue;
      numerar_hijo(lista, i, hijo);
      cambiada = true;
    }
    if (cambiada) {
      numeradas_.retener(retenido(nodo.obj));
      numeradas_.retener(retenido(lista));
    }
    if (nodo.nivel >= limites::kProfundidadDeArboles) return;
    for (int i = n - 1; i >= 0; --i) {
      pdf_obj* hijo = mupdf::leer([&](fz_context* c) { return pdf_array_get(c, lista, i); });
      const bool con_hijos = mupdf::leer([&](fz_context* c) {
        return pdf_is_dict(c, hijo) && pdf_array_len(c, pdf_dict_get(c, hijo, PDF_NAME(Kids))) > 0;
      });
      if (con_hijos) pendientes_.push_back({hijo, nodo.nivel + 1});
    }
  }

  // The dictionary becomes an object of its own, which the array then names.
  // Throws mupdf::Fallo.
  void numerar_hijo(pdf_obj* lista, int i, pdf_obj* hijo) {
    numeradas_.retener(mupdf::Obj(mupdf::llamar([&](fz_context* c) { return pdf_keep_obj(c, hijo); })));
    const mupdf::Obj referencia(
        mupdf::llamar([&](fz_context* c) { return pdf_add_object(c, documento_, hijo); }));
    mupdf::llamar([&](fz_context* c) { pdf_array_put(c, lista, i, referencia.get()); });
  }

  pdf_document* documento_;
  std::vector<Nodo> pendientes_;
  std::unordered_set<pdf_obj*> vistos_;
  Numeradas& numeradas_;
};

}  // namespace

Res<void> numerar(pdf_document* documento, Numeradas& numeradas) try {
  pdf_obj* arbol =
      mupdf::leer([&](fz_context* c) { return pdf_dict_getp(c, pdf_trailer(c, documento), "Root/Pages"); });
  Recorrido(documento, numeradas).recorrer(arbol);
  return {};
} catch (const mupdf::Fallo& f) {
  return fallo(mupdf::corrupt(f));
}

}  // namespace qel_pdf_core::paginas_directas
