// A PDF's objects as qpdf reads them (`qpdf --json`): an independent view of
// what our writers put into a file.
#pragma once

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>
#include <vector>

#include "comun.hpp"

namespace pruebas {

class ObjetosQpdf {
 public:
  explicit ObjetosQpdf(const fs::path& pdf, const std::string& clave = "") {
    const auto r = ejecutar(
        "(qpdf --json=2 --json-key=qpdf --json-stream-data=inline --decode-level=generalized " +
        (clave.empty() ? "" : "--password=" + citar(clave) + " ") + citar(pdf.string()) + " 2>/dev/null)");
    // 3: warnings only.
    if (r.estado != 0 && r.estado != 3) throw std::runtime_error("qpdf --json: " + r.texto);
    objetos_ = nlohmann::json::parse(r.texto).at("qpdf").at(1);
  }

  // A value with references followed; a stream gives its dictionary.
  const nlohmann::json& valor(const nlohmann::json& v) const {
    if (!v.is_string()) return v;
    const std::string s = v.get<std::string>();
    if (s.size() < 5 || s.compare(s.size() - 4, 4, " 0 R") != 0) return v;
    const auto& o = objetos_.at("obj:" + s);
    return o.contains("stream") ? o.at("stream").at("dict") : o.at("value");
  }

  const nlohmann::json& en(const nlohmann::json& v, const std::string& clave) const {
    return valor(valor(v).at(clave));
  }

  // The decoded data of a stream named by its reference.
  std::string datos(const nlohmann::json& referencia) const {
    return base64(
        objetos_.at("obj:" + referencia.get<std::string>()).at("stream").at("data").get<std::string>());
  }

  const nlohmann::json& raiz() const { return en(objetos_.at("trailer").at("value"), "/Root"); }

  // The page dictionaries in order (a flat page tree).
  std::vector<nlohmann::json> paginas() const {
    std::vector<nlohmann::json> salida;
    for (const auto& k : en(raiz(), "/Pages").at("/Kids")) salida.push_back(valor(k));
    return salida;
  }

  // The references of the objects whose value or stream dictionary satisfies `si`.
  template <class F>
  std::vector<std::string> donde(F&& si) const {
    std::vector<std::string> salida;
    for (const auto& [clave, o] : objetos_.items()) {
      if (clave.rfind("obj:", 0) != 0) continue;
      const auto& v = o.contains("stream") ? o.at("stream").at("dict") : o.at("value");
      if (si(v)) salida.push_back(clave.substr(4));
    }
    return salida;
  }

 private:
  static std::string base64(const std::string& entrada) {
    static const std::string letras = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string salida;
    unsigned valor = 0;
    int bits = 0;
    for (char c : entrada) {
      const auto p = letras.find(c);
      if (p == std::string::npos) continue;
      valor = (valor << 6) | static_cast<unsigned>(p);
      bits += 6;
      if (bits >= 8) {
        bits -= 8;
        salida += static_cast<char>((valor >> bits) & 0xFF);
      }
    }
    return salida;
  }

  nlohmann::json objetos_;
};

}  // namespace pruebas
