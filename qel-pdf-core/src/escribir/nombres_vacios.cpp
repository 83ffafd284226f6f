#include "escribir/nombres_vacios.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "lexico.hpp"
#include "pdf_objetos.hpp"

namespace qel_pdf_core::escribir {

using namespace objetos;

namespace {

using lexico::blanco;
using lexico::delimitador;
using lexico::regular;

bool vacio(pdf_obj* clave) {
  return mupdf::leer(
      [&](fz_context* c) { return pdf_is_name(c, clave) && pdf_to_name(c, clave)[0] == '\0'; });
}

// What the walk of the document's objects finds: the dictionaries with an
// empty key, every key they hold, and the streams that are content.
struct Hallado {
  std::vector<pdf_obj*> dicts;
  std::set<std::string> claves;
  std::set<int> contenidos;
};

void contenido(pdf_obj* o, Hallado& h) {
  if (const int n = numero(o); n > 0) h.contenidos.insert(n);
}

// The containers written directly inside the object `raiz`; the objects it
// refers to go to `pendientes`.
void recorrer(pdf_obj* raiz, Hallado& h, std::vector<int>& pendientes) {
  std::vector<pdf_obj*> pila{raiz};
  const auto dentro = [&](pdf_obj* v) {
    if (const int n = numero(v); n > 0) {
      pendientes.push_back(n);
    } else if (es_dict(v) || es_arreglo(v)) {
      pila.push_back(v);
    }
  };
  while (!pila.empty()) {
    pdf_obj* o = pila.back();
    pila.pop_back();
    if (es_arreglo(o)) {
      for (int i = 0, n = largo(o); i < n; ++i) dentro(elemento(o, i));
      continue;
    }
    bool con_vacia = false;
    for (int i = 0, n = largo_dict(o); i < n; ++i) {
      con_vacia = con_vacia || vacio(clave_en(o, i));
      dentro(valor_en(o, i));
    }
    if (!con_vacia) continue;
    h.dicts.push_back(o);
    for (int i = 0, n = largo_dict(o); i < n; ++i) {
      pdf_obj* clave = clave_en(o, i);
      h.claves.insert(mupdf::leer([&](fz_context* c) { return pdf_to_name(c, clave); }));
    }
  }
}

// Where an object says content streams are: a page's /Contents, the glyph
// procedures of a Type 3 font, or the object itself as a form or a tiling
// pattern.
void contenidos_de(pdf_document* d, int num, pdf_obj* o, Hallado& h) {
  if (!es_dict(o)) return;
  const bool flujo = mupdf::leer([&](fz_context* c) { return pdf_obj_num_is_stream(c, d, num); }) != 0;
  if (flujo && (nombre_es(obtener(o, PDF_NAME(Subtype)), PDF_NAME(Form)) ||
                entero(obtener(o, PDF_NAME(PatternType))) == 1))
    h.contenidos.insert(num);
  if (nombre_es(obtener(o, PDF_NAME(Type)), PDF_NAME(Page))) {
    pdf_obj* partes = obtener(o, PDF_NAME(Contents));
    if (es_arreglo(partes)) {
      for (int i = 0, n = largo(partes); i < n; ++i) contenido(elemento(partes, i), h);
    } else {
      contenido(partes, h);
    }
  }
  pdf_obj* glifos = obtener(o, PDF_NAME(CharProcs));
  for (int i = 0, n = largo_dict(glifos); i < n; ++i) contenido(valor_en(glifos, i), h);
}

// `texto` with every empty name token that stands as itself (not inside a
// string, a comment or an inline image's data) named `nombre`; none when it
// has none.
std::optional<std::string> renombrado(std::string_view t, std::string_view nombre) {
  std::vector<std::size_t> vacios;
  std::size_t p = 0;
  while (p < t.size()) {
    const char c = t[p];
    if (c == '%') {
      while (p < t.size() && t[p] != '\n' && t[p] != '\r') ++p;
    } else if (c == '(') {
      int hondura = 0;
      while (p < t.size()) {
        const char d = t[p++];
        if (d == '\\') {
          ++p;
        } else if (d == '(') {
          ++hondura;
        } else if (d == ')' && --hondura == 0) {
          break;
        }
      }
    } else if (c == '<' && p + 1 < t.size() && t[p + 1] != '<') {
      const auto fin = t.find('>', p + 1);
      p = fin == std::string_view::npos ? t.size() : fin + 1;
    } else if (c == '/') {
      ++p;
      if (p == t.size() || !regular(t[p])) vacios.push_back(p);
      while (p < t.size() && regular(t[p])) ++p;
    } else if (regular(c)) {
      const std::size_t inicio = p;
      while (p < t.size() && regular(t[p])) ++p;
      if (t.substr(inicio, p - inicio) != "ID") continue;
      // An inline image's data runs to an "EI" between white space.
      auto d = t.find("EI", p);
      while (d != std::string_view::npos && !(blanco(t[d - 1]) && (d + 2 == t.size() || !regular(t[d + 2]))))
        d = t.find("EI", d + 1);
      p = d == std::string_view::npos ? t.size() : d + 2;
    } else {
      ++p;
    }
  }
  if (vacios.empty()) return std::nullopt;
  std::string salida;
  std::size_t desde = 0;
  for (std::size_t v : vacios) {
    salida.append(t.substr(desde, v - desde));
    salida += nombre;
    desde = v;
  }
  salida.append(t.substr(desde));
  return salida;
}

}  // namespace

void sin_nombres_vacios(pdf_document* d) {
  Hallado h;
  // The objects that hold what was found, kept while it is changed.
  std::vector<mupdf::Obj> retenidos;
  // Only what the trailer reaches, which is what is written: a damaged
  // object nothing refers to is not read, and the file is not repaired.
  std::vector<int> pendientes;
  std::unordered_set<int> vistos;
  recorrer(mupdf::leer([&](fz_context* c) { return pdf_trailer(c, d); }), h, pendientes);
  while (!pendientes.empty()) {
    const int num = pendientes.back();
    pendientes.pop_back();
    if (!vistos.insert(num).second) continue;
    const mupdf::Obj o(mupdf::o_bien([&](fz_context* c) { return pdf_load_object(c, d, num); },
                                     static_cast<pdf_obj*>(nullptr)));
    if (!o) continue;
    const std::size_t antes = h.dicts.size();
    recorrer(o.get(), h, pendientes);
    if (h.dicts.size() > antes) retenidos.push_back(guardar(o.get()));
    contenidos_de(d, num, o.get(), h);
  }
  if (h.dicts.empty()) return;
  std::string nombre = "QelVacio";
  for (int n = 2; h.claves.contains(nombre); ++n) nombre = fmt::format("QelVacio{}", n);
  // The key looked for by itself: MuPDF finds no key by the empty string.
  for (pdf_obj* dict : h.dicts) {
    for (int i = largo_dict(dict) - 1; i >= 0; --i) {
      const mupdf::Obj clave = guardar(clave_en(dict, i));
      if (!vacio(clave.get())) continue;
      const mupdf::Obj valor = guardar(valor_en(dict, i));
      quitar(dict, clave.get());
      poner(dict, nombre.c_str(), valor.get());
      break;
    }
  }
  for (int num : h.contenidos) {
    if (!mupdf::leer([&](fz_context* c) { return pdf_obj_num_is_stream(c, d, num); })) continue;
    const mupdf::Buffer datos(
        mupdf::llamar([&](fz_context* c) { return pdf_load_stream_number(c, d, num); }));
    unsigned char* bytes = nullptr;
    const std::size_t n =
        mupdf::leer([&](fz_context* c) { return fz_buffer_storage(c, datos.get(), &bytes); });
    const auto nuevo = renombrado({reinterpret_cast<const char*>(bytes), n}, nombre);
    if (!nuevo) continue;
    const mupdf::Buffer escrito(mupdf::llamar([&](fz_context* c) {
      return fz_new_buffer_from_copied_data(c, reinterpret_cast<const unsigned char*>(nuevo->data()),
                                            nuevo->size());
    }));
    const mupdf::Obj flujo(mupdf::llamar([&](fz_context* c) { return pdf_new_indirect(c, d, num, 0); }));
    mupdf::llamar([&](fz_context* c) { pdf_update_stream(c, d, flujo.get(), escrito.get(), 0); });
  }
}

namespace {

// The objects of the section an update writes, by number.
std::vector<int> de_la_actualizacion(pdf_document* d) {
  std::vector<int> nums;
  if (d->num_incremental_sections == 0) return nums;
  const int n = mupdf::leer([&](fz_context* c) { return pdf_xref_len(c, d); });
  for (int num = 1; num < n; ++num)
    if (mupdf::leer([&](fz_context* c) { return pdf_xref_is_incremental(c, d, num); }) != 0)
      nums.push_back(num);
  return nums;
}

bool en(std::span<const std::uint8_t> bytes, std::string_view texto) {
  return std::search(bytes.begin(), bytes.end(),
                     std::boyer_moore_horspool_searcher(texto.begin(), texto.end())) != bytes.end();
}

}  // namespace

VaciasSeparadas::VaciasSeparadas(pdf_document* d, std::span<const std::uint8_t> original) {
  Hallado h;
  std::vector<mupdf::Obj> objetos;
  for (int num : de_la_actualizacion(d)) {
    mupdf::Obj o(mupdf::llamar([&](fz_context* c) { return pdf_load_object(c, d, num); }));
    std::vector<int> referidos;
    const std::size_t antes = h.dicts.size();
    recorrer(o.get(), h, referidos);
    if (h.dicts.size() > antes) objetos.push_back(std::move(o));
  }
  if (h.dicts.empty()) return;
  // Long enough to hold the value apart once blanked, and found nowhere
  // else: not in the file, not among the keys beside it.
  for (int n = 1; nombre_.empty(); ++n) {
    std::string nombre = fmt::format("QelClaveVacia{}", n);
    if (!h.claves.contains(nombre) && !en(original, "/" + nombre)) nombre_ = std::move(nombre);
  }
  for (pdf_obj* dict : h.dicts) {
    for (int i = largo_dict(dict) - 1; i >= 0; --i) {
      mupdf::Obj clave = guardar(clave_en(dict, i));
      if (!vacio(clave.get())) continue;
      const mupdf::Obj valor = guardar(valor_en(dict, i));
      quitar(dict, clave.get());
      poner(dict, nombre_.c_str(), valor.get());
      cambiadas_.push_back({guardar(dict), std::move(clave)});
      break;
    }
  }
}

VaciasSeparadas::~VaciasSeparadas() {
  try {
    devolver();
  } catch (const mupdf::Fallo&) {
    // The copy is dropped with the failed write it belonged to.
  }
}

void VaciasSeparadas::devolver() {
  while (!cambiadas_.empty()) {
    const Clave c = std::move(cambiadas_.back());
    cambiadas_.pop_back();
    const mupdf::Obj valor = guardar(obtener(c.dict.get(), nombre_.c_str()));
    quitar(c.dict.get(), nombre_.c_str());
    poner(c.dict.get(), c.clave.get(), valor.get());
  }
}

void VaciasSeparadas::separar(std::vector<std::uint8_t>& anadido) const {
  if (nombre_.empty()) return;
  const std::string buscado = "/" + nombre_;
  const std::boyer_moore_horspool_searcher buscador(buscado.begin(), buscado.end());
  for (auto p = std::search(anadido.begin(), anadido.end(), buscador); p != anadido.end();
       p = std::search(p, anadido.end(), buscador)) {
    const auto fin = p + static_cast<std::ptrdiff_t>(buscado.size());
    if (fin == anadido.end() || regular(static_cast<char>(*fin))) {
      p = fin;
      continue;
    }
    std::fill(p + 1, fin, static_cast<std::uint8_t>(' '));
    p = fin;
  }
}

}  // namespace qel_pdf_core::escribir
