// Pages of several sources merged into a new document: each source's pages
// are copied into it and prepared on their own, then placed in request order,
// and the forms and outlines of the sources become one.
#include <fmt/format.h>

#include <algorithm>
#include <memory>

#include "componer/composicion.hpp"
#include "pdf_objetos.hpp"
#include "reparado.hpp"

namespace qel_pdf_core::componer {

using namespace objetos;
using types::DocId;

void Injerto::con_paginas(const std::vector<int>& todas, std::unordered_map<int, const Heredados*> propias,
                          int sustituta) {
  todas_ = &todas;
  propias_ = std::move(propias);
  sustituta_ = sustituta;
}

// MuPDF's own graft copies recursively with one nested error frame per object
// it follows, and a document whose links lead from page to page (a manual
// whose contents list links every page) runs past MuPDF's 256 frames: the page
// being copied silently becomes null. Here a reference to an object not copied
// yet gets its number at once and the object is filled in from a work list,
// so the depth is only that of direct nesting.
mupdf::Obj Injerto::injertar(pdf_obj* objeto) {
  mupdf::Obj copia = copiar(objeto);
  while (!pendientes_.empty()) {
    auto [origen, numero] = std::move(pendientes_.back());
    pendientes_.pop_back();
    completar(origen.get(), numero);
  }
  return copia;
}

mupdf::Obj Injerto::copiar(pdf_obj* objeto) {
  if (es_indirecto(objeto)) return referencia(objeto);
  if (es_dict(objeto)) {
    const int n = largo_dict(objeto);
    mupdf::Obj dict = nuevo_dict(nuevo_, n);
    for (int i = 0; i < n; ++i) {
      pdf_obj* clave = clave_en(objeto, i);
      pdf_obj* valor = valor_en(objeto, i);
      if (reparado::falta(valor)) continue;
      poner(dict.get(), clave, (clave == PDF_NAME(Contents) ? copiar_partes(valor) : copiar(valor)).get());
    }
    return dict;
  }
  if (es_arreglo(objeto)) {
    const int n = largo(objeto);
    mupdf::Obj arreglo = nuevo_arreglo(nuevo_, n);
    for (int i = 0; i < n; ++i) anadir(arreglo.get(), copiar(elemento(objeto, i)).get());
    return arreglo;
  }
  // Names, numbers, strings and null belong to no document.
  return guardar(objeto);
}

// A page's list of content streams without the streams a repair lost: a
// null among them is a file other readers refuse.
mupdf::Obj Injerto::copiar_partes(pdf_obj* contenido) {
  if (!es_arreglo(contenido)) return copiar(contenido);
  const int n = largo(contenido);
  mupdf::Obj arreglo = nuevo_arreglo(nuevo_, n);
  for (int i = 0; i < n; ++i) {
    pdf_obj* parte = elemento(contenido, i);
    if (!reparado::falta(parte)) anadir(arreglo.get(), copiar(parte).get());
  }
  return arreglo;
}

mupdf::Obj Injerto::referencia(pdf_obj* objeto) {
  const int propio = numero(objeto);
  auto [it, nuevo] = mapa_.try_emplace(propio, 0);
  if (nuevo) {
    if (todas_ != nullptr && !propias_.contains(propio) && std::ranges::binary_search(*todas_, propio)) {
      it->second = sustituta_;
    } else {
      it->second = numero_nuevo();
      pendientes_.emplace_back(guardar(objeto), it->second);
    }
  }
  return mupdf::Obj(mupdf::llamar([&](fz_context* c) { return pdf_new_indirect(c, nuevo_, it->second, 0); }));
}

// MuPDF grows a document's table of objects by one entry for each object it
// creates, which for a copy of tens of thousands of objects means as many
// reallocations of the whole table. Numbers are taken here in blocks of an
// eighth of the table: a few dozen reallocations for any copy, and at most an
// eighth of the numbers left unused, written as free entries.
int Injerto::numero_nuevo() {
  if (libre_ == fin_) {
    mupdf::llamar([&](fz_context* c) {
      const int largo = pdf_xref_len(c, nuevo_);
      const int bloque = std::max(64, largo / 8);
      if (largo > PDF_MAX_OBJECT_NUMBER - bloque)
        fz_throw(c, FZ_ERROR_GENERIC, "too many objects stored in pdf");
      // Asking for the block's last entry makes room for the whole block.
      pdf_get_incremental_xref_entry(c, nuevo_, largo + bloque - 1);
      libre_ = largo;
      fin_ = largo + bloque;
    });
  }
  const int numero = libre_++;
  mupdf::llamar([&](fz_context* c) {
    pdf_xref_entry* entrada = pdf_get_incremental_xref_entry(c, nuevo_, numero);
    entrada->type = 'f';
    entrada->ofs = -1;
    entrada->gen = 0;
    entrada->num = numero;
  });
  return numero;
}

// A stream keeps its data as stored, still compressed but decrypted.
void Injerto::completar(pdf_obj* origen, int numero) {
  auto pagina = propias_.find(objetos::numero(origen));
  if (pagina == propias_.end()) {
    completar_con(origen, numero, copiar(resuelto(origen)));
    return;
  }
  // Without its /Parent, which would lead to the whole page tree.
  mupdf::Obj propia = copia_superficial(resuelto(origen));
  quitar(propia.get(), PDF_NAME(Parent));
  mupdf::Obj copia = copiar(propia.get());
  for (const auto& [clave, valor] : *pagina->second) {
    if (obtener(copia.get(), clave) == nullptr) poner(copia.get(), clave, copiar(valor).get());
  }
  completar_con(origen, numero, std::move(copia));
}

void Injerto::completar_con(pdf_obj* origen, int numero, mupdf::Obj copia) {
  mupdf::llamar([&](fz_context* c) { pdf_update_object(c, nuevo_, numero, copia.get()); });
  if (!mupdf::llamar([&](fz_context* c) { return pdf_is_stream(c, origen); })) return;
  mupdf::Buffer datos(mupdf::llamar([&](fz_context* c) { return pdf_load_raw_stream(c, origen); }));
  mupdf::Obj ref(mupdf::llamar([&](fz_context* c) { return pdf_new_indirect(c, nuevo_, numero, 0); }));
  mupdf::llamar([&](fz_context* c) { pdf_update_stream(c, nuevo_, ref.get(), datos.get(), 1); });
}

namespace {

// Grafting a page copies everything it reaches; without these back references
// that would be the old page tree and, through it, every other page.
void soltar_de_arbol(const Preparado& preparado) {
  for (const mupdf::Obj& pagina : preparado.paginas) {
    quitar(pagina.get(), PDF_NAME(Parent));
    pdf_obj* anotaciones = obtener(pagina.get(), PDF_NAME(Annots));
    const int n = largo(anotaciones);
    for (int i = 0; i < n; ++i) {
      pdf_obj* a = elemento(anotaciones, i);
      if (es_dict(a)) quitar(a, PDF_NAME(P));
    }
  }
}

void poner_pagina_en_anotaciones(pdf_obj* pagina) {
  pdf_obj* anotaciones = obtener(pagina, PDF_NAME(Annots));
  const int n = largo(anotaciones);
  for (int i = 0; i < n; ++i) {
    pdf_obj* a = elemento(anotaciones, i);
    if (es_dict(a)) poner(a, PDF_NAME(P), pagina);
  }
}

// One source of a merge: its prepared pages and how its objects come into the
// merged document. An unencrypted source is prepared in the merged document
// itself, under a stand-in catalog; an encrypted one in a copy of its own,
// grafted from there.
struct DeFuente {
  Preparado preparado;
  mupdf::Obj catalogo;               // the stand-in; unset for a copy
  std::unique_ptr<Injerto> injerto;  // into the merged document, for a copy
  std::size_t esperado = 0;          // what it adds to the merged file

  pdf_obj* forma() const {
    pdf_obj* de = injerto ? catalogo_de(preparado.copia.get()) : catalogo.get();
    return obtener(de, PDF_NAME(AcroForm));
  }
  mupdf::Obj traer(pdf_obj* objeto) { return injerto ? injerto->injertar(objeto) : guardar(objeto); }
};

// The interactive forms of the sources made one. Top-level field names that
// clash get a number: the second "Nombre" becomes "Nombre (2)".
class Formulario {
 public:
  explicit Formulario(pdf_document* nuevo)
      : nuevo_(nuevo),
        campos_(nuevo_arreglo(nuevo, 8)),
        fuentes_(nuevo_dict(nuevo, 8)),
        forma_(nuevo_dict(nuevo, 8)) {}

  void sumar(DeFuente& mapa) {
    pdf_obj* forma = mapa.forma();
    if (!es_dict(forma)) return;
    pdf_obj* campos = obtener(forma, PDF_NAME(Fields));
    const int n = largo(campos);
    for (int i = 0; i < n; ++i) {
      pdf_obj* campo = elemento(campos, i);
      if (es_nulo(campo)) continue;
      mupdf::Obj copia = mapa.traer(campo);
      renombrar(copia.get());
      anadir(campos_.get(), copia.get());
    }
    sumar_fuentes(obtener(obtener(forma, PDF_NAME(DR)), PDF_NAME(Font)), mapa);
    for (pdf_obj* clave : {PDF_NAME(DA), PDF_NAME(Q)}) {
      pdf_obj* valor = obtener(forma, clave);
      if (valor != nullptr && obtener(forma_.get(), clave) == nullptr)
        poner(forma_.get(), clave, mapa.traer(valor).get());
    }
    pdf_obj* necesita = obtener(forma, "NeedAppearances");
    necesita_ = necesita_ || (es_booleano(necesita) && booleano(necesita));
    pdf_obj* firmas = obtener(forma, PDF_NAME(SigFlags));
    if (es_numero(firmas)) firmas_ |= entero(firmas);
  }

  // The merged form becomes the new catalog's /AcroForm, unless no field is left.
  void terminar() {
    if (largo(campos_.get()) == 0) return;
    poner(forma_.get(), PDF_NAME(Fields), campos_.get());
    if (largo_dict(fuentes_.get()) > 0) {
      mupdf::Obj recursos = nuevo_dict(nuevo_, 1);
      poner(recursos.get(), PDF_NAME(Font), fuentes_.get());
      poner(forma_.get(), PDF_NAME(DR), recursos.get());
    }
    if (necesita_) poner(forma_.get(), "NeedAppearances", PDF_TRUE);
    if (firmas_ != 0) poner(forma_.get(), PDF_NAME(SigFlags), nuevo_entero(firmas_).get());
    poner(catalogo_de(nuevo_), PDF_NAME(AcroForm), agregar(nuevo_, forma_.get()).get());
  }

 private:
  void renombrar(pdf_obj* campo) {
    pdf_obj* t = obtener(campo, PDF_NAME(T));
    if (t == nullptr) return;
    const std::string nombre = texto(t);
    const std::uint32_t veces = ++nombres_[nombre];
    if (veces < 2) return;
    std::string candidato = fmt::format("{} ({})", nombre, veces);
    while (nombres_.contains(candidato)) candidato = fmt::format("{} ({})", nombre, ++nombres_[nombre]);
    nombres_[candidato] = 1;
    poner(campo, PDF_NAME(T), nuevo_texto(candidato).get());
  }

  // A font name already merged keeps the first source's font.
  void sumar_fuentes(pdf_obj* fuentes, DeFuente& mapa) {
    if (!es_dict(fuentes)) return;
    const int n = largo_dict(fuentes);
    for (int i = 0; i < n; ++i) {
      pdf_obj* nombre = clave_en(fuentes, i);
      if (obtener(fuentes_.get(), nombre) == nullptr)
        poner(fuentes_.get(), nombre, mapa.traer(valor_en(fuentes, i)).get());
    }
  }

  pdf_document* nuevo_;
  mupdf::Obj campos_, fuentes_, forma_;
  std::unordered_map<std::string, std::uint32_t> nombres_;
  bool necesita_ = false;
  int firmas_ = 0;
};

struct Fuentes {
  std::vector<DeFuente> preparadas;
  std::unordered_map<DocId, std::size_t> posicion;
  std::size_t esperado = 0;  // the size of the merged file, roughly
};

Res<DeFuente> preparar_fuente(engine::Estado& estado, DocId id, const std::vector<std::uint32_t>& pedidas,
                              pdf_document* nuevo) {
  auto documento = engine::documento_abierto(estado, id);
  if (!documento) return fallo(documento.error());
  auto fuente = fuente_de(estado, id, **documento);
  if (!fuente) return fallo(fuente.error());
  DeFuente de;
  de.esperado = esperado(**documento, pedidas.size());
  if (*fuente) {
    de.catalogo = nuevo_dict(nuevo, 2);
    if (auto r = preparar_en_nuevo(**fuente, pedidas, nuevo, de.catalogo.get(), de.preparado); !r)
      return fallo(r.error());
  } else {
    auto preparado = preparar(**documento, pedidas, false);
    if (!preparado) return fallo(preparado.error());
    de.preparado = std::move(*preparado);
    de.injerto = std::make_unique<Injerto>(nuevo);
  }
  soltar_de_arbol(de.preparado);
  return de;
}

Res<Fuentes> preparar_fuentes(engine::Estado& estado, const std::vector<DocId>& fuentes,
                              const std::unordered_map<DocId, std::vector<std::uint32_t>>& por_fuente,
                              pdf_document* nuevo) {
  Fuentes salida;
  for (DocId id : fuentes) {
    auto preparada = protegido([&] { return preparar_fuente(estado, id, por_fuente.at(id), nuevo); });
    if (!preparada) return fallo(preparada.error());
    salida.esperado += preparada->esperado;
    salida.posicion.emplace(id, salida.preparadas.size());
    salida.preparadas.push_back(std::move(*preparada));
  }
  return salida;
}

Res<std::vector<std::uint8_t>> armar(pdf_document* nuevo, Fuentes& fuentes,
                                     const std::vector<types::PaginaRef>& paginas,
                                     const verificar::Esperado& comprobado) {
  const std::size_t cuantas = fuentes.preparadas.size();

  // Each source's pages are placed in the order the request names them; the
  // placement maps a source's final page to its index in the new document.
  std::vector<std::size_t> cursor(cuantas, 0);
  std::vector<std::vector<std::uint32_t>> colocadas(cuantas);
  std::vector<mupdf::Obj> injertadas;
  for (std::uint32_t n = 0; n < paginas.size(); ++n) {
    const std::size_t s = fuentes.posicion.at(paginas[n].doc);
    DeFuente& de = fuentes.preparadas[s];
    mupdf::Obj pagina = de.traer(de.preparado.paginas[cursor[s]++].get());
    poner_pagina_en_anotaciones(pagina.get());
    colocadas[s].push_back(n);
    injertadas.push_back(std::move(pagina));
  }
  if (auto r = aplanar_paginas(nuevo, catalogo_de(nuevo), injertadas); !r) return fallo(r.error());

  Formulario formulario(nuevo);
  for (DeFuente& de : fuentes.preparadas) formulario.sumar(de);
  formulario.terminar();

  Indice indice;
  for (std::size_t s = 0; s < cuantas; ++s) {
    const auto& lugar = colocadas[s];
    Indice propio = renumerar(fuentes.preparadas[s].preparado.indice,
                              [&](std::uint32_t i) -> std::optional<std::uint32_t> {
                                if (i >= lugar.size()) return std::nullopt;
                                return lugar[i];
                              });
    std::move(propio.begin(), propio.end(), std::back_inserter(indice));
  }
  if (!indice.empty()) {
    if (auto r = poner_indice(nuevo, indice, injertadas); !r) return fallo(r.error());
  }

  for (std::size_t n = 0; n < injertadas.size() && n < paginas.size(); ++n) {
    if (auto r = rotar(injertadas[n].get(), paginas[n].rotacion); !r) return fallo(r.error());
  }
  return escribir(nuevo, false, fuentes.esperado, comprobado);
}

}  // namespace

Res<std::vector<std::uint8_t>> juntar(engine::Estado& estado, const std::vector<types::PaginaRef>& paginas,
                                      const std::vector<DocId>& fuentes,
                                      const std::unordered_map<DocId, std::vector<std::uint32_t>>& por_fuente,
                                      const verificar::Esperado& comprobado) {
  auto nuevo = protegido([]() -> Res<mupdf::Documento> {
    return mupdf::Documento(mupdf::llamar([](fz_context* c) { return pdf_create_document(c); }));
  });
  if (!nuevo) return fallo(nuevo.error());
  auto preparadas = preparar_fuentes(estado, fuentes, por_fuente, nuevo->get());
  if (!preparadas) return fallo(preparadas.error());
  return protegido([&] { return armar(nuevo->get(), *preparadas, paginas, comprobado); });
}

}  // namespace qel_pdf_core::componer
