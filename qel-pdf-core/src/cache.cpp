/*
 * Keeps rendered pages in a list ordered by use, with a hash map from each key to its list node,
 * so lookup, move to front and removal need no search. total_ sums the PNG sizes held; guardar
 * adds to it, quitar subtracts, and eviction takes from the back until it fits presupuesto_.
 */
#include "cache.hpp"

namespace qel_pdf_core::cache {

namespace {

std::uint64_t tamano(const Entrada& e) { return e->png.size(); }

}  // namespace

std::size_t HashClave::operator()(const Clave& k) const noexcept {
  std::size_t h = std::hash<std::uint64_t>{}(k.doc);
  // Page goes in the high 32 bits and scale in the low ones, then both are mixed into the
  // document's hash as boost's hash_combine does.
  h ^= std::hash<std::uint64_t>{}((std::uint64_t{k.pagina} << 32) | k.escala) + 0x9e3779b97f4a7c15ULL +
       (h << 6) + (h >> 2);
  return h;
}

Entrada Cache::buscar(const Clave& clave) {
  auto it = mapa_.find(clave);
  if (it == mapa_.end()) return nullptr;
  // splice moves the node without invalidating the iterator stored in mapa_.
  orden_.splice(orden_.begin(), orden_, it->second);
  return it->second->second;
}

void Cache::quitar(Lista::iterator it) {
  total_ -= tamano(it->second);
  mapa_.erase(it->first);
  orden_.erase(it);
}

void Cache::guardar(const Clave& clave, Entrada pagina) {
  const std::uint64_t nuevo = tamano(pagina);
  if (nuevo > presupuesto_) return;
  // A key stored again first loses its old entry, so its bytes leave total_ and the map keeps one
  // node per key.
  if (auto it = mapa_.find(clave); it != mapa_.end()) quitar(it->second);
  orden_.emplace_front(clave, std::move(pagina));
  mapa_.emplace(clave, orden_.begin());
  total_ += nuevo;
  while (total_ > presupuesto_ && !orden_.empty()) quitar(std::prev(orden_.end()));
}

void Cache::quitar_doc(types::DocId doc) {
  // Iterates over a copy of the keys because quitar erases from orden_ and mapa_.
  for (const Clave& k : claves()) {
    if (k.doc == doc) quitar(mapa_.at(k));
  }
}

std::vector<Clave> Cache::claves() const {
  std::vector<Clave> salida;
  salida.reserve(orden_.size());
  for (const auto& [clave, entrada] : orden_) salida.push_back(clave);
  return salida;
}

}  // namespace qel_pdf_core::cache
