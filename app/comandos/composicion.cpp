// Composing pages of open documents into new files, and splitting into parts.
#include "comandos/composicion.hpp"

#include "comandos/llamada.hpp"
#include "comandos/ordenes.hpp"
#include "comandos/peticion.hpp"
#include "qel_pdf_core/componer.hpp"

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

std::string con_ceros(std::size_t numero, std::size_t cifras) {
  std::string texto = std::to_string(numero);
  return std::string(cifras > texto.size() ? cifras - texto.size() : 0, '0') + texto;
}

// The names a part may take: the stem, then the stem with " (k)". The engine
// takes the first one free at the moment the file is put in place, so two
// splits into one folder, in this process or another, never share a name.
qel_pdf_core::componer::Nombres nombres_de(std::string carpeta, std::string raiz) {
  return [carpeta = std::move(carpeta), raiz = std::move(raiz)](std::size_t k) {
    if (k == 1) return unir(carpeta, raiz + ".pdf");
    return unir(carpeta, raiz + " (" + std::to_string(k) + ").pdf");
  };
}

}  // namespace

Separado separar_en(const Engine& motor, std::vector<std::vector<PaginaRef>> grupos,
                    const std::string& carpeta, const std::string& base) {
  Separado separado;
  const std::size_t cifras = std::to_string(grupos.size()).size();
  for (std::size_t i = 0; i < grupos.size(); ++i) {
    auto escrito = motor.componer_nuevo(std::move(grupos[i]),
                                        nombres_de(carpeta, base + "-parte-" + con_ceros(i + 1, cifras)));
    if (!escrito) {
      separado.error = escrito.error();
      break;
    }
    separado.rutas.push_back(std::move(*escrito));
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
  if (base_fuera_de_carpeta(llamada, "base", base)) return;
  responder(llamada, a_json(separar_en(c.estado.motor, std::move(grupos), carpeta, base)));
}

}  // namespace qel_pdf::comandos
