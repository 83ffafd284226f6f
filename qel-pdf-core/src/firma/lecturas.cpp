/*
 * Reads raw PDF bytes token by token to catch objects that different readers could parse
 * differently. `Lector` holds a byte span and a cursor. `valor` descends through dictionaries and
 * arrays. It reports whether each dictionary's keys are distinct and each name decodes one way,
 * gives nothing on unreadable input, and records where each hexadecimal /Contents value lies. The
 * free functions start a `Lector` at a file offset to check an object header, an object body, a
 * cross-reference trailer or a /Contents span. `FlujosDeObjetos` decodes each object stream once,
 * charges its length to the shared budget and checks single entries against it.
 */
#include "firma/lecturas.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lexico.hpp"
#include "qel_pdf_core/limites.hpp"

namespace qel_pdf_core::firma_digital::lecturas {

namespace {

using lexico::blanco;

// Regular-character runs and names stop at these bytes as well as at whitespace.
bool delimitador(std::uint8_t b) {
  return b == '(' || b == ')' || b == '<' || b == '>' || b == '[' || b == ']' || b == '{' || b == '}' ||
         b == '/' || b == '%';
}

// Gives the digit's value, or -1 for any byte that is not a hexadecimal digit.
int hexadecimal(std::uint8_t b) {
  if (b >= '0' && b <= '9') return b - '0';
  if (b >= 'a' && b <= 'f') return b - 'a' + 10;
  if (b >= 'A' && b <= 'F') return b - 'A' + 10;
  return -1;
}

// PDF syntax read token by token, as the lexers of both readers take it.
class Lector {
 public:
  Lector(std::span<const std::uint8_t> t, std::size_t p) : t_(t), p_(p) {}

  // Skips whitespace and %-comments up to the end of their line; at the end of the span the cursor
  // stays at its size.
  void saltar() {
    while (p_ < t_.size()) {
      if (blanco(t_[p_])) {
        ++p_;
      } else if (t_[p_] == '%') {
        while (p_ < t_.size() && t_[p_] != '\n' && t_[p_] != '\r') ++p_;
      } else {
        return;
      }
    }
  }

  // A run of regular characters: a number or a keyword.
  std::string_view palabra() {
    saltar();
    const std::size_t inicio = p_;
    while (p_ < t_.size() && !blanco(t_[p_]) && !delimitador(t_[p_])) ++p_;
    // The view is empty when the next byte is a delimiter or the text has ended, and callers treat
    // that as no match.
    return {reinterpret_cast<const char*>(t_.data()) + inicio, p_ - inicio};
  }

  // Past "num gen obj" when the text starts with it.
  void cabecera() {
    const std::size_t antes = p_;
    // Short-circuits after the first word that fails, and the cursor is restored so the body is
    // read from its start.
    const bool con = es_entero(palabra()) && es_entero(palabra()) && palabra() == "obj";
    if (!con) p_ = antes;
  }

  // Whether the value from here reads the same for every reader: no
  // dictionary repeats a key, no name is decoded otherwise; nothing once the
  // value cannot be read.
  std::optional<bool> valor(int nivel = 0) {
    // Nesting deeper than kNivelesDeHerencia * 8 counts as unreadable, which bounds the recursion.
    if (nivel > limites::kNivelesDeHerencia * 8) return std::nullopt;
    saltar();
    if (p_ >= t_.size()) return std::nullopt;
    const std::uint8_t b = t_[p_];
    // Two '<' open a dictionary; a single '<' opens a hexadecimal string.
    if (b == '<' && p_ + 1 < t_.size() && t_[p_ + 1] == '<') return diccionario(nivel);
    if (b == '<') return cadena_hex();
    if (b == '(') return literal();
    if (b == '[') return arreglo(nivel);
    if (b == '/') return !nombre().ambiguo;
    // A stray ')', '>', ']', '{' or '}' cannot start a value.
    if (delimitador(b)) return std::nullopt;
    const std::string_view w = palabra();
    // These keywords end the object or begin its stream data; any other word (number, true, null)
    // is accepted.
    if (w.empty() || w == "endobj" || w == "stream" || w == "endstream" || w == "obj") return std::nullopt;
    return true;
  }

  // Where the values of the /Contents keys read that are hexadecimal
  // strings are: each one's first byte and one past its last.
  const std::vector<std::pair<std::size_t, std::size_t>>& contenidos() const { return contenidos_; }

  // Digits only, with no sign or point, so "-1" and "1.5" do not count.
  static bool es_entero(std::string_view w) {
    return !w.empty() && std::all_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; });
  }

 private:
  struct Nombre {
    std::string bytes;
    bool ambiguo = false;
  };

  // A name with its #xx escapes decoded as poppler decodes them. MuPDF
  // keeps a "#00" as written, and both readers differ on a "#" that two
  // hexadecimal digits do not follow: such a name is ambiguous.
  Nombre nombre() {
    Nombre n;
    ++p_;
    while (p_ < t_.size() && !blanco(t_[p_]) && !delimitador(t_[p_])) {
      if (t_[p_] != '#') {
        n.bytes += static_cast<char>(t_[p_++]);
        continue;
      }
      // Both digits must lie inside the span. "/A#20B" gives "A B"; "/A#00" and "/A#G" are marked
      // ambiguous.
      if (p_ + 2 < t_.size() && hexadecimal(t_[p_ + 1]) >= 0 && hexadecimal(t_[p_ + 2]) >= 0) {
        const int c = hexadecimal(t_[p_ + 1]) * 16 + hexadecimal(t_[p_ + 2]);
        if (c == 0) n.ambiguo = true;
        n.bytes += static_cast<char>(c);
        p_ += 3;
      } else {
        n.ambiguo = true;
        n.bytes += static_cast<char>(t_[p_++]);
      }
    }
    return n;
  }

  std::optional<bool> diccionario(int nivel) {
    p_ += 2;
    std::set<std::string> claves;
    bool claro = true;
    while (true) {
      saltar();
      if (p_ + 1 < t_.size() && t_[p_] == '>' && t_[p_ + 1] == '>') {
        p_ += 2;
        return claro;
      }
      if (p_ >= t_.size() || t_[p_] != '/') return std::nullopt;
      const Nombre clave = nombre();
      // Keys are compared after decoding, so "/Contents" and "/Cont#65nts" count as one key
      // written twice.
      if (clave.ambiguo || !claves.insert(clave.bytes).second) claro = false;
      saltar();
      const std::size_t inicio = p_;
      // Whether the value is a single-'<' string is decided before reading, because `valor` moves
      // the cursor past it.
      const bool hex = p_ + 1 < t_.size() && t_[p_] == '<' && t_[p_ + 1] != '<';
      const auto v = valor(nivel + 1);
      if (!v) return std::nullopt;
      if (clave.bytes == "Contents" && hex) contenidos_.emplace_back(inicio, p_);
      claro = claro && *v;
      // An indirect reference: "N G R" after the number just read.
      referencia();
    }
  }

  std::optional<bool> arreglo(int nivel) {
    ++p_;
    bool claro = true;
    while (true) {
      saltar();
      if (p_ < t_.size() && t_[p_] == ']') {
        ++p_;
        return claro;
      }
      const auto v = valor(nivel + 1);
      if (!v) return std::nullopt;
      claro = claro && *v;
      referencia();
    }
  }

  // Past "G R" when they follow a number, so that R is not read as a value.
  void referencia() {
    const std::size_t antes = p_;
    const std::string_view g = palabra();
    const std::string_view r = g.empty() ? std::string_view() : palabra();
    // Only "integer R" is consumed. In "5 0 R", "5" was read as the value and here "0 R" is
    // skipped.
    if (!(es_entero(g) && r == "R")) p_ = antes;
  }

  std::optional<bool> cadena_hex() {
    ++p_;
    while (p_ < t_.size() && t_[p_] != '>') ++p_;
    if (p_ >= t_.size()) return std::nullopt;
    ++p_;
    return true;
  }

  std::optional<bool> literal() {
    // The cursor starts on '(', so the count reaches 1 first. "(a(b)c)" ends when it falls back to
    // 0, and a backslash skips the next byte.
    int abiertos = 0;
    while (p_ < t_.size()) {
      const std::uint8_t b = t_[p_++];
      if (b == '\\') {
        ++p_;
      } else if (b == '(') {
        ++abiertos;
      } else if (b == ')' && --abiertos == 0) {
        return true;
      }
    }
    return std::nullopt;
  }

  std::span<const std::uint8_t> t_;
  std::size_t p_;
  std::vector<std::pair<std::size_t, std::size_t>> contenidos_;
};

std::optional<long long> entero(std::string_view w) {
  // Capping at 12 digits keeps `std::stoll` within range.
  if (!Lector::es_entero(w) || w.size() > 12) return std::nullopt;
  return std::stoll(std::string(w));
}

}  // namespace

bool cabecera_correcta(std::span<const std::uint8_t> archivo, std::int64_t ofs, int num, int gen) {
  if (ofs < 0 || static_cast<std::uint64_t>(ofs) >= archivo.size()) return false;
  Lector l(archivo, static_cast<std::size_t>(ofs));
  const auto n = entero(l.palabra());
  const auto g = entero(l.palabra());
  // An unreadable number is nullopt, which compares unequal to any `num` or `gen`.
  return n == num && g == gen && l.palabra() == "obj";
}

bool dudosa(std::span<const std::uint8_t> texto, std::size_t desde) {
  Lector l(texto, desde);
  l.cabecera();
  // An unreadable value does not make the object dudosa; only a repeated key or an ambiguous name
  // does.
  return !l.valor().value_or(true);
}

bool seccion_dudosa(std::span<const std::uint8_t> archivo, std::size_t inicio) {
  if (inicio >= archivo.size()) return true;
  Lector l(archivo, inicio);
  // A cross-reference stream is an object, and its own dictionary is checked.
  if (l.palabra() != "xref") return dudosa(archivo, inicio);
  // A table holds numbers and the letters n and f up to its "trailer".
  static constexpr std::string_view kTrailer = "trailer";
  const auto texto = archivo.subspan(inicio);
  const auto donde = std::search(texto.begin(), texto.end(), kTrailer.begin(), kTrailer.end());
  if (donde == texto.end()) return true;
  Lector t(archivo, inicio + static_cast<std::size_t>(donde - texto.begin()) + kTrailer.size());
  // Here, unlike `dudosa`, a trailer that cannot be read counts as dudosa.
  return !t.valor().value_or(false);
}

bool contenido_en(std::span<const std::uint8_t> archivo, std::size_t ofs, std::size_t inicio,
                  std::size_t fin) {
  if (ofs >= archivo.size()) return false;
  Lector l(archivo, ofs);
  l.cabecera();
  // The whole value must parse before its recorded /Contents spans are trusted.
  if (!l.valor()) return false;
  const auto& c = l.contenidos();
  return std::find(c.begin(), c.end(), std::pair{inicio, fin}) != c.end();
}

const FlujosDeObjetos::Leido* FlujosDeObjetos::leer(int contenedor) {
  // A failed read leaves an empty optional cached, so later calls return null without decoding
  // again.
  auto [it, nuevo] = leidos_.try_emplace(contenedor);
  if (!nuevo) return it->second ? &*it->second : nullptr;
  try {
    const mupdf::Obj dict = valores::cargar(d_, contenedor);
    pdf_obj* primero = valores::obtener(dict.get(), "First");
    pdf_obj* cuantos = valores::obtener(dict.get(), "N");
    const int first = mupdf::llamar([&](fz_context* c) { return pdf_to_int(c, primero); });
    const int n = mupdf::llamar([&](fz_context* c) { return pdf_to_int(c, cuantos); });
    if (first < 0 || n < 0) return nullptr;
    mupdf::Buffer b(mupdf::llamar([&](fz_context* c) { return pdf_load_stream_number(c, d_, contenedor); }));
    unsigned char* datos = nullptr;
    const std::size_t largo =
        mupdf::llamar([&](fz_context* c) { return fz_buffer_storage(c, b.get(), &datos); });
    // When the stream's length exceeds what remains, the shared budget is marked exhausted and
    // nothing is stored.
    if (presupuesto_.bytes < largo) {
      presupuesto_.agotado = true;
      return nullptr;
    }
    presupuesto_.bytes -= largo;
    Leido leido;
    leido.datos.assign(datos, datos + largo);
    Lector l(leido.datos, 0);
    // Offsets are relative to /First: with First 20, the pair "7 15" places object 7 at byte 35.
    // Reading stops early at the first pair that is not two integers.
    for (int i = 0; i < n; ++i) {
      const auto num = entero(l.palabra());
      const auto ofs = entero(l.palabra());
      if (!num || !ofs || *num > INT32_MAX) break;
      leido.objetos.emplace_back(static_cast<int>(*num), static_cast<std::size_t>(first) + *ofs);
      ++leido.veces[static_cast<int>(*num)];
    }
    it->second = std::move(leido);
    return &*it->second;
  } catch (const mupdf::Fallo&) {
    return nullptr;
  }
}

std::optional<bool> FlujosDeObjetos::bien_listado(int contenedor, int indice, int num) {
  const Leido* l = leer(contenedor);
  if (l == nullptr) return std::nullopt;
  // An index outside the header is a plain false, not an unreadable stream.
  if (indice < 0 || static_cast<std::size_t>(indice) >= l->objetos.size()) return false;
  const auto [propio, ofs] = l->objetos[static_cast<std::size_t>(indice)];
  if (propio != num) return false;
  // `at` cannot throw here: `propio` equals `num` and was counted when the header was read.
  return l->veces.at(num) == 1 && ofs < l->datos.size() && !dudosa(l->datos, ofs);
}

}  // namespace qel_pdf_core::firma_digital::lecturas
