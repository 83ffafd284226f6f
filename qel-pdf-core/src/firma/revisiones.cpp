#include "firma/revisiones.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iterator>
#include <map>
#include <set>
#include <string_view>

#include "firma/dibujo.hpp"
#include "firma/digital.hpp"
#include "firma/lecturas.hpp"
#include "firma/papeles.hpp"
#include "firma/permitidos.hpp"
#include "firma/valores.hpp"
#include "lexico.hpp"
#include "qel_pdf_core/limites.hpp"

namespace qel_pdf_core::firma_digital {

namespace {

using permitidos::Acumulado;
using permitidos::Cambio;
using permitidos::cerrar;
using permitidos::es_nulo;
using permitidos::firma_o_formulario;
using permitidos::Juez;
using permitidos::solo_blancos;
using permitidos::vacia;
using types::RevisionPosterior;
using valores::cargar;
using valores::elementos;
using valores::es_dict;
using valores::es_indirecto;
using valores::nombre_es;
using valores::numero;
using valores::obtener;
using valores::resolver;

using lexico::blanco;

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
// What differs: the changes themselves are judged by the closed list
// (firma/permitidos.hpp).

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
  // The whole file once more, and the signed revision, only to draw:
  // drawing makes appearances for widgets that have none, which the
  // readings compared must not see. An analysis is kept: a signature dictionary that
  // several fields share is analysed once.
  std::optional<Abierto> para_dibujar;
  std::optional<std::pair<std::uint64_t, Abierto>> firmada_para_dibujar;
  std::map<std::uint64_t, Revisiones::Resultado> analizados;
  // When the drawing of every signature's comparison must have ended: set
  // as the first page is drawn, one for the whole verification.
  std::optional<std::chrono::steady_clock::time_point> plazo_de_dibujo;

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

  Abierto& dibujable_hasta(std::uint64_t fin) {
    if (!firmada_para_dibujar || firmada_para_dibujar->first != fin)
      firmada_para_dibujar.emplace(fin,
                                   abrir(todo().first(static_cast<std::size_t>(fin)), false, contrasena));
    return firmada_para_dibujar->second;
  }

  // Time is left to draw one more page.
  bool a_tiempo() {
    const auto ahora = std::chrono::steady_clock::now();
    if (!plazo_de_dibujo) plazo_de_dibujo = ahora + limites::kTiempoDeDibujoComparado;
    return ahora < *plazo_de_dibujo;
  }

  Resultado analizar(std::uint64_t fin);
  bool oculto(std::uint64_t fin);

  enum class Comparacion : std::uint8_t { Iguales, Distintas, SinComprobar };
  struct Dibujada {
    Comparacion como = Comparacion::Iguales;
    int seccion = -1;                    // for Distintas: the section of the change that reached the page
    std::vector<std::uint32_t> paginas;  // for Distintas: the pages drawn otherwise, from 1
    std::set<int> cubren;                // the sections whose signatures cover signed ink
  };
  Dibujada comparar_paginas(std::uint64_t fin, const std::map<int, int>& paginas,
                            const std::map<int, int>& con_firmas, const std::set<int>& tapadas,
                            const std::set<int>& firmas);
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
                                      const papeles::Papeles& p, const std::set<int>& libres) {
  for (const auto& [num, cambio] : cambios) {
    const auto papel = p.objetos.find(num);
    if (papel != p.objetos.end() && (papel->second.roles & papeles::kRecursosFormulario) != 0 &&
        !libres.contains(num))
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

bool activa(pdf_obj* o) {
  pdf_obj* v = valores::resolver(o);
  return mupdf::llamar([&](fz_context* c) { return pdf_is_bool(c, v) && pdf_to_bool(c, v); }) != 0;
}

// The pages objects `pendientes` (each with a section) take part in the
// drawing of, found up the objects that refer to them, each with the
// section of the first that reached it. Nothing when more objects are
// visited than the walk of the whole document allows.
std::optional<std::map<int, int>> subir_a_paginas(pdf_document* f, const papeles::Papeles& p,
                                                  std::vector<std::pair<int, int>> pendientes);

// The pages whose drawing a changed object takes part in, each with the
// section of the first change that reached it. A change to the form's
// defaults reaches every page a widget it can alter is on: one without an
// appearance of its own, or any under /NeedAppearances; one `solo_tapado`,
// or a name nothing drawn names (`libres`), reaches none.
std::optional<std::map<int, int>> paginas_tocadas(pdf_document* f, pdf_document* s,
                                                  const std::map<int, Cambio>& cambios,
                                                  const papeles::Papeles& p, const std::set<int>& tapadas,
                                                  const std::set<int>& libres) {
  std::vector<std::pair<int, int>> pendientes;
  for (const auto& [num, cambio] : cambios) {
    const auto papel = p.objetos.find(num);
    if (papel != p.objetos.end() && (papel->second.roles & kDibujable) != 0 && !libres.contains(num) &&
        !solo_tapado(f, s, num, papel->second, tapadas))
      pendientes.emplace_back(num, cambio.seccion);
  }
  if (const auto seccion = defectos_cambiados(f, s, cambios, p, libres)) {
    const bool todos = activa(obtener(formulario(f), "NeedAppearances")) ||
                       activa(obtener(formulario(s), "NeedAppearances"));
    for (const Campo& c : campos(f)) {
      pdf_obj* w = widget_de(c.objeto);
      if (!todos && obtener(valores::resolver(obtener(w, "AP")), "N") != nullptr) continue;
      // The widget's own number: a dictionary read through its reference
      // has none of its own to give.
      const int n = mupdf::llamar([&](fz_context* x) { return pdf_obj_parent_num(x, w); });
      if (n > 0) pendientes.emplace_back(n, *seccion);
    }
  }
  return subir_a_paginas(f, p, std::move(pendientes));
}

std::optional<std::map<int, int>> subir_a_paginas(pdf_document* f, const papeles::Papeles& p,
                                                  std::vector<std::pair<int, int>> pendientes) {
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
// file stands, both without the widgets and annotations of `tapadas`, as
// the page shows it and, where that differs, as it prints. On the pages of
// `con_firmas` the later signatures' widgets (`firmas`) are drawn too, to
// see whether they paint over what the signed page inked. Every page is
// drawn within the one deadline of the verification, checked before each.
Revisiones::Estado::Dibujada Revisiones::Estado::comparar_paginas(std::uint64_t fin,
                                                                  const std::map<int, int>& paginas,
                                                                  const std::map<int, int>& con_firmas,
                                                                  const std::set<int>& tapadas,
                                                                  const std::set<int>& firmas) {
  std::map<int, int> todas = paginas;
  todas.insert(con_firmas.begin(), con_firmas.end());
  Dibujada d;
  if (todas.empty()) return d;
  Abierto& ahora = dibujable();
  Abierto& firmado = dibujable_hasta(fin);
  if (!ahora.doc || !firmado.doc) {
    d.como = Comparacion::SinComprobar;
    return d;
  }
  std::set<int> sin_firmas;
  std::set_difference(tapadas.begin(), tapadas.end(), firmas.begin(), firmas.end(),
                      std::inserter(sin_firmas, sin_firmas.end()));
  const auto distinta = [&](int seccion, int i) {
    if (d.como != Comparacion::Distintas) d.seccion = seccion;
    d.como = Comparacion::Distintas;
    d.paginas.push_back(static_cast<std::uint32_t>(i) + 1);
  };
  // Past the deadline what was found stands; what was not drawn is unknown.
  const auto sin_tiempo = [&] {
    if (d.como != Comparacion::Distintas) d.como = Comparacion::SinComprobar;
    return d;
  };
  try {
    const int paginas_firmadas =
        mupdf::llamar([&](fz_context* c) { return pdf_count_pages(c, firmado.doc.get()); });
    for (const auto& [num, seccion] : todas) {
      const auto indice = [&](pdf_document* doc) {
        mupdf::Obj o(mupdf::llamar([&](fz_context* c) { return pdf_new_indirect(c, doc, num, 0); }));
        return mupdf::llamar([&](fz_context* c) { return pdf_lookup_page_number(c, doc, o.get()); });
      };
      const int i = indice(ahora.doc.get());
      if (i < 0) continue;
      // A page written directly in its node when signed, and numbered
      // since, is found by its place.
      const int j = es_nulo(firmado.doc.get(), num) ? i : indice(firmado.doc.get());
      if (j != i || i >= paginas_firmadas) {
        distinta(seccion, i);
        continue;
      }
      const auto n = static_cast<std::uint32_t>(i);
      std::vector<dibujo::Uso> usos{dibujo::Uso::Pantalla};
      if (dibujo::usos_distintos(ahora.doc.get(), n) || dibujo::usos_distintos(firmado.doc.get(), n))
        usos.push_back(dibujo::Uso::Impresion);
      bool otra = false;
      for (const dibujo::Uso uso : usos) {
        if (!a_tiempo()) return sin_tiempo();
        const dibujo::Dibujo antes = dibujo::dibujar(firmado.doc.get(), n, uso, tapadas);
        const dibujo::Dibujo despues = dibujo::dibujar(ahora.doc.get(), n, uso, tapadas);
        otra = otra || dibujo::distintos(antes, despues);
        const auto firma = con_firmas.find(num);
        if (firma == con_firmas.end() || d.cubren.contains(firma->second)) continue;
        if (!a_tiempo()) return sin_tiempo();
        const dibujo::Dibujo con = dibujo::dibujar(ahora.doc.get(), n, uso, sin_firmas);
        if (dibujo::cubre(con, despues, antes)) d.cubren.insert(firma->second);
      }
      if (otra) distinta(seccion, i);
    }
  } catch (const mupdf::Fallo&) {
    return sin_tiempo();
  }
  std::sort(d.paginas.begin(), d.paginas.end());
  return d;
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
  // What the pages draw is compared too: where the list explained every
  // change, to find what it let through; where it did not, to name the
  // pages a change shows on, which the panel says.
  const bool explicado =
      std::none_of(por_seccion.begin(), por_seccion.end(), [](const auto& s) { return s.second.r.otros; });
  if (!presupuesto.agotado) {
    Dibujada d;
    d.como = Comparacion::SinComprobar;
    try {
      const auto paginas = paginas_tocadas(f.doc.get(), s.doc.get(), lista, p, juez.tapadas(), juez.libres());
      std::vector<std::pair<int, int>> widgets;
      for (const int w : juez.firmas())
        widgets.emplace_back(w, lista.contains(w) ? lista.at(w).seccion : kSinSeccion);
      const auto con_firmas = subir_a_paginas(f.doc.get(), p, std::move(widgets));
      if (paginas && con_firmas)
        d = comparar_paginas(fin, *paginas, *con_firmas, juez.tapadas(), juez.firmas());
    } catch (const mupdf::Fallo&) {
      // What cannot be read to find the pages cannot be drawn either.
    }
    if (d.como == Comparacion::Distintas) {
      RevisionPosterior& r = de_seccion(d.seccion).r;
      r.otros = true;
      r.contenido = true;
      r.paginas = d.paginas;
    }
    for (const int seccion : d.cubren) de_seccion(seccion).r.cubre = true;
    if (d.como == Comparacion::SinComprobar && explicado) resultado.legibles = false;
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
