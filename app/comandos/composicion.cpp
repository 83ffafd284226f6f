// Composing pages of open documents into new files, and splitting into parts.
#include "comandos/composicion.hpp"

#include <sys/stat.h>

#include "comandos/llamada.hpp"
#include "comandos/ordenes.hpp"
#include "comandos/peticion.hpp"
#include "qel_pdf_core/archivo.hpp"

namespace qel_pdf::comandos {

using qel_pdf_core::types::PaginaRef;

constinit const Cuerpo componer = del_motor<&Engine::componer, json_del_registro, "paginas", "destino">;

namespace {

// The folder and a file name joined with one separator; an empty folder leaves
// the name relative to the working folder.
std::string unir(const std::string& carpeta, const std::string& nombre) {
  if (carpeta.empty() || carpeta.ends_with('/')) return carpeta + nombre;
  return carpeta + "/" + nombre;
}

// Something is there: a file, a folder, or a link to an existing target.
bool ocupada(const std::string& ruta) {
  struct stat st {};
  return !qel_pdf_core::archivo::con_nulo(ruta) && stat(ruta.c_str(), &st) == 0;
}

std::string con_ceros(std::size_t numero, std::size_t cifras) {
  std::string texto = std::to_string(numero);
  return std::string(cifras > texto.size() ? cifras - texto.size() : 0, '0') + texto;
}

// The first free path for the part: the stem, then the stem with " (k)".
std::string ruta_libre(const std::string& carpeta, const std::string& raiz) {
  std::string ruta = unir(carpeta, raiz + ".pdf");
  for (std::size_t k = 2; ocupada(ruta); ++k) ruta = unir(carpeta, raiz + " (" + std::to_string(k) + ").pdf");
  return ruta;
}

}  // namespace

Separado separar_en(const Engine& motor, std::vector<std::vector<PaginaRef>> grupos,
                    const std::string& carpeta, const std::string& base) {
  Separado separado;
  const std::size_t cifras = std::to_string(grupos.size()).size();
  for (std::size_t i = 0; i < grupos.size(); ++i) {
    const std::string ruta = ruta_libre(carpeta, base + "-parte-" + con_ceros(i + 1, cifras));
    if (auto hecho = motor.componer(std::move(grupos[i]), ruta); !hecho) {
      separado.error = hecho.error();
      break;
    }
    separado.rutas.push_back(ruta);
  }
  return separado;
}

std::string a_json(const Separado& separado) {
  std::string s = "{\"rutas\":" + lista_de_textos(separado.rutas) + ",\"error\":";
  if (separado.error) {
    separado.error->escribir_json(s);
  } else {
    s += "null";
  }
  return s + "}";
}

// Runs on the call's worker, which waits for the engine once per group.
void separar(Contexto& c, shell::Llamada& llamada) {
  auto a = argumentos<std::vector<std::vector<PaginaRef>>, std::string, std::string>(
      llamada, {"grupos", "carpeta", "base"});
  if (!a) return;
  auto& [grupos, carpeta, base] = *a;
  responder(llamada, a_json(separar_en(c.estado.motor, std::move(grupos), carpeta, base)));
}

}  // namespace qel_pdf::comandos
