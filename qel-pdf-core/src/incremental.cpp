// Files written as an update after bytes already held.
#include "qel_pdf_core/componer.hpp"
#include "qel_pdf_core/types.hpp"

namespace qel_pdf_core::types {

// The whole file as one vector: the bytes already held, then the update appended after them, so
// the update's offsets count from the start of the original.
std::vector<std::uint8_t> Incremental::unido() const {
  std::vector<std::uint8_t> todo;
  todo.reserve(size());
  todo.insert(todo.end(), original->begin(), original->end());
  todo.insert(todo.end(), anadido.begin(), anadido.end());
  return todo;
}

}  // namespace qel_pdf_core::types

namespace qel_pdf_core::componer {

Res<void> escribir_atomico_incremental(const std::string& destino, const types::Incremental& archivo) {
  return escribir_atomico_con(destino, [&](Salida& salida) -> Res<void> {
    // A failed write of the original returns before the update is written; the two parts are never
    // joined into one copy.
    if (auto r = salida.escribir(*archivo.original); !r) return r;
    return salida.escribir(archivo.anadido);
  });
}

}  // namespace qel_pdf_core::componer
