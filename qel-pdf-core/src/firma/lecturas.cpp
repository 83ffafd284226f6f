#include "firma/lecturas.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <string_view>

#include "qel_pdf_core/limites.hpp"

namespace qel_pdf_core::firma_digital::lecturas {

namespace {

bool blanco(std::uint8_t b) { return b == 0 || b == 9 || b == 10 || b == 12 || b == 13 || b == 32; }

bool delimitador(std::uint8_t b) {
  return b == '(' || b == ')' || b == '<' || b == '>' || b == '[' || b == ']' || b == '{' || b == '}' ||
         b == '/' || b == '%';
}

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
    return {reinterpret_cast<const char*>(t_.data()) + inicio, p_ - inicio};
  }

  // Whether some dictionary of the value from here repeats a key; nothing
  // once the value cannot be read.
  std::optional<bool> valor(int nivel = 0) {
    if (nivel > limites::kNivelesDeHerencia * 8) return std::nullopt;
    saltar();
    if (p_ >= t_.size()) return std::nullopt;
    const std::uint8_t b = t_[p_];
    if (b == '<' && p_ + 1 < t_.size() && t_[p_ + 1] == '<') return diccionario(nivel);
    if (b == '<') return cadena_hex();
    if (b == '(') return literal();
    if (b == '[') return arreglo(nivel);
    if (b == '/') {
      nombre();
      return false;
    }
    if (delimitador(b)) return std::nullopt;
    const std::string_view w = palabra();
    if (w.empty() || w == "endobj" || w == "stream" || w == "endstream" || w == "obj") return std::nullopt;
    return false;
  }

 private:
  // A name with its #xx escapes decoded, as both readers compare keys.
  std::string nombre() {
    std::string n;
    ++p_;
    while (p_ < t_.size() && !blanco(t_[p_]) && !delimitador(t_[p_])) {
      if (t_[p_] == '#' && p_ + 2 < t_.size() && hexadecimal(t_[p_ + 1]) >= 0 &&
          hexadecimal(t_[p_ + 2]) >= 0) {
        n += static_cast<char>(hexadecimal(t_[p_ + 1]) * 16 + hexadecimal(t_[p_ + 2]));
        p_ += 3;
      } else {
        n += static_cast<char>(t_[p_++]);
      }
    }
    return n;
  }

  std::optional<bool> diccionario(int nivel) {
    p_ += 2;
    std::set<std::string> claves;
    bool repetida = false;
    while (true) {
      saltar();
      if (p_ + 1 < t_.size() && t_[p_] == '>' && t_[p_ + 1] == '>') {
        p_ += 2;
        return repetida;
      }
      if (p_ >= t_.size() || t_[p_] != '/') return std::nullopt;
      if (!claves.insert(nombre()).second) repetida = true;
      const auto v = valor(nivel + 1);
      if (!v) return std::nullopt;
      repetida = repetida || *v;
      // An indirect reference: "N G R" after the number just read.
      referencia();
    }
  }

  std::optional<bool> arreglo(int nivel) {
    ++p_;
    bool repetida = false;
    while (true) {
      saltar();
      if (p_ < t_.size() && t_[p_] == ']') {
        ++p_;
        return repetida;
      }
      const auto v = valor(nivel + 1);
      if (!v) return std::nullopt;
      repetida = repetida || *v;
      referencia();
    }
  }

  // Past "G R" when they follow a number, so that R is not read as a value.
  void referencia() {
    const std::size_t antes = p_;
    const std::string_view g = palabra();
    const std::string_view r = g.empty() ? std::string_view() : palabra();
    const bool numero =
        !g.empty() && std::all_of(g.begin(), g.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!(numero && r == "R")) p_ = antes;
  }

  std::optional<bool> cadena_hex() {
    ++p_;
    while (p_ < t_.size() && t_[p_] != '>') ++p_;
    if (p_ >= t_.size()) return std::nullopt;
    ++p_;
    return false;
  }

  std::optional<bool> literal() {
    int abiertos = 0;
    while (p_ < t_.size()) {
      const std::uint8_t b = t_[p_++];
      if (b == '\\') {
        ++p_;
      } else if (b == '(') {
        ++abiertos;
      } else if (b == ')' && --abiertos == 0) {
        return false;
      }
    }
    return std::nullopt;
  }

  std::span<const std::uint8_t> t_;
  std::size_t p_;
};

bool es_entero(std::string_view w) {
  return !w.empty() && std::all_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<long long> entero(std::string_view w) {
  if (!es_entero(w) || w.size() > 12) return std::nullopt;
  return std::stoll(std::string(w));
}

}  // namespace

bool nombra(std::span<const std::uint8_t> datos, const std::set<std::string>& nombres) {
  for (std::size_t p = 0; p < datos.size(); ++p) {
    if (datos[p] != '/') continue;
    std::string n;
    std::size_t q = p + 1;
    while (q < datos.size() && !blanco(datos[q]) && !delimitador(datos[q])) {
      if (datos[q] == '#' && q + 2 < datos.size() && hexadecimal(datos[q + 1]) >= 0 &&
          hexadecimal(datos[q + 2]) >= 0) {
        n += static_cast<char>(hexadecimal(datos[q + 1]) * 16 + hexadecimal(datos[q + 2]));
        q += 3;
      } else {
        n += static_cast<char>(datos[q++]);
      }
    }
    if (nombres.contains(n)) return true;
    p = q - 1;
  }
  return false;
}

bool cabecera_correcta(std::span<const std::uint8_t> archivo, std::int64_t ofs, int num, int gen) {
  if (ofs < 0 || static_cast<std::uint64_t>(ofs) >= archivo.size()) return false;
  Lector l(archivo, static_cast<std::size_t>(ofs));
  const auto n = entero(l.palabra());
  const auto g = entero(l.palabra());
  return n == num && g == gen && l.palabra() == "obj";
}

bool claves_repetidas(std::span<const std::uint8_t> texto, std::size_t desde) {
  Lector cabecera(texto, desde);
  const bool con_cabecera =
      es_entero(cabecera.palabra()) && es_entero(cabecera.palabra()) && cabecera.palabra() == "obj";
  if (!con_cabecera) cabecera = Lector(texto, desde);
  return cabecera.valor().value_or(false);
}

const FlujosDeObjetos::Leido* FlujosDeObjetos::leer(int contenedor) {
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
    if (presupuesto_.bytes < largo) {
      presupuesto_.agotado = true;
      return nullptr;
    }
    presupuesto_.bytes -= largo;
    Leido leido;
    leido.datos.assign(datos, datos + largo);
    Lector l(leido.datos, 0);
    for (int i = 0; i < n; ++i) {
      const auto num = entero(l.palabra());
      const auto ofs = entero(l.palabra());
      if (!num || !ofs || *num > INT32_MAX) break;
      leido.objetos.emplace_back(static_cast<int>(*num), static_cast<std::size_t>(first) + *ofs);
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
  if (indice < 0 || static_cast<std::size_t>(indice) >= l->objetos.size()) return false;
  const auto [propio, ofs] = l->objetos[static_cast<std::size_t>(indice)];
  if (propio != num) return false;
  return ofs < l->datos.size() && !claves_repetidas(l->datos, ofs);
}

}  // namespace qel_pdf_core::firma_digital::lecturas
