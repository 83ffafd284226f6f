#include "firma/revisiones.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string_view>

#include "firma/dibujo.hpp"
#include "firma/digital.hpp"
#include "firma/fuentes_formulario.hpp"
#include "firma/lecturas.hpp"
#include "firma/papeles.hpp"
#include "firma/valores.hpp"
#include "firma/xmp.hpp"
#include "nombre_campo.hpp"
#include "qel_pdf_core/limites.hpp"

namespace qel_pdf_core::firma_digital {

namespace {

using types::RevisionPosterior;
using valores::cargar;
using valores::elementos;
using valores::es_dict;
using valores::es_indirecto;
using valores::nombre_es;
using valores::numero;
using valores::obtener;
using valores::resolver;

// PDF whitespace, NUL included, as MuPDF's lexer takes it.
bool blanco(std::uint8_t b) { return b == 0 || b == 9 || b == 10 || b == 12 || b == 13 || b == 32; }

bool solo_blancos(std::span<const std::uint8_t> d) { return std::all_of(d.begin(), d.end(), blanco); }

// ---------------------------------------------------------------------------
// Opening the file the three ways.

// The bytes followed by a kilobyte of spaces: MuPDF looks for "startxref"
// only in the last kilobyte, finds none, and rebuilds the cross-reference
// from every object body the file holds, as a reader does that repairs files.
struct Relleno {
  const unsigned char* datos;
  std::size_t largo;
  std::size_t total;
  std::size_t pos = 0;
  unsigned char espacios[4096];
};

int siguiente_relleno(fz_context*, fz_stream* stm, std::size_t) {
  auto* r = static_cast<Relleno*>(stm->state);
  if (r->pos >= r->total) return EOF;
  std::size_t n = std::min(sizeof r->espacios, r->total - r->pos);
  if (r->pos < r->largo) {
    n = std::min(n, r->largo - r->pos);
    stm->rp = const_cast<unsigned char*>(r->datos) + r->pos;
  } else {
    std::memset(r->espacios, ' ', n);
    stm->rp = r->espacios;
  }
  stm->wp = stm->rp + n;
  r->pos += n;
  stm->pos = static_cast<std::int64_t>(r->pos);
  return *stm->rp++;
}

void buscar_relleno(fz_context*, fz_stream* stm, std::int64_t desplazamiento, int desde) {
  auto* r = static_cast<Relleno*>(stm->state);
  std::int64_t destino =
      desde == SEEK_END ? static_cast<std::int64_t>(r->total) + desplazamiento : desplazamiento;
  destino = std::clamp<std::int64_t>(destino, 0, static_cast<std::int64_t>(r->total));
  r->pos = static_cast<std::size_t>(destino);
  stm->pos = destino;
  stm->rp = stm->wp = r->espacios;
}

void soltar_relleno(fz_context*, void* estado) { delete static_cast<Relleno*>(estado); }

constexpr std::size_t kRelleno = 1024;

// MuPDF drops the state itself when it cannot make the stream.
fz_stream* abrir_relleno(fz_context* c, Relleno* r) {
  fz_stream* stm = fz_new_stream(c, r, siguiente_relleno, soltar_relleno);
  stm->seek = buscar_relleno;
  return stm;
}

// One private reading of the file. MuPDF may repair a file while opening it,
// as the page's own reading does; afterwards repairs are switched off, so
// that an object that cannot be read stays unreadable instead of changing
// the whole reading halfway through the analysis.
struct Abierto {
  mupdf::Documento doc;
  bool reparado = false;
  valores::Tabla tabla;
};

Abierto abrir(std::span<const std::uint8_t> datos, bool reconstruir,
              const std::optional<std::string>& contrasena) {
  Abierto a;
  try {
    Relleno* relleno =
        reconstruir ? new Relleno{datos.data(), datos.size(), datos.size() + kRelleno, 0, {}} : nullptr;
    mupdf::Stream flujo(mupdf::llamar([&](fz_context* c) {
      return relleno != nullptr ? abrir_relleno(c, relleno) : fz_open_memory(c, datos.data(), datos.size());
    }));
    a.doc = mupdf::Documento(
        mupdf::llamar([&](fz_context* c) { return pdf_open_document_with_stream(c, flujo.get()); }));
    if (mupdf::llamar([&](fz_context* c) { return pdf_needs_password(c, a.doc.get()); })) {
      const int aceptada = contrasena ? mupdf::llamar([&](fz_context* c) {
        return pdf_authenticate_password(c, a.doc.get(), contrasena->c_str());
      })
                                      : 0;
      if (aceptada == 0) return {};
    }
  } catch (const mupdf::Fallo&) {
    return {};
  }
  a.reparado = a.doc->repair_attempted != 0;
  a.doc->repair_attempted = 1;
  a.tabla = valores::Tabla(a.doc.get());
  return a;
}

// ---------------------------------------------------------------------------
// What differs.

struct Cambio {
  bool nuevo = false;     // the signed revision has no such object
  bool ilegible = false;  // one of the two could not be read
  // Another reader reads its entry or body otherwise (lecturas.hpp), or
  // its stream's data through other filters.
  bool otra_lectura = false;
  bool datos = false;  // a stream whose data changed, or that became or stopped being one
  int seccion = -1;    // the final reading's section that defines it
};

// Object `num` reads from the same bytes inside the signed part in both: an
// object at the same offset. Its reading depends on nothing else but, for a
// stream, the values its dictionary names indirectly (/Length, /Filter,
// /DecodeParms), which the walk of the document reaches and compares on their
// own. An object inside an object stream has no such shortcut: its reading
// depends on the stream's data and on every value the stream's dictionary
// uses (/First, /N, /Length, /Filter, /DecodeParms, direct or indirect), so it
// is compared as parsed in both readings.
bool misma_ubicacion(const Abierto& f, const Abierto& s, int num, std::uint64_t fin) {
  const valores::Entrada a = f.tabla[num];
  const valores::Entrada b = s.tabla[num];
  return a.tipo == 'n' && b.tipo == 'n' && a.ofs == b.ofs && a.gen == b.gen && a.ofs >= 0 &&
         static_cast<std::uint64_t>(a.ofs) < fin;
}

// The generation references must name: an entry's own, 0 in an object stream.
int generacion(const valores::Entrada& e) { return e.tipo == 'n' ? e.gen : 0; }

// An entry of the final reading, other than the signed one's, that another
// reader takes otherwise: a body of another number or generation, or none
// (MuPDF then rebuilds the cross-reference from the bodies in the file, and
// poppler drops it), an object-stream index that holds another object, a
// generation that changed under references that did not, or a body that
// repeats a key.
bool otra_lectura(std::span<const std::uint8_t> archivo, lecturas::FlujosDeObjetos& flujos,
                  const valores::Entrada& f, const valores::Entrada& s, int num) {
  if (!valores::nula(f) && !valores::nula(s) && generacion(f) != generacion(s)) return true;
  if (f.tipo == 'n') {
    return !lecturas::cabecera_correcta(archivo, f.ofs, num, f.gen) ||
           lecturas::dudosa(archivo, static_cast<std::size_t>(f.ofs));
  }
  if (f.tipo == 'o') {
    if (f.ofs <= 0 || f.ofs > INT32_MAX) return true;
    return !flujos.bien_listado(static_cast<int>(f.ofs), f.gen, num).value_or(false);
  }
  return false;
}

bool es_nulo(pdf_document* d, int num) {
  const mupdf::Obj o = cargar(d, num);
  return !o || mupdf::llamar([&](fz_context* c) { return pdf_is_null(c, o.get()); }) != 0;
}

bool es_flujo(pdf_document* d, int num) {
  return mupdf::llamar([&](fz_context* c) { return pdf_obj_num_is_stream(c, d, num); }) != 0;
}

// The filters MuPDF and poppler both decode. MuPDF reads the data of a
// filter it does not know as they are; poppler reads nothing.
constexpr std::string_view kFiltros[] = {
    "ASCIIHexDecode", "AHx", "ASCII85Decode",   "A85",       "LZWDecode",      "LZW",
    "FlateDecode",    "Fl",  "RunLengthDecode", "RL",        "CCITTFaxDecode", "CCF",
    "DCTDecode",      "DCT", "JBIG2Decode",     "JPXDecode", "Crypt"};

bool filtro_conocido(pdf_obj* nombre) {
  const char* n =
      mupdf::llamar([&](fz_context* c) { return pdf_is_name(c, nombre) ? pdf_to_name(c, nombre) : ""; });
  return std::find(std::begin(kFiltros), std::end(kFiltros), std::string_view(n)) != std::end(kFiltros);
}

// Stream `num` of `f` is read through filters that some reader does not
// know, or, written again after signing, through other filters or filter
// parameters than the signed one: readers then may read other data where
// MuPDF reads the same.
bool filtros_dudosos(pdf_document* f, pdf_document* s, int num) {
  if (!es_flujo(f, num)) return false;
  const mupdf::Obj df = cargar(f, num);
  pdf_obj* filtro = valores::resolver(obtener(df.get(), "Filter"));
  const auto lista = valores::elementos(filtro);
  const bool conocidos = filtro == nullptr ? true
                         : lista.empty()   ? filtro_conocido(filtro)
                                           : std::all_of(lista.begin(), lista.end(), [](pdf_obj* e) {
                                             return filtro_conocido(valores::resolver(e));
                                           });
  if (!conocidos) return true;
  if (!es_flujo(s, num)) return false;
  const mupdf::Obj ds = cargar(s, num);
  static constexpr const char* kFiltro[] = {"Filter", "DecodeParms"};
  return std::any_of(std::begin(kFiltro), std::end(kFiltro), [&](const char* k) {
    return !valores::iguales(valores::resolver(obtener(df.get(), k)),
                             valores::resolver(obtener(ds.get(), k)));
  });
}

// `papeles`: what the page's document shows. An object nobody reaches is
// compared only when what could not be read may hide a path to it.
std::map<int, Cambio> cambios(std::span<const std::uint8_t> archivo, const Abierto& f, const Abierto& s,
                              std::uint64_t fin, const papeles::Papeles& papeles, valores::Presupuesto& p) {
  std::map<int, Cambio> salida;
  lecturas::FlujosDeObjetos flujos(f.doc.get(), p);
  const int n = std::max(f.tabla.largo(), s.tabla.largo());
  for (int num = 1; num < n; ++num) {
    const valores::Entrada ef = f.tabla[num];
    if (valores::nula(ef) && valores::nula(s.tabla[num])) continue;
    if (misma_ubicacion(f, s, num, fin)) continue;
    if (!papeles.incierto && !papeles.objetos.contains(num)) continue;
    Cambio cambio;
    cambio.seccion = ef.seccion;
    if (otra_lectura(archivo, flujos, ef, s.tabla[num], num)) {
      cambio.otra_lectura = true;
      salida.emplace(num, cambio);
      continue;
    }
    try {
      const bool igual = valores::mismo_objeto(f.doc.get(), s.doc.get(), num, p);
      const bool metadatos =
          papeles.objetos.contains(num) && papeles.objetos.at(num).roles == papeles::kMetadatos;
      // The metadata stream is read for what it says, whatever its filters.
      if (!metadatos && filtros_dudosos(f.doc.get(), s.doc.get(), num)) {
        cambio.otra_lectura = true;
      } else if (igual) {
        continue;
      }
      cambio.nuevo = es_nulo(s.doc.get(), num);
      const bool ff = es_flujo(f.doc.get(), num);
      cambio.datos = !cambio.nuevo && (ff != es_flujo(s.doc.get(), num) ||
                                       (ff && !valores::mismos_datos(f.doc.get(), num, s.doc.get(), num, p)));
    } catch (const mupdf::Fallo&) {
      cambio.ilegible = true;
    }
    salida.emplace(num, cambio);
  }
  return salida;
}

pdf_obj* trailer(pdf_document* d) {
  return mupdf::llamar([&](fz_context* c) { return pdf_trailer(c, d); });
}

// The encryption dictionary decides how every string and stream decrypts,
// so its values are compared, not only the object it is.
// `raiz_nueva`: the catalog is an object written after signing, which is
// compared with the signed catalog as a catalog.
bool mismo_trailer(pdf_document* f, pdf_document* s, bool raiz_nueva) {
  static constexpr const char* kClaves[] = {"Encrypt", "Root"};
  const auto claves_comparadas = std::span(kClaves).first(raiz_nueva ? 1 : 2);
  const bool claves = std::all_of(claves_comparadas.begin(), claves_comparadas.end(), [&](const char* k) {
    return valores::iguales(obtener(trailer(f), k), obtener(trailer(s), k));
  });
  return claves &&
         valores::iguales(resolver(obtener(trailer(f), "Encrypt")), resolver(obtener(trailer(s), "Encrypt")));
}

// The first byte at or after `desde` that is neither whitespace nor in a
// comment, as the lexer skips them.
std::size_t inicio_del_cuerpo(std::span<const std::uint8_t> b, std::size_t desde) {
  std::size_t p = desde;
  while (p < b.size()) {
    if (blanco(b[p])) {
      ++p;
    } else if (b[p] == '%') {
      while (p < b.size() && b[p] != '\n' && b[p] != '\r') ++p;
    } else {
      break;
    }
  }
  return p;
}

// Where MuPDF starts reading the file: after the last "startxref" of its
// final kilobyte, the offset and the end-of-file marker. What lies past that
// is read by no one.
std::size_t fin_legible(std::span<const std::uint8_t> b) {
  static constexpr std::string_view kInicio = "startxref";
  static constexpr std::string_view kFin = "%%EOF";
  const std::size_t desde = b.size() > kRelleno ? b.size() - kRelleno : 0;
  for (std::size_t i = b.size() >= kInicio.size() ? b.size() - kInicio.size() + 1 : 0; i-- > desde;) {
    if (!std::equal(kInicio.begin(), kInicio.end(), b.begin() + static_cast<std::ptrdiff_t>(i))) continue;
    std::size_t p = i + kInicio.size();
    while (p < b.size() && blanco(b[p])) ++p;
    while (p < b.size() && b[p] >= '0' && b[p] <= '9') ++p;
    std::size_t q = p;
    while (q < b.size() && blanco(b[q])) ++q;
    if (b.size() - q >= kFin.size() &&
        std::equal(kFin.begin(), kFin.end(), b.begin() + static_cast<std::ptrdiff_t>(q)))
      return q + kFin.size();
    return p;
  }
  return b.size();
}

// ---------------------------------------------------------------------------
// Judging what changed, by the role of each changed object.

struct Acumulado {
  RevisionPosterior r;
  // The form's /SigFlags, a /DA where it had none or fonts added to its
  // /DR, which go with a signature or a fill.
  bool acompana = false;
  // What signers update in every revision they write: the dates, producer
  // or instance of the document information or the metadata stream, the
  // catalog's /Version raised or the catalog written under a new number.
  bool bitacora = false;
  // A page dictionary written directly in its page tree node, numbered:
  // a signer that finds pages by number does that before it adds to a page.
  // Allowed only where a signature is made (see `cerrar`).
  bool numera = false;
};

// The entries of the document information a signer updates as it writes.
constexpr std::string_view kInfoAlFirmar[] = {"ModDate", "Producer"};

bool solo_de_firmante(const std::vector<std::string>& claves) {
  return std::all_of(claves.begin(), claves.end(), [](const std::string& k) {
    return std::find(std::begin(kInfoAlFirmar), std::end(kInfoAlFirmar), k) != std::end(kInfoAlFirmar);
  });
}

// The metadata streams `nf` of `f` and `ns` of `s` differ only in what a
// signer updates; their dictionaries apart from how the data are stored
// are the same.
bool xmp_de_firmante(pdf_document* f, int nf, pdf_document* s, int ns, valores::Presupuesto& p) {
  static constexpr const char* kDelFlujo[] = {"Length", "Filter", "DecodeParms", "DL"};
  if (nf <= 0 || ns <= 0) return false;
  const mupdf::Obj df = cargar(f, nf);
  const mupdf::Obj ds = cargar(s, ns);
  if (!es_dict(df.get()) || !es_dict(ds.get()) || !valores::iguales(df.get(), ds.get(), kDelFlujo))
    return false;
  const auto a = valores::datos(f, nf, p);
  const auto b = valores::datos(s, ns, p);
  if (!a || !b || a->size() > limites::kBytesDeMetadatos || b->size() > limites::kBytesDeMetadatos)
    return false;
  return xmp::solo_bitacora(*b, *a);
}

class Juez {
 public:
  // `de_objeto` gives the revision that wrote a changed object.
  Juez(pdf_document* f, pdf_document* s, const std::map<int, Cambio>& cambios, const papeles::Papeles& p,
       bool dss_bien, std::function<Acumulado&(int)> de_objeto, valores::Presupuesto& presupuesto)
      : f_(f),
        s_(s),
        cambios_(cambios),
        p_(p),
        dss_bien_(dss_bien),
        de_objeto_(std::move(de_objeto)),
        presupuesto_(presupuesto) {}

  // The widgets and annotations whose drawing a change the list explained
  // may alter: a signature's, a filled field's, an annotation's.
  const std::set<int>& tapadas() const { return tapadas_; }

  // An object that is new and that only changed objects refer to is part of
  // their change, which is judged where they are: a new signature's widget
  // and value, a new store's streams. One an unchanged object already named
  // (a "shadow" object the signed revision pointed at before it existed)
  // changes what that object shows, and is judged by its own role.
  bool llevado(int num, const papeles::Papel& papel) const {
    const Cambio& c = cambios_.at(num);
    return c.nuevo && !papel.padres.empty() &&
           std::all_of(papel.padres.begin(), papel.padres.end(),
                       [&](int p) { return p != 0 && cambios_.contains(p); });
  }

  // A store object a later revision wrote again (a signer that updates its
  // store re-lists it) is validation data in that revision too; the change
  // it is part of is judged where its parent is.
  void llevado_en_su_revision(const papeles::Papel& papel, Acumulado& a) const {
    if ((papel.roles & papeles::kDss) == 0) return;
    a.r.validacion = true;
    if (!dss_bien_) a.r.otros = true;
  }

  // The document information as the trailers name it, compared whole: a
  // signer may update /ModDate and /Producer, and create it holding only
  // those; anything else is a change, wherever it is stored.
  void informacion(Acumulado& a) const {
    pdf_obj* f = resolver(obtener(trailer(f_), "Info"));
    pdf_obj* s = resolver(obtener(trailer(s_), "Info"));
    if ((f != nullptr && !es_dict(f)) || (s != nullptr && !es_dict(s))) {
      if (!valores::iguales(f, s)) a.r.otros = true;
      return;
    }
    const auto claves = valores::claves_distintas(f, s);
    if (claves.empty()) return;
    if (f == nullptr || !solo_de_firmante(claves)) {
      a.r.otros = true;
    } else {
      a.bitacora = true;
    }
  }

  // Every role of a changed object must explain its change: one that does
  // not (page content, a signature's own dictionary) makes it another change.
  void juzgar(int num, const papeles::Papel& papel, Acumulado& a) {
    std::uint16_t roles = papel.roles;
    // A stream's data change only where something is drawn anew (a widget's
    // or an annotation's appearance) or read for what it says (the store,
    // the metadata): a field, a page or a form that is a stream too keeps
    // its data.
    constexpr std::uint16_t kConDatos =
        papeles::kApariencia | papeles::kAnotacion | papeles::kDss | papeles::kMetadatos;
    if (cambios_.at(num).datos && (roles & ~kConDatos) != 0) a.r.otros = true;
    // The form's resources that the page, its annotations and the widgets'
    // appearances share (as office exports write them): fonts added for a
    // signature's appearance are the form's; the drawing of every page that
    // reaches them is compared afterwards.
    if ((roles & papeles::kRecursosFormulario) != 0) {
      if (recursos(num, papel, a)) {
        constexpr std::uint16_t kDibujo =
            papeles::kCampo | papeles::kApariencia | papeles::kContenido | papeles::kAnotacion;
        roles &= static_cast<std::uint16_t>(~kDibujo);
      }
    }
    if (roles & papeles::kDss) {
      a.r.validacion = true;
      if (!dss_bien_) a.r.otros = true;
    }
    if (roles & papeles::kCatalogo) catalogo(num, a);
    if (roles & papeles::kAcroForm) acroform(propio(f_, num).get(), propio(s_, num).get(), a);
    if (roles & papeles::kCampo) campo(num, a);
    if (roles & papeles::kApariencia) {
      if (papel.duenos.empty()) a.r.otros = true;
      for (int dueno : papel.duenos) apariencia(dueno, a);
    }
    if (roles & papeles::kPaginas) pagina(num, a);
    if (roles & papeles::kListaAnotaciones) lista(propio(f_, num).get(), propio(s_, num).get(), false, a);
    if (roles & papeles::kAnotacion) {
      a.r.anotaciones = true;
      tapadas_.insert(num);
    }
    // The document information itself is compared from the trailers (see
    // `informacion`); what its entries hold in objects of their own, and
    // what the metadata stream names, is not a signer's bookkeeping.
    if ((roles & papeles::kInfo) && !informacion_propia(num)) a.r.otros = true;
    if (roles & papeles::kMetadatos) {
      if (xmp_de_firmante(f_, num, s_, num, presupuesto_) && metadatos_propios(num)) {
        a.bitacora = true;
      } else {
        a.r.otros = true;
      }
    }
    // A signature's own dictionary changed after it was made, or appeared
    // where the signed revision already pointed.
    if (roles & papeles::kValorFirma) a.r.otros = true;
    if (roles & papeles::kContenido) a.r.otros = true;
  }

 private:
  static mupdf::Obj propio(pdf_document* d, int num) { return cargar(d, num); }

  static pdf_obj* trailer(pdf_document* d) {
    return mupdf::llamar([&](fz_context* c) { return pdf_trailer(c, d); });
  }

  // Object `num` is the catalog the final trailer names.
  bool es_raiz(int num) const {
    pdf_obj* r = obtener(trailer(f_), "Root");
    return es_indirecto(r) && numero(r) == num;
  }

  // The PDF version a name such as /1.7 gives, as a number to compare.
  static std::optional<double> version(pdf_obj* o) {
    pdf_obj* v = resolver(o);
    const char* n = mupdf::llamar([&](fz_context* c) { return pdf_is_name(c, v) ? pdf_to_name(c, v) : ""; });
    static const std::regex kVersion(R"(\d\.\d)");
    if (!std::regex_match(n, kVersion)) return std::nullopt;
    return std::stod(n);
  }

  // The catalog's /Version written where it was absent or lower: the
  // version of the file's header (as MuPDF read it), or of the catalog
  // before, goes up or stays.
  bool version_subida(pdf_obj* ahora, pdf_obj* antes) const {
    const auto nueva = version(ahora);
    const auto vieja = antes != nullptr ? version(antes) : std::optional<double>(s_->version / 10.0);
    return nueva && vieja && *nueva >= *vieja;
  }

  // Object `num` is the document information the trailer names.
  bool informacion_propia(int num) const {
    pdf_obj* i = obtener(trailer(f_), "Info");
    return es_indirecto(i) && numero(i) == num;
  }

  // Object `num` is the metadata stream the catalog names in both readings.
  bool metadatos_propios(int num) const {
    const auto de = [&](pdf_document* d) {
      pdf_obj* m = obtener(resolver(obtener(trailer(d), "Root")), "Metadata");
      return es_indirecto(m) ? numero(m) : 0;
    };
    return de(f_) == num && de(s_) == num;
  }

  bool existia(int num) const { return num > 0 && !es_nulo(s_, num); }

  bool es_nuevo(int num) const {
    const auto it = cambios_.find(num);
    return it != cambios_.end() ? it->second.nuevo : !existia(num);
  }

  // The field a widget belongs to: itself when it carries the field's
  // entries, else its parent.
  static pdf_obj* campo_de(pdf_obj* w) {
    if (obtener(w, "T") != nullptr || obtener(w, "FT") != nullptr || obtener(w, "Parent") == nullptr)
      return w;
    return resolver(obtener(w, "Parent"));
  }

  static bool es_de_firma(pdf_obj* campo) {
    pdf_obj* c = campo;
    for (int i = 0; c != nullptr && i < limites::kNivelesDeHerencia; ++i) {
      if (obtener(c, "FT") != nullptr) return nombre_es(c, "FT", "Sig");
      c = resolver(obtener(c, "Parent"));
    }
    return false;
  }

  // A widget that draws on its page: a /Rect of some size, not hidden, and
  // an appearance that draws something, normal, rolled over or pressed. A
  // widget without one is drawn by the reader itself: poppler paints its
  // /MK background and border over the whole /Rect, MuPDF marks a time
  // stamp's field as one still to sign.
  bool dibuja(pdf_obj* widget) const {
    const auto r = elementos(resolver(obtener(widget, "Rect")));
    if (r.size() != 4) return false;
    const auto x = [&](std::size_t i) {
      return mupdf::llamar([&](fz_context* c) { return pdf_to_real(c, resolver(r[i])); });
    };
    if (!(std::fabs(x(2) - x(0)) > 0.5f) || !(std::fabs(x(3) - x(1)) > 0.5f)) return false;
    pdf_obj* banderas = resolver(obtener(widget, "F"));
    const int f =
        mupdf::llamar([&](fz_context* c) { return pdf_is_int(c, banderas) ? pdf_to_int(c, banderas) : 0; });
    constexpr int kOculta = 2;
    constexpr int kSinVista = 32;
    if ((f & (kOculta | kSinVista)) != 0) return false;
    pdf_obj* ap = resolver(obtener(widget, "AP"));
    if (ap == nullptr) return true;
    return std::any_of(std::begin(kAspectos), std::end(kAspectos),
                       [&](const char* k) { return !aspecto_vacio(obtener(ap, k)); });
  }

  static constexpr const char* kAspectos[] = {"N", "R", "D"};

  // An appearance that draws nothing: none, a form whose content is only
  // whitespace, or states that are all such forms.
  bool aspecto_vacio(pdf_obj* aspecto, int nivel = 0) const {
    pdf_obj* a = resolver(aspecto);
    if (a == nullptr) return true;
    // A stream is known by its reference.
    if (es_indirecto(aspecto) && mupdf::llamar([&](fz_context* c) { return pdf_is_stream(c, aspecto); }) != 0)
      return contenido_en_blanco(numero(aspecto));
    if (!es_dict(a) || nivel > 0) return !es_dict(a);
    const int n = mupdf::llamar([&](fz_context* c) { return pdf_dict_len(c, a); });
    for (int i = 0; i < n; ++i) {
      pdf_obj* estado = mupdf::llamar([&](fz_context* c) { return pdf_dict_get_val(c, a, i); });
      if (!aspecto_vacio(estado, nivel + 1)) return false;
    }
    return true;
  }

  // Stream `num` decodes to whitespace only, read up to its first other
  // byte or the cap.
  bool contenido_en_blanco(int num) const {
    mupdf::Stream s(mupdf::llamar([&](fz_context* c) { return pdf_open_stream_number(c, f_, num); }));
    std::array<std::uint8_t, 512> trozo{};
    std::size_t leidos = 0;
    while (leidos < limites::kBlancosDeAparienciaVacia) {
      const std::size_t n =
          mupdf::llamar([&](fz_context* c) { return fz_read(c, s.get(), trozo.data(), trozo.size()); });
      if (n == 0) return true;
      if (!solo_blancos(std::span(trozo).first(n))) return false;
      leidos += n;
    }
    return false;
  }

  // The widgets of a field whose drawing the list explained: the field
  // itself when it is its widget, and its kids.
  void tapar_widgets(pdf_obj* campo) {
    if (const int n = numero_propio(campo); n > 0) tapadas_.insert(n);
    for (pdf_obj* h : elementos(resolver(obtener(campo, "Kids"))))
      if (es_indirecto(h)) tapadas_.insert(numero(h));
  }

  static bool con_acciones(pdf_obj* campo) {
    const auto accion = [](pdf_obj* o) { return obtener(o, "A") != nullptr || obtener(o, "AA") != nullptr; };
    if (accion(campo)) return true;
    const auto hijos = elementos(resolver(obtener(campo, "Kids")));
    return std::any_of(hijos.begin(), hijos.end(), [&](pdf_obj* h) { return accion(resolver(h)); });
  }

  // Some widget of a signature field draws: the field itself when it is
  // its widget, and each of its kids.
  bool algun_widget_dibuja(pdf_obj* campo) const {
    if (dibuja(campo)) return true;
    const auto hijos = elementos(resolver(obtener(campo, "Kids")));
    return std::any_of(hijos.begin(), hijos.end(), [&](pdf_obj* h) { return dibuja(resolver(h)); });
  }

  static bool es_sello(pdf_obj* valor) {
    return nombre_es(valor, "Type", "DocTimeStamp") || nombre_es(valor, "SubFilter", "ETSI.RFC3161");
  }

  static int numero_propio(pdf_obj* o) {
    return o == nullptr ? 0 : mupdf::llamar([&](fz_context* c) { return pdf_obj_parent_num(c, o); });
  }

  // The field gets its signature now: it holds a signature value and, in
  // the signed revision, it was there without one.
  bool firmado_ahora(pdf_obj* campo) const {
    if (!es_dict(obtener(campo, "V"))) return false;
    const int num = numero_propio(campo);
    if (!existia(num)) return false;
    const mupdf::Obj antes = cargar(s_, num);
    return !es_dict(obtener(antes.get(), "V"));
  }

  // A signature or a document time stamp made in `campo`; a field that was
  // there is named, since a lock may cover it.
  // It counts in the revision that wrote the signature's value: the form's
  // and the page's lists, which every later signer writes again, may come
  // from a newer one.
  void firma_en(pdf_obj* campo, bool en_campo_existente, Acumulado& a) {
    pdf_obj* v = obtener(campo, "V");
    Acumulado& donde = es_indirecto(v) && cambios_.contains(numero(v)) ? de_objeto_(numero(v)) : a;
    const bool visible = algun_widget_dibuja(campo);
    tapar_widgets(campo);
    // A signature is its value and its widgets' appearance: an action on
    // them (a script when the page opens, a link) is something else.
    if (con_acciones(campo)) donde.r.otros = true;
    if (es_sello(resolver(v))) {
      donde.r.sello = true;
      // A time stamp needs no key and vouches for no one: what it draws on
      // the page is a change like any other.
      if (visible) donde.r.otros = true;
    } else {
      (en_campo_existente ? donde.r.firma_en_campo : donde.r.firma) = true;
      if (visible) donde.r.dibuja = true;
    }
    if (en_campo_existente) donde.r.campos.push_back(nombre_completo(campo));
  }

  static bool solo(const std::vector<std::string>& claves,
                   std::initializer_list<std::string_view> permitidas) {
    return !claves.empty() && std::all_of(claves.begin(), claves.end(), [&](const std::string& k) {
      return std::find(permitidas.begin(), permitidas.end(), k) != permitidas.end();
    });
  }

  // The catalog is compared with the signed one, wherever each is stored:
  // a signer may write it under a new number. Validation data, a raised
  // /Version, the form (judged as the form's), the metadata stream
  // (judged as bookkeeping) may change; nothing else.
  void catalogo(int num, Acumulado& a) {
    const mupdf::Obj f = propio(f_, num);
    pdf_obj* s = resolver(obtener(trailer(s_), "Root"));
    const int antes = es_indirecto(obtener(trailer(s_), "Root")) ? numero(obtener(trailer(s_), "Root")) : 0;
    if (antes != num) {
      // Only the catalog the page's reading takes is compared as one; a
      // new number is bookkeeping.
      if (!es_nuevo(num) || !es_raiz(num)) {
        a.r.otros = true;
        return;
      }
      a.bitacora = true;
    }
    for (const std::string& k : valores::claves_distintas(f.get(), s)) {
      if (k == "DSS" || k == "Extensions") {
        a.r.validacion = true;
        if (k == "DSS" && !dss_bien_) a.r.otros = true;
      } else if (k == "Version" && version_subida(obtener(f.get(), "Version"), obtener(s, "Version"))) {
        a.bitacora = true;
      } else if (k == "AcroForm") {
        acroform(resolver(obtener(f.get(), "AcroForm")), resolver(obtener(s, "AcroForm")), a);
      } else if (k == "Metadata" && xmp_de_firmante(f_, numero(obtener(f.get(), "Metadata")), s_,
                                                    numero(obtener(s, "Metadata")), presupuesto_)) {
        a.bitacora = true;
      } else {
        a.r.otros = true;
      }
    }
  }

  // The form's defaults: a signer or a filler may set /SigFlags, add fonts
  // to /DR and write a /DA where there was none; the default appearance
  // text and what is already in /DR draw every field, so changing them
  // changes what signed fields show, and
  // /NeedAppearances turned on has the reader draw the fields anew.
  // A field locked by a signature is locked as it shows, so the fields
  // whose drawing such a change alters are named with it: every field for
  // the resources and /NeedAppearances, those without a /DA of their own
  // for the form's /DA.
  void acroform(pdf_obj* f, pdf_obj* s, Acumulado& a) {
    for (const std::string& k : valores::claves_distintas(f, s)) {
      if (k == "Fields") {
        lista(resolver(obtener(f, "Fields")), resolver(obtener(s, "Fields")), true, a);
      } else if (k == "SigFlags") {
        a.acompana = true;
      } else if (k == "DR" && suma_fuentes(resolver(obtener(f, "DR")), resolver(obtener(s, "DR")))) {
        recursos_agregados(a);
      } else if (k == "DA" && obtener(s, "DA") == nullptr &&
                 mupdf::llamar([&](fz_context* c) { return pdf_is_string(c, resolver(obtener(f, "DA"))); })) {
        // A default appearance where the form had none, as signers that
        // draw their own fields write it.
        a.acompana = true;
      } else if (k == "NeedAppearances" && !activa(obtener(f, "NeedAppearances")) &&
                 !activa(obtener(s, "NeedAppearances"))) {
        // Written false where it was absent: the same for every reader.
        a.acompana = true;
      } else {
        a.r.otros = true;
        nombrar_campos(k == "DA", a);
      }
    }
  }

  // Turned on, the reader draws every field anew from its value; turned
  // off, it draws the appearances the fields hold, which may show another
  // value: either way the fields draw otherwise.
  // The fields of the form that draw with what changed: all of them, or
  // only those that take the form's /DA (`heredan_da`).
  void nombrar_campos(bool heredan_da, Acumulado& a) const {
    for (const Campo& c : firma_digital::campos(f_)) {
      if (heredan_da && con_da_propio(c.objeto)) continue;
      a.r.campos.push_back(c.nombre);
    }
  }

  // The field, one of its parents or its widget sets its own /DA.
  static bool con_da_propio(pdf_obj* campo) {
    if (obtener(widget_de(campo), "DA") != nullptr) return true;
    pdf_obj* c = campo;
    for (int i = 0; c != nullptr && i < limites::kNivelesDeHerencia; ++i) {
      if (obtener(c, "DA") != nullptr) return true;
      c = resolver(obtener(c, "Parent"));
    }
    return false;
  }

  static bool activa(pdf_obj* o) {
    pdf_obj* v = resolver(o);
    return mupdf::llamar([&](fz_context* c) { return pdf_is_bool(c, v) && pdf_to_bool(c, v); }) != 0;
  }

  static bool flujo(pdf_obj* o) {
    return mupdf::llamar([&](fz_context* c) { return pdf_is_stream(c, o); }) != 0;
  }

  // A resource dictionary (the form's /DR, or one a page shares with it)
  // that only gains fonts: `f` differs from `s` in its /Font alone, which
  // gains names, where it was or where it is made.
  static bool suma_fuentes(pdf_obj* f, pdf_obj* s) {
    if (!es_dict(f) || flujo(f)) return false;
    const auto claves = valores::claves_distintas(f, s);
    if (std::any_of(claves.begin(), claves.end(), [](const std::string& k) { return k != "Font"; }))
      return false;
    return fuentes_sumadas(resolver(obtener(f, "Font")), resolver(obtener(s, "Font")));
  }

  // A /Font kind that only gains names, each a font dictionary: what was
  // there stays as it was.
  static bool fuentes_sumadas(pdf_obj* f, pdf_obj* s) {
    if (f == nullptr) return s == nullptr;
    if (!es_dict(f) || flujo(f) || (s != nullptr && (!es_dict(s) || flujo(s)))) return false;
    for (const std::string& k : valores::claves_distintas(f, s)) {
      if (obtener(s, k.c_str()) != nullptr) return false;
      pdf_obj* fuente = resolver(obtener(f, k.c_str()));
      if (!es_dict(fuente) || flujo(fuente) || !nombre_es(fuente, "Type", "Font")) return false;
    }
    return true;
  }

  enum class ComoRecurso : std::uint8_t { Otro, Diccionario, Fuentes };

  // How the objects that refer to object `num` name it: as a resource
  // dictionary (/Resources, /DR), as the /Font kind of one (in a resource
  // dictionary of its own, or in one written directly under /Resources or
  // /DR), or otherwise; one object named two ways is named otherwise.
  ComoRecurso como_recurso(int num, const papeles::Papel& papel) const {
    bool dict = false, fuentes = false, otro = false;
    const auto es_num = [&](pdf_obj* v) { return es_indirecto(v) && numero(v) == num; };
    for (const int padre : papel.padres) {
      if (padre <= 0) {
        otro = true;
        continue;
      }
      const mupdf::Obj o = propio(f_, padre);
      if (!es_dict(o.get())) {
        otro = true;
        continue;
      }
      const int n = mupdf::llamar([&](fz_context* c) { return pdf_dict_len(c, o.get()); });
      for (int i = 0; i < n; ++i) {
        const std::string k =
            mupdf::llamar([&](fz_context* c) { return pdf_to_name(c, pdf_dict_get_key(c, o.get(), i)); });
        pdf_obj* v = mupdf::llamar([&](fz_context* c) { return pdf_dict_get_val(c, o.get(), i); });
        const bool recursos = k == "Resources" || k == "DR";
        if (es_num(v)) {
          (recursos ? dict : k == "Font" ? fuentes : otro) = true;
        } else if (recursos && !es_indirecto(v) && es_num(obtener(v, "Font"))) {
          fuentes = true;
        }
      }
    }
    if (otro || dict == fuentes) return ComoRecurso::Otro;
    return dict ? ComoRecurso::Diccionario : ComoRecurso::Fuentes;
  }

  // An object below the form's /DR changed where it was: only fonts may be
  // added to it. Whether it did.
  bool recursos(int num, const papeles::Papel& papel, Acumulado& a) {
    bool sumadas = false;
    if (!cambios_.at(num).nuevo) {
      const mupdf::Obj f = propio(f_, num);
      const mupdf::Obj s = propio(s_, num);
      switch (como_recurso(num, papel)) {
        case ComoRecurso::Diccionario:
          sumadas = suma_fuentes(f.get(), s.get());
          break;
        case ComoRecurso::Fuentes:
          sumadas = fuentes_sumadas(f.get(), s.get());
          break;
        default:
          break;
      }
    }
    if (sumadas) {
      recursos_agregados(a);
    } else {
      a.r.otros = true;
      nombrar_campos(false, a);
    }
    return sumadas;
  }

  // Resources added beside a signature or a fill go with it, unless they
  // change how fields without an appearance of their own are drawn.
  void recursos_agregados(Acumulado& a) const {
    if (fuentes_formulario::agregadas_inocuas(f_, s_)) {
      a.acompana = true;
      return;
    }
    a.r.otros = true;
    nombrar_campos(false, a);
  }

  // The form's /Fields of a document, when it is an object of its own.
  static int num_campos(pdf_document* d) {
    pdf_obj* campos = obtener(resolver(obtener(resolver(obtener(trailer(d), "Root")), "AcroForm")), "Fields");
    return es_indirecto(campos) ? numero(campos) : 0;
  }

  // A field or widget changed where it was.
  void campo(int num, Acumulado& a) {
    if (num == num_campos(f_)) {
      pdf_obj* antes =
          resolver(obtener(resolver(obtener(resolver(obtener(trailer(s_), "Root")), "AcroForm")), "Fields"));
      const mupdf::Obj f = propio(f_, num);
      lista(f.get(), antes, true, a);
      return;
    }
    if (cambios_.at(num).nuevo) {
      a.r.otros = true;
      return;
    }
    const mupdf::Obj f = propio(f_, num);
    const mupdf::Obj s = propio(s_, num);
    if (!es_campo_o_widget(f.get()) || !es_campo_o_widget(s.get())) {
      // A value of a field kept in an object of its own (/Rect, /MK, /DA):
      // the field changed, and a lock on it covers it.
      a.r.otros = true;
      nombrar_duenos(num, a);
      return;
    }
    const auto claves = valores::claves_distintas(f.get(), s.get());
    pdf_obj* campo = campo_de(f.get());
    if (!es_de_firma(campo)) {
      // Whatever changed in it, a lock on the field covers it.
      a.r.campos.push_back(nombre_completo(campo));
      if (!solo(claves, {"V", "RV", "AS", "AP", "MK"})) {
        a.r.otros = true;
        return;
      }
      a.r.formulario = true;
      tapar_widgets(campo);
      return;
    }
    // Signing a field sets its value, its widget's appearance and the flags
    // a signer sets; where and how the field shows (/Rect, /MK, /DA) stays
    // as the signature before it left it.
    if (firmado_ahora(campo) && solo(claves, {"V", "AP", "F", "Ff"})) {
      firma_en(campo, true, a);
    } else {
      a.r.otros = true;
      a.r.campos.push_back(nombre_completo(campo));
    }
  }

  static bool es_campo_o_widget(pdf_obj* o) {
    if (!es_dict(o)) return false;
    static constexpr const char* kClaves[] = {"T", "FT", "Parent", "Kids", "V"};
    return nombre_es(o, "Subtype", "Widget") ||
           std::any_of(std::begin(kClaves), std::end(kClaves), [&](const char* k) { return obtener(o, k); });
  }

  // The fields that hold object `num` through values of their own, found
  // up the objects that refer to it.
  void nombrar_duenos(int num, Acumulado& a) const {
    std::vector<int> pendientes{num};
    std::set<int> vistos{num};
    while (!pendientes.empty()) {
      const int n = pendientes.back();
      pendientes.pop_back();
      const auto it = p_.objetos.find(n);
      if (it == p_.objetos.end()) continue;
      for (const int padre : it->second.padres) {
        const auto papel = p_.objetos.find(padre);
        if (papel == p_.objetos.end() || (papel->second.roles & papeles::kCampo) == 0) continue;
        if (!vistos.insert(padre).second) continue;
        const mupdf::Obj o = propio(f_, padre);
        if (es_campo_o_widget(o.get())) {
          a.r.campos.push_back(nombre_completo(campo_de(o.get())));
        } else {
          pendientes.push_back(padre);
        }
      }
    }
  }

  // A widget's appearance changed where it was.
  void apariencia(int dueno, Acumulado& a) {
    const mupdf::Obj w = dueno > 0 ? propio(f_, dueno) : mupdf::Obj();
    pdf_obj* campo = w ? campo_de(w.get()) : nullptr;
    if (campo == nullptr) {
      a.r.otros = true;
    } else if (!es_de_firma(campo)) {
      a.r.formulario = true;
      a.r.campos.push_back(nombre_completo(campo));
      tapadas_.insert(dueno);
    } else if (firmado_ahora(campo)) {
      firma_en(campo, true, a);
    } else {
      a.r.otros = true;
    }
  }

  void pagina(int num, Acumulado& a) {
    const mupdf::Obj f = propio(f_, num);
    const mupdf::Obj s = propio(s_, num);
    const auto claves = valores::claves_distintas(f.get(), s.get());
    const bool nodo = nombre_es(f.get(), "Type", "Pages") || obtener(f.get(), "Kids") != nullptr;
    if (cambios_.at(num).nuevo) {
      a.r.otros = true;
    } else if (nodo) {
      if (!solo(claves, {"Kids"}) || !hijos_numerados(f.get(), s.get(), 1, a)) a.r.otros = true;
    } else if (!solo(claves, {"Annots"})) {
      a.r.otros = true;
    } else {
      lista(resolver(obtener(f.get(), "Annots")), resolver(obtener(s.get(), "Annots")), false, a);
    }
  }

  // A page tree node whose signed /Kids held page dictionaries themselves
  // (or /Pages nodes) where this revision names new objects: a writer that
  // finds pages by number (ours among them) numbers them before it adds to
  // a page. Each kid is the same, or a new object equal to the direct
  // dictionary it replaces except for the /Annots of a page, judged as any
  // page's, or for the /Kids of a node, walked alike. Direct dictionaries
  // nest no deeper than the page tree may.
  bool hijos_numerados(pdf_obj* f, pdf_obj* s, std::size_t nivel, Acumulado& a) {
    const auto kf = elementos(resolver(obtener(f, "Kids")));
    const auto ks = elementos(resolver(obtener(s, "Kids")));
    if (kf.size() != ks.size() || nivel > limites::kProfundidadDeArboles) return false;
    for (std::size_t i = 0; i < kf.size(); ++i) {
      if (valores::iguales(kf[i], ks[i])) continue;
      if (es_indirecto(ks[i]) || !es_dict(ks[i]) || !es_indirecto(kf[i]) || !es_nuevo(numero(kf[i])))
        return false;
      pdf_obj* numerado = resolver(kf[i]);
      a.numera = true;
      const auto claves = valores::claves_distintas(numerado, ks[i]);
      if (claves.empty()) continue;
      if (obtener(ks[i], "Kids") != nullptr) {
        if (!solo(claves, {"Kids"}) || !hijos_numerados(numerado, ks[i], nivel + 1, a)) return false;
      } else if (solo(claves, {"Annots"})) {
        lista(resolver(obtener(numerado, "Annots")), resolver(obtener(ks[i], "Annots")), false, a);
      } else {
        return false;
      }
    }
    return true;
  }

  // The form's /Fields (`campos`) or a page's /Annots: entries may be added
  // and, for annotations, removed; what stays keeps its order.
  void lista(pdf_obj* f, pdf_obj* s, bool campos, Acumulado& a) {
    const auto ef = elementos(f);
    const auto es = elementos(s);
    const auto directo = [](pdf_obj* e) { return !es_indirecto(e); };
    if (std::any_of(ef.begin(), ef.end(), directo) || std::any_of(es.begin(), es.end(), directo)) {
      if (!valores::iguales(f, s)) a.r.otros = true;
      return;
    }
    std::vector<int> nf, ns;
    for (pdf_obj* e : ef) nf.push_back(numero(e));
    for (pdf_obj* e : es) ns.push_back(numero(e));
    const auto en = [](const std::vector<int>& v, int x) {
      return std::find(v.begin(), v.end(), x) != v.end();
    };
    std::vector<int> quedan_f, quedan_s;
    std::copy_if(nf.begin(), nf.end(), std::back_inserter(quedan_f), [&](int x) { return en(ns, x); });
    std::copy_if(ns.begin(), ns.end(), std::back_inserter(quedan_s), [&](int x) { return en(nf, x); });
    if (quedan_f != quedan_s) a.r.otros = true;
    for (int x : ns) {
      if (en(nf, x)) continue;
      const mupdf::Obj antes = propio(s_, x);
      if (campos || nombre_es(antes.get(), "Subtype", "Widget")) {
        a.r.otros = true;
      } else {
        a.r.anotaciones = true;
        tapadas_.insert(x);
      }
    }
    for (int x : nf) {
      if (en(ns, x)) continue;
      if (campos) {
        campo_nuevo(x, a);
      } else {
        anotacion_nueva(x, a);
      }
    }
  }

  // A new entry of /Fields: a new signature field with its value.
  void campo_nuevo(int num, Acumulado& a) {
    const mupdf::Obj c = propio(f_, num);
    pdf_obj* v = obtener(c.get(), "V");
    const bool valor_nuevo = es_dict(v) && (!es_indirecto(v) || es_nuevo(numero(v)));
    if (!es_nuevo(num) || !es_de_firma(c.get()) || !valor_nuevo) {
      a.r.otros = true;
      return;
    }
    firma_en(c.get(), false, a);
  }

  // A new entry of a page's /Annots: an annotation, or the widget of a
  // signature field of the form.
  void anotacion_nueva(int num, Acumulado& a) {
    const mupdf::Obj w = propio(f_, num);
    if (!nombre_es(w.get(), "Subtype", "Widget")) {
      a.r.anotaciones = true;
      tapadas_.insert(num);
      return;
    }
    // A signature field may be reached only from the page (a signer that
    // could not list it in an inline form dictionary): it is still a
    // signature, listed as one.
    pdf_obj* campo = campo_de(w.get());
    if (!es_nuevo(num) || !es_de_firma(campo) || !es_dict(obtener(campo, "V"))) {
      a.r.otros = true;
      return;
    }
    const int num_campo = numero_propio(campo);
    if (es_nuevo(num_campo)) {
      firma_en(campo, false, a);
    } else if (firmado_ahora(campo)) {
      firma_en(campo, true, a);
    } else {
      a.r.otros = true;
    }
  }

  pdf_document* f_;
  pdf_document* s_;
  std::set<int> tapadas_;
  const std::map<int, Cambio>& cambios_;
  const papeles::Papeles& p_;
  bool dss_bien_;
  std::function<Acumulado&(int)> de_objeto_;
  valores::Presupuesto& presupuesto_;
};

bool firma_o_formulario(const RevisionPosterior& r) {
  return r.firma || r.firma_en_campo || r.sello || r.formulario;
}

// `con_firmas`: some revision signs or fills the form, which the form's
// companion entries may go with.
void cerrar(Acumulado& a, bool con_firmas) {
  RevisionPosterior& r = a.r;
  if (a.acompana && !con_firmas) r.otros = true;
  // Bookkeeping goes with a revision that signs, adds validation data or a
  // time stamp; alone, or beside a fill, it is a change of its own.
  if (a.bitacora && !(r.firma || r.firma_en_campo || r.sello || r.validacion)) r.otros = true;
  // poppler shows a page written directly in /Kids only once it is
  // numbered: a signer with a key vouches for the page it numbered and
  // signed, a revision without one (a time stamp) does not.
  if (a.numera && !(r.firma || r.firma_en_campo)) r.otros = true;
  std::sort(r.campos.begin(), r.campos.end());
  r.campos.erase(std::unique(r.campos.begin(), r.campos.end()), r.campos.end());
}

bool vacia(const RevisionPosterior& r) {
  return !(r.validacion || r.firma || r.firma_en_campo || r.sello || r.formulario || r.anotaciones ||
           r.otros || r.dibuja);
}

}  // namespace

// ---------------------------------------------------------------------------

struct Revisiones::Estado {
  types::Bytes bytes;
  std::optional<std::string> contrasena;
  std::optional<Abierto> completo;
  std::optional<Abierto> reconstruido;
  std::optional<std::pair<std::uint64_t, Abierto>> firmada;
  std::optional<papeles::Papeles> papeles;
  std::optional<bool> dss_bien;
  valores::Presupuesto presupuesto{limites::kBytesComparados};
  // The whole file once more, only to draw: drawing makes appearances for
  // widgets that have none, which the readings compared must not see. Its
  // pages are drawn once for every signature. The signed revision is drawn
  // in its own reading once its analysis is done, which is kept: a
  // signature dictionary that several fields share is analysed once.
  std::optional<Abierto> para_dibujar;
  std::map<std::uint32_t, dibujo::Dibujo> dibujos;
  std::map<std::uint64_t, Revisiones::Resultado> analizados;

  std::span<const std::uint8_t> todo() const { return *bytes; }

  Abierto& final() {
    if (!completo) completo = abrir(todo(), false, contrasena);
    return *completo;
  }

  Abierto& repaso() {
    if (!reconstruido) reconstruido = abrir(todo(), true, contrasena);
    return *reconstruido;
  }

  Abierto& hasta(std::uint64_t fin) {
    if (!firmada || firmada->first != fin)
      firmada.emplace(fin, abrir(todo().first(static_cast<std::size_t>(fin)), false, contrasena));
    return firmada->second;
  }

  const papeles::Papeles& roles() {
    if (!papeles) papeles = papeles::recorrer(final().doc.get());
    return *papeles;
  }

  bool almacen_bien() {
    if (!dss_bien) dss_bien = leer_almacen(final().doc.get()).bien_formado;
    return *dss_bien;
  }

  Abierto& dibujable() {
    if (!para_dibujar) para_dibujar = abrir(todo(), false, contrasena);
    return *para_dibujar;
  }

  Resultado analizar(std::uint64_t fin);
  bool oculto(std::uint64_t fin);

  enum class Comparacion : std::uint8_t { Iguales, Distintas, SinComprobar };
  struct Dibujada {
    Comparacion como = Comparacion::Iguales;
    int seccion = -1;  // for Distintas: the section of the change that reached the page
  };
  Dibujada comparar_paginas(std::uint64_t fin, const std::map<int, int>& paginas,
                            const std::set<int>& tapadas);
};

namespace {

// What a change may alter on a page: what is drawn, the widgets, the
// annotations and the lists of them, the pages, the form's resources.
constexpr std::uint16_t kDibujable = papeles::kContenido | papeles::kApariencia | papeles::kCampo |
                                     papeles::kAnotacion | papeles::kPaginas | papeles::kListaAnotaciones |
                                     papeles::kRecursosFormulario;

bool es_hoja(pdf_document* d, int num) {
  const mupdf::Obj o = cargar(d, num);
  return es_dict(o.get()) && obtener(o.get(), "Kids") == nullptr &&
         (nombre_es(o.get(), "Type", "Page") || obtener(o.get(), "Parent") != nullptr);
}

pdf_obj* formulario(pdf_document* d) {
  return valores::resolver(obtener(valores::resolver(obtener(trailer(d), "Root")), "AcroForm"));
}

// The form's defaults, with which a reader draws the fields that have no
// appearance of their own, changed: its /DA, /NeedAppearances, or its /DR
// wherever it is stored. The section of the change, if any.
std::optional<int> defectos_cambiados(pdf_document* f, pdf_document* s, const std::map<int, Cambio>& cambios,
                                      const papeles::Papeles& p) {
  for (const auto& [num, cambio] : cambios) {
    const auto papel = p.objetos.find(num);
    if (papel != p.objetos.end() && (papel->second.roles & papeles::kRecursosFormulario) != 0)
      return cambio.seccion;
  }
  for (const std::string& k : valores::claves_distintas(formulario(f), formulario(s))) {
    if (k != "DA" && k != "DR" && k != "NeedAppearances") continue;
    pdf_obj* dueno = obtener(obtener(trailer(f), "Root"), "AcroForm");
    pdf_obj* raiz = obtener(trailer(f), "Root");
    for (pdf_obj* o : {dueno, raiz})
      if (es_indirecto(o) && cambios.contains(numero(o))) return cambios.at(numero(o)).seccion;
    return -1;
  }
  return std::nullopt;
}

// A change that alters nothing a page draws outside the rectangles left
// out of the comparison: a widget or an annotation whose rectangle is left
// out, its appearance, a page's list of annotations, a page that differs
// from the signed one in that list alone. Whatever such a list gains or
// loses is judged by the list of allowed changes, and is left out.
bool solo_tapado(pdf_document* f, pdf_document* s, int num, const papeles::Papel& papel,
                 const std::set<int>& tapadas) {
  if (tapadas.contains(num)) return true;
  if (papel.roles == papeles::kApariencia && !papel.duenos.empty())
    return std::all_of(papel.duenos.begin(), papel.duenos.end(), [&](int d) { return tapadas.contains(d); });
  if (papel.roles == papeles::kListaAnotaciones) return true;
  if (papel.roles != papeles::kPaginas) return false;
  const mupdf::Obj a = cargar(f, num);
  const mupdf::Obj b = cargar(s, num);
  const auto claves = valores::claves_distintas(a.get(), b.get());
  return es_dict(b.get()) && claves == std::vector<std::string>{"Annots"};
}

// The pages whose drawing a changed object takes part in, found up the
// objects that refer to it, each with the section of the first change that
// reached it. A change to the form's defaults reaches every page a widget
// of the form is on; one `solo_tapado` reaches none. Nothing when more
// objects are visited than the walk of the whole document allows.
std::optional<std::map<int, int>> paginas_tocadas(pdf_document* f, pdf_document* s,
                                                  const std::map<int, Cambio>& cambios,
                                                  const papeles::Papeles& p, const std::set<int>& tapadas) {
  std::vector<std::pair<int, int>> pendientes;
  for (const auto& [num, cambio] : cambios) {
    const auto papel = p.objetos.find(num);
    if (papel != p.objetos.end() && (papel->second.roles & kDibujable) != 0 &&
        !solo_tapado(f, s, num, papel->second, tapadas))
      pendientes.emplace_back(num, cambio.seccion);
  }
  if (const auto seccion = defectos_cambiados(f, s, cambios, p)) {
    for (const Campo& c : campos(f)) {
      const int n = mupdf::llamar([&](fz_context* x) { return pdf_to_num(x, widget_de(c.objeto)); });
      if (n > 0) pendientes.emplace_back(n, *seccion);
    }
  }
  std::map<int, int> paginas;
  std::set<int> vistos;
  while (!pendientes.empty()) {
    const auto [num, seccion] = pendientes.back();
    pendientes.pop_back();
    if (!vistos.insert(num).second) continue;
    if (vistos.size() > limites::kVisitasDeRevisiones) return std::nullopt;
    const auto papel = p.objetos.find(num);
    if (papel == p.objetos.end()) continue;
    if ((papel->second.roles & papeles::kPaginas) != 0 && es_hoja(f, num)) {
      paginas.emplace(num, seccion);
      continue;
    }
    for (const int padre : papel->second.padres)
      if (padre > 0) pendientes.emplace_back(padre, seccion);
  }
  return paginas;
}

}  // namespace

// Each page drawn as the signature ending at `fin` signed it and as the
// file stands, outside the rectangles of `tapadas`.
Revisiones::Estado::Dibujada Revisiones::Estado::comparar_paginas(std::uint64_t fin,
                                                                  const std::map<int, int>& paginas,
                                                                  const std::set<int>& tapadas) {
  if (paginas.empty()) return {};
  if (paginas.size() > limites::kPaginasDibujadas) return {Comparacion::SinComprobar};
  Abierto& ahora = dibujable();
  Abierto& firmado = hasta(fin);
  if (!ahora.doc || !firmado.doc) return {Comparacion::SinComprobar};
  try {
    for (const auto& [num, seccion] : paginas) {
      const auto indice = [&](pdf_document* d) {
        mupdf::Obj o(mupdf::llamar([&](fz_context* c) { return pdf_new_indirect(c, d, num, 0); }));
        return mupdf::llamar([&](fz_context* c) { return pdf_lookup_page_number(c, d, o.get()); });
      };
      const int i = indice(ahora.doc.get());
      if (i < 0) continue;
      // A page written directly in its node when signed, and numbered
      // since, is found by its place.
      const int j = es_nulo(firmado.doc.get(), num) ? i : indice(firmado.doc.get());
      const int paginas_firmadas =
          mupdf::llamar([&](fz_context* c) { return pdf_count_pages(c, firmado.doc.get()); });
      if (j != i || i >= paginas_firmadas) return {Comparacion::Distintas, seccion};
      const auto n = static_cast<std::uint32_t>(i);
      auto hecho = dibujos.find(n);
      if (hecho == dibujos.end()) hecho = dibujos.emplace(n, dibujo::dibujar(ahora.doc.get(), n)).first;
      const dibujo::Dibujo antes = dibujo::dibujar(firmado.doc.get(), n);
      auto fuera = dibujo::rectangulos(ahora.doc.get(), n, hecho->second.escala, tapadas);
      const auto mas = dibujo::rectangulos(firmado.doc.get(), n, antes.escala, tapadas);
      fuera.insert(fuera.end(), mas.begin(), mas.end());
      if (dibujo::distintos(hecho->second, antes, fuera)) return {Comparacion::Distintas, seccion};
    }
  } catch (const mupdf::Fallo&) {
    return {Comparacion::SinComprobar};
  }
  return {};
}

// Whether a reader that rebuilds the file from its object bodies would show
// something the parser's own reading does not: a body written after the
// signed bytes that no cross-reference section lists, or another catalog.
bool Revisiones::Estado::oculto(std::uint64_t fin) {
  Abierto& r = repaso();
  pdf_document* f = final().doc.get();
  if (!r.doc) return false;
  const papeles::Papeles& p = roles();
  try {
    if (!valores::iguales(obtener(trailer(f), "Root"), obtener(trailer(r.doc.get()), "Root"))) return true;
  } catch (const mupdf::Fallo&) {
    return true;
  }
  // A rebuilt entry may point at the whitespace and comments before its body.
  const auto despues = [&](const valores::Entrada& e) {
    return e.tipo == 'n' && e.ofs >= 0 && inicio_del_cuerpo(todo(), static_cast<std::size_t>(e.ofs)) >= fin;
  };
  for (int num = 1; num < r.tabla.largo(); ++num) {
    const valores::Entrada e = r.tabla[num];
    const bool tarde =
        despues(e) || (e.tipo == 'o' && e.ofs <= INT32_MAX && despues(r.tabla[static_cast<int>(e.ofs)]));
    if (!tarde || !p.objetos.contains(num)) continue;
    const valores::Entrada propia = final().tabla[num];
    if (e.tipo == 'n' && propia.tipo == 'n' && propia.ofs == e.ofs) continue;
    try {
      if (!valores::mismo_objeto(r.doc.get(), f, num, presupuesto, valores::Datos::SinBlancosFinales))
        return true;
    } catch (const mupdf::Fallo&) {
      // A body the rebuilt reading cannot parse is shown by nobody.
    }
  }
  return false;
}

Revisiones::Resultado Revisiones::Estado::analizar(std::uint64_t fin) {
  Resultado resultado;
  const auto no_legible = [] { return Resultado{{}, false}; };
  Abierto& f = final();
  Abierto& s = hasta(fin);
  if (!f.doc || !s.doc || (f.reparado && !s.reparado)) return no_legible();
  // Every role an object has in either reading.
  papeles::Papeles p = roles();
  papeles::unir(p,
                papeles::recorrer(s.doc.get(), &p, [&](int num) { return misma_ubicacion(f, s, num, fin); }));
  if (p.excedido) return no_legible();
  const auto lista = cambios(todo(), f, s, fin, p, presupuesto);

  // The sections the final reading read after the signed bytes, by the
  // offset each starts at; after a repair there are none to tell apart.
  std::vector<bool> posterior(static_cast<std::size_t>(std::max(f.doc->num_xref_sections, 0)), false);
  std::map<int, std::int64_t> inicios;
  std::optional<int> mas_nueva;
  if (!f.reparado) {
    std::int64_t inicio = f.doc->startxref;
    for (int i = 0; i < f.doc->num_xref_sections; ++i) {
      if (inicio >= 0 && static_cast<std::uint64_t>(inicio) >= fin) {
        posterior[static_cast<std::size_t>(i)] = true;
        inicios[i] = inicio;
        if (!mas_nueva) mas_nueva = i;
      }
      pdf_obj* prev = obtener(f.doc->xref_sections[i].trailer, "Prev");
      inicio = prev != nullptr
                   ? mupdf::o_bien([&](fz_context* c) { return pdf_to_int64(c, prev); }, std::int64_t{-1})
                   : -1;
    }
  }
  constexpr int kSinSeccion = -1;
  std::map<int, Acumulado> por_seccion;
  const auto de_seccion = [&](int seccion) -> Acumulado& {
    if (seccion >= 0 && static_cast<std::size_t>(seccion) < posterior.size() &&
        posterior[static_cast<std::size_t>(seccion)])
      return por_seccion[seccion];
    // Defined before the signed bytes ended, yet read differently: the
    // newest section changed how older ones are reached.
    return por_seccion[mas_nueva.value_or(kSinSeccion)];
  };

  Juez juez(
      f.doc.get(), s.doc.get(), lista, p, almacen_bien(),
      [&](int num) -> Acumulado& { return de_seccion(lista.at(num).seccion); }, presupuesto);
  try {
    pdf_obj* raiz = obtener(trailer(f.doc.get()), "Root");
    const bool raiz_nueva =
        es_indirecto(raiz) && lista.contains(numero(raiz)) && lista.at(numero(raiz)).nuevo;
    if (!mismo_trailer(f.doc.get(), s.doc.get(), raiz_nueva)) de_seccion(kSinSeccion).r.otros = true;
    pdf_obj* info = obtener(trailer(f.doc.get()), "Info");
    juez.informacion(es_indirecto(info) && lista.contains(numero(info))
                         ? de_seccion(lista.at(numero(info)).seccion)
                         : de_seccion(kSinSeccion));
    for (const auto& [num, cambio] : lista) {
      const auto papel = p.objetos.find(num);
      if (papel == p.objetos.end()) {
        // Nobody shows it, unless what could not be read hides a path to it.
        if (p.incierto) de_seccion(cambio.seccion).r.otros = true;
        continue;
      }
      if (cambio.ilegible) return no_legible();
      if (cambio.otra_lectura) {
        de_seccion(cambio.seccion).r.otros = true;
        continue;
      }
      if (juez.llevado(num, papel->second)) {
        juez.llevado_en_su_revision(papel->second, de_seccion(cambio.seccion));
        continue;
      }
      juez.juzgar(num, papel->second, de_seccion(cambio.seccion));
    }
  } catch (const mupdf::Fallo&) {
    return no_legible();
  }
  if (!f.reparado) {
    const auto todo = this->todo();
    const std::size_t util = std::max(static_cast<std::size_t>(fin), fin_legible(todo));
    if (util < todo.size() && !solo_blancos(todo.subspan(util))) de_seccion(kSinSeccion).r.otros = true;
    if (oculto(fin)) de_seccion(kSinSeccion).r.otros = true;
    // A trailer or cross-reference stream dictionary written after signing
    // that repeats a key (poppler may take another /Root from it) or holds
    // an ambiguous name.
    for (const auto& [seccion, inicio] : inicios)
      if (lecturas::seccion_dudosa(todo, static_cast<std::size_t>(inicio)))
        de_seccion(seccion).r.otros = true;
  }
  // The list explained every change: what the pages draw is compared too.
  const bool explicado =
      std::none_of(por_seccion.begin(), por_seccion.end(), [](const auto& s) { return s.second.r.otros; });
  if (explicado && !presupuesto.agotado) {
    Dibujada d{Comparacion::SinComprobar};
    try {
      if (const auto paginas = paginas_tocadas(f.doc.get(), s.doc.get(), lista, p, juez.tapadas()))
        d = comparar_paginas(fin, *paginas, juez.tapadas());
    } catch (const mupdf::Fallo&) {
      // What cannot be read to find the pages cannot be drawn either.
    }
    if (d.como == Comparacion::Distintas) de_seccion(d.seccion).r.otros = true;
    if (d.como == Comparacion::SinComprobar) resultado.legibles = false;
  }
  const bool con_firmas = std::any_of(por_seccion.begin(), por_seccion.end(),
                                      [](const auto& s) { return firma_o_formulario(s.second.r); });
  // What the budget of compared bytes could not reach is not known.
  if (presupuesto.agotado) return no_legible();
  // Oldest first: sections are numbered from the newest; the bytes no
  // section accounts for come last. A revision that changes nothing (an
  // object written again as it was, one nobody refers to) is listed as
  // such: it was read, and holds no change.
  for (int i = static_cast<int>(posterior.size()) - 1; i >= 0; --i) {
    if (!posterior[static_cast<std::size_t>(i)]) continue;
    Acumulado& a = por_seccion[i];
    cerrar(a, con_firmas);
    resultado.despues.push_back(a.r);
  }
  if (auto it = por_seccion.find(kSinSeccion); it != por_seccion.end()) {
    cerrar(it->second, con_firmas);
    if (!vacia(it->second.r)) resultado.despues.push_back(it->second.r);
  }
  return resultado;
}

Revisiones::Revisiones(types::Bytes bytes, std::optional<std::string> contrasena)
    : estado_(std::make_unique<Estado>()) {
  estado_->bytes = std::move(bytes);
  estado_->contrasena = std::move(contrasena);
}

Revisiones::~Revisiones() = default;

Revisiones::Resultado Revisiones::despues_de(std::uint64_t fin) {
  const auto todo = estado_->todo();
  if (fin >= todo.size() || solo_blancos(todo.subspan(static_cast<std::size_t>(fin)))) return {};
  auto hecho = estado_->analizados.find(fin);
  if (hecho == estado_->analizados.end())
    hecho = estado_->analizados.emplace(fin, estado_->analizar(fin)).first;
  return hecho->second;
}

pdf_document* Revisiones::firmada(std::uint64_t fin) {
  const auto todo = estado_->todo();
  if (fin >= todo.size() || solo_blancos(todo.subspan(static_cast<std::size_t>(fin))))
    return estado_->final().doc.get();
  return estado_->hasta(fin).doc.get();
}

pdf_document* Revisiones::completo() { return estado_->final().doc.get(); }

bool Revisiones::escrita_en(std::uint64_t fin, int num, std::uint64_t inicio, std::uint64_t fin_hueco) {
  const auto todo = estado_->todo();
  if (fin > todo.size() || inicio > fin_hueco || fin_hueco > fin) return false;
  Abierto& a = fin == todo.size() ? estado_->final() : estado_->hasta(fin);
  if (!a.doc) return false;
  const valores::Entrada e = a.tabla[num];
  return e.tipo == 'n' && e.ofs >= 0 &&
         lecturas::contenido_en(todo.first(static_cast<std::size_t>(fin)), static_cast<std::size_t>(e.ofs),
                                static_cast<std::size_t>(inicio), static_cast<std::size_t>(fin_hueco));
}

}  // namespace qel_pdf_core::firma_digital
