#include "reparado.hpp"

#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "qel_pdf_core/limites.hpp"

namespace qel_pdf_core::reparado {

namespace {

// Reads of the object tree: an unreadable entry is an absent one.
template <class F>
auto leer(F&& f) {
  return mupdf::leer(std::forward<F>(f));
}

int largo_tabla(pdf_document* d) {
  return leer([&](fz_context* c) { return pdf_xref_len(c, d); });
}

// Every object the trailer reaches read once, each the first time a
// reference to it is met; MuPDF repairs the file at the first one it cannot
// parse, and the walk ends there. An object nothing refers to is not read: a
// damaged one leaves the file sound, as every reader finds it. Dictionaries
// and arrays are walked, streams' data never read.
void leer_alcanzable(pdf_document* d) {
  std::vector<pdf_obj*> pila{leer([&](fz_context* c) { return pdf_trailer(c, d); })};
  std::unordered_set<int> leidos;
  while (!pila.empty() && !reparado(d)) {
    pdf_obj* o = pila.back();
    pila.pop_back();
    const bool dict = leer([&](fz_context* c) { return pdf_is_dict(c, o); }) != 0;
    const int n = leer([&](fz_context* c) { return dict ? pdf_dict_len(c, o) : pdf_array_len(c, o); });
    for (int i = 0; i < n; ++i) {
      pdf_obj* hijo =
          leer([&](fz_context* c) { return dict ? pdf_dict_get_val(c, o, i) : pdf_array_get(c, o, i); });
      if (leer([&](fz_context* c) { return pdf_is_indirect(c, hijo); })) {
        if (!leidos.insert(leer([&](fz_context* c) { return pdf_to_num(c, hijo); })).second) continue;
        hijo = mupdf::o_bien([&](fz_context* c) { return pdf_resolve_indirect(c, hijo); },
                             static_cast<pdf_obj*>(nullptr));
      }
      if (leer([&](fz_context* c) { return pdf_is_dict(c, hijo) || pdf_is_array(c, hijo); }))
        pila.push_back(hijo);
    }
  }
}

// A container met in the walk, and the key it was found under in its parent
// dictionary (null for an array's element or an object itself).
struct Pendiente {
  pdf_obj* contenedor;
  pdf_obj* clave;
};

bool lista_de_partes(pdf_obj* clave) { return clave == PDF_NAME(Contents) || clave == PDF_NAME(Kids); }

// Takes out of `p` the references to missing objects, and stacks the direct
// containers it holds. Walked backwards, so that a removal leaves the
// positions still to be read where they were.
void limpiar(const Pendiente& p, std::vector<Pendiente>& pila) {
  const bool dict = leer([&](fz_context* c) { return pdf_is_dict(c, p.contenedor); }) != 0;
  const int n = leer(
      [&](fz_context* c) { return dict ? pdf_dict_len(c, p.contenedor) : pdf_array_len(c, p.contenedor); });
  for (int i = n - 1; i >= 0; --i) {
    pdf_obj* clave =
        dict ? leer([&](fz_context* c) { return pdf_dict_get_key(c, p.contenedor, i); }) : nullptr;
    pdf_obj* hijo = leer([&](fz_context* c) {
      return dict ? pdf_dict_get_val(c, p.contenedor, i) : pdf_array_get(c, p.contenedor, i);
    });
    if (falta(hijo)) {
      mupdf::llamar([&](fz_context* c) {
        if (dict) {
          pdf_dict_del(c, p.contenedor, clave);
        } else if (lista_de_partes(p.clave)) {
          pdf_array_delete(c, p.contenedor, i);
        } else {
          pdf_array_put(c, p.contenedor, i, PDF_NULL);
        }
      });
      continue;
    }
    const bool contenedor = leer([&](fz_context* c) {
      return !pdf_is_indirect(c, hijo) && (pdf_is_dict(c, hijo) || pdf_is_array(c, hijo));
    });
    if (contenedor) pila.push_back(Pendiente{hijo, clave});
  }
}

void limpiar_referencias(pdf_document* d) {
  const int largo = largo_tabla(d);
  std::vector<Pendiente> pila;
  for (int num = 1; num < largo; ++num) {
    mupdf::Obj objeto(mupdf::o_bien([&](fz_context* c) { return pdf_load_object(c, d, num); },
                                    static_cast<pdf_obj*>(nullptr)));
    if (!objeto) continue;
    pila.push_back(Pendiente{objeto.get(), nullptr});
    while (!pila.empty()) {
      const Pendiente p = pila.back();
      pila.pop_back();
      limpiar(p, pila);
    }
  }
}

// One node of the page tree and how far its kids have been counted.
struct Nodo {
  pdf_obj* nodo;
  pdf_obj* hijos;
  int n;
  int i = 0;
  std::int64_t paginas = 0;
};

pdf_obj* hijos_de(pdf_obj* nodo) {
  pdf_obj* hijos = leer([&](fz_context* c) { return pdf_dict_get(c, nodo, PDF_NAME(Kids)); });
  return leer([&](fz_context* c) { return pdf_is_array(c, hijos); }) ? hijos : nullptr;
}

// A blank page standing for a lost kid of the node `padre` (a reference, or
// null for a node that is no object of its own), of the size and turn MuPDF
// gives the missing object it still counts: the tab shows the page, and every
// write keeps it.
mupdf::Obj pagina_en_blanco(pdf_document* d, pdf_obj* padre) {
  mupdf::Obj pagina(mupdf::llamar([&](fz_context* c) { return pdf_new_dict(c, d, 6); }));
  mupdf::llamar([&](fz_context* c) {
    pdf_obj* p = pagina.get();
    pdf_dict_put(c, p, PDF_NAME(Type), PDF_NAME(Page));
    if (padre != nullptr) pdf_dict_put(c, p, PDF_NAME(Parent), padre);
    pdf_dict_put_rect(c, p, PDF_NAME(MediaBox), fz_make_rect(0, 0, 612, 792));
    pdf_dict_put_rect(c, p, PDF_NAME(CropBox), fz_make_rect(0, 0, 612, 792));
    pdf_dict_put_int(c, p, PDF_NAME(Rotate), 0);
    pdf_dict_put_dict(c, p, PDF_NAME(Resources), 0);
  });
  return mupdf::Obj(mupdf::llamar([&](fz_context* c) { return pdf_add_object(c, d, pagina.get()); }));
}

// Each lost kid of the page tree, walked from the root in the order of its
// /Kids (each node once, to the depth MuPDF walks), becomes a blank page.
// Whether one did.
bool reponer_hojas(pdf_document* d) {
  bool repuesta = false;
  pdf_obj* raiz = leer([&](fz_context* c) {
    return pdf_dict_get(c, pdf_dict_get(c, pdf_trailer(c, d), PDF_NAME(Root)), PDF_NAME(Pages));
  });
  std::vector<std::pair<pdf_obj*, std::size_t>> pila{{raiz, 0}};
  std::unordered_set<pdf_obj*> vistos;
  while (!pila.empty()) {
    const auto [nodo, hondura] = pila.back();
    pila.pop_back();
    pdf_obj* propio = leer([&](fz_context* c) { return pdf_resolve_indirect(c, nodo); });
    pdf_obj* hijos = hijos_de(propio);
    if (hijos == nullptr || !vistos.insert(propio).second) continue;
    const bool indirecto = leer([&](fz_context* c) { return pdf_is_indirect(c, nodo); }) != 0;
    const int n = leer([&](fz_context* c) { return pdf_array_len(c, hijos); });
    for (int i = n - 1; i >= 0; --i) {
      pdf_obj* hijo = leer([&](fz_context* c) { return pdf_array_get(c, hijos, i); });
      if (falta(hijo)) {
        const mupdf::Obj blanca = pagina_en_blanco(d, indirecto ? nodo : nullptr);
        mupdf::llamar([&](fz_context* c) { pdf_array_put(c, hijos, i, blanca.get()); });
        // A page object the file holds but no reader can parse is freed:
        // an update after it then lists it no more.
        const int num =
            leer([&](fz_context* c) { return pdf_is_indirect(c, hijo) ? pdf_to_num(c, hijo) : 0; });
        if (num > 0 && num < largo_tabla(d))
          mupdf::o_bien(
              [&](fz_context* c) {
                pdf_delete_object(c, d, num);
                return true;
              },
              false);
        repuesta = true;
      } else if (hondura + 1 < limites::kProfundidadDeArboles) {
        pila.push_back({hijo, hondura + 1});
      }
    }
  }
  return repuesta;
}

// Each node with kids counts the leaves below it. A node met again (a
// crafted tree may name one many times) is not walked again; one that leads
// back to itself counts nothing, as MuPDF refuses such a cycle anyway.
void recontar_paginas(pdf_document* d) {
  pdf_obj* raiz = leer([&](fz_context* c) {
    return pdf_dict_get(c, pdf_dict_get(c, pdf_trailer(c, d), PDF_NAME(Root)), PDF_NAME(Pages));
  });
  pdf_obj* hijos = hijos_de(raiz);
  if (hijos == nullptr) return;
  std::unordered_map<pdf_obj*, std::int64_t> contados;
  std::unordered_set<pdf_obj*> en_camino{raiz};
  std::vector<Nodo> pila{Nodo{raiz, hijos, leer([&](fz_context* c) { return pdf_array_len(c, hijos); })}};
  while (!pila.empty()) {
    Nodo& actual = pila.back();
    if (actual.i == actual.n) {
      const Nodo hecho = actual;
      pila.pop_back();
      en_camino.erase(hecho.nodo);
      contados[hecho.nodo] = hecho.paginas;
      mupdf::llamar([&](fz_context* c) {
        if (pdf_to_int64(c, pdf_dict_get(c, hecho.nodo, PDF_NAME(Count))) != hecho.paginas)
          pdf_dict_put_int(c, hecho.nodo, PDF_NAME(Count), hecho.paginas);
      });
      if (!pila.empty()) pila.back().paginas += hecho.paginas;
      continue;
    }
    pdf_obj* hijo = leer(
        [&](fz_context* c) { return pdf_resolve_indirect(c, pdf_array_get(c, actual.hijos, actual.i)); });
    ++actual.i;
    if (!leer([&](fz_context* c) { return pdf_is_dict(c, hijo); })) continue;
    pdf_obj* nietos = hijos_de(hijo);
    if (nietos == nullptr) {
      ++actual.paginas;
    } else if (auto it = contados.find(hijo); it != contados.end()) {
      actual.paginas += it->second;
    } else if (!en_camino.contains(hijo) && pila.size() < limites::kProfundidadDeArboles) {
      en_camino.insert(hijo);
      pila.push_back(Nodo{hijo, nietos, leer([&](fz_context* c) { return pdf_array_len(c, nietos); })});
    }
  }
}

// The values the document was decrypted with, which MuPDF keeps apart from
// the dictionary, put back into it. /Perms is left as it is: one AES block,
// too short for the decryption a repair tries on it, it keeps its bytes.
void cifrado_leido(pdf_document* d) {
  pdf_crypt* cifrado = d->crypt;
  if (cifrado == nullptr) return;
  pdf_obj* dict = leer([&](fz_context* c) { return pdf_dict_get(c, pdf_trailer(c, d), PDF_NAME(Encrypt)); });
  if (!leer([&](fz_context* c) { return pdf_is_dict(c, dict); })) return;
  mupdf::llamar([&](fz_context* c) {
    const int revision = pdf_crypt_revision(c, cifrado);
    const std::size_t clave = revision >= 5 ? 48 : 32;
    auto poner = [&](pdf_obj* nombre, const unsigned char* valor, std::size_t n) {
      pdf_dict_put_string(c, dict, nombre, reinterpret_cast<const char*>(valor), n);
    };
    poner(PDF_NAME(O), pdf_crypt_owner_password(c, cifrado), clave);
    poner(PDF_NAME(U), pdf_crypt_user_password(c, cifrado), clave);
    if (revision >= 5) {
      poner(PDF_NAME(OE), pdf_crypt_owner_encryption(c, cifrado), 32);
      poner(PDF_NAME(UE), pdf_crypt_user_encryption(c, cifrado), 32);
    }
  });
}

}  // namespace

bool reparado(pdf_document* documento) { return documento->repair_attempted != 0; }

void paginas_perdidas(pdf_document* documento) {
  if (reponer_hojas(documento) || reparado(documento)) recontar_paginas(documento);
}

bool falta(pdf_obj* objeto) {
  return leer([&](fz_context* c) {
    if (!pdf_is_indirect(c, objeto)) return false;
    pdf_document* d = pdf_get_indirect_document(c, objeto);
    const int num = pdf_to_num(c, objeto);
    if (d == nullptr || num <= 0 || num >= pdf_xref_len(c, d)) return true;
    pdf_obj* resuelto = pdf_resolve_indirect(c, objeto);
    return resuelto == nullptr || pdf_is_null(c, resuelto);
  });
}

Res<void> completar(pdf_document* documento, bool leer_antes) try {
  if (leer_antes) leer_alcanzable(documento);
  if (!reparado(documento)) {
    // A page object that cannot be parsed is lost without a repair.
    paginas_perdidas(documento);
    if (!reparado(documento)) return {};
  }
  cifrado_leido(documento);
  paginas_perdidas(documento);
  limpiar_referencias(documento);
  recontar_paginas(documento);
  return {};
} catch (const mupdf::Fallo& f) {
  return fallo(mupdf::error_de(f));
}

}  // namespace qel_pdf_core::reparado
