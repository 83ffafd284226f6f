#include "operandos.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "lexico.hpp"

namespace qel_pdf_core::operandos {

namespace {

using lexico::blanco;
using lexico::delimitador;
using lexico::regular;

// What an operand is, as poppler checks it.
enum class Tipo : char { Numero = 'N', Nombre = 'M', Cadena = 'S', Arreglo = 'A', Dict = 'D', Otro = 'O' };

struct Operando {
  Tipo tipo;
  std::size_t inicio;
};

// The operators of fixed arity poppler stops at when they come short, with
// the type of each operand: N a number, M a name, S a string, A an array, P
// a name or a dictionary.
struct Firma {
  std::string_view operador;
  std::string_view operandos;
};

constexpr std::array kFirmas = {
    Firma{"BDC", "MP"},    Firma{"BMC", "M"}, Firma{"c", "NNNNNN"}, Firma{"cm", "NNNNNN"}, Firma{"CS", "M"},
    Firma{"cs", "M"},      Firma{"d", "AN"},  Firma{"d0", "NN"},    Firma{"d1", "NNNNNN"}, Firma{"Do", "M"},
    Firma{"DP", "MP"},     Firma{"G", "N"},   Firma{"g", "N"},      Firma{"gs", "M"},      Firma{"i", "N"},
    Firma{"j", "N"},       Firma{"J", "N"},   Firma{"K", "NNNN"},   Firma{"k", "NNNN"},    Firma{"l", "NN"},
    Firma{"m", "NN"},      Firma{"M", "N"},   Firma{"MP", "M"},     Firma{"re", "NNNN"},   Firma{"RG", "NNN"},
    Firma{"rg", "NNN"},    Firma{"ri", "M"},  Firma{"sh", "M"},     Firma{"Tc", "N"},      Firma{"Td", "NN"},
    Firma{"TD", "NN"},     Firma{"Tf", "MN"}, Firma{"Tj", "S"},     Firma{"TJ", "A"},      Firma{"TL", "N"},
    Firma{"Tm", "NNNNNN"}, Firma{"Tr", "N"},  Firma{"Ts", "N"},     Firma{"Tw", "N"},      Firma{"Tz", "N"},
    Firma{"v", "NNNN"},    Firma{"w", "N"},   Firma{"y", "NNNN"},   Firma{"'", "S"},       Firma{"\"", "NNS"},
};

bool admite(char firma, Tipo t) {
  if (firma == 'P') return t == Tipo::Nombre || t == Tipo::Dict;
  return static_cast<char>(t) == firma;
}

bool es_numero(std::string_view w) {
  std::size_t i = (w.front() == '+' || w.front() == '-') ? 1 : 0;
  bool digito = false, punto = false;
  for (; i < w.size(); ++i) {
    if (w[i] == '.' && !punto) {
      punto = true;
    } else if (w[i] >= '0' && w[i] <= '9') {
      digito = true;
    } else {
      return false;
    }
  }
  return digito;
}

// What is done to one operator: zeros inserted before it, or it and its
// operands taken out.
struct Arreglo {
  std::size_t desde, hasta;  // the bytes replaced
  std::string por;
};

class Lector {
 public:
  explicit Lector(std::string_view t) : t_(t) {}

  std::vector<Arreglo> leer() {
    while (true) {
      while (p_ < t_.size() && blanco(t_[p_])) ++p_;
      if (p_ >= t_.size()) break;
      const std::size_t inicio = p_;
      const char c = t_[p_];
      if (c == '%') {
        while (p_ < t_.size() && t_[p_] != '\n' && t_[p_] != '\r') ++p_;
      } else if (c == '(') {
        cadena();
        operando(Tipo::Cadena, inicio);
      } else if (c == '<' && p_ + 1 < t_.size() && t_[p_ + 1] == '<') {
        p_ += 2;
        abrir(Tipo::Dict, inicio);
      } else if (c == '<') {
        const auto fin = t_.find('>', p_ + 1);
        p_ = fin == std::string_view::npos ? t_.size() : fin + 1;
        operando(Tipo::Cadena, inicio);
      } else if (c == '[') {
        ++p_;
        abrir(Tipo::Arreglo, inicio);
      } else if ((c == '>' && p_ + 1 < t_.size() && t_[p_ + 1] == '>') || c == ']') {
        p_ += c == ']' ? 1 : 2;
        cerrar(c == ']' ? Tipo::Arreglo : Tipo::Dict);
      } else if (c == '/') {
        ++p_;
        while (p_ < t_.size() && regular(t_[p_])) ++p_;
        operando(Tipo::Nombre, inicio);
      } else if (regular(c)) {
        while (p_ < t_.size() && regular(t_[p_])) ++p_;
        palabra(t_.substr(inicio, p_ - inicio), inicio);
      } else {
        ++p_;  // a stray ")", ">", "{" or "}"
      }
    }
    return std::move(arreglos_);
  }

 private:
  void cadena() {
    int hondura = 0;
    while (p_ < t_.size()) {
      const char c = t_[p_++];
      if (c == '\\') {
        if (p_ < t_.size()) ++p_;
      } else if (c == '(') {
        ++hondura;
      } else if (c == ')' && --hondura == 0) {
        return;
      }
    }
  }

  void operando(Tipo t, std::size_t inicio) {
    if (pila_.empty()) operandos_.push_back({t, inicio});
  }

  void abrir(Tipo t, std::size_t inicio) { pila_.push_back({t, inicio}); }

  void cerrar(Tipo t) {
    if (pila_.empty() || pila_.back().tipo != t) return;
    const Operando o = pila_.back();
    pila_.pop_back();
    operando(o.tipo, o.inicio);
  }

  void palabra(std::string_view w, std::size_t inicio) {
    if (es_numero(w)) return operando(Tipo::Numero, inicio);
    if (w == "true" || w == "false" || w == "null") return operando(Tipo::Otro, inicio);
    if (!pila_.empty()) return;  // a keyword inside an array or a dictionary is one of its values
    if (w == "BI") {
      imagen_en_linea();
    } else if (const auto f = std::ranges::find(kFirmas, w, &Firma::operador); f != kFirmas.end()) {
      revisar(*f, inicio);
    }
    operandos_.clear();
  }

  // The operator at `inicio` given too few operands: mended when the ones it
  // has are the first it takes and what it lacks are numbers, else taken
  // out with them.
  void revisar(const Firma& f, std::size_t inicio) {
    const std::size_t n = operandos_.size();
    if (n >= f.operandos.size()) return;
    bool prefijo = true;
    for (std::size_t i = 0; i < n; ++i) prefijo = prefijo && admite(f.operandos[i], operandos_[i].tipo);
    const bool numeros = std::ranges::all_of(f.operandos.substr(n), [](char k) { return k == 'N'; });
    if (prefijo && numeros) {
      std::string ceros;
      for (std::size_t i = n; i < f.operandos.size(); ++i) ceros += "0 ";
      arreglos_.push_back({inicio, inicio, std::move(ceros)});
    } else {
      arreglos_.push_back({n > 0 ? operandos_.front().inicio : inicio, p_, " "});
    }
  }

  // An inline image's dictionary and data, to its "EI" between white space.
  void imagen_en_linea() {
    for (auto d = t_.find("EI", p_); d != std::string_view::npos; d = t_.find("EI", d + 1)) {
      const bool antes = d > 0 && blanco(t_[d - 1]);
      const bool despues = d + 2 == t_.size() || !regular(t_[d + 2]);
      if (antes && despues) {
        p_ = d + 2;
        return;
      }
    }
    p_ = t_.size();
  }

  std::string_view t_;
  std::size_t p_ = 0;
  std::vector<Operando> pila_;       // arrays and dictionaries open
  std::vector<Operando> operandos_;  // since the last operator
  std::vector<Arreglo> arreglos_;
};

}  // namespace

std::optional<std::string> enmendar(std::string_view contenido) {
  const auto arreglos = Lector(contenido).leer();
  if (arreglos.empty()) return std::nullopt;
  std::string salida;
  std::size_t desde = 0;
  for (const Arreglo& a : arreglos) {
    salida.append(contenido.substr(desde, a.desde - desde));
    salida += a.por;
    desde = a.hasta;
  }
  salida.append(contenido.substr(desde));
  return salida;
}

}  // namespace qel_pdf_core::operandos
