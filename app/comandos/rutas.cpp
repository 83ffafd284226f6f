/*
 * Turns program arguments and URLs into local paths. For a URL with an empty or localhost host,
 * "." and ".." are resolved segment by segment before each segment is percent-decoded. Relative
 * arguments are joined to the current folder, and only existing regular files with a .pdf
 * extension are kept. Every path returned passes through reparar_utf8.
 */
#include "rutas.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include "qel_pdf_core/texto.hpp"

namespace qel_pdf::comandos {

namespace texto = qel_pdf_core::texto;

namespace {

// "%XX" becomes its byte; a "%" not followed by two hexadecimal digits stays.
std::string decodificar(std::string_view s) {
  std::string salida;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Digits are looked up only when two characters follow position i, so "a%20b" gives "a b"
    // while a trailing "%2" stays as it is.
    const int alto = i + 2 < s.size() ? texto::valor_hexadecimal(s[i + 1]) : -1;
    const int bajo = i + 2 < s.size() ? texto::valor_hexadecimal(s[i + 2]) : -1;
    if (s[i] == '%' && alto >= 0 && bajo >= 0) {
      salida += static_cast<char>(alto * 16 + bajo);
      i += 2;
    } else {
      salida += s[i];
    }
  }
  return salida;
}

// A URL's path segments with "." and ".." resolved, as URL parsing does.
std::vector<std::string_view> segmentos(std::string_view ruta) {
  std::vector<std::string_view> salida;
  std::size_t inicio = 0;
  // Using <= lets a trailing '/' yield a final empty segment: "a/b/" gives "a", "b", "".
  while (inicio <= ruta.size()) {
    const std::size_t fin = std::min(ruta.find('/', inicio), ruta.size());
    const std::string_view s = ruta.substr(inicio, fin - inicio);
    const bool ultimo = fin == ruta.size();
    if (s == "." || texto::igual_sin_mayusculas(s, "%2e")) {
      // A final "." or ".." leaves an empty segment so the path keeps its trailing '/': "a/b/.."
      // gives "a", "" and then "/a/".
      if (ultimo) salida.emplace_back();
    } else if (s == ".." || texto::igual_sin_mayusculas(s, ".%2e") ||
               texto::igual_sin_mayusculas(s, "%2e.") || texto::igual_sin_mayusculas(s, "%2e%2e")) {
      // ".." at the top is dropped, so "../x" gives just "x".
      if (!salida.empty()) salida.pop_back();
      if (ultimo) salida.emplace_back();
    } else {
      salida.push_back(s);
    }
    inicio = fin + 1;
  }
  return salida;
}

bool es_pdf_existente(const std::string& ruta) {
  struct stat st {};
  return stat(ruta.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         texto::igual_sin_mayusculas(texto::extension(ruta), "pdf");
}

std::string carpeta_actual() {
  char buf[PATH_MAX];
  return getcwd(buf, sizeof buf) != nullptr ? std::string(buf) : std::string();
}

}  // namespace

std::optional<std::string> ruta_de_url(std::string_view url) {
  const auto dos_puntos = url.find(':');
  if (dos_puntos == std::string_view::npos || url.substr(dos_puntos + 1, 2) != "//") return std::nullopt;
  std::string_view resto = url.substr(dos_puntos + 3);
  resto = resto.substr(0, std::min(resto.find_first_of("?#"), resto.size()));
  const auto barra = std::min(resto.find('/'), resto.size());
  const std::string_view host = resto.substr(0, barra);
  if (!host.empty() && !texto::igual_sin_mayusculas(host, "localhost")) return std::nullopt;
  std::string ruta;
  // Segments are split before decoding, so a "%2F" inside a segment becomes a '/' within that
  // segment's text.
  for (std::string_view s : segmentos(resto.substr(std::min(barra + 1, resto.size())))) {
    ruta += '/';
    ruta += decodificar(s);
  }
  // Built as a new string: GCC 12 warns of an overlap in assigning a literal
  // to the string built above (a false -Wrestrict in its own header).
  if (ruta.empty()) return std::string(1, '/');
  return ruta;
}

std::vector<std::string> pdfs_de_argumentos_en(const std::string& carpeta,
                                               const std::vector<std::string>& args) {
  std::vector<std::string> salida;
  for (std::size_t i = 1; i < args.size(); ++i) {
    std::string ruta = args[i];
    if (ruta.size() >= 7 && ruta.starts_with("file://")) {
      auto local = ruta_de_url(ruta);
      if (!local) continue;
      ruta = *local;
    }
    // When getcwd failed the folder is empty and a relative path stays relative, so stat resolves
    // it against the process's working directory.
    if (!ruta.starts_with('/') && !carpeta.empty()) ruta = carpeta + "/" + ruta;
    if (es_pdf_existente(ruta)) salida.push_back(texto::reparar_utf8(ruta));
  }
  return salida;
}

std::vector<std::string> pdfs_de_argumentos(const std::vector<std::string>& args) {
  return pdfs_de_argumentos_en(carpeta_actual(), args);
}

std::vector<std::string> rutas_de_urls(const std::vector<std::string>& urls) {
  std::vector<std::string> salida;
  for (const auto& url : urls) {
    if (auto ruta = ruta_de_url(url)) salida.push_back(texto::reparar_utf8(*ruta));
  }
  return salida;
}

}  // namespace qel_pdf::comandos
