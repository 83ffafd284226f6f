/*
 * Compares objects from two MuPDF readings of a file as parsed values, and supplies the small
 * lookups the revision analysis uses. MuPDF calls go through mupdf::llamar, which hands each
 * lambda the context. iguales walks two values side by side on an explicit stack, sorting each
 * with clase_de and comparing leaves with escalares_iguales; references are compared by number and
 * generation and never followed. Stream data are first compared as raw bytes under the same
 * filters, which spends no budget, and only then decoded in 64 KiB reads that draw down the shared
 * Presupuesto. Tabla flattens the cross-reference sections once, so the newest entry for each
 * number wins.
 */
#include "firma/valores.hpp"
#include "lexico.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace qel_pdf_core::firma_digital::valores {

namespace {

// The kinds a value is sorted into before it is compared; Nulo also covers a missing pointer and
// anything none of the tests in clase_de recognises.
enum class Clase : std::uint8_t { Nulo, Logico, Entero, Real, Nombre, Cadena, Arreglo, Dict, Ref };

// The indirect test comes first: MuPDF's other tests look through references.
Clase clase_de(pdf_obj* o) {
  if (o == nullptr) return Clase::Nulo;
  return mupdf::llamar([&](fz_context* c) {
    if (pdf_is_indirect(c, o)) return Clase::Ref;
    if (pdf_is_bool(c, o)) return Clase::Logico;
    if (pdf_is_int(c, o)) return Clase::Entero;
    if (pdf_is_real(c, o)) return Clase::Real;
    if (pdf_is_name(c, o)) return Clase::Nombre;
    if (pdf_is_string(c, o)) return Clase::Cadena;
    if (pdf_is_array(c, o)) return Clase::Arreglo;
    if (pdf_is_dict(c, o)) return Clase::Dict;
    return Clase::Nulo;
  });
}

// Compares two values already found to be of the same kind. Reals compare as exact doubles, names
// by their text, and strings by length and then bytes, so zero bytes inside a string count. Arrays
// and dictionaries never reach here from iguales; Nulo reaches the default, so two nulls are
// equal.
bool escalares_iguales(Clase clase, pdf_obj* a, pdf_obj* b) {
  return mupdf::llamar([&](fz_context* c) {
    switch (clase) {
      case Clase::Logico:
        return pdf_to_bool(c, a) == pdf_to_bool(c, b);
      case Clase::Entero:
        return pdf_to_int64(c, a) == pdf_to_int64(c, b);
      case Clase::Real:
        return pdf_to_real(c, a) == pdf_to_real(c, b);
      case Clase::Nombre:
        return std::strcmp(pdf_to_name(c, a), pdf_to_name(c, b)) == 0;
      case Clase::Cadena:
        return pdf_to_str_len(c, a) == pdf_to_str_len(c, b) &&
               std::memcmp(pdf_to_str_buf(c, a), pdf_to_str_buf(c, b), pdf_to_str_len(c, a)) == 0;
      // poppler drops a reference whose generation is not its object's.
      case Clase::Ref:
        return pdf_to_num(c, a) == pdf_to_num(c, b) && pdf_to_gen(c, a) == pdf_to_gen(c, b);
      default:
        return true;
    }
  });
}

// The keys of a dictionary whose values are not null, and those values.
std::vector<std::pair<std::string, pdf_obj*>> entradas(pdf_obj* dict) {
  std::vector<std::pair<std::string, pdf_obj*>> salida;
  if (clase_de(dict) != Clase::Dict) return salida;
  const int n = mupdf::llamar([&](fz_context* c) { return pdf_dict_len(c, dict); });
  for (int i = 0; i < n; ++i) {
    const char* clave =
        mupdf::llamar([&](fz_context* c) { return pdf_to_name(c, pdf_dict_get_key(c, dict, i)); });
    pdf_obj* valor = mupdf::llamar([&](fz_context* c) { return pdf_dict_get_val(c, dict, i); });
    // A key whose value is null is left out, so that a key set to null and an absent key read the
    // same.
    if (clase_de(valor) != Clase::Nulo) salida.emplace_back(clave, valor);
  }
  return salida;
}

bool excluida(std::span<const char* const> sin, const std::string& clave) {
  // An exact, case-sensitive match against the keys to leave out; an empty list excludes nothing.
  return std::any_of(sin.begin(), sin.end(), [&](const char* s) { return clave == s; });
}

// The data of a MuPDF buffer.
std::span<const std::uint8_t> vista(fz_buffer* b) {
  unsigned char* datos = nullptr;
  const std::size_t n = mupdf::llamar([&](fz_context* c) { return fz_buffer_storage(c, b, &datos); });
  // The span points into the buffer's own storage, so it is valid only while the mupdf::Buffer
  // that owns it lives.
  return {datos, n};
}

// Decodes both streams in matching 64 KiB reads and compares them read by read, holding at most
// two chunks. A differing read returns false before the budget is checked, so a difference found
// is a verdict and not a spent budget; only equal data that outgrow the budget set agotado. Both
// streams ending on the same read means equality.
bool mismos_decodificados(pdf_document* a, int na, pdf_document* b, int nb, Presupuesto& presupuesto) {
  constexpr std::size_t kTrozo = 64 * 1024;
  mupdf::Stream sa(mupdf::llamar([&](fz_context* c) { return pdf_open_stream_number(c, a, na); }));
  mupdf::Stream sb(mupdf::llamar([&](fz_context* c) { return pdf_open_stream_number(c, b, nb); }));
  std::vector<std::uint8_t> ta(kTrozo), tb(kTrozo);
  while (true) {
    const std::size_t la =
        mupdf::llamar([&](fz_context* c) { return fz_read(c, sa.get(), ta.data(), kTrozo); });
    const std::size_t lb =
        mupdf::llamar([&](fz_context* c) { return fz_read(c, sb.get(), tb.data(), kTrozo); });
    if (la != lb || !std::equal(ta.begin(), ta.begin() + static_cast<std::ptrdiff_t>(la), tb.begin()))
      return false;
    if (la == 0) return true;
    if (presupuesto.bytes < la) {
      presupuesto.agotado = true;
      return false;
    }
    presupuesto.bytes -= la;
  }
}

using lexico::blanco;

// Drops trailing whitespace as lexico::blanco defines it; a span of nothing but whitespace becomes
// empty.
std::span<const std::uint8_t> sin_blancos_finales(std::span<const std::uint8_t> d) {
  while (!d.empty() && blanco(d.back())) d = d.first(d.size() - 1);
  return d;
}

// The decoded data whole, within the budget; none past it.
std::optional<std::vector<std::uint8_t>> decodificados(pdf_document* d, int num, Presupuesto& presupuesto) {
  constexpr std::size_t kTrozo = 64 * 1024;
  mupdf::Stream s(mupdf::llamar([&](fz_context* c) { return pdf_open_stream_number(c, d, num); }));
  std::vector<std::uint8_t> salida, trozo(kTrozo);
  while (true) {
    const std::size_t n =
        mupdf::llamar([&](fz_context* c) { return fz_read(c, s.get(), trozo.data(), kTrozo); });
    if (n == 0) return salida;
    // With a budget of 100000 and full 65536-byte reads, the first read leaves 34464; the second
    // does not fit, so agotado is set and nothing is returned, and the bytes of the first read
    // stay spent.
    if (presupuesto.bytes < n) {
      presupuesto.agotado = true;
      return std::nullopt;
    }
    presupuesto.bytes -= n;
    salida.insert(salida.end(), trozo.begin(), trozo.begin() + static_cast<std::ptrdiff_t>(n));
  }
}

// Equal once each side loses its trailing whitespace, so data ending in a newline equal the same
// data ending in a carriage return and a newline.
bool iguales_recortados(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  const auto x = sin_blancos_finales(a);
  const auto y = sin_blancos_finales(b);
  return std::equal(x.begin(), x.end(), y.begin(), y.end());
}

}  // namespace

Tabla::Tabla(pdf_document* d) {
  int n = 0;
  // Sized to the largest num_objects of any section, so every number a section lists fits; entries
  // of type 0 and numbers outside that range are skipped.
  for (int i = 0; i < d->num_xref_sections; ++i) n = std::max(n, d->xref_sections[i].num_objects);
  entradas_.resize(static_cast<std::size_t>(n));
  // From the oldest section to the newest, so that the newest one's entry stays.
  for (int i = d->num_xref_sections - 1; i >= 0; --i) {
    for (const pdf_xref_subsec* s = d->xref_sections[i].subsec; s != nullptr; s = s->next) {
      for (int j = 0; j < s->len; ++j) {
        const pdf_xref_entry& e = s->table[j];
        const int num = s->start + j;
        if (e.type != 0 && num >= 0 && num < n)
          entradas_[static_cast<std::size_t>(num)] = {e.type, e.ofs, e.gen, i};
      }
    }
  }
}

mupdf::Obj cargar(pdf_document* d, int num) {
  // The xref entry is read before loading, so a number that is zero, negative, out of range, never
  // defined or free gives an empty Obj without asking MuPDF to load anything.
  const bool nulo = mupdf::llamar([&](fz_context* c) {
    if (num <= 0 || num >= pdf_xref_len(c, d)) return true;
    const pdf_xref_entry* e = pdf_get_xref_entry(c, d, num);
    return e == nullptr || e->type == 0 || e->type == 'f';
  });
  if (nulo) return mupdf::Obj();
  return mupdf::Obj(mupdf::llamar([&](fz_context* c) { return pdf_load_object(c, d, num); }));
}

bool iguales(pdf_obj* a, pdf_obj* b, std::span<const char* const> sin) {
  struct Par {
    pdf_obj* a;
    pdf_obj* b;
    bool raiz;
  };
  // Pairs wait on an explicit stack instead of a recursive call, so a deeply nested value from a
  // crafted file does not deepen the call stack. raiz marks the top pair, the only one whose keys
  // in `sin` are left out.
  std::vector<Par> pendientes{{a, b, true}};
  while (!pendientes.empty()) {
    const Par p = pendientes.back();
    pendientes.pop_back();
    Clase ca = clase_de(p.a);
    Clase cb = clase_de(p.b);
    // A real written where an integer was is read as 0 by poppler where it
    // wants an integer (a /Rotate, a /Count); an integer where a real was is
    // the same number to every reader, and MuPDF writes a real of no
    // fraction as one when it saves.
    if (ca == Clase::Entero && cb == Clase::Real) ca = Clase::Real;
    // For example, a newer 2 against an older 2.0 becomes Real against Real and compares equal; a
    // newer 2.0 against an older 2 stays Real against Entero and is a difference.
    if (ca != cb) return false;
    if (ca == Clase::Arreglo) {
      const auto ea = elementos(p.a);
      const auto eb = elementos(p.b);
      // Arrays must match in length and then element by element, in order.
      if (ea.size() != eb.size()) return false;
      for (std::size_t i = 0; i < ea.size(); ++i) pendientes.push_back({ea[i], eb[i], false});
    } else if (ca == Clase::Dict) {
      auto ea = entradas(p.a);
      auto eb = entradas(p.b);
      if (p.raiz) {
        std::erase_if(ea, [&](const auto& e) { return excluida(sin, e.first); });
        std::erase_if(eb, [&](const auto& e) { return excluida(sin, e.first); });
      }
      // Equal counts of non-null entries, plus every key of `a` being found in `b`, mean the two
      // sets of keys match.
      if (ea.size() != eb.size()) return false;
      for (const auto& [clave, valor] : ea) {
        pdf_obj* otro = obtener(p.b, clave.c_str());
        if (otro == nullptr) return false;
        pendientes.push_back({valor, otro, false});
      }
    } else if (!escalares_iguales(ca, p.a, p.b)) {
      return false;
    }
  }
  return true;
}

// Lists the keys of `a`, then those of `b` not yet listed, and keeps only those whose values
// differ. A key present on one side only differs, because the other side reads as null. A side
// that is not a dictionary adds no keys and reads as null for every key.
std::vector<std::string> claves_distintas(pdf_obj* a, pdf_obj* b) {
  std::vector<std::string> claves;
  for (const auto& [clave, valor] : entradas(a)) claves.push_back(clave);
  for (const auto& [clave, valor] : entradas(b))
    if (std::find(claves.begin(), claves.end(), clave) == claves.end()) claves.push_back(clave);
  std::erase_if(claves, [&](const std::string& k) {
    const bool da = es_dict(a);
    const bool db = es_dict(b);
    return iguales(da ? obtener(a, k.c_str()) : nullptr, db ? obtener(b, k.c_str()) : nullptr);
  });
  return claves;
}

bool mismos_datos(pdf_document* a, int na, pdf_document* b, int nb, Presupuesto& presupuesto, Datos como) {
  static constexpr const char* kFiltro[] = {"Filter", "DecodeParms"};
  const bool recortar = como == Datos::SinBlancosFinales;
  {
    mupdf::Buffer ra(mupdf::llamar([&](fz_context* c) { return pdf_load_raw_stream_number(c, a, na); }));
    mupdf::Buffer rb(mupdf::llamar([&](fz_context* c) { return pdf_load_raw_stream_number(c, b, nb); }));
    const auto va = vista(ra.get());
    const auto vb = vista(rb.get());
    if (recortar ? iguales_recortados(va, vb) : std::equal(va.begin(), va.end(), vb.begin(), vb.end())) {
      const mupdf::Obj da = cargar(a, na);
      const mupdf::Obj db = cargar(b, nb);
      bool mismos_filtros = true;
      for (const char* clave : kFiltro)
        mismos_filtros = mismos_filtros && iguales(obtener(da.get(), clave), obtener(db.get(), clave));
      if (mismos_filtros) return true;
    }
  }
  // Exact data are compared chunk by chunk as they decode. Trimmed data are decoded whole, since
  // their trailing whitespace is known only at the end.
  if (!recortar) return mismos_decodificados(a, na, b, nb, presupuesto);
  const auto da = decodificados(a, na, presupuesto);
  const auto db = decodificados(b, nb, presupuesto);
  return da && db && iguales_recortados(*da, *db);
}

std::optional<std::vector<std::uint8_t>> datos(pdf_document* d, int num, Presupuesto& presupuesto) {
  return decodificados(d, num, presupuesto);
}

bool mismo_objeto(pdf_document* a, pdf_document* b, int num, Presupuesto& presupuesto, Datos como) {
  // These keys describe the encoding, so they are left out of the dictionary comparison and judged
  // through mismos_datos, where the same data encoded differently still count as equal.
  static constexpr const char* kDelFlujo[] = {"Length", "Filter", "DecodeParms", "DL"};
  const mupdf::Obj oa = cargar(a, num);
  const mupdf::Obj ob = cargar(b, num);
  const bool fa = oa && mupdf::llamar([&](fz_context* c) { return pdf_obj_num_is_stream(c, a, num); }) != 0;
  const bool fb = ob && mupdf::llamar([&](fz_context* c) { return pdf_obj_num_is_stream(c, b, num); }) != 0;
  // A stream in one reading and a plain object in the other differ outright. Two absent objects
  // are both non-streams and compare equal as nulls.
  if (fa != fb) return false;
  if (!fa) return iguales(oa.get(), ob.get());
  return iguales(oa.get(), ob.get(), kDelFlujo) && mismos_datos(a, num, b, num, presupuesto, como);
}

pdf_obj* obtener(pdf_obj* dict, const char* clave) {
  if (dict == nullptr) return nullptr;
  return mupdf::llamar([&](fz_context* c) { return pdf_dict_gets(c, dict, clave); });
}

pdf_obj* resolver(pdf_obj* o) {
  if (o == nullptr) return nullptr;
  return mupdf::llamar([&](fz_context* c) { return pdf_resolve_indirect_chain(c, o); });
}

bool es_dict(pdf_obj* o) {
  return o != nullptr && mupdf::llamar([&](fz_context* c) { return pdf_is_dict(c, o); }) != 0;
}

bool es_indirecto(pdf_obj* o) {
  return o != nullptr && mupdf::llamar([&](fz_context* c) { return pdf_is_indirect(c, o); }) != 0;
}

int numero(pdf_obj* o) {
  if (o == nullptr) return 0;
  return mupdf::llamar([&](fz_context* c) { return pdf_to_num(c, o); });
}

// Only a name matches: a string holding the same text does not.
bool nombre_es(pdf_obj* dict, const char* clave, const char* nombre) {
  pdf_obj* v = obtener(dict, clave);
  return v != nullptr && mupdf::llamar([&](fz_context* c) {
           return pdf_is_name(c, v) && std::strcmp(pdf_to_name(c, v), nombre) == 0;
         });
}

std::vector<pdf_obj*> elementos(pdf_obj* arreglo) {
  std::vector<pdf_obj*> salida;
  if (arreglo == nullptr) return salida;
  // Anything but an array yields no elements. Elements come back as stored, so references stay
  // unresolved.
  const int n =
      mupdf::llamar([&](fz_context* c) { return pdf_is_array(c, arreglo) ? pdf_array_len(c, arreglo) : 0; });
  for (int i = 0; i < n; ++i)
    salida.push_back(mupdf::llamar([&](fz_context* c) { return pdf_array_get(c, arreglo, i); }));
  return salida;
}

}  // namespace qel_pdf_core::firma_digital::valores
