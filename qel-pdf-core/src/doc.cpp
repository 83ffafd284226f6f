#include "doc.hpp"

#include <algorithm>
#include <cerrno>
#include <map>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "carga.hpp"
#include "estructura.hpp"
#include "firma/digital.hpp"
#include "pdf_objetos.hpp"
#include "qel_pdf_core/archivo.hpp"
#include "qel_pdf_core/limites.hpp"
#include "qel_pdf_core/texto.hpp"
#include "reparado.hpp"

namespace qel_pdf_core::doc {

using types::DocInfo;
using types::PageSize;

namespace {

constexpr std::string_view kCabecera = "%PDF-";
// "%PDF-" must lie wholly within the first 1,024 bytes.
bool tiene_cabecera(const std::vector<std::uint8_t>& datos) {
  if (datos.size() < kCabecera.size()) return false;
  const auto fin =
      datos.begin() + static_cast<std::ptrdiff_t>(std::min(datos.size(), limites::kVentanaCabecera));
  return std::search(datos.begin(), fin, kCabecera.begin(), kCabecera.end()) != fin;
}

pdf_obj* catalogo(fz_context* c, pdf_document* d) {
  return pdf_dict_get(c, pdf_trailer(c, d), PDF_NAME(Root));
}

// MuPDF snaps a page rotation to the nearest multiple of 90 before it applies
// it to the bounds and the rendering; the reported rotation is the same one,
// so that the rotation, the page size and the image always agree.
std::int32_t rotacion_de(pdf_obj* pagina) {
  const int leida = mupdf::o_bien(
      [&](fz_context* c) { return pdf_to_int(c, pdf_dict_get_inheritable(c, pagina, PDF_NAME(Rotate))); }, 0);
  std::int64_t r = leida % 360;
  if (r < 0) r += 360;
  r = 90 * ((r + 45) / 90);
  return static_cast<std::int32_t>(r % 360);
}

bool tiene_anotaciones(pdf_obj* pagina) {
  return mupdf::o_bien(
             [&](fz_context* c) { return pdf_array_len(c, pdf_dict_get(c, pagina, PDF_NAME(Annots))); }, 0) >
         0;
}

// The object of page `indice`, held. Through the page map MuPDF 1.21 hands
// it out already kept; without the map it lends it.
mupdf::Obj objeto_de_pagina(pdf_document* documento, std::uint32_t indice) {
  const bool prestado = documento->fwd_page_map == nullptr;
  return mupdf::Obj(mupdf::llamar([&](fz_context* c) {
    pdf_obj* objeto = pdf_lookup_page_obj(c, documento, static_cast<int>(indice));
    return prestado ? pdf_keep_obj(c, objeto) : objeto;
  }));
}

// The pages measured so far by their object number: a page tree may list one
// page a million times, and each is measured once.
using Medidas = std::unordered_map<int, PageSize>;

// One page's size, rotation and annotations, read from its page object: the
// bounds are those MuPDF gives a loaded page, without loading its annotations
// and links, which the summary does not need.
PageSize medir(pdf_document* documento, std::uint32_t indice, bool& anotaciones, Medidas& medidas) {
  const mupdf::Obj retenido = objeto_de_pagina(documento, indice);
  pdf_obj* objeto = retenido.get();
  const int numero = mupdf::leer([&](fz_context* c) { return pdf_to_num(c, objeto); });
  if (auto it = medidas.find(numero); numero > 0 && it != medidas.end()) return it->second;
  const fz_rect caja = mupdf::llamar([&](fz_context* c) {
    fz_rect mediabox;
    fz_matrix ctm;
    pdf_page_obj_transform(c, objeto, &mediabox, &ctm);
    return fz_transform_rect(mediabox, ctm);
  });
  anotaciones = anotaciones || tiene_anotaciones(objeto);
  const PageSize medida{caja.x1 - caja.x0, caja.y1 - caja.y0, rotacion_de(objeto)};
  if (numero > 0) medidas.emplace(numero, medida);
  return medida;
}

// Whether MuPDF can build the page map of this tree safely and in linear
// time. It builds it by recursion, with room for as many pages as /Count
// claims, and leaves unfilled the entries of pages the tree does not hold;
// a /Pages node reached twice is walked twice. So the tree must be made of
// /Pages and /Page dictionaries only, reach no /Pages node twice and hold
// exactly /Count pages; its depth was bounded at open
// (`limites::kProfundidadDeArboles`). Never fails: a tree that cannot be read
// is not one to map.
bool arbol_mapeable(pdf_document* documento, int paginas) {
  struct Nodo {
    pdf_obj* obj;
    int nivel;
  };
  try {
    std::vector<Nodo> pendientes{{mupdf::llamar([&](fz_context* c) {
                                    return pdf_dict_getp(c, pdf_trailer(c, documento), "Root/Pages");
                                  }),
                                  0}};
    std::unordered_set<pdf_obj*> vistos;
    long hojas = 0;
    while (!pendientes.empty()) {
      const Nodo nodo = pendientes.back();
      pendientes.pop_back();
      const int clase = mupdf::llamar([&](fz_context* c) {
        pdf_obj* tipo = pdf_dict_get(c, nodo.obj, PDF_NAME(Type));
        return pdf_name_eq(c, tipo, PDF_NAME(Pages)) ? 2 : pdf_name_eq(c, tipo, PDF_NAME(Page)) ? 1 : 0;
      });
      if (clase == 0) return false;
      if (clase == 1) {
        if (++hojas > paginas) return false;
        continue;
      }
      pdf_obj* propio = mupdf::llamar([&](fz_context* c) { return pdf_resolve_indirect(c, nodo.obj); });
      if (nodo.nivel >= static_cast<int>(limites::kProfundidadDeArboles) || !vistos.insert(propio).second)
        return false;
      pdf_obj* hijos = mupdf::llamar([&](fz_context* c) { return pdf_dict_get(c, propio, PDF_NAME(Kids)); });
      const int n = mupdf::llamar([&](fz_context* c) { return pdf_array_len(c, hijos); });
      for (int i = 0; i < n; ++i)
        pendientes.push_back(
            {mupdf::llamar([&](fz_context* c) { return pdf_array_get(c, hijos, i); }), nodo.nivel + 1});
    }
    return hojas == paginas;
  } catch (const mupdf::Fallo&) {
    return false;
  }
}

// The walk over /AcroForm /Fields, to the depth `limites::kProfundidadDeCampos`
// gives and for the reason it gives. A crafted file can name one child many
// times in /Kids, which would make the walk exponential; a field already walked
// with the same inherited flags at a depth no greater than this one can add
// nothing, so it is skipped and the walk stays linear.
class Recorrido {
 public:
  void recorrer(pdf_obj* campo, bool firma_heredada, bool firmado_heredado, int profundidad) {
    if (profundidad > limites::kProfundidadDeCampos) return;
    pdf_obj* propio = leer([&](fz_context* c) { return pdf_resolve_indirect_chain(c, campo); });
    auto [it, nuevo] = visto_.try_emplace({propio, firma_heredada, firmado_heredado}, profundidad);
    if (!nuevo) {
      if (it->second <= profundidad) return;
      it->second = profundidad;
    }
    pdf_obj* ft = leer([&](fz_context* c) { return pdf_dict_get(c, propio, PDF_NAME(FT)); });
    const bool es_firma =
        ft != nullptr
            ? mupdf::o_bien(
                  [&](fz_context* c) { return pdf_is_name(c, ft) && pdf_name_eq(c, ft, PDF_NAME(Sig)); },
                  false)
            : firma_heredada;
    const bool firmado =
        firmado_heredado ||
        mupdf::o_bien([&](fz_context* c) { return pdf_is_dict(c, pdf_dict_get(c, propio, PDF_NAME(V))); },
                      false);
    if (es_firma) {
      hay_campo_ = true;
      hay_firmado_ = hay_firmado_ || firmado;
    }
    pdf_obj* hijos = leer([&](fz_context* c) { return pdf_dict_get(c, propio, PDF_NAME(Kids)); });
    const int n = mupdf::o_bien([&](fz_context* c) { return pdf_array_len(c, hijos); }, 0);
    for (int i = 0; i < n; ++i) {
      pdf_obj* hijo = leer([&](fz_context* c) { return pdf_array_get(c, hijos, i); });
      recorrer(hijo, es_firma, firmado, profundidad + 1);
    }
  }

  std::pair<bool, bool> resultado() const { return {hay_campo_, hay_firmado_}; }

 private:
  template <class F>
  static pdf_obj* leer(F&& f) {
    return mupdf::o_bien(std::forward<F>(f), static_cast<pdf_obj*>(nullptr));
  }

  bool hay_campo_ = false;
  bool hay_firmado_ = false;
  std::map<std::tuple<pdf_obj*, bool, bool>, int> visto_;
};

}  // namespace

std::optional<std::string> titulo(fz_document* documento) {
  try {
    const int largo = mupdf::llamar(
        [&](fz_context* c) { return fz_lookup_metadata(c, documento, FZ_META_INFO_TITLE, nullptr, 0); });
    if (largo <= 1) return std::nullopt;
    std::string buf(static_cast<std::size_t>(largo), '\0');
    mupdf::llamar([&](fz_context* c) {
      return fz_lookup_metadata(c, documento, FZ_META_INFO_TITLE, buf.data(), largo);
    });
    buf.resize(std::char_traits<char>::length(buf.c_str()));
    std::string reparado = texto::sin_controles_bidi(texto::reparar_utf8(buf));
    if (texto::recortar(reparado).empty()) return std::nullopt;
    return reparado;
  } catch (const mupdf::Fallo&) {
    return std::nullopt;
  }
}

Doc::Doc(std::string ruta, types::Bytes bytes, mupdf::Documento documento, bool bloqueado)
    : ruta_(std::move(ruta)),
      bytes_(std::move(bytes)),
      documento_(std::move(documento)),
      bloqueado_(bloqueado) {}

namespace {

// The objects an open document may keep parsed: all of them when they fit in
// `cupo`. An encrypted document is composed from a copy of its bytes, which
// its parsed objects would not spare.
std::size_t a_conservar(pdf_document* documento, std::size_t cupo) {
  const int objetos = mupdf::leer([&](fz_context* c) { return pdf_xref_len(c, documento); });
  if (objetos::cifrado(documento) || objetos <= 0) return 0;
  return static_cast<std::size_t>(objetos) <= cupo ? static_cast<std::size_t>(objetos) : 0;
}

}  // namespace

Res<Doc> Doc::abrir(const std::string& ruta, std::size_t cupo) {
  auto leidos = archivo::leer(ruta);
  if (!leidos) {
    if (leidos.error() == ENOENT) return fallo(EngineError::Tipo::NotFound);
    return fallo(EngineError::internal(texto::error_so(leidos.error())));
  }
  if (!tiene_cabecera(*leidos)) return fallo(EngineError::Tipo::NotAPdf);
  auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(*leidos));
  mupdf::Documento documento;
  bool bloqueado = false;
  try {
    documento = mupdf::abrir_pdf(*bytes);
    bloqueado = mupdf::llamar([&](fz_context* c) { return pdf_needs_password(c, documento.get()); }) != 0;
  } catch (const mupdf::Fallo& f) {
    return fallo(mupdf::corrupt(f));
  }
  if (auto r = estructura::comprobar_paginas(documento.get()); !r) return fallo(r.error());
  Doc doc(ruta, std::move(bytes), std::move(documento), bloqueado);
  if (!bloqueado) {
    doc.conservados_ = a_conservar(doc.pdf(), cupo);
    auto n = doc.paginas();
    if (!n) return fallo(n.error());
    if (*n == 0) return fallo(EngineError::corrupt("sin páginas"));
  }
  return doc;
}

Res<bool> Doc::desbloquear(const std::string& contrasena) {
  if (!bloqueado_) return true;
  int aceptada = 0;
  try {
    aceptada = mupdf::llamar(
        [&](fz_context* c) { return pdf_authenticate_password(c, documento_.get(), contrasena.c_str()); });
  } catch (const mupdf::Fallo& f) {
    return fallo(mupdf::error_de(f));
  }
  if (aceptada == 0) return false;
  bloqueado_ = false;
  contrasena_ = contrasena;
  return true;
}

Res<DocInfo> Doc::info() {
  if (auto n = paginas(); !n) return fallo(n.error());
  return *resumen_;
}

Res<std::uint32_t> Doc::paginas() {
  if (bloqueado_) return fallo(EngineError::Tipo::Locked);
  if (!resumen_) {
    try {
      reparado::paginas_perdidas(pdf());
    } catch (const mupdf::Fallo& f) {
      return fallo(mupdf::corrupt(f));
    }
    if (auto r = paginas_directas::numerar(pdf(), numeradas_); !r) return fallo(r.error());
    mapa_ = MapaDePaginas::de(pdf());
    auto resumen = resumir();
    if (!resumen) return fallo(resumen.error());
    resumen_ = std::move(*resumen);
    // Describing parsed every page object and, in a file with object
    // streams, every object they hold; MuPDF keeps them all until the
    // document is dropped. Unless the document keeps them, only objects
    // nothing else holds are let go.
    if (conservados_ == 0) {
      mupdf::o_bien(
          [&](fz_context* c) {
            pdf_clear_xref(c, pdf());
            return true;
          },
          false);
    }
  }
  return resumen_->page_count;
}

MapaDePaginas MapaDePaginas::cargar(pdf_document* documento) {
  if (documento->page_map_nesting != 0) return {};
  const bool cargado = mupdf::o_bien(
      [&](fz_context* c) {
        pdf_load_page_tree(c, documento);
        return true;
      },
      false);
  if (!cargado) return {};
  MapaDePaginas mapa;
  mapa.ctx_ = mupdf::ctx();
  mapa.documento_ = documento;
  mapa.paginas_ = documento->map_page_count;
  mapa.inverso_ = documento->rev_page_map;
  mapa.directo_ = documento->fwd_page_map;
  mapa.tomar();
  return mapa;
}

MapaDePaginas MapaDePaginas::prestado_a(pdf_document* otro) const {
  MapaDePaginas mapa;
  if (documento_ == nullptr) return mapa;
  mapa.documento_ = otro;
  mapa.paginas_ = paginas_;
  mapa.inverso_ = inverso_;
  mapa.directo_ = directo_;
  mapa.propio_ = false;
  return mapa;
}

MapaDePaginas::MapaDePaginas(MapaDePaginas&& o) noexcept
    : ctx_(o.ctx_),
      documento_(std::exchange(o.documento_, nullptr)),
      paginas_(o.paginas_),
      inverso_(o.inverso_),
      directo_(o.directo_),
      propio_(o.propio_) {}

MapaDePaginas& MapaDePaginas::operator=(MapaDePaginas&& o) noexcept {
  if (this != &o) {
    soltar();
    ctx_ = o.ctx_;
    documento_ = std::exchange(o.documento_, nullptr);
    paginas_ = o.paginas_;
    inverso_ = o.inverso_;
    directo_ = o.directo_;
    propio_ = o.propio_;
  }
  return *this;
}

MapaDePaginas::~MapaDePaginas() { soltar(); }

// The map is MuPDF's while its load count is 1, as pdf_load_page_tree left
// it; at 0 MuPDF finds pages from the root, as it does without a map.
void MapaDePaginas::dar() const {
  documento_->page_map_nesting = 1;
  documento_->map_page_count = paginas_;
  documento_->rev_page_map = inverso_;
  documento_->fwd_page_map = directo_;
}

void MapaDePaginas::tomar() const {
  documento_->page_map_nesting = 0;
  documento_->map_page_count = 0;
  documento_->rev_page_map = nullptr;
  documento_->fwd_page_map = nullptr;
}

void MapaDePaginas::soltar() {
  if (documento_ == nullptr) return;
  if (!propio_) {
    documento_ = nullptr;
    return;
  }
  dar();
  pdf_drop_page_tree(ctx_, std::exchange(documento_, nullptr));
}

MapaDePaginas::Prestamo::Prestamo(const MapaDePaginas& mapa) : mapa_(mapa) {
  // Another caller's map, loaded and not yet dropped, is left in place.
  if (mapa && mapa.documento_->page_map_nesting == 0) {
    mapa.dar();
    prestado_ = true;
  }
}

MapaDePaginas::Prestamo::~Prestamo() {
  if (prestado_) mapa_.tomar();
}

MapaDePaginas MapaDePaginas::de(pdf_document* documento) {
  const int paginas = mupdf::o_bien([&](fz_context* c) { return pdf_count_pages(c, documento); }, 0);
  if (paginas > 0 && arbol_mapeable(documento, paginas)) return cargar(documento);
  return {};
}

namespace {

// Each lookup through the page map keeps the page's object once more than
// MuPDF releases: in fz_load_page, and where a link names its page by number
// (which a link within the document should not do). Each page loaded here
// gives that reference back, so that no page object outlives the document.
// Only while the map is lent.
void devolver_referencia(pdf_document* documento, int indice) {
  mupdf::o_bien(
      [&](fz_context* c) {
        pdf_obj* objeto = pdf_load_object(c, documento, documento->fwd_page_map[indice]);
        // Held by the document, by us and by the lookup; never below that.
        if (pdf_obj_refs(c, objeto) > 2) pdf_drop_obj(c, objeto);
        pdf_drop_obj(c, objeto);
        return true;
      },
      false);
}

}  // namespace

mupdf::Pagina cargar_pagina(pdf_document* documento, const MapaDePaginas& mapa, std::uint32_t indice) {
  const int n = static_cast<int>(indice);
  const MapaDePaginas::Prestamo prestamo(mapa);
  const bool con_mapa = documento->fwd_page_map != nullptr;
  mupdf::Pagina cargada;
  try {
    cargada =
        mupdf::Pagina(mupdf::llamar([&](fz_context* c) { return fz_load_page(c, &documento->super, n); }));
    // A page already open comes back with one more reference and no lookup.
    if (con_mapa && cargada->refs == 1) devolver_referencia(documento, n);
  } catch (const mupdf::Fallo&) {
    // The lookup comes first: if it succeeded, the object is parsed and
    // another load of it succeeds; if it failed, so does this one.
    if (con_mapa) devolver_referencia(documento, n);
    throw;
  }
  carga::comprobar(cargada.get());
  return cargada;
}

mupdf::Pagina Doc::pagina(std::uint32_t indice) const { return cargar_pagina(pdf(), mapa_, indice); }

Res<void> Doc::pagina_valida(std::uint32_t pagina) {
  auto n = paginas();
  if (!n) return fallo(n.error());
  if (pagina >= *n) return fallo(EngineError::page_out_of_range(pagina, *n));
  return {};
}

Res<types::Fuente> Doc::fuente() const {
  if (bloqueado_) return fallo(EngineError::Tipo::Locked);
  return types::Fuente{bytes_, contrasena_, resumen_.has_value() && numeradas_.vacia()};
}

Res<DocInfo> Doc::resumir() const {
  DocInfo info;
  // The count is the page tree's own claim, which may run to billions in a
  // damaged file; the pages are measured one by one until the tree runs out.
  try {
    info.page_count = static_cast<std::uint32_t>(
        std::max(0, mupdf::llamar([&](fz_context* c) { return fz_count_pages(c, fz()); })));
    const MapaDePaginas::Prestamo prestamo(mapa_);
    Medidas medidas;
    for (std::uint32_t i = 0; i < info.page_count; ++i)
      info.pages.push_back(medir(pdf(), i, info.anotaciones, medidas));
  } catch (const mupdf::Fallo& f) {
    return fallo(mupdf::corrupt(f));
  }
  info.title = titulo(fz());
  info.path = ruta_;
  std::tie(info.firmado, info.firmas_digitales) = campos_de_firma(pdf());
  // A repair may bring back an older copy of the form that lacks the
  // signature fields; the signatures are still the file's.
  if (!info.firmas_digitales && documento_->repair_attempted != 0)
    info.firmas_digitales = firma_digital::hay_firmas_sueltas(pdf());
  // Some signers list a signature's widget only on its page.
  if (!info.firmas_digitales)
    info.firmas_digitales = !firma_digital::firmas_de_paginas(pdf(), mapa_.objetos()).empty();
  info.cifrado = objetos::cifrado(pdf());
  const auto p = bits_p(pdf());
  info.permite_editar = !p || (*p & 8) != 0;
  info.permite_anotar = !p || (*p & 32) != 0;
  info.permite_imprimir = !p || (*p & 4) != 0;
  info.docmdp = docmdp(pdf());
  return info;
}

std::pair<bool, bool> campos_de_firma(pdf_document* documento) {
  Recorrido recorrido;
  pdf_obj* campos = mupdf::o_bien(
      [&](fz_context* c) {
        return pdf_dict_get(c, pdf_dict_get(c, catalogo(c, documento), PDF_NAME(AcroForm)), PDF_NAME(Fields));
      },
      static_cast<pdf_obj*>(nullptr));
  if (campos == nullptr) return {false, false};
  const int n = mupdf::o_bien([&](fz_context* c) { return pdf_array_len(c, campos); }, 0);
  for (int i = 0; i < n; ++i) {
    pdf_obj* campo = mupdf::o_bien([&](fz_context* c) { return pdf_array_get(c, campos, i); },
                                   static_cast<pdf_obj*>(nullptr));
    recorrido.recorrer(campo, false, false, 0);
  }
  return recorrido.resultado();
}

std::optional<std::int32_t> bits_p(pdf_document* documento) {
  pdf_obj* p = mupdf::o_bien(
      [&](fz_context* c) {
        return pdf_dict_get(c, pdf_dict_get(c, pdf_trailer(c, documento), PDF_NAME(Encrypt)), PDF_NAME(P));
      },
      static_cast<pdf_obj*>(nullptr));
  if (p == nullptr) return std::nullopt;
  try {
    return mupdf::llamar([&](fz_context* c) { return pdf_to_int(c, p); });
  } catch (const mupdf::Fallo&) {
    return std::nullopt;
  }
}

std::optional<std::int32_t> docmdp(pdf_document* documento) {
  constexpr std::int32_t kSinParametros = 2;
  auto leer = [](auto&& f) { return mupdf::o_bien(f, static_cast<pdf_obj*>(nullptr)); };
  pdf_obj* firma = leer([&](fz_context* c) {
    return pdf_dict_get(c, pdf_dict_get(c, catalogo(c, documento), PDF_NAME(Perms)), PDF_NAME(DocMDP));
  });
  if (firma == nullptr) return std::nullopt;
  pdf_obj* referencias = leer([&](fz_context* c) { return pdf_dict_get(c, firma, PDF_NAME(Reference)); });
  if (referencias == nullptr) return kSinParametros;
  const int n = mupdf::o_bien([&](fz_context* c) { return pdf_array_len(c, referencias); }, 0);
  for (int i = 0; i < n; ++i) {
    pdf_obj* ref = leer([&](fz_context* c) { return pdf_array_get(c, referencias, i); });
    const bool es_docmdp = mupdf::o_bien(
        [&](fz_context* c) {
          return pdf_name_eq(c, pdf_dict_get(c, ref, PDF_NAME(TransformMethod)), PDF_NAME(DocMDP));
        },
        false);
    if (!es_docmdp) continue;
    pdf_obj* p = leer([&](fz_context* c) {
      return pdf_dict_get(c, pdf_dict_get(c, ref, PDF_NAME(TransformParams)), PDF_NAME(P));
    });
    if (p == nullptr) return kSinParametros;
    return mupdf::o_bien([&](fz_context* c) { return pdf_to_int(c, p); }, 0);
  }
  return kSinParametros;
}

std::pair<bool, bool> permisos(pdf_document* documento) {
  const auto p = bits_p(documento);
  return {!p || (*p & 8) != 0, !p || (*p & 32) != 0};
}

}  // namespace qel_pdf_core::doc
