#include "estructura.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "qel_pdf_core/limites.hpp"

namespace qel_pdf_core::estructura {

namespace {

// Reads of the object tree: an unreadable entry is an absent one, which is
// also how MuPDF's own walks take it.
template <class F>
pdf_obj* obj(F&& f) {
  return mupdf::leer(std::forward<F>(f));
}

bool es_dict(pdf_obj* o) {
  return mupdf::leer([&](fz_context* c) { return pdf_is_dict(c, o); }) != 0;
}

int numero(pdf_obj* o) {
  return mupdf::leer([&](fz_context* c) { return pdf_to_num(c, o); });
}

pdf_obj* catalogo(pdf_document* d) {
  return obj([&](fz_context* c) { return pdf_dict_get(c, pdf_trailer(c, d), PDF_NAME(Root)); });
}

// One node of a tree walk and how far its children have been walked.
struct Marco {
  int num;  // 0 for a direct object, which nothing else can name
  pdf_obj* hijos;
  int n;
  int i = 0;
  std::size_t altura = 1;  // in levels, the node itself counting as one
};

// Whether the longest chain of /Kids below `raiz` stays within `tope` levels.
// The walk keeps its own stack. A node reached again (a crafted /Kids may name
// one child many times, at every level) is not walked again: its height is
// kept, so the walk stays linear in the size of the tree. A node that leads
// back to itself is skipped here; MuPDF refuses such a cycle itself. A node
// without children (a page, a leaf of names) is neither stacked nor kept, so
// a tree of a hundred thousand pages costs one look at each.
bool dentro_de(pdf_obj* raiz, std::size_t tope) {
  std::unordered_map<int, std::size_t> alturas;
  std::unordered_set<int> en_camino;
  std::vector<Marco> pila;
  auto hijos_de = [](pdf_obj* nodo) {
    pdf_obj* hijos = obj([&](fz_context* c) { return pdf_dict_get(c, nodo, PDF_NAME(Kids)); });
    return std::pair(hijos, mupdf::leer([&](fz_context* c) { return pdf_array_len(c, hijos); }));
  };
  auto entrar = [&](pdf_obj* nodo, pdf_obj* hijos, int n) {
    const int num = numero(nodo);
    if (num > 0) en_camino.insert(num);
    pila.push_back(Marco{num, hijos, n});
  };
  if (es_dict(raiz)) {
    auto [hijos, n] = hijos_de(raiz);
    entrar(raiz, hijos, n);
  }
  while (!pila.empty()) {
    if (pila.size() > tope) return false;
    Marco& m = pila.back();
    if (m.i == m.n) {
      const Marco hecho = m;
      pila.pop_back();
      if (hecho.num > 0) {
        alturas[hecho.num] = hecho.altura;
        en_camino.erase(hecho.num);
      }
      if (!pila.empty()) pila.back().altura = std::max(pila.back().altura, hecho.altura + 1);
      continue;
    }
    pdf_obj* hijo = obj([&](fz_context* c) { return pdf_array_get(c, m.hijos, m.i); });
    ++m.i;
    if (!es_dict(hijo)) continue;
    auto [nietos, n] = hijos_de(hijo);
    if (n == 0) {
      if (pila.size() + 1 > tope) return false;
      m.altura = std::max<std::size_t>(m.altura, 2);
      continue;
    }
    const int num = numero(hijo);
    if (num > 0 && en_camino.contains(num)) continue;
    if (auto it = alturas.find(num); num > 0 && it != alturas.end()) {
      if (pila.size() + it->second > tope) return false;
      m.altura = std::max(m.altura, it->second + 1);
      continue;
    }
    entrar(hijo, nietos, n);
  }
  return true;
}

// The outline's entries, level by level: siblings through /Next, the first
// child through /First, as MuPDF walks them. An entry met twice ends its
// chain (MuPDF refuses the outline for it), so the walk ends within the
// count whatever the links.
Res<void> recorrer_indice(pdf_obj* primera) {
  std::vector<std::pair<pdf_obj*, std::size_t>> pendientes{{primera, 1}};
  std::unordered_set<int> vistas;
  std::size_t entradas = 0;
  while (!pendientes.empty()) {
    auto [e, nivel] = pendientes.back();
    pendientes.pop_back();
    for (; es_dict(e); e = obj([&](fz_context* c) { return pdf_dict_get(c, e, PDF_NAME(Next)); })) {
      const int num = numero(e);
      if (num > 0 && !vistas.insert(num).second) break;
      if (++entradas > limites::kEntradasDeIndice)
        return fallo(EngineError::corrupt(
            fmt::format("el índice tiene más de {} entradas", limites::kEntradasDeIndice)));
      pdf_obj* hijo = obj([&](fz_context* c) { return pdf_dict_get(c, e, PDF_NAME(First)); });
      if (hijo == nullptr) continue;
      if (nivel == limites::kProfundidadDeIndice)
        return fallo(EngineError::corrupt(
            fmt::format("el índice anida más de {} niveles", limites::kProfundidadDeIndice)));
      pendientes.emplace_back(hijo, nivel + 1);
    }
  }
  return {};
}

// One container (a dictionary or an array) on the path of the writer's walk.
struct Contenedor {
  pdf_obj* obj;
  bool dict;
  int n;
  int i = 0;
};

// The levels of MuPDF's marker that the calling thread's free stack holds
// (`limites::kPilaPorNivel`). A thread whose stack cannot be read is taken to
// have the 8 MiB of a process's first thread.
std::size_t niveles_de_pila() {
  std::size_t libre = std::size_t{8} << 20;
  pthread_attr_t atributos;
  if (pthread_getattr_np(pthread_self(), &atributos) == 0) {
    void* base = nullptr;
    std::size_t tamano = 0;
    if (pthread_attr_getstack(&atributos, &base, &tamano) == 0 && base != nullptr) {
      // The stack grows down towards `base`: what lies below this frame is free.
      const auto desde = reinterpret_cast<std::uintptr_t>(base);
      const auto hasta = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
      libre = hasta > desde ? hasta - desde : 0;
    }
    pthread_attr_destroy(&atributos);
  }
  return libre > limites::kPilaDeReserva ? (libre - limites::kPilaDeReserva) / limites::kPilaPorNivel : 0;
}

// A stream's /DecodeParms array shorter than its /Filter array gets a null,
// "no parameters", for each filter it does not reach (see
// `preparar_escritura`).
void parametros_completos(pdf_obj* flujo) {
  pdf_obj* filtros = obj([&](fz_context* c) { return pdf_dict_get(c, flujo, PDF_NAME(Filter)); });
  pdf_obj* parametros = obj([&](fz_context* c) { return pdf_dict_get(c, flujo, PDF_NAME(DecodeParms)); });
  const auto largo = [](pdf_obj* o) {
    return mupdf::leer([&](fz_context* c) { return pdf_is_array(c, o) ? pdf_array_len(c, o) : -1; });
  };
  const int faltan = largo(filtros) - largo(parametros);
  if (largo(parametros) < 0 || faltan <= 0) return;
  mupdf::llamar([&](fz_context* c) {
    for (int i = 0; i < faltan; ++i) pdf_array_push(c, parametros, PDF_NULL);
  });
}

// A stream's indirect /Length that is not a number becomes 0, and its
// parameters reach every filter (see `preparar_escritura`). `objeto` is the
// resolved object numbered `num`.
void longitud_segura(pdf_document* documento, int num, pdf_obj* objeto) {
  const bool flujo =
      mupdf::leer([&](fz_context* c) { return pdf_obj_num_is_stream(c, documento, num); }) != 0;
  if (!flujo) return;
  pdf_obj* longitud = obj([&](fz_context* c) { return pdf_dict_get(c, objeto, PDF_NAME(Length)); });
  const bool mala =
      mupdf::leer([&](fz_context* c) { return pdf_is_indirect(c, longitud) && !pdf_is_number(c, longitud); });
  if (mala) mupdf::llamar([&](fz_context* c) { pdf_dict_put_int(c, objeto, PDF_NAME(Length), 0); });
  parametros_completos(objeto);
}

}  // namespace

Res<void> comprobar_paginas(pdf_document* documento) {
  pdf_obj* arbol = obj([&](fz_context* c) { return pdf_dict_get(c, catalogo(documento), PDF_NAME(Pages)); });
  if (dentro_de(arbol, limites::kProfundidadDeArboles)) return {};
  return fallo(EngineError::corrupt(
      fmt::format("el árbol de páginas anida más de {} niveles", limites::kProfundidadDeArboles)));
}

Res<void> comprobar_indice(pdf_document* documento) {
  pdf_obj* raiz = catalogo(documento);
  pdf_obj* nombres = obj([&](fz_context* c) {
    return pdf_dict_get(c, pdf_dict_get(c, raiz, PDF_NAME(Names)), PDF_NAME(Dests));
  });
  if (!dentro_de(nombres, limites::kProfundidadDeArboles))
    return fallo(EngineError::corrupt(fmt::format("el árbol de destinos con nombre anida más de {} niveles",
                                                  limites::kProfundidadDeArboles)));
  pdf_obj* primera = obj([&](fz_context* c) {
    return pdf_dict_get(c, pdf_dict_get(c, raiz, PDF_NAME(Outlines)), PDF_NAME(First));
  });
  return recorrer_indice(primera);
}

Res<void> preparar_escritura(pdf_document* documento) try {
  const int objetos = mupdf::leer([&](fz_context* c) { return pdf_xref_len(c, documento); });
  std::vector<bool> marcados(static_cast<std::size_t>(std::max(objetos, 0)), false);
  std::vector<Contenedor> camino;
  const std::size_t tope = niveles_de_pila();
  // Stacks `o` when it is a container; false when that is one level too many.
  auto entrar = [&](pdf_obj* o) {
    const bool dict = es_dict(o);
    const bool arreglo = !dict && mupdf::leer([&](fz_context* c) { return pdf_is_array(c, o); }) != 0;
    if (!dict && !arreglo) return true;
    if (camino.size() >= tope) return false;
    const int n = mupdf::leer([&](fz_context* c) { return dict ? pdf_dict_len(c, o) : pdf_array_len(c, o); });
    camino.push_back(Contenedor{o, dict, n});
    return true;
  };
  entrar(obj([&](fz_context* c) { return pdf_trailer(c, documento); }));
  while (!camino.empty()) {
    Contenedor& actual = camino.back();
    if (actual.i == actual.n) {
      camino.pop_back();
      continue;
    }
    pdf_obj* hijo = obj([&](fz_context* c) {
      return actual.dict ? pdf_dict_get_val(c, actual.obj, actual.i) : pdf_array_get(c, actual.obj, actual.i);
    });
    ++actual.i;
    if (mupdf::leer([&](fz_context* c) { return pdf_is_indirect(c, hijo); }) != 0) {
      const int num = numero(hijo);
      if (num <= 0 || num >= objetos || marcados[static_cast<std::size_t>(num)]) continue;
      marcados[static_cast<std::size_t>(num)] = true;
      hijo = obj([&](fz_context* c) { return pdf_resolve_indirect(c, hijo); });
      longitud_segura(documento, num, hijo);
    }
    if (!entrar(hijo))
      return fallo(
          EngineError::corrupt(fmt::format("el documento anida objetos en más de {} niveles", tope)));
  }
  return {};
} catch (const mupdf::Fallo& f) {
  return fallo(mupdf::error_de(f));
}

}  // namespace qel_pdf_core::estructura
