#include "firma/xmp.hpp"

#include <expat.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qel_pdf_core/limites.hpp"

namespace qel_pdf_core::firma_digital::xmp {

namespace {

// Expat gives each name as its namespace URI, a space and its local name
// (only the local name when it has no namespace).
constexpr char kSeparador = ' ';
constexpr std::string_view kRdf = "http://www.w3.org/1999/02/22-rdf-syntax-ns# ";

// What a signer updates as it writes: the modify and metadata dates, the
// producer, the instance id.
constexpr std::string_view kBitacora[] = {
    "http://ns.adobe.com/xap/1.0/ ModifyDate",
    "http://ns.adobe.com/xap/1.0/ MetadataDate",
    "http://ns.adobe.com/pdf/1.3/ Producer",
    "http://ns.adobe.com/xap/1.0/mm/ InstanceID",
};

// Nesting deeper than any real packet's; a deeper one is not read.
constexpr std::size_t kProfundidad = 64;

// An element, or a run of text (an empty `nombre`).
struct Nodo {
  std::string nombre;
  std::vector<std::pair<std::string, std::string>> atributos;
  std::vector<Nodo> hijos;
  std::string texto;
};

bool blanco(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string recortado(std::string_view t) {
  const auto inicio = std::find_if_not(t.begin(), t.end(), blanco);
  const auto fin = std::find_if_not(t.rbegin(), t.rend(), blanco).base();
  return inicio < fin ? std::string(inicio, fin) : std::string();
}

struct Arbol {
  Nodo raiz;
  std::vector<Nodo*> pila{&raiz};
  XML_Parser parser = nullptr;
};

void abrir(void* datos, const XML_Char* nombre, const XML_Char** atributos) {
  auto* a = static_cast<Arbol*>(datos);
  if (a->pila.size() > kProfundidad) {
    XML_StopParser(a->parser, XML_FALSE);
    return;
  }
  Nodo n;
  n.nombre = nombre;
  for (std::size_t i = 0; atributos[i] != nullptr; i += 2)
    n.atributos.emplace_back(atributos[i], atributos[i + 1]);
  a->pila.back()->hijos.push_back(std::move(n));
  a->pila.push_back(&a->pila.back()->hijos.back());
}

void cerrar(void* datos, const XML_Char*) {
  auto* a = static_cast<Arbol*>(datos);
  if (a->pila.size() > 1) a->pila.pop_back();
}

void texto(void* datos, const XML_Char* t, int largo) {
  auto* a = static_cast<Arbol*>(datos);
  auto& hijos = a->pila.back()->hijos;
  if (hijos.empty() || !hijos.back().nombre.empty()) hijos.emplace_back();
  hijos.back().texto.append(t, static_cast<std::size_t>(largo));
}

// A packet that declares entities is no metadata a signer writes, and
// expanding them is how a small packet grows without bound.
void entidad(void* datos, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
             const XML_Char*, const XML_Char*) {
  XML_StopParser(static_cast<Arbol*>(datos)->parser, XML_FALSE);
}

std::optional<Nodo> leer_xml(std::span<const std::uint8_t> paquete) {
  if (paquete.size() > limites::kBytesDeMetadatos) return std::nullopt;
  std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(XML_ParserCreateNS(nullptr, kSeparador),
                                                                      XML_ParserFree);
  if (!parser) return std::nullopt;
  Arbol arbol;
  arbol.parser = parser.get();
  XML_SetUserData(parser.get(), &arbol);
  XML_SetElementHandler(parser.get(), abrir, cerrar);
  XML_SetCharacterDataHandler(parser.get(), texto);
  XML_SetEntityDeclHandler(parser.get(), entidad);
  const auto estado = XML_Parse(parser.get(), reinterpret_cast<const char*>(paquete.data()),
                                static_cast<int>(paquete.size()), XML_TRUE);
  if (estado != XML_STATUS_OK) return std::nullopt;
  return std::move(arbol.raiz);
}

bool es_texto(const Nodo& n) { return n.nombre.empty(); }
bool vacio(const Nodo& n) { return es_texto(n) && recortado(n.texto).empty(); }

// A value written so that neither the order of attributes nor the
// whitespace between elements changes it.
std::string canonico(const Nodo& n) {
  if (es_texto(n)) return recortado(n.texto);
  auto atributos = n.atributos;
  std::sort(atributos.begin(), atributos.end());
  std::string salida = "<" + n.nombre;
  for (const auto& [k, v] : atributos) salida += " " + k + "=" + v;
  salida += ">";
  for (const Nodo& h : n.hijos)
    if (!vacio(h)) salida += canonico(h);
  return salida + "</>";
}

using Propiedades = std::multimap<std::string, std::string>;

bool de_servicio(std::string_view atributo) {
  return atributo == std::string(kRdf) + "about" || atributo == std::string(kRdf) + "ID" ||
         atributo == std::string(kRdf) + "nodeID";
}

// A node element's properties: its attributes and its child elements. A
// simple value written as an element reads as the attribute would.
void describir(const Nodo& d, Propiedades& salida) {
  if (d.nombre != std::string(kRdf) + "Description") salida.emplace(std::string(kRdf) + "type", d.nombre);
  for (const auto& [k, v] : d.atributos)
    if (!de_servicio(k)) salida.emplace(k, v);
  for (const Nodo& h : d.hijos) {
    if (vacio(h)) continue;
    if (es_texto(h)) {
      salida.emplace("", h.texto);
      continue;
    }
    std::vector<const Nodo*> llenos;
    for (const Nodo& x : h.hijos)
      if (!vacio(x)) llenos.push_back(&x);
    const bool simple =
        h.atributos.empty() && (llenos.empty() || (llenos.size() == 1 && es_texto(*llenos[0])));
    salida.emplace(h.nombre, simple ? (llenos.empty() ? "" : recortado(llenos[0]->texto)) : canonico(h));
  }
}

// The descriptions of every rdf:RDF of the packet; whatever else it holds
// (the xpacket wrapper, the toolkit's attribute) says nothing.
void buscar(const Nodo& n, Propiedades& salida) {
  for (const Nodo& h : n.hijos) {
    if (es_texto(h)) continue;
    if (h.nombre == std::string(kRdf) + "RDF") {
      for (const Nodo& d : h.hijos)
        if (!vacio(d)) es_texto(d) ? void(salida.emplace("", d.texto)) : describir(d, salida);
    } else {
      buscar(h, salida);
    }
  }
}

Propiedades sin_bitacora(const Nodo& raiz) {
  Propiedades p;
  buscar(raiz, p);
  for (const std::string_view k : kBitacora) p.erase(std::string(k));
  return p;
}

}  // namespace

bool solo_bitacora(std::span<const std::uint8_t> antes, std::span<const std::uint8_t> ahora) {
  const auto a = leer_xml(antes);
  const auto b = leer_xml(ahora);
  if (!a || !b) return std::equal(antes.begin(), antes.end(), ahora.begin(), ahora.end());
  return sin_bitacora(*a) == sin_bitacora(*b);
}

}  // namespace qel_pdf_core::firma_digital::xmp
