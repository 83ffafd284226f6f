#include "secciones.hpp"
#include "lexico.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "qel_pdf_core/limites.hpp"

namespace qel_pdf_core::secciones {

namespace {

// An entry of a table is 20 bytes: offset, generation, type, end of line.
constexpr std::size_t kEntrada = 20;
// MuPDF's highest object number.
constexpr std::int64_t kMayorNumero = 8388607;
// The slot of an object no older section defines: free, as MuPDF takes the
// object 0 it does not find; the others are set back to undefined once read.
constexpr std::string_view kLibre = "0000000000 65535 f \n";
// MuPDF looks for startxref in the last kilobyte of the file.
constexpr std::size_t kCola = 1024;

// The parts in a row, and what is read after them while MuPDF reads the joined
// sections.
struct Tramos {
  Partes partes;
  std::vector<std::uint8_t> anadido;

  std::size_t total() const {
    std::size_t n = anadido.size();
    for (auto p : partes) n += p.size();
    return n;
  }
};

int siguiente(fz_context*, fz_stream* flujo, std::size_t) {
  const auto* t = static_cast<const Tramos*>(flujo->state);
  auto posicion = static_cast<std::size_t>(flujo->pos);
  std::span<const std::uint8_t> tramo;
  for (auto p : t->partes) {
    if (posicion < p.size()) {
      tramo = p.subspan(posicion);
      break;
    }
    posicion -= p.size();
  }
  if (tramo.empty() && posicion < t->anadido.size()) tramo = std::span(t->anadido).subspan(posicion);
  if (tramo.empty()) return EOF;
  flujo->rp = const_cast<unsigned char*>(tramo.data());
  flujo->wp = flujo->rp + tramo.size();
  flujo->pos += static_cast<std::int64_t>(tramo.size());
  return *flujo->rp++;
}

void buscar(fz_context* c, fz_stream* flujo, std::int64_t desplazamiento, int desde) {
  const auto* t = static_cast<const Tramos*>(flujo->state);
  const auto total = static_cast<std::int64_t>(t->total());
  std::int64_t base = 0;
  if (desde == SEEK_CUR) base = flujo->pos - (flujo->wp - flujo->rp);
  if (desde == SEEK_END) base = total;
  if (desplazamiento < -base || desplazamiento > total - base)
    fz_throw(c, FZ_ERROR_GENERIC, "posición fuera del archivo");
  flujo->pos = base + desplazamiento;
  flujo->rp = flujo->wp;
}

void soltar(fz_context*, void* estado) { delete static_cast<Tramos*>(estado); }

mupdf::Stream flujo_de(Partes partes, std::vector<std::uint8_t> anadido = {}) {
  // One part alone is read as MuPDF reads memory.
  if (partes.size() == 1 && anadido.empty()) {
    const auto parte = partes.front();
    return mupdf::Stream(
        mupdf::llamar([&](fz_context* c) { return fz_open_memory(c, parte.data(), parte.size()); }));
  }
  auto* t = new Tramos{std::move(partes), std::move(anadido)};
  return mupdf::Stream(mupdf::llamar([&](fz_context* c) {
    fz_stream* f = nullptr;
    fz_try(c) { f = fz_new_stream(c, t, siguiente, soltar); }
    fz_catch(c) {
      delete t;
      fz_rethrow(c);
    }
    f->seek = buscar;
    return f;
  }));
}

mupdf::Documento abrir_flujo(fz_stream* flujo) {
  return mupdf::Documento(
      mupdf::llamar([&](fz_context* c) { return pdf_open_document_with_stream(c, flujo); }));
}

// The bytes of the parts, read one at a time where they are few.
class Vista {
 public:
  explicit Vista(const Partes& partes) : partes_(partes) {
    for (auto p : partes) total_ += p.size();
  }
  std::size_t size() const { return total_; }
  int at(std::size_t i) const {
    for (auto p : partes_) {
      if (i < p.size()) return p[i];
      i -= p.size();
    }
    return -1;
  }
  void copiar(std::size_t desde, std::size_t n, std::vector<std::uint8_t>& a) const {
    for (std::size_t i = 0; i < n; ++i) a.push_back(static_cast<std::uint8_t>(at(desde + i)));
  }

 private:
  const Partes& partes_;
  std::size_t total_ = 0;
};

using lexico::blanco;
bool digito(int c) { return c >= '0' && c <= '9'; }
bool fin_de_linea(int c) { return c == '\r' || c == '\n' || c == ' '; }

// The offset the file's last startxref names, found as MuPDF finds it; 0 when
// there is none.
std::int64_t startxref(const Vista& v) {
  const std::size_t desde = v.size() > kCola ? v.size() - kCola : 0;
  constexpr std::string_view kClave = "startxref";
  for (std::size_t i = v.size() >= kClave.size() ? v.size() - kClave.size() + 1 : 0; i-- > desde;) {
    bool igual = true;
    for (std::size_t k = 0; k < kClave.size() && igual; ++k) igual = v.at(i + k) == kClave[k];
    if (!igual) continue;
    std::size_t p = i + kClave.size();
    while (p < v.size() && blanco(v.at(p))) ++p;
    std::int64_t valor = 0;
    for (; p < v.size() && digito(v.at(p)); ++p) {
      if (valor > kMayorNumero * 1000) return 0;
      valor = valor * 10 + (v.at(p) - '0');
    }
    return valor;
  }
  return 0;
}

struct Subseccion {
  std::int64_t inicio = 0;
  std::int64_t largo = 0;
  std::size_t entradas = 0;  // where its first entry lies in the file
};

struct Seccion {
  std::vector<Subseccion> subsecciones;
  std::size_t desde = 0;  // the first subsection's header
  std::size_t hasta = 0;  // past the last entry
  mupdf::Obj trailer;
  std::int64_t fin = 0;  // past the trailer's dictionary
};

class Lector {
 public:
  Lector(const Vista& v, fz_stream* flujo, pdf_lexbuf* lexico) : v_(v), flujo_(flujo), lexico_(lexico) {}

  // The section at `ofs`, read only where it has the form MuPDF reads
  // without a warning and without a guess.
  std::optional<Seccion> leer(std::size_t p) {
    Seccion s;
    while (p < v_.size() && blanco(v_.at(p))) ++p;
    if (!literal(p, "xref") || !blanco(v_.at(p + 4))) return std::nullopt;
    p += 4;
    while (p < v_.size() && blanco(v_.at(p))) ++p;
    s.desde = p;
    while (digito(v_.at(p))) {
      Subseccion sub;
      if (!numero(p, sub.inicio) || v_.at(p++) != ' ' || !numero(p, sub.largo)) return std::nullopt;
      if (v_.at(p) == ' ') ++p;
      if (v_.at(p) == '\r') ++p;
      if (v_.at(p) == '\n')
        ++p;
      else if (v_.at(p - 1) != '\r')
        return std::nullopt;
      if (sub.largo < 1 || sub.inicio > kMayorNumero || sub.inicio + sub.largo > kMayorNumero + 1)
        return std::nullopt;
      sub.entradas = p;
      // Skipped here, checked by `validas` once the chain is known long.
      p += static_cast<std::size_t>(sub.largo) * kEntrada;
      if (p > v_.size()) return std::nullopt;
      s.subsecciones.push_back(sub);
    }
    s.hasta = p;
    while (p < v_.size() && blanco(v_.at(p))) ++p;
    if (!literal(p, "trailer") || !(blanco(v_.at(p + 7)) || v_.at(p + 7) == '<')) return std::nullopt;
    p += 7;
    while (p < v_.size() && blanco(v_.at(p))) ++p;
    if (!literal(p, "<<")) return std::nullopt;
    p += 2;
    try {
      s.trailer = mupdf::Obj(mupdf::llamar([&](fz_context* c) {
        fz_seek(c, flujo_, static_cast<std::int64_t>(p), SEEK_SET);
        return pdf_parse_dict(c, nullptr, flujo_, lexico_);
      }));
      s.fin = mupdf::llamar([&](fz_context* c) { return fz_tell(c, flujo_); });
    } catch (const mupdf::Fallo&) {
      return std::nullopt;
    }
    return s;
  }

  // Whether every entry of the subsection has the form MuPDF reads without
  // a guess.
  bool validas(const Subseccion& sub) const {
    for (std::int64_t i = 0; i < sub.largo; ++i)
      if (!entrada(sub.entradas + static_cast<std::size_t>(i) * kEntrada)) return false;
    return true;
  }

  // The type of the entry at `p`, and its offset.
  char tipo(std::size_t p) const { return static_cast<char>(v_.at(p + 17)); }
  std::int64_t desplazamiento(std::size_t p) const {
    std::int64_t n = 0;
    for (std::size_t i = 0; i < 10; ++i) n = n * 10 + (v_.at(p + i) - '0');
    return n;
  }

 private:
  bool literal(std::size_t p, std::string_view texto) const {
    for (std::size_t i = 0; i < texto.size(); ++i)
      if (v_.at(p + i) != texto[i]) return false;
    return true;
  }
  // At most seven digits: an object number or a count of them.
  bool numero(std::size_t& p, std::int64_t& valor) const {
    valor = 0;
    const std::size_t desde = p;
    while (digito(v_.at(p)) && p - desde < 8) valor = valor * 10 + (v_.at(p++) - '0');
    return p > desde && p - desde <= 7;
  }
  bool entrada(std::size_t p) const {
    for (std::size_t i = 0; i < 10; ++i)
      if (!digito(v_.at(p + i))) return false;
    for (std::size_t i = 11; i < 16; ++i)
      if (!digito(v_.at(p + i))) return false;
    const int t = v_.at(p + 17);
    return v_.at(p + 10) == ' ' && v_.at(p + 16) == ' ' && (t == 'n' || t == 'f') &&
           fin_de_linea(v_.at(p + 18)) && fin_de_linea(v_.at(p + 19));
  }

  const Vista& v_;
  fz_stream* flujo_;
  pdf_lexbuf* lexico_;
};

// A direct integer of the dictionary, or nothing when the key is absent;
// false when it holds anything else.
bool entero(pdf_obj* d, const char* clave, std::optional<std::int64_t>& valor) {
  valor.reset();
  return mupdf::llamar([&](fz_context* c) {
    pdf_obj* o = pdf_dict_gets(c, d, clave);
    if (o == nullptr) return true;
    if (pdf_is_indirect(c, o) || !pdf_is_int(c, o)) return false;
    valor = pdf_to_int64(c, o);
    return true;
  });
}

void escribir(std::vector<std::uint8_t>& a, std::string_view texto) {
  a.insert(a.end(), texto.begin(), texto.end());
}

// The dictionary as MuPDF writes it, which it reads back the same.
void escribir(std::vector<std::uint8_t>& a, pdf_obj* dict) {
  mupdf::Buffer buffer(mupdf::llamar([](fz_context* c) { return fz_new_buffer(c, 256); }));
  mupdf::llamar([&](fz_context* c) {
    fz_output* salida = fz_new_output_with_buffer(c, buffer.get());
    fz_try(c) {
      pdf_print_obj(c, salida, dict, 1, 1);
      fz_close_output(c, salida);
    }
    fz_always(c) fz_drop_output(c, salida);
    fz_catch(c) fz_rethrow(c);
  });
  const auto bytes = mupdf::copiar(buffer.get());
  a.insert(a.end(), bytes.begin(), bytes.end());
}

// What is read after the file so that MuPDF finds the joined sections, and
// what to set back once it has read them.
struct Union {
  std::vector<std::uint8_t> anadido;
  std::int64_t startxref = 0;
  std::int64_t prev = 0;
  std::int64_t fin_nueva = 0;
  std::int64_t fin_unida = 0;
  std::vector<int> sin_definir;  // slots no older section defines
};

std::optional<Union> unir(const Vista& v, fz_stream* flujo) {
  Union u;
  u.startxref = startxref(v);
  if (u.startxref <= 0) return std::nullopt;
  auto lexico = std::make_unique<pdf_lexbuf_large>();
  mupdf::llamar([&](fz_context* c) { pdf_lexbuf_init(c, &lexico->base, PDF_LEXBUF_LARGE); });
  struct Fin {
    pdf_lexbuf* l;
    ~Fin() {
      mupdf::o_bien(
          [&](fz_context* c) {
            pdf_lexbuf_fin(c, l);
            return 0;
          },
          0);
    }
  } fin{&lexico->base};
  Lector lector(v, flujo, &lexico->base);

  const auto largo = static_cast<std::int64_t>(v.size());
  std::unordered_set<std::int64_t> vistas;
  std::vector<std::vector<Subseccion>> listas;  // each section's, the newest first
  std::optional<Seccion> nueva;
  mupdf::Obj trailer_unida;
  int secciones = 0;
  const auto fuera = [&](std::size_t p) {
    const std::int64_t d = lector.desplazamiento(p);
    return lector.tipo(p) == 'n' && d != 0 && d >= largo;
  };
  for (std::int64_t ofs = u.startxref; ofs != 0; ++secciones) {
    if (ofs < 0 || ofs >= largo) return std::nullopt;
    // MuPDF stops at a section it has read, as here.
    if (!vistas.insert(ofs).second) break;
    auto s = lector.leer(static_cast<std::size_t>(ofs));
    if (!s) return std::nullopt;
    // A hybrid file's stream of entries is left to MuPDF.
    std::optional<std::int64_t> tamano, prev;
    if (!entero(s->trailer.get(), "Size", tamano) || !tamano || *tamano < 0 || *tamano > kMayorNumero + 1 ||
        !entero(s->trailer.get(), "Prev", prev) || (prev && *prev <= 0) ||
        mupdf::leer([&](fz_context* c) { return pdf_dict_gets(c, s->trailer.get(), "XRefStm") != nullptr; }))
      return std::nullopt;
    for (const auto& sub : s->subsecciones)
      if (sub.inicio + sub.largo > *tamano) return std::nullopt;
    listas.push_back(s->subsecciones);
    ofs = prev.value_or(0);
    if (secciones == 0) {
      u.prev = ofs;
      u.fin_nueva = s->fin;
      nueva = std::move(s);
    } else if (secciones == 1) {
      u.fin_unida = s->fin;
      trailer_unida = std::move(s->trailer);
    }
  }
  if (secciones <= limites::kSeccionesSinUnir || !nueva || !trailer_unida) return std::nullopt;

  for (const auto& lista : listas)
    for (const auto& sub : lista)
      if (!lector.validas(sub)) return std::nullopt;
  for (const auto& sub : listas.front())
    for (std::int64_t i = 0; i < sub.largo; ++i)
      if (fuera(sub.entradas + static_cast<std::size_t>(i) * kEntrada)) return std::nullopt;
  // From the newest older section: the first entry of an object counts, as
  // the first in a section does for MuPDF.
  std::vector<std::int64_t> ganadora;
  for (std::size_t k = 1; k < listas.size(); ++k) {
    for (const auto& sub : listas[k]) {
      const auto hasta = static_cast<std::size_t>(sub.inicio + sub.largo);
      if (ganadora.size() < hasta) ganadora.resize(hasta, -1);
      for (std::int64_t i = 0; i < sub.largo; ++i) {
        auto& g = ganadora[static_cast<std::size_t>(sub.inicio + i)];
        if (g < 0) g = static_cast<std::int64_t>(sub.entradas) + i * static_cast<std::int64_t>(kEntrada);
      }
    }
  }

  std::size_t definidas = 0;
  for (std::size_t n = 0; n < ganadora.size(); ++n) {
    if (ganadora[n] < 0) {
      if (n != 0) u.sin_definir.push_back(static_cast<int>(n));
      continue;
    }
    ++definidas;
    if (fuera(static_cast<std::size_t>(ganadora[n]))) return std::nullopt;
  }
  // Slots that nothing defines cost MuPDF memory for nothing: a table far
  // sparser than its objects is left to MuPDF.
  if (u.sin_definir.size() > 16 * definidas + 4096) return std::nullopt;

  // The joined older sections, then the newest one as the file has it.
  auto& a = u.anadido;
  a.reserve(ganadora.size() * kEntrada + (nueva->hasta - nueva->desde) + 4096);
  escribir(a, "\n");
  const auto unida = largo + static_cast<std::int64_t>(a.size());
  escribir(a, "xref\n0 " + std::to_string(ganadora.size()) + "\n");
  for (const std::int64_t g : ganadora) {
    if (g < 0)
      escribir(a, kLibre);
    else
      v.copiar(static_cast<std::size_t>(g), kEntrada, a);
  }
  escribir(a, "trailer\n");
  mupdf::llamar([&](fz_context* c) {
    pdf_dict_del(c, trailer_unida.get(), PDF_NAME(Prev));
    pdf_dict_put_int(c, nueva->trailer.get(), PDF_NAME(Prev), unida);
  });
  escribir(a, trailer_unida.get());
  escribir(a, "\n");
  const auto ultima = largo + static_cast<std::int64_t>(a.size());
  escribir(a, "xref\n");
  v.copiar(nueva->desde, nueva->hasta - nueva->desde, a);
  escribir(a, "trailer\n");
  escribir(a, nueva->trailer.get());
  escribir(a, "\nstartxref\n" + std::to_string(ultima) + "\n%%EOF\n");
  return u;
}

// The document MuPDF read from the file with the joined sections after it,
// set back to the file itself: its bytes, its length, where its chain starts
// and the newest trailer's /Prev.
bool devolver(pdf_document* d, const Union& u, const Partes& partes, std::int64_t largo) {
  if (d->repair_attempted || d->num_xref_sections != 2) return false;
  mupdf::Stream propio = flujo_de(partes);
  mupdf::llamar([&](fz_context* c) {
    fz_drop_stream(c, d->file);
    d->file = fz_keep_stream(c, propio.get());
  });
  d->file_size = largo;
  d->startxref = u.startxref;
  d->xref_sections[0].end_ofs = u.fin_nueva;
  d->xref_sections[1].end_ofs = u.fin_unida;
  mupdf::llamar(
      [&](fz_context* c) { pdf_dict_put_int(c, d->xref_sections[0].trailer, PDF_NAME(Prev), u.prev); });
  pdf_xref& unida = d->xref_sections[1];
  for (const int n : u.sin_definir) {
    for (pdf_xref_subsec* s = unida.subsec; s != nullptr; s = s->next) {
      if (n < s->start || n >= s->start + s->len) continue;
      pdf_xref_entry& e = s->table[n - s->start];
      if (e.obj != nullptr) continue;
      e.type = 0;
      e.gen = 0;
      e.num = 0;
      e.ofs = 0;
    }
  }
  return true;
}

}  // namespace

mupdf::Documento abrir(const Partes& partes) {
  const Vista vista(partes);
  std::optional<Union> u;
  {
    mupdf::Stream flujo = flujo_de(partes);
    u = unir(vista, flujo.get());
    if (!u) return abrir_flujo(flujo.get());
  }
  // Whatever MuPDF does not read as planned is read again its own way.
  try {
    mupdf::Stream unido = flujo_de(partes, std::move(u->anadido));
    mupdf::Documento d = abrir_flujo(unido.get());
    if (devolver(d.get(), *u, partes, static_cast<std::int64_t>(vista.size()))) return d;
  } catch (const mupdf::Fallo& f) {
    if (f.codigo() == mupdf::kSinPresupuesto || f.codigo() == mupdf::kDemasiadoGrande) throw;
  }
  mupdf::Stream flujo = flujo_de(partes);
  return abrir_flujo(flujo.get());
}

}  // namespace qel_pdf_core::secciones
