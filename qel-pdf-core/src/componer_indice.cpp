// Reading an open document's outline through MuPDF, and writing a renumbered
// one into a composed document.
#include <cmath>

#include "composicion.hpp"
#include "estructura.hpp"
#include "pdf_objetos.hpp"
#include "qel_pdf_core/limites.hpp"
#include "qel_pdf_core/texto.hpp"

namespace qel_pdf_core::componer {

using namespace objetos;

namespace {

// MuPDF gives every entry a location, even one that leads to a web address or
// nowhere (it reads as the first page). Only a link inside the document, a
// fragment, leads to a page.
std::optional<Destino> destino_de(fz_document* documento, const char* enlace) {
  if (enlace == nullptr || enlace[0] != '#') return std::nullopt;
  try {
    const fz_link_dest vista =
        mupdf::llamar([&](fz_context* c) { return fz_resolve_link_dest(c, documento, enlace); });
    if (vista.loc.chapter < 0 || vista.loc.page < 0) return std::nullopt;
    const int pagina =
        mupdf::llamar([&](fz_context* c) { return fz_page_number_from_location(c, documento, vista.loc); });
    if (pagina < 0) return std::nullopt;
    return Destino{static_cast<std::uint32_t>(pagina), vista};
  } catch (const mupdf::Fallo&) {
    return std::nullopt;
  }
}

Indice convertir(fz_document* documento, const fz_outline* primera, std::size_t nivel) {
  Indice salida;
  if (nivel == limites::kNivelesDeIndice) return salida;
  for (const fz_outline* e = primera; e != nullptr; e = e->next) {
    EntradaIndice entrada;
    entrada.titulo = texto::reparar_utf8(e->title != nullptr ? e->title : "");
    if (e->uri != nullptr) entrada.enlace = e->uri;
    entrada.destino = destino_de(documento, e->uri);
    entrada.hijos = convertir(documento, e->down, nivel + 1);
    salida.push_back(std::move(entrada));
  }
  return salida;
}

void anadir_numero(pdf_obj* arreglo, float valor) {
  if (std::isnan(valor)) {
    anadir(arreglo, PDF_NULL);
  } else {
    anadir(arreglo, nuevo_real(valor).get());
  }
}

// The explicit destination of a view on `pagina`: coordinates go back from
// MuPDF's page space into the page's own user space, the inverse of what MuPDF
// did when it read them. A rectangle is kept as read: MuPDF reads it without
// converting it.
mupdf::Obj arreglo_de(pdf_document* documento, pdf_obj* pagina, const fz_link_dest& vista) {
  const fz_matrix inversa = mupdf::llamar([&](fz_context* c) {
    fz_rect caja;
    fz_matrix ctm;
    pdf_page_obj_transform(c, pagina, &caja, &ctm);
    return fz_invert_matrix(ctm);
  });
  auto a_pdf = [&](float x, float y) {
    return fz_transform_point_xy(std::isnan(x) ? 0 : x, std::isnan(y) ? 0 : y, inversa);
  };
  mupdf::Obj arreglo = nuevo_arreglo(documento, 6);
  anadir(arreglo.get(), pagina);
  switch (vista.type) {
    case FZ_LINK_DEST_FIT:
      anadir(arreglo.get(), PDF_NAME(Fit));
      break;
    case FZ_LINK_DEST_FIT_B:
      anadir(arreglo.get(), PDF_NAME(FitB));
      break;
    case FZ_LINK_DEST_FIT_H:
    case FZ_LINK_DEST_FIT_BH:
      anadir(arreglo.get(), vista.type == FZ_LINK_DEST_FIT_H ? PDF_NAME(FitH) : PDF_NAME(FitBH));
      anadir_numero(arreglo.get(), std::isnan(vista.y) ? vista.y : a_pdf(0, vista.y).y);
      break;
    case FZ_LINK_DEST_FIT_V:
    case FZ_LINK_DEST_FIT_BV:
      anadir(arreglo.get(), vista.type == FZ_LINK_DEST_FIT_V ? PDF_NAME(FitV) : PDF_NAME(FitBV));
      anadir_numero(arreglo.get(), std::isnan(vista.x) ? vista.x : a_pdf(vista.x, 0).x);
      break;
    case FZ_LINK_DEST_FIT_R:
      anadir(arreglo.get(), PDF_NAME(FitR));
      anadir_numero(arreglo.get(), vista.x);
      anadir_numero(arreglo.get(), vista.y);
      anadir_numero(arreglo.get(), vista.x + vista.w);
      anadir_numero(arreglo.get(), vista.y + vista.h);
      break;
    case FZ_LINK_DEST_XYZ: {
      const fz_point p = a_pdf(vista.x, vista.y);
      anadir(arreglo.get(), PDF_NAME(XYZ));
      anadir_numero(arreglo.get(), std::isnan(vista.x) ? vista.x : p.x);
      anadir_numero(arreglo.get(), std::isnan(vista.y) ? vista.y : p.y);
      anadir_numero(arreglo.get(), vista.zoom / 100);
      break;
    }
  }
  return arreglo;
}

mupdf::Obj cadena(const std::string& bytes) {
  return mupdf::Obj(
      mupdf::llamar([&](fz_context* c) { return pdf_new_string(c, bytes.data(), bytes.size()); }));
}

// Where an entry leads: a page, a web address (an action, so that it stays a
// link), or its link text as a named destination.
void poner_destino(pdf_document* documento, pdf_obj* item, const EntradaIndice& entrada,
                   const std::vector<mupdf::Obj>& paginas) {
  if (entrada.destino && entrada.destino->pagina < paginas.size()) {
    mupdf::Obj arreglo =
        arreglo_de(documento, paginas[entrada.destino->pagina].get(), entrada.destino->vista);
    poner(item, PDF_NAME(Dest), arreglo.get());
  } else if (entrada.enlace && entrada.enlace->find(':') != std::string::npos) {
    mupdf::Obj accion = nuevo_dict(documento, 2);
    poner(accion.get(), PDF_NAME(S), PDF_NAME(URI));
    poner(accion.get(), PDF_NAME(URI), cadena(*entrada.enlace).get());
    poner(item, PDF_NAME(A), accion.get());
  } else if (entrada.enlace) {
    poner(item, PDF_NAME(Dest), cadena(*entrada.enlace).get());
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

Indice leer_indice(pdf_document* documento, const doc::MapaDePaginas& mapa) {
  const bool tiene = mupdf::leer([&](fz_context* c) {
    return pdf_dict_getp(c, pdf_trailer(c, documento), "Root/Outlines/First") != nullptr;
  });
  if (!tiene || !estructura::comprobar_indice(documento)) return {};
  fz_document* fz = &documento->super;
  // Without the map, MuPDF walks the page tree for every entry's page.
  const doc::MapaDePaginas::PrestamoParaEnlaces prestamo(mapa);
  try {
    mupdf::Outline raiz(mupdf::llamar([&](fz_context* c) { return fz_load_outline(c, fz); }));
    return convertir(fz, raiz.get(), 0);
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
