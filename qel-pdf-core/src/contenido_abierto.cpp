#include "contenido_abierto.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <array>
#include <vector>

#include "imagen_declarada.hpp"
#include "lexico.hpp"
#include "operandos.hpp"
#include "qel_pdf_core/limites.hpp"

namespace qel_pdf_core::contenido_abierto {

namespace {

using lexico::blanco;
using lexico::delimitador;
using lexico::regular;

// An array or a dictionary left open, and for a dictionary how many objects
// it holds so far: an odd count leaves a key waiting for its value.
struct Abierto {
  bool dict;
  std::size_t objetos = 0;
};

// The content read token by token as MuPDF's lexer reads it; the operators
// that matter are counted only where they are operators, not inside an array
// or a dictionary, which takes a keyword as one of its values.
class Lector {
 public:
  explicit Lector(std::string_view t) : t_(t) {}

  std::expected<Cierre, std::string> leer() {
    while (true) {
      saltar_blancos();
      if (p_ >= t_.size()) break;
      const char c = t_[p_];
      if (c == '%') {
        if (!comentario()) return cierre("\n");
      } else if (c == '(') {
        const auto abierta = cadena();
        if (abierta) return cierre(*abierta);
        valor();
      } else if (c == '<' && siguiente_es('<')) {
        p_ += 2;
        pila_.push_back({true});
      } else if (c == '<') {
        if (!hexadecimal()) return cierre(">");
        valor();
      } else if (c == '>' && siguiente_es('>')) {
        p_ += 2;
        cerrar_estructura(true);
      } else if (c == '[') {
        ++p_;
        pila_.push_back({false});
      } else if (c == ']') {
        ++p_;
        cerrar_estructura(false);
      } else if (c == '/') {
        ++p_;
        while (p_ < t_.size() && regular(t_[p_])) ++p_;
        valor();
      } else if (regular(c)) {
        const std::size_t inicio = p_;
        while (p_ < t_.size() && regular(t_[p_])) ++p_;
        if (auto r = palabra(t_.substr(inicio, p_ - inicio)); !r) return std::unexpected(r.error());
      } else {
        // A stray ")", ">", "{" or "}": MuPDF skips it.
        ++p_;
      }
    }
    return cierre("");
  }

 private:
  void saltar_blancos() {
    while (p_ < t_.size() && blanco(t_[p_])) ++p_;
  }

  bool siguiente_es(char c) const { return p_ + 1 < t_.size() && t_[p_ + 1] == c; }

  // One object more in the innermost open dictionary.
  void valor() {
    if (!pila_.empty()) ++pila_.back().objetos;
  }

  // A "]" or ">>" closes the innermost structure of its kind as MuPDF's
  // parser does; one with nothing of its kind open is skipped.
  void cerrar_estructura(bool dict) {
    if (pila_.empty() || pila_.back().dict != dict) return;
    pila_.pop_back();
    valor();
  }

  // False when the comment runs to the end.
  bool comentario() {
    while (p_ < t_.size() && t_[p_] != '\n' && t_[p_] != '\r') ++p_;
    return p_ < t_.size();
  }

  // A literal string, its parentheses balanced and its escapes taken; at
  // the end of the content, what closes it.
  std::optional<std::string> cadena() {
    int hondura = 0;
    while (p_ < t_.size()) {
      const char c = t_[p_++];
      if (c == '\\') {
        if (p_ == t_.size()) return std::string(" ") + std::string(static_cast<std::size_t>(hondura), ')');
        ++p_;
      } else if (c == '(') {
        ++hondura;
      } else if (c == ')' && --hondura == 0) {
        return std::nullopt;
      }
    }
    return std::string(static_cast<std::size_t>(hondura), ')');
  }

  // False when a hexadecimal string runs to the end.
  bool hexadecimal() {
    const auto fin = t_.find('>', p_ + 1);
    if (fin == std::string_view::npos) return false;
    p_ = fin + 1;
    return true;
  }

  std::expected<void, std::string> palabra(std::string_view w) {
    if (!pila_.empty()) {
      // "a b R" is one value of a dictionary, not three.
      if (w == "R" && pila_.back().dict && pila_.back().objetos >= 2) {
        pila_.back().objetos -= 1;
      } else {
        valor();
      }
      return {};
    }
    if (w == "q") {
      ++hondura_;
    } else if (w == "Q") {
      caida_ = std::min(caida_, --hondura_);
      if (-caida_ > limites::kCaidaDeContenido)
        return std::unexpected(
            fmt::format("restaura más de {} estados gráficos que no guardó", limites::kCaidaDeContenido));
    } else if (w == "BT") {
      en_texto_ = true;
    } else if (w == "ET") {
      en_texto_ = false;
    } else if (w == "BMC" || w == "BDC") {
      ++marcado_;
    } else if (w == "EMC") {
      marcado_ = std::max(0L, marcado_ - 1);
    } else if (w == "BI") {
      return imagen_en_linea();
    } else if (w == "m" || w == "l" || w == "c" || w == "v" || w == "y" || w == "h" || w == "re") {
      trazo_ = true;
    } else if (w == "n" || w == "S" || w == "s" || w == "f" || w == "F" || w == "f*" || w == "B" ||
               w == "B*" || w == "b" || w == "b*") {
      trazo_ = false;
    }
    return {};
  }

  // An inline image: its dictionary up to "ID", then its data up to an "EI"
  // between white space (as poppler finds it; MuPDF decodes the data to
  // find its end, and the drawing read back afterwards says whether the two
  // agree).
  std::expected<void, std::string> imagen_en_linea() {
    const std::string_view kSinFin = "termina dentro de una imagen en línea";
    const auto id = buscar_palabra("ID", p_);
    if (!id) return std::unexpected(std::string(kSinFin));
    std::size_t desde = *id + 3;
    while (true) {
      const auto ei = buscar_palabra("EI", desde);
      if (!ei) return std::unexpected(std::string(kSinFin));
      if (*ei > 0 && blanco(t_[*ei - 1])) {
        p_ = *ei + 2;
        return {};
      }
      desde = *ei + 2;
    }
  }

  // Where the keyword `w` next stands alone from `desde`, followed by white
  // space, a delimiter or the end.
  std::optional<std::size_t> buscar_palabra(std::string_view w, std::size_t desde) const {
    for (auto d = t_.find(w, desde); d != std::string_view::npos; d = t_.find(w, d + 1)) {
      const std::size_t tras = d + w.size();
      const bool antes = d == 0 || !regular(t_[d - 1]);
      if (antes && (tras == t_.size() || !regular(t_[tras]))) return d;
    }
    return std::nullopt;
  }

  // The closing: `lexico` closes what the last token left open, then each
  // open structure from the innermost, then the text object, the marked
  // content and the saved states.
  std::expected<Cierre, std::string> cierre(const std::string& lexico) {
    Cierre c;
    c.despues = lexico;
    if (!lexico.empty() && lexico != "\n") valor();
    for (auto it = pila_.rbegin(); it != pila_.rend(); ++it) {
      if (it->dict && it->objetos % 2 == 1) agregar(c.despues, "null");
      agregar(c.despues, it->dict ? ">>" : "]");
      if (std::next(it) != pila_.rend()) ++std::next(it)->objetos;
    }
    if (en_texto_) agregar(c.despues, "ET");
    // A path built and never painted outlives "Q" in every reader: the
    // first fill added after it would paint it too.
    if (trazo_) agregar(c.despues, "n");
    for (long i = 0; i < marcado_; ++i) agregar(c.despues, "EMC");
    c.antes = static_cast<int>(1 - caida_);
    for (long i = 0; i < c.antes + hondura_; ++i) agregar(c.despues, "Q");
    return c;
  }

  // `token` after what `texto` holds, a space between them.
  static void agregar(std::string& texto, std::string_view token) {
    if (!texto.empty() && texto.back() != '\n') texto += ' ';
    texto += token;
  }

  std::string_view t_;
  std::size_t p_ = 0;
  std::vector<Abierto> pila_;
  long hondura_ = 0;
  long caida_ = 0;
  long marcado_ = 0;
  bool en_texto_ = false;
  bool trazo_ = false;
};

// The page's content streams in order: an array's elements, or the one stream.
std::vector<pdf_obj*> flujos(pdf_obj* pagina) {
  std::vector<pdf_obj*> salida;
  mupdf::leer([&](fz_context* c) {
    pdf_obj* contenido = pdf_dict_get(c, pagina, PDF_NAME(Contents));
    if (!pdf_is_array(c, contenido)) {
      if (pdf_is_stream(c, contenido)) salida.push_back(contenido);
      return 0;
    }
    const int n = pdf_array_len(c, contenido);
    for (int i = 0; i < n; ++i) {
      pdf_obj* parte = pdf_array_get(c, contenido, i);
      if (pdf_is_stream(c, parte)) salida.push_back(parte);
    }
    return 0;
  });
  return salida;
}

// The page's content decoded and joined as readers join it, within the cap.
Res<std::string> contenido_de(pdf_obj* pagina, std::uint32_t indice) {
  std::string texto;
  std::array<unsigned char, 65536> bloque{};
  for (pdf_obj* f : flujos(pagina)) {
    try {
      imagen_declarada::comprobar_contenido(f);
    } catch (const mupdf::Fallo& fallo_) {
      return fallo(EngineError::corrupt(fallo_.mensaje()));
    }
    mupdf::Stream s(mupdf::llamar([&](fz_context* c) { return pdf_open_stream(c, f); }));
    while (true) {
      const std::size_t n =
          mupdf::llamar([&](fz_context* c) { return fz_read(c, s.get(), bloque.data(), bloque.size()); });
      if (n == 0) break;
      if (texto.size() + n > limites::kBytesDeContenido)
        return fallo(EngineError::corrupt(fmt::format("la página {} dibuja más de {} MiB de contenido",
                                                      indice + 1, limites::kBytesDeContenido >> 20)));
      texto.append(reinterpret_cast<const char*>(bloque.data()), n);
    }
    // MuPDF joins the streams with a space, which ends no comment.
    texto += ' ';
  }
  return texto;
}

}  // namespace

std::expected<Cierre, std::string> cerrar(std::string_view contenido) { return Lector(contenido).leer(); }

Res<Cierre> de_pagina(pdf_obj* pagina, std::uint32_t indice) {
  auto contenido = contenido_de(pagina, indice);
  if (!contenido) return fallo(contenido.error());
  auto enmendado = operandos::enmendar(*contenido);
  auto c = cerrar(enmendado ? *enmendado : *contenido);
  if (!c)
    return fallo(EngineError::corrupt(fmt::format("el contenido de la página {} {}", indice + 1, c.error())));
  c->enmendado = std::move(enmendado);
  return *c;
}

}  // namespace qel_pdf_core::contenido_abierto
