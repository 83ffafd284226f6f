// The caps of an edit batch, checked where the batch is read and again where
// it is applied.
#include <fmt/format.h>

#include "qel_pdf_core/limites.hpp"
#include "qel_pdf_core/types_json.hpp"

namespace qel_pdf_core::lectura {

std::optional<std::string> lote_excedido(const types::Ediciones& e) {
  const std::size_t elementos = e.textos.size() + e.bloques.size() + e.tapas.size() + e.marcas.size();
  if (elementos > limites::kElementosDeEdicion)
    return longitud_invalida(elementos,
                             fmt::format("at most {} edits in a batch", limites::kElementosDeEdicion));
  std::size_t puntos = 0;
  for (const auto& m : e.marcas) {
    if (const auto* t = std::get_if<types::MarcaTexto>(&m)) puntos += t->quads.size();
    if (const auto* t = std::get_if<types::MarcaTrazo>(&m))
      for (const auto& trazo : t->trazos) puntos += trazo.size();
  }
  if (puntos > limites::kPuntosDeEdicion)
    return longitud_invalida(
        puntos, fmt::format("at most {} points in the marks of a batch", limites::kPuntosDeEdicion));
  return std::nullopt;
}

}  // namespace qel_pdf_core::lectura
