// The engine thread's state, which only jobs running on that thread touch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "cache.hpp"
#include "doc.hpp"
#include "qel_pdf_core/engine.hpp"
#include "qel_pdf_core/types.hpp"

namespace qel_pdf_core::componer {
struct Fuente;
}

namespace qel_pdf_core::engine {

struct Estado {
  std::unordered_map<types::DocId, doc::Doc> docs;
  cache::Cache cache;
  types::DocId siguiente = 1;
  // How many objects the open documents keep parsed, at most
  // `limites::kObjetosConservados`.
  std::size_t conservados = 0;
  // Each document composed from, read once as a source while it stays open;
  // null for one composed from a copy of the whole file (encrypted).
  std::unordered_map<types::DocId, std::shared_ptr<const componer::Fuente>> fuentes;
};

// The open document of an identifier, or NoSuchDoc.
Res<doc::Doc*> documento_abierto(Estado& estado, types::DocId id);

// The open document of an identifier once it is unlocked and has the page:
// NoSuchDoc, Locked or PageOutOfRange otherwise, in that order.
Res<doc::Doc*> pagina_abierta(Estado& estado, types::DocId id, std::uint32_t pagina);

}  // namespace qel_pdf_core::engine
