// An open document. It lives in the engine's documents map and is used only on
// the engine thread. It never changes: work that writes a file opens a private
// copy from the bytes read at open, with the stored password.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mupdf.hpp"
#include "paginas_directas.hpp"
#include "qel_pdf_core/error.hpp"
#include "qel_pdf_core/types.hpp"

namespace qel_pdf_core::doc {

// MuPDF's page map of one document (pdf_load_page_tree), built once and lent
// to MuPDF only while the document looks its own pages up. Through the map
// MuPDF 1.21 keeps a page object once more than it releases at every lookup;
// the document's own lookups give that reference back, and lending the map to
// no other caller keeps every other MuPDF call as it is without the map.
class MapaDePaginas {
 public:
  MapaDePaginas() = default;
  // Builds the map and takes it aside; none when MuPDF cannot build it.
  static MapaDePaginas cargar(pdf_document* documento);
  // `cargar` where the page tree lets MuPDF build the map safely and in
  // linear time; none otherwise, and pages are then found from the root.
  static MapaDePaginas de(pdf_document* documento);
  // This map for `otro`, a document opened from the same bytes (so its page
  // objects have the same numbers), without a walk of its tree. MuPDF only
  // reads a map, so one map may serve documents on several threads; it must
  // outlive every map lent from it.
  MapaDePaginas prestado_a(pdf_document* otro) const;
  MapaDePaginas(MapaDePaginas&& o) noexcept;
  MapaDePaginas& operator=(MapaDePaginas&& o) noexcept;
  // Lends the map back and drops it; before the document, which frees only
  // half of a map left loaded.
  ~MapaDePaginas();

  explicit operator bool() const { return documento_ != nullptr; }

  // The object numbers of the pages, in page order; empty without a map.
  std::vector<int> objetos() const {
    return documento_ != nullptr ? std::vector<int>(directo_, directo_ + paginas_) : std::vector<int>{};
  }

  // MuPDF uses the map while the loan lasts.
  class Prestamo {
   public:
    explicit Prestamo(const MapaDePaginas& mapa);
    Prestamo(const Prestamo&) = delete;
    Prestamo& operator=(const Prestamo&) = delete;
    ~Prestamo();

   private:
    const MapaDePaginas& mapa_;
    bool prestado_ = false;
  };

 private:
  void dar() const;
  void tomar() const;
  void soltar();

  fz_context* ctx_ = nullptr;
  pdf_document* documento_ = nullptr;
  int paginas_ = 0;
  pdf_rev_page_map* inverso_ = nullptr;
  int* directo_ = nullptr;
  // False for a map lent from another document's, which frees it.
  bool propio_ = true;
};

class Doc {
 public:
  // Reads the file, checks the PDF header and opens it. An unlocked document
  // is summarised at once; one without pages is refused. An unencrypted
  // document of at most `cupo` objects keeps them parsed (`conservados`).
  static Res<Doc> abrir(const std::string& ruta, std::size_t cupo = 0);

  // True when the password was accepted or none was needed; false when wrong.
  Res<bool> desbloquear(const std::string& contrasena);

  // The summary, computed on the first success and kept. Computing it first
  // gives the pages a repair lost a blank page each (reparado.hpp), numbers
  // the page tree's direct pages (paginas_directas.hpp), then loads
  // the page map where the page tree allows, so that every later page lookup
  // takes constant time, then releases the objects parsed on the way, which
  // are parsed again from the bytes when a page needs them, unless the
  // document keeps its objects.
  Res<types::DocInfo> info();

  // The page count of the summary, computed as `info` computes it, without
  // a copy of the summary: a document may have a million pages, and the
  // count is looked at in every request on a page.
  Res<std::uint32_t> paginas();

  // How many objects the document keeps parsed: its object count when it
  // keeps them, otherwise 0.
  std::size_t conservados() const { return conservados_; }

  // Locked while locked; PageOutOfRange for a page past the last one.
  Res<void> pagina_valida(std::uint32_t pagina);

  // The bytes as opened and the password that unlocked them; Locked while locked.
  Res<types::Fuente> fuente() const;

  // The page as a PNG at `escala`, reduced where the image would pass
  // `limites::kPixelesDeRender`.
  Res<types::RenderedPage> dibujar(std::uint32_t pagina, float escala);

  // A search under way: what it looks for, where it goes on, what it found.
  struct Busqueda {
    std::string aguja;
    std::uint64_t turno = 0;
    std::uint32_t siguiente = 0;
    std::uint32_t paginas = 0;
    int queda = 0;
    std::vector<types::SearchHit> hits;
    bool terminada() const { return siguiente >= paginas || queda <= 0; }
  };

  // Starts a search for the boxes of `texto` page by page, at most
  // `limites::kCajasDeBusqueda` in all (the pages after the budget is spent
  // are not searched). The search started last on the document is the one
  // that goes on: an older one ends as Cancelado at its next step.
  Res<Busqueda> empezar_busqueda(std::string_view texto);

  // Searches the pages of `b` after the last one searched until it ends or
  // `hasta` passes, at least one page; Cancelado when a newer search began.
  Res<void> seguir_busqueda(Busqueda& b, std::chrono::steady_clock::time_point hasta);

  // The bookmark tree; only links inside the document give a page. Entries
  // nested deeper than `limites::kNivelesDeIndice` levels are left out.
  Res<std::vector<types::OutlineItem>> indice();

  // The places to sign on pages [desde, hasta), each page detected once and
  // kept for the life of the document.
  Res<std::vector<types::LugarFirma>> lugares(std::uint32_t desde, std::uint32_t hasta);

  // The same in steps: the pages still to look at and what was found. The
  // request started last on the document is the one that goes on.
  struct PedidoDeLugares {
    std::uint64_t turno = 0;
    std::uint32_t siguiente = 0;
    std::uint32_t hasta = 0;
    std::vector<types::LugarFirma> hallados;
    bool terminado() const { return siguiente >= hasta; }
  };
  Res<PedidoDeLugares> empezar_lugares(std::uint32_t desde, std::uint32_t hasta);
  // Looks at the pages of `p` until they end or `hasta` passes, at least one;
  // Cancelado when a newer request began.
  Res<void> seguir_lugares(PedidoDeLugares& p, std::chrono::steady_clock::time_point hasta);
  // How many pages have had their places detected.
  std::size_t paginas_con_lugares() const;

  // Loads page `indice`; every page of the document is loaded through here.
  // Throws mupdf::Fallo.
  mupdf::Pagina pagina(std::uint32_t indice) const;

  const MapaDePaginas& mapa() const { return mapa_; }
  const std::string& ruta() const { return ruta_; }
  const types::Bytes& bytes() const { return bytes_; }
  pdf_document* pdf() const { return documento_.get(); }
  fz_document* fz() const { return &documento_->super; }
  bool bloqueado() const { return bloqueado_; }
  const std::optional<std::string>& contrasena() const { return contrasena_; }

 private:
  Doc(std::string ruta, types::Bytes bytes, mupdf::Documento documento, bool bloqueado);

  Res<types::DocInfo> resumir() const;

  std::string ruta_;
  types::Bytes bytes_;
  mupdf::Documento documento_;
  // Declared after the document, so that they are dropped first.
  paginas_directas::Numeradas numeradas_;
  MapaDePaginas mapa_;
  bool bloqueado_;
  std::optional<std::string> contrasena_;
  std::optional<types::DocInfo> resumen_;
  std::size_t conservados_ = 0;
  // The places to sign found so far, one slot per page; filled page by page.
  std::vector<std::optional<std::vector<types::LugarFirma>>> lugares_;
  // The turn of the last search and of the last search for places started.
  std::uint64_t busquedas_ = 0;
  std::uint64_t pedidos_de_lugares_ = 0;
};

// Loads page `indice` of `documento`, through `mapa` when it has one, so
// that the lookup takes constant time; every page object keeps the references
// it would have without the map. Throws mupdf::Fallo.
mupdf::Pagina cargar_pagina(pdf_document* documento, const MapaDePaginas& mapa, std::uint32_t indice);

// (has a signature field, has a signed signature field). Never fails.
std::pair<bool, bool> campos_de_firma(pdf_document* documento);

// The trailer's /Encrypt /P, read as MuPDF reads integers. Never fails.
std::optional<std::int32_t> bits_p(pdf_document* documento);

// The certification level of /Root /Perms /DocMDP. Never fails.
std::optional<std::int32_t> docmdp(pdf_document* documento);

// (may edit, may annotate), from /P. Never fails.
std::pair<bool, bool> permisos(pdf_document* documento);

// The information's "Title" as valid UTF-8, untrimmed; none when it is missing,
// unreadable or only white space. Never fails.
std::optional<std::string> titulo(fz_document* documento);

}  // namespace qel_pdf_core::doc
