// Reading an open document's outline for a composition, and writing a
// renumbered one into the composed document.
#include <unordered_map>
#include <unordered_set>

#include "componer/composicion.hpp"
#include "estructura.hpp"
#include "pdf_objetos.hpp"
#include "qel_pdf_core/limites.hpp"
#include "qel_pdf_core/texto.hpp"

namespace qel_pdf_core::componer {

using namespace objetos;

namespace {

// Each page's index by its object number (its first place in the tree), for
// the page an explicit destination names.
class Paginas {
 public:
  explicit Paginas(const Arbol& arbol) : total_(arbol.hojas.size()) {
    indices_.reserve(total_);
    for (std::size_t i = 0; i < total_; ++i) {
      if (arbol.hojas[i].numero > 0)
        indices_.try_emplace(arbol.hojas[i].numero, static_cast<std::uint32_t>(i));
    }
  }

  // A reference to a page of the document or, as some writers put it, a page
  // index; anything else leads to no page.
  std::optional<std::uint32_t> de(pdf_obj* pagina) const {
    if (es_indirecto(pagina)) {
      if (auto it = indices_.find(numero(pagina)); it != indices_.end()) return it->second;
    }
    if (!es_entero(pagina)) return std::nullopt;
    const int i = entero(pagina);
    if (i < 0 || static_cast<std::size_t>(i) >= total_) return std::nullopt;
    return static_cast<std::uint32_t>(i);
  }

  std::size_t total() const { return total_; }

 private:
  std::size_t total_;
  std::unordered_map<int, std::uint32_t> indices_;
};

// The view names of explicit destinations and the operands each takes.
const std::pair<pdf_obj*, int> kVistas[] = {
    {PDF_NAME(XYZ), 3},  {PDF_NAME(Fit), 0},  {PDF_NAME(FitH), 1},  {PDF_NAME(FitV), 1},
    {PDF_NAME(FitR), 4}, {PDF_NAME(FitB), 0}, {PDF_NAME(FitBH), 1}, {PDF_NAME(FitBV), 1},
};

// The operands a view takes after its name.
int operandos_de(pdf_obj* tipo) {
  for (const auto& [t, n] : kVistas) {
    if (t == tipo) return n;
  }
  return 0;
}

// The view of an explicit destination as its source wrote it, so that the
// composed outline shows each page as the source did: a zoom of 0 (keep the
// reader's zoom) stays 0 and no coordinate drifts. An unknown view name is
// read as /XYZ with the operands after it, as MuPDF reads it.
Vista vista_de(pdf_obj* arreglo) {
  pdf_obj* nombre = elemento(arreglo, 1);
  Vista vista;
  for (const auto& v : kVistas) {
    if (nombre_es(nombre, v.first)) vista.tipo = v.first;
  }
  const int operandos = operandos_de(vista.tipo);
  for (int i = 0; i < operandos; ++i) {
    pdf_obj* o = elemento(arreglo, 2 + i);
    if (es_numero(o)) vista.operandos[static_cast<std::size_t>(i)] = real(o);
  }
  return vista;
}

// An outline read for a composition. Destinations are resolved as the
// composition resolves its links (the same named destinations, the same
// steps), so an entry and a link to the same place agree.
class Lectura {
 public:
  Lectura(pdf_document* documento, const Arbol& arbol, const Destinos& destinos)
      : documento_(documento), paginas_(arbol), destinos_(destinos) {}

  // The entries from `primera` along /Next, and below them. False when an
  // entry comes round again (a loop, or an entry in two places): MuPDF
  // refuses such an outline as a whole, and so does this reader.
  bool nivel(pdf_obj* primera, std::size_t profundidad, Indice& salida) {
    if (profundidad == limites::kNivelesDeIndice) return true;
    for (pdf_obj* e = primera; es_dict(e); e = obtener(e, PDF_NAME(Next))) {
      const int num = numero(e);
      if (num > 0 && !vistas_.insert(num).second) return false;
      EntradaIndice entrada = leer(e);
      if (pdf_obj* hijo = obtener(e, PDF_NAME(First)); hijo != nullptr) {
        if (!nivel(hijo, profundidad + 1, entrada.hijos)) return false;
      }
      salida.push_back(std::move(entrada));
    }
    return true;
  }

 private:
  EntradaIndice leer(pdf_obj* item) {
    EntradaIndice entrada;
    entrada.titulo = texto::reparar_utf8(objetos::texto(obtener(item, PDF_NAME(Title))));
    // A /Dest, even a bad one, is the entry's target; only without one is
    // the action read.
    if (pdf_obj* destino = obtener(item, PDF_NAME(Dest)); destino != nullptr) {
      entrada.destino = destino_de(destino);
      return entrada;
    }
    pdf_obj* accion = obtener(item, PDF_NAME(A));
    if (accion == nullptr) return entrada;
    pdf_obj* tipo = obtener(accion, PDF_NAME(S));
    if (nombre_es(tipo, PDF_NAME(GoTo))) {
      entrada.destino = destino_de(obtener(accion, PDF_NAME(D)));
    } else if (nombre_es(tipo, PDF_NAME(Named))) {
      entrada.destino = con_nombre(obtener(accion, PDF_NAME(N)));
    } else {
      entrada.enlace = fuera(accion);
    }
    return entrada;
  }

  std::optional<Destino> destino_de(pdf_obj* destino) const {
    auto arreglo = resolver(destino, destinos_);
    if (!arreglo || *arreglo == nullptr) return std::nullopt;
    const auto pagina = paginas_.de(elemento(*arreglo, 0));
    if (!pagina) return std::nullopt;
    return Destino{*pagina, vista_de(*arreglo)};
  }

  // The named actions that lead to a page of their own: the first and the last.
  std::optional<Destino> con_nombre(pdf_obj* nombre) const {
    if (paginas_.total() == 0) return std::nullopt;
    if (nombre_es(nombre, PDF_NAME(FirstPage))) return Destino{0, Vista{}};
    if (nombre_es(nombre, PDF_NAME(LastPage)))
      return Destino{static_cast<std::uint32_t>(paginas_.total() - 1), Vista{}};
    return std::nullopt;
  }

  // Where an action out of the document leads (a web address, another file),
  // as MuPDF writes it.
  std::optional<std::string> fuera(pdf_obj* accion) const {
    try {
      char* uri =
          mupdf::llamar([&](fz_context* c) { return pdf_parse_link_action(c, documento_, accion, -1); });
      if (uri == nullptr) return std::nullopt;
      std::string salida(uri);
      mupdf::leer([&](fz_context* c) { fz_free(c, uri); });
      return salida;
    } catch (const mupdf::Fallo&) {
      return std::nullopt;
    }
  }

  pdf_document* documento_;
  Paginas paginas_;
  const Destinos& destinos_;
  std::unordered_set<int> vistas_;
};

// The explicit destination of `vista` on `pagina`.
mupdf::Obj arreglo_de(pdf_document* documento, pdf_obj* pagina, const Vista& vista) {
  mupdf::Obj arreglo = nuevo_arreglo(documento, 6);
  anadir(arreglo.get(), pagina);
  anadir(arreglo.get(), vista.tipo);
  const int operandos = operandos_de(vista.tipo);
  for (int i = 0; i < operandos; ++i) {
    const auto& valor = vista.operandos[static_cast<std::size_t>(i)];
    if (valor) {
      anadir(arreglo.get(), nuevo_real(*valor).get());
    } else {
      anadir(arreglo.get(), PDF_NULL);
    }
  }
  return arreglo;
}

mupdf::Obj cadena(const std::string& bytes) {
  return mupdf::Obj(
      mupdf::llamar([&](fz_context* c) { return pdf_new_string(c, bytes.data(), bytes.size()); }));
}

// Where an entry leads: a page, or a place out of the document as an action,
// so that it stays a link.
void poner_destino(pdf_document* documento, pdf_obj* item, const EntradaIndice& entrada,
                   const std::vector<mupdf::Obj>& paginas) {
  if (entrada.destino && entrada.destino->pagina < paginas.size()) {
    mupdf::Obj arreglo =
        arreglo_de(documento, paginas[entrada.destino->pagina].get(), entrada.destino->vista);
    poner(item, PDF_NAME(Dest), arreglo.get());
  } else if (entrada.enlace) {
    mupdf::Obj accion = nuevo_dict(documento, 2);
    poner(accion.get(), PDF_NAME(S), PDF_NAME(URI));
    poner(accion.get(), PDF_NAME(URI), cadena(*entrada.enlace).get());
    poner(item, PDF_NAME(A), accion.get());
  }
}

// Writes one level of entries under `padre`; each item is closed, so /Count
// is minus the number of its children. Returns the first and last items.
std::pair<mupdf::Obj, mupdf::Obj> poner_nivel(pdf_document* documento, pdf_obj* padre, const Indice& entradas,
                                              const std::vector<mupdf::Obj>& paginas) {
  mupdf::Obj primero, anterior;
  for (const EntradaIndice& entrada : entradas) {
    mupdf::Obj dict = nuevo_dict(documento, 8);
    poner(dict.get(), PDF_NAME(Title), nuevo_texto(entrada.titulo).get());
    poner(dict.get(), PDF_NAME(Parent), padre);
    poner_destino(documento, dict.get(), entrada, paginas);
    mupdf::Obj item = agregar(documento, dict.get());
    if (!entrada.hijos.empty()) {
      auto [hijo1, hijoN] = poner_nivel(documento, item.get(), entrada.hijos, paginas);
      poner(item.get(), PDF_NAME(First), hijo1.get());
      poner(item.get(), PDF_NAME(Last), hijoN.get());
      poner(item.get(), PDF_NAME(Count),
            nuevo_entero(-static_cast<std::int64_t>(entrada.hijos.size())).get());
    }
    if (anterior) {
      poner(anterior.get(), PDF_NAME(Next), item.get());
      poner(item.get(), PDF_NAME(Prev), anterior.get());
    } else {
      primero = guardar(item.get());
    }
    anterior = std::move(item);
  }
  return {std::move(primero), std::move(anterior)};
}

}  // namespace

Indice leer_indice(pdf_document* documento, const Arbol& arbol, const Destinos& destinos) {
  pdf_obj* primera = mupdf::leer(
      [&](fz_context* c) { return pdf_dict_getp(c, pdf_trailer(c, documento), "Root/Outlines/First"); });
  if (primera == nullptr || !estructura::comprobar_indice(documento)) return {};
  try {
    Lectura lectura(documento, arbol, destinos);
    Indice indice;
    if (!lectura.nivel(primera, 0, indice)) return {};
    return indice;
  } catch (const mupdf::Fallo&) {
    return {};
  }
}

Res<void> poner_indice(pdf_document* documento, const Indice& indice,
                       const std::vector<mupdf::Obj>& paginas) {
  return protegido([&]() -> Res<void> {
    pdf_obj* catalogo = catalogo_de(documento);
    quitar(catalogo, PDF_NAME(Outlines));
    if (indice.empty()) return {};
    mupdf::Obj dict = nuevo_dict(documento, 4);
    poner(dict.get(), PDF_NAME(Type), PDF_NAME(Outlines));
    mupdf::Obj raiz = agregar(documento, dict.get());
    auto [primero, ultimo] = poner_nivel(documento, raiz.get(), indice, paginas);
    poner(raiz.get(), PDF_NAME(First), primero.get());
    poner(raiz.get(), PDF_NAME(Last), ultimo.get());
    poner(raiz.get(), PDF_NAME(Count), nuevo_entero(static_cast<std::int64_t>(indice.size())).get());
    poner(catalogo, PDF_NAME(Outlines), raiz.get());
    return {};
  });
}

}  // namespace qel_pdf_core::componer
