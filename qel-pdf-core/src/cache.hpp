// The render cache: rendered pages kept by (document, page, scale in
// hundredths), least recently used first out, bounded by the bytes of their PNGs.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "qel_pdf_core/limites.hpp"
#include "qel_pdf_core/types.hpp"

namespace qel_pdf_core::cache {

struct Clave {
  types::DocId doc = 0;
  std::uint32_t pagina = 0;
  std::uint32_t escala = 0;  // hundredths
  bool operator==(const Clave&) const = default;
};

struct HashClave {
  std::size_t operator()(const Clave& k) const noexcept;
};

using Entrada = std::shared_ptr<const types::RenderedPage>;

class Cache {
 public:
  explicit Cache(std::uint64_t presupuesto = limites::kPresupuestoDeCache) : presupuesto_(presupuesto) {}

  // Marks the entry most recently used.
  Entrada buscar(const Clave& clave);
  // Caches a page unless it alone exceeds the budget, then evicts the least
  // recently used entries until the total fits again.
  void guardar(const Clave& clave, Entrada pagina);
  // Removes every entry of one document.
  void quitar_doc(types::DocId doc);

  std::uint64_t total() const { return total_; }
  std::uint64_t presupuesto() const { return presupuesto_; }
  std::size_t size() const { return mapa_.size(); }
  std::vector<Clave> claves() const;

 private:
  using Lista = std::list<std::pair<Clave, Entrada>>;  // front = most recently used

  void quitar(Lista::iterator it);

  std::uint64_t presupuesto_;
  std::uint64_t total_ = 0;
  Lista orden_;
  std::unordered_map<Clave, Lista::iterator, HashClave> mapa_;
};

}  // namespace qel_pdf_core::cache
