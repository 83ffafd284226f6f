// A few pages of one source copied into a new document, which is prepared as
// a private copy of the whole source would be. The source is the open
// document itself, read once for every composition made from it: a
// composition costs what its own pages and the objects they reach cost,
// however long the source is. Nothing here changes the source.
#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "componer/composicion.hpp"
#include "pdf_objetos.hpp"
#include "qel_pdf_core/limites.hpp"

namespace qel_pdf_core::componer {

using namespace objetos;

namespace {

// What `limpiar_catalogo` removes anyway, never copied: the structure tree
// alone may be larger than all the pages of a part.
constexpr const char* kNoSiguen[] = {"Pages",    "Outlines",   "Dests",   "StructTreeRoot",
                                     "MarkInfo", "PageLabels", "Threads", "Perms"};
constexpr const char* kNombresQueNoSiguen[] = {"Dests", "Pages", "Templates"};

bool sigue(pdf_obj* clave, bool alguna_fuera) {
  const std::string_view nombre = mupdf::llamar([&](fz_context* c) { return pdf_to_name(c, clave); });
  if (alguna_fuera && nombre == "AF") return false;
  return std::ranges::none_of(kNoSiguen, [&](const char* n) { return nombre == n; });
}

// Whether a field, or a field below it, is one of `anotaciones` (a widget of
// a page taken). Each node is judged once, so a crafted tree that lists a
// node under several parents, or under itself, stays linear.
class Alcance {
 public:
  explicit Alcance(const Numeros& anotaciones) : anotaciones_(anotaciones) {}

  bool llega(pdf_obj* nodo, int profundidad) {
    if (profundidad > limites::kProfundidadDeCampos || !es_dict(nodo)) return false;
    pdf_obj* propio = resuelto(nodo);
    if (auto it = juzgados_.find(propio); it != juzgados_.end()) return it->second;
    juzgados_[propio] = false;
    bool llega = es_indirecto(nodo) && anotaciones_.contains(numero(nodo));
    pdf_obj* hijos = obtener(nodo, PDF_NAME(Kids));
    const int n = largo(hijos);
    for (int i = 0; i < n && !llega; ++i) llega = this->llega(elemento(hijos, i), profundidad + 1);
    juzgados_[propio] = llega;
    return llega;
  }

 private:
  const Numeros& anotaciones_;
  std::unordered_map<pdf_obj*, bool> juzgados_;
};

// The annotations of the pages taken, by object number.
Numeros anotaciones_de(const std::vector<Hoja>& hojas, const std::vector<std::uint32_t>& orden) {
  Numeros anotaciones;
  for (std::uint32_t indice : orden) {
    pdf_obj* lista = obtener(hojas[indice].pagina, PDF_NAME(Annots));
    const int n = largo(lista);
    for (int i = 0; i < n; ++i) {
      pdf_obj* a = elemento(lista, i);
      if (es_indirecto(a)) anotaciones.insert(numero(a));
    }
  }
  return anotaciones;
}

// The source's form with only the fields that reach a widget of the pages
// taken, for the copy: the others would be copied whole, appearances and
// all, only to be pruned from the new document (`podar_formulario`, which
// still judges each field below those kept). A part of one page of a form
// of 200,000 fields copied all of them: 4 s and 800 MB. The source is not
// changed: the form and its list of fields are new objects.
mupdf::Obj forma_de_las_paginas(pdf_obj* forma, const Numeros& anotaciones) {
  mupdf::Obj copia = copia_superficial(resuelto(forma));
  pdf_obj* campos = obtener(copia.get(), PDF_NAME(Fields));
  if (!es_arreglo(campos)) return copia;
  Alcance alcance(anotaciones);
  const int n = largo(campos);
  mupdf::Obj quedan =
      nuevo_arreglo(mupdf::llamar([&](fz_context* c) { return pdf_get_bound_document(c, copia.get()); }), n);
  for (int i = 0; i < n; ++i) {
    pdf_obj* campo = elemento(campos, i);
    if (alcance.llega(campo, 0)) anadir(quedan.get(), campo);
  }
  poner(copia.get(), PDF_NAME(Fields), quedan.get());
  return copia;
}

// The catalog's entries that can follow the pages, into the new catalog, the
// form reduced to `forma`; the trailer's document information too.
void copiar_catalogo(pdf_document* origen, pdf_document* nuevo, Injerto& injerto, bool alguna_fuera,
                     pdf_obj* forma) {
  pdf_obj* catalogo = catalogo_de(origen);
  pdf_obj* destino = catalogo_de(nuevo);
  const int n = largo_dict(catalogo);
  for (int i = 0; i < n; ++i) {
    pdf_obj* clave = clave_en(catalogo, i);
    if (!sigue(clave, alguna_fuera)) continue;
    pdf_obj* valor = valor_en(catalogo, i);
    if (nombre_es(clave, PDF_NAME(Names)) && es_dict(valor)) {
      mupdf::Obj nombres = copia_superficial(resuelto(valor));
      for (const char* k : kNombresQueNoSiguen) quitar(nombres.get(), k);
      if (alguna_fuera) quitar(nombres.get(), PDF_NAME(EmbeddedFiles));
      poner(destino, clave, injerto.injertar(nombres.get()).get());
      continue;
    }
    if (nombre_es(clave, PDF_NAME(AcroForm)) && forma != nullptr) valor = forma;
    poner(destino, clave, injerto.injertar(valor).get());
  }
  pdf_obj* info =
      mupdf::llamar([&](fz_context* c) { return pdf_dict_get(c, pdf_trailer(c, origen), PDF_NAME(Info)); });
  if (info != nullptr) {
    mupdf::Obj copia = injerto.injertar(info);
    mupdf::llamar(
        [&](fz_context* c) { pdf_dict_put(c, pdf_trailer(c, nuevo), PDF_NAME(Info), copia.get()); });
  }
}

// The page that every reference to a page left behind leads to: a leaf of the
// new tree, never requested, so that links, outline entries and the opening
// action that lead to it are judged as leading out of the part, and it is
// removed with the other pages that stay behind.
int sustituta(pdf_document* nuevo) {
  mupdf::Obj pagina = nuevo_dict(nuevo, 2);
  poner(pagina.get(), PDF_NAME(Type), PDF_NAME(Page));
  return numero(agregar(nuevo, pagina.get()).get());
}

}  // namespace

Res<std::shared_ptr<const Fuente>> abrir_fuente(const doc::Doc& documento) {
  auto fuente = std::make_shared<Fuente>();
  fuente->bytes = documento.bytes();
  pdf_document* abierto = documento.pdf();
  return protegido([&]() -> Res<std::shared_ptr<const Fuente>> {
    if (cifrado(abierto)) return std::shared_ptr<const Fuente>();
    fuente->documento =
        mupdf::Documento(mupdf::llamar([&](fz_context* c) { return pdf_keep_document(c, abierto); }));
    fuente->reparado = abierto->repair_attempted != 0;
    pdf_obj* catalogo = catalogo_de(abierto);
    std::vector<int> paginas = documento.mapa().objetos();
    std::ranges::sort(paginas);
    auto arbol = leer_arbol(catalogo, std::move(paginas));
    if (!arbol) return fallo(arbol.error());
    fuente->arbol = std::move(*arbol);
    for (const Hoja& hoja : fuente->arbol.hojas) {
      if (hoja.numero > 0) {
        fuente->paginas.push_back(hoja.numero);
      } else {
        fuente->directas = true;
      }
    }
    std::ranges::sort(fuente->paginas);
    fuente->paginas.erase(std::ranges::unique(fuente->paginas).begin(), fuente->paginas.end());
    auto destinos = destinos_con_nombre(catalogo);
    if (!destinos) return fallo(destinos.error());
    fuente->destinos = std::move(*destinos);
    fuente->indice = leer_indice(abierto, fuente->arbol, fuente->destinos);
    fuente->plano = IndicePlano(fuente->indice);
    return std::shared_ptr<const Fuente>(std::move(fuente));
  });
}

Res<std::shared_ptr<const Fuente>> fuente_de(engine::Estado& estado, types::DocId id,
                                             const doc::Doc& documento) {
  auto [it, nueva] = estado.fuentes.try_emplace(id);
  if (!nueva && it->second && !it->second->reparado && documento.pdf()->repair_attempted != 0) nueva = true;
  if (nueva) {
    auto fuente = abrir_fuente(documento);
    if (!fuente) {
      estado.fuentes.erase(id);
      return fallo(fuente.error());
    }
    it->second = std::move(*fuente);
  }
  return it->second;
}

namespace {

// The pages `pedidas` of `fuente` copied into `nuevo` under `catalogo` and
// prepared there. With `entero`, `catalogo` is the new document's own and
// receives what of the source's catalog can follow the pages; otherwise it is
// a merge's stand-in and receives only the form.
Res<void> injertar_y_preparar(const Fuente& fuente, const std::vector<std::uint32_t>& pedidas,
                              pdf_document* nuevo, pdf_obj* catalogo, bool entero, Preparado& p) {
  const auto& hojas = fuente.arbol.hojas;
  // Each source page once, in order of first request: the leaves of the new tree.
  std::vector<std::uint32_t> orden;
  std::unordered_map<std::uint32_t, std::uint32_t> lugar;
  std::unordered_map<int, const Heredados*> propias;
  for (std::uint32_t indice : pedidas) {
    if (indice >= hojas.size())
      return fallo(EngineError::page_out_of_range(indice, static_cast<std::uint32_t>(hojas.size())));
    if (!lugar.try_emplace(indice, static_cast<std::uint32_t>(orden.size())).second) continue;
    orden.push_back(indice);
    if (hojas[indice].numero > 0) propias.try_emplace(hojas[indice].numero, &hojas[indice].heredados);
  }
  const bool alguna_fuera = fuente.directas || propias.size() < fuente.paginas.size();
  Injerto injerto(nuevo);
  const int fuera = alguna_fuera ? sustituta(nuevo) : 0;
  injerto.con_paginas(fuente.paginas, std::move(propias), fuera);

  mupdf::Obj hijos = nuevo_arreglo(nuevo, static_cast<int>(orden.size()) + 1);
  for (std::uint32_t indice : orden) {
    const Hoja& hoja = hojas[indice];
    if (hoja.numero > 0) {
      anadir(hijos.get(), injerto.injertar(hoja.pagina).get());
      continue;
    }
    mupdf::Obj pagina = copia_superficial(hoja.pagina);
    quitar(pagina.get(), PDF_NAME(Parent));
    for (const auto& [clave, valor] : hoja.heredados) {
      if (obtener(pagina.get(), clave) == nullptr) poner(pagina.get(), clave, valor);
    }
    anadir(hijos.get(), injerto.injertar(pagina.get()).get());
  }
  if (fuera != 0) {
    mupdf::Obj ref(mupdf::llamar([&](fz_context* c) { return pdf_new_indirect(c, nuevo, fuera, 0); }));
    anadir(hijos.get(), ref.get());
  }
  pdf_obj* forma_fuente = obtener(catalogo_de(fuente.documento.get()), PDF_NAME(AcroForm));
  mupdf::Obj forma;
  if (es_dict(forma_fuente)) forma = forma_de_las_paginas(forma_fuente, anotaciones_de(hojas, orden));
  if (entero) {
    copiar_catalogo(fuente.documento.get(), nuevo, injerto, alguna_fuera, forma.get());
  } else {
    if (forma_fuente != nullptr)
      poner(catalogo, PDF_NAME(AcroForm), injerto.injertar(forma ? forma.get() : forma_fuente).get());
    mupdf::Obj raiz = nuevo_dict(nuevo, 3);
    poner(raiz.get(), PDF_NAME(Type), PDF_NAME(Pages));
    poner(catalogo, PDF_NAME(Pages), agregar(nuevo, raiz.get()).get());
  }
  pdf_obj* raiz = obtener(catalogo, PDF_NAME(Pages));
  poner(raiz, PDF_NAME(Kids), hijos.get());
  poner(raiz, PDF_NAME(Count), nuevo_entero(largo(hijos.get())).get());

  auto arbol = leer_arbol(catalogo, {});
  if (!arbol) return fallo(arbol.error());
  std::vector<std::uint32_t> locales;
  locales.reserve(pedidas.size());
  for (std::uint32_t indice : pedidas) locales.push_back(lugar.at(indice));
  const Destinos destinos(fuente.destinos, [&](pdf_obj* o) { return injerto.injertar(o); });
  auto indice_de = [&](const std::unordered_map<std::uint32_t, std::uint32_t>& primeras) {
    return fuente.plano.renumerar(orden, [&](std::uint32_t pagina) -> std::optional<std::uint32_t> {
      auto local = lugar.find(pagina);
      if (local == lugar.end()) return std::nullopt;
      return primeras.at(local->second);
    });
  };
  return preparar_en(nuevo, catalogo, *arbol, locales, destinos, indice_de, p);
}

}  // namespace

Res<Preparado> preparar_de(const Fuente& fuente, const std::vector<std::uint32_t>& pedidas) {
  Preparado p;
  return protegido([&]() -> Res<Preparado> {
    p.copia = mupdf::Documento(mupdf::llamar([](fz_context* c) { return pdf_create_document(c); }));
    pdf_document* nuevo = p.copia.get();
    if (auto r = injertar_y_preparar(fuente, pedidas, nuevo, catalogo_de(nuevo), true, p); !r)
      return fallo(r.error());
    if (auto r = poner_indice(nuevo, p.indice, p.paginas); !r) return fallo(r.error());
    return std::move(p);
  });
}

Res<void> preparar_en_nuevo(const Fuente& fuente, const std::vector<std::uint32_t>& pedidas,
                            pdf_document* nuevo, pdf_obj* catalogo, Preparado& p) {
  return protegido([&] { return injertar_y_preparar(fuente, pedidas, nuevo, catalogo, false, p); });
}

}  // namespace qel_pdf_core::componer
