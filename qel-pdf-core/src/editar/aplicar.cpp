/*
 * Applies an edit batch to a private copy of an open document. editar refuses an empty or
 * oversized batch, a document that is not open or is locked, and any page out of range. It then
 * runs Edicion::hacer, which opens the copy, checks signatures and permissions, makes the touched
 * pages its own and sets aside annotations without appearance. It next re-reads the edited blocks,
 * writes each page, adds the marks, gives back the set-aside annotations and saves. esperado_
 * gathers what the save must find. disponer lays out one block without changing the document.
 */
#include "editar/aplicar.hpp"

#include <fmt/format.h>
#include <cmath>
#include <map>
#include <set>
#include <vector>

#include "doc.hpp"
#include "editar/apariencias.hpp"
#include "editar/disposicion.hpp"
#include "editar/leer.hpp"
#include "editar/marcas.hpp"
#include "editar/pagina.hpp"
#include "escribir/copia.hpp"
#include "pdf_objetos.hpp"
#include "peticiones.hpp"
#include "qel_pdf_core/limites.hpp"
#include "qel_pdf_core/types_json.hpp"
#include "verificar_escrito.hpp"

namespace qel_pdf_core::editar::aplicar {

namespace {

using types::Ediciones;
using types::ModoFirma;

// A block matches when each side is within this distance of what the page read.
constexpr float kDesplazamiento = 0.5f;

// Marks alone do not count as content.
bool con_contenido(const Ediciones& e) { return !e.textos.empty() || !e.bloques.empty() || !e.tapas.empty(); }

std::uint32_t pagina_de(const types::Marca& m) {
  return std::visit([](const auto& v) { return v.pagina; }, m);
}

// The first page number, in batch order, that is past the end.
Res<void> paginas_en_rango(const Ediciones& e, std::uint32_t total) {
  // Gathered in batch order (texts, blocks, covers, marks), so with 3 pages a text on page 5 is
  // reported before a block on page 7.
  std::vector<std::uint32_t> paginas;
  for (const auto& t : e.textos) paginas.push_back(t.pagina);
  for (const auto& b : e.bloques) paginas.push_back(b.pagina);
  for (const auto& t : e.tapas) paginas.push_back(t.pagina);
  for (const auto& m : e.marcas) paginas.push_back(pagina_de(m));
  for (std::uint32_t p : paginas)
    if (p >= total) return fallo(EngineError::page_out_of_range(p, total));
  return {};
}

// The batch within its caps. The command's reader refuses a batch beyond them
// as a malformed argument; a caller of the engine that skipped the reader
// meets the same text here.
Res<void> dentro_del_tope(const Ediciones& e) {
  if (auto excedido = lectura::lote_excedido(e)) return fallo(EngineError::internal(*excedido));
  return {};
}

bool cerca(const types::RectPt& a, const types::RectPt& b) {
  // With a read x0 of 10.0, a requested 10.4 matches and 10.6 does not.
  return std::fabs(a.x0 - b.x0) <= kDesplazamiento && std::fabs(a.y0 - b.y0) <= kDesplazamiento &&
         std::fabs(a.x1 - b.x1) <= kDesplazamiento && std::fabs(a.y1 - b.y1) <= kDesplazamiento;
}

// The block of the page that the edit asks for: the same index, each side
// where the page read it.
const std::pair<types::BloqueTexto, std::string>* hallado(
    const std::vector<std::pair<types::BloqueTexto, std::string>>& leidos, const types::BloqueEditado& b) {
  // The first read block with the same index and a box within kDesplazamiento, or nullptr. The
  // pointer lives as long as `leidos`.
  const auto it = std::ranges::find_if(
      leidos, [&](const auto& l) { return l.first.indice == b.indice && cerca(l.first.rect, b.rect); });
  return it == leidos.end() ? nullptr : &*it;
}

// Holds references to the document and the batch, and editados_ points into e_.bloques, so the
// batch must outlive the Edicion.
class Edicion {
 public:
  Edicion(doc::Doc& doc, const Ediciones& e) : doc_(doc), e_(e) {}

  Res<types::ResultadoEdicion> hacer(std::uint32_t paginas_del_documento, const std::string& destino) {
    types::Incremental archivo;
    try {
      if (auto r = abrir_copia(paginas_del_documento); !r) return fallo(r.error());
      if (auto r = permitido(); !r) return fallo(r.error());
      escribir::paginas_propias(copia(), tocadas(), doc_.mapa().objetos());
      // Set apart before releer loads any page, because loading is what gives these annotations an
      // appearance.
      const Apariencias apariencias = Apariencias::apartar(copia(), tocadas());
      if (auto r = releer(); !r) return fallo(r.error());
      if (auto r = paginas(); !r) return fallo(r.error());
      if (auto r = marcas::agregar(copia(), e_.marcas); !r) return fallo(r.error());
      for (const auto& m : e_.marcas) esperado_.dibujos[pagina_de(m)].push_back(marcas::dibujada(m));
      // Given back after the marks and before guardar, so the written file holds them as they
      // came.
      apariencias.devolver(copia());
      auto escrito = guardar();
      if (!escrito) return fallo(escrito.error());
      archivo = std::move(*escrito);
    } catch (const mupdf::Fallo& f) {
      return fallo(mupdf::error_de(f));
    }
    // Reached only after a successful save, so a failure in any earlier step writes nothing to the
    // destination.
    if (auto r = escribir::en_destino(destino, archivo); !r) return fallo(r.error());
    return resultado_;
  }

 private:
  pdf_document* copia() const { return copia_.pdf(); }

  Res<void> abrir_copia(std::uint32_t paginas_del_documento) {
    auto fuente = doc_.fuente();
    if (!fuente) return fallo(fuente.error());
    auto abierta = escribir::abrir(*fuente, paginas_del_documento, escribir::Para::SegunFirmas);
    if (!abierta) return fallo(abierta.error());
    copia_ = std::move(*abierta);
    // The password is passed on with what the save must find.
    esperado_.contrasena = doc_.contrasena();
    return {};
  }

  // Every page the batch adds something to.
  std::set<std::uint32_t> tocadas() const {
    std::set<std::uint32_t> todas;
    for (const auto& t : e_.textos) todas.insert(t.pagina);
    for (const auto& b : e_.bloques) todas.insert(b.pagina);
    for (const auto& t : e_.tapas) todas.insert(t.pagina);
    for (const auto& m : e_.marcas) todas.insert(pagina_de(m));
    return todas;
  }

  // Signatures and certification first, then the permissions.
  Res<void> permitido() {
    // A signed or certified copy refuses any content and takes marks only, saved incrementally.
    // Certification level 1 or 2 also refuses marks: with mdp 3, marks pass and the mode becomes
    // Incremental.
    const bool contenido = con_contenido(e_);
    const bool firmado = doc::campos_de_firma(copia()).second;
    const auto mdp = doc::docmdp(copia());
    if (firmado || mdp) {
      if (contenido) return fallo(EngineError::Tipo::Firmado);
      resultado_.modo = ModoFirma::Incremental;
    }
    if (!e_.marcas.empty() && mdp && (*mdp == 1 || *mdp == 2)) return fallo(EngineError::Tipo::Certificado);
    const auto [modificar, anotar] = doc::permisos(copia());
    // Checked after the signatures, so a signed document with content reports Firmado even when it
    // is also restricted.
    if ((contenido && !modificar) || (!e_.marcas.empty() && !anotar))
      return fallo(EngineError::Tipo::Restringido);
    return {};
  }

  // Every edited block must still be on its page as the page read it.
  Res<void> releer() {
    std::map<std::uint32_t, std::vector<std::pair<types::BloqueTexto, std::string>>> leidas;
    // Creates an empty entry for each page with edited blocks, so each such page is read once and
    // .at below always finds its page.
    for (const auto& b : e_.bloques) leidas[b.pagina];
    for (auto& [pagina, bloques] : leidas) {
      auto r = leer(copia(), pagina);
      if (!r) return fallo(r.error());
      bloques = std::move(*r);
    }
    for (const auto& b : e_.bloques) {
      const auto* leido = hallado(leidas.at(b.pagina), b);
      if (leido == nullptr) return fallo(EngineError::Tipo::BloqueCambio);
      // Keeps what was read for the block, along with a pointer to the requested block in
      // e_.bloques.
      editados_.push_back({leido->first, leido->second, &b});
    }
    return {};
  }

  Res<void> paginas() {
    // Pages with marks only are left out, since marks are added later by marcas::agregar. Each
    // page gets its covers, edited blocks and new texts in one call, in ascending page order.
    std::set<std::uint32_t> todas;
    for (const auto& t : e_.textos) todas.insert(t.pagina);
    for (const auto& b : e_.bloques) todas.insert(b.pagina);
    for (const auto& t : e_.tapas) todas.insert(t.pagina);
    for (std::uint32_t p : todas) {
      std::vector<types::Tapa> tapas;
      std::vector<Editado> editados;
      std::vector<types::TextoNuevo> textos;
      for (const auto& t : e_.tapas)
        if (t.pagina == p) tapas.push_back(t);
      for (const auto& e : editados_)
        if (e.pedido->pagina == p) editados.push_back(e);
      for (const auto& t : e_.textos)
        if (t.pagina == p) textos.push_back(t);
      if (auto r =
              escribir_pagina(copia(), p, tapas, editados, textos, cache_, resultado_, &esperado_.juicios[p]);
          !r)
        return r;
      // Checked even when what was added cannot be read back here.
      auto& anadido = esperado_.anadido[p];
      // The page's last content stream is recorded for the check after saving.
      if (auto ultimo = verificar::ultimo_contenido(copia(), p)) anadido.push_back(std::move(*ultimo));
    }
    return {};
  }

  Res<types::Incremental> guardar() {
    const bool incremental = resultado_.modo == ModoFirma::Incremental;
    escribir::Como como{incremental ? escribir::Modo::Actualizacion : escribir::Modo::Entero};
    // A whole rewrite compresses streams, images and fonts, while an incremental update keeps the
    // default options.
    if (!incremental)
      como.opciones.do_compress = como.opciones.do_compress_images = como.opciones.do_compress_fonts = 1;
    // Taken right before the save, after every page and mark is in place.
    esperado_.paginas = verificar::paginas(copia());
    return escribir::guardar(copia_, como, esperado_);
  }

  doc::Doc& doc_;
  const Ediciones& e_;
  escribir::Copia copia_;
  types::ResultadoEdicion resultado_;
  std::vector<Editado> editados_;
  CacheDeLetras cache_;
  verificar::Esperado esperado_;
};

}  // namespace

Res<types::ResultadoEdicion> editar(engine::Estado& estado, types::DocId id, const Ediciones& ediciones,
                                    const std::string& destino) {
  // A batch with nothing in any of its four lists.
  if (ediciones.textos.empty() && ediciones.bloques.empty() && ediciones.tapas.empty() &&
      ediciones.marcas.empty())
    return fallo(EngineError::Tipo::SinPaginas);
  if (auto r = dentro_del_tope(ediciones); !r) return fallo(r.error());
  auto doc = engine::documento_abierto(estado, id);
  if (!doc) return fallo(doc.error());
  if ((*doc)->bloqueado()) return fallo(EngineError::Tipo::Locked);
  auto info = (*doc)->info();
  if (!info) return fallo(info.error());
  if (auto r = paginas_en_rango(ediciones, info->page_count); !r) return fallo(r.error());
  return Edicion(**doc, ediciones).hacer(info->page_count, destino);
}

Res<types::Disposicion> disponer(pdf_document* documento, const types::BloqueEditado& bloque) {
  // Read on Lienzo::en_blanco, matched by hallado against the same tolerance as editar.
  auto leidos = leer(documento, bloque.pagina, Lienzo::en_blanco);
  if (!leidos) return fallo(leidos.error());
  const auto* leido = hallado(*leidos, bloque);
  if (leido == nullptr) return fallo(EngineError::Tipo::BloqueCambio);
  auto renglones = editar::renglones(documento, bloque.pagina);
  if (!renglones) return fallo(renglones.error());
  try {
    pdf_obj* pagina = objetos::pagina(documento, bloque.pagina);
    CacheDeLetras cache;
    // Points at `bloque`, which outlives this call's use of it.
    const Editado editado{leido->first, leido->second, &bloque};
    auto p = preparar(pagina, editado, cache, *renglones);
    if (!p) return fallo(p.error());
    return types::Disposicion{dispuestas(p->escrito, p->lineas), p->fuera};
  } catch (const mupdf::Fallo& f) {
    return fallo(mupdf::error_de(f));
  }
}

}  // namespace qel_pdf_core::editar::aplicar

namespace qel_pdf_core::engine {

// The batch looks its document up itself: an empty batch is refused before.
Res<types::ResultadoEdicion> Engine::editar(types::DocId id, types::Ediciones ediciones,
                                            std::string destino) const {
  // The batch and the destination are moved into the closure, so it owns them while it runs on the
  // engine thread.
  return ejecutar<types::ResultadoEdicion>(
      [id, ediciones = std::move(ediciones), destino = std::move(destino)](Estado& e) {
        return qel_pdf_core::editar::aplicar::editar(e, id, ediciones, destino);
      });
}

Res<types::Disposicion> Engine::disponer_bloque(types::DocId id, types::BloqueEditado bloque) const {
  const std::uint32_t pagina = bloque.pagina;
  // The page's index goes to en_pagina, and the lambda ignores the index it is given back.
  return en_pagina(id, pagina, [bloque = std::move(bloque)](doc::Doc& d, std::uint32_t) {
    return qel_pdf_core::editar::aplicar::disponer(d.pdf(), bloque);
  });
}

}  // namespace qel_pdf_core::engine
