// The engine thread's state, which only jobs running on that thread touch.
#pragma once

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

// The source of the last composition from one document, read once for all the
// parts of a split while the document stays open with the same bytes. A null
// `fuente` marks a source that is composed from a copy of the whole file.
struct FuenteLeida {
  types::DocId doc = 0;
  types::Bytes bytes;
  std::shared_ptr<const componer::Fuente> fuente;
};

struct Estado {
  std::unordered_map<types::DocId, doc::Doc> docs;
  cache::Cache cache;
  types::DocId siguiente = 1;
  FuenteLeida fuente;
};

// The open document of an identifier, or NoSuchDoc.
Res<doc::Doc*> documento_abierto(Estado& estado, types::DocId id);

// The open document of an identifier once it is unlocked and has the page:
// NoSuchDoc, Locked or PageOutOfRange otherwise, in that order.
Res<doc::Doc*> pagina_abierta(Estado& estado, types::DocId id, std::uint32_t pagina);

}  // namespace qel_pdf_core::engine
