// One page of the private copy rewritten for an edit batch: a font for every
// edited block and new text box, what the removing covers lie over taken out
// (content and overlapping annotations), the old text of the edited lines
// taken out, the alternate texts of what those lie over cleaned, and one appended content
// stream that paints the covers and writes the new text. Existing content is
// never rewritten here except by the redaction and the tag clean-up; the new
// drawing goes after the old one, inside its own graphics state.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "editar/operadores.hpp"
#include "fuentes.hpp"
#include "mupdf.hpp"
#include "qel_pdf_core/error.hpp"
#include "qel_pdf_core/types.hpp"
#include "verificar_escrito.hpp"

namespace qel_pdf_core::editar::aplicar {

// An edited block as the copy reads it now, with the full font name its
// style vote chose, and the request that asked for it.
struct Editado {
  types::BloqueTexto bloque;
  std::string fuente;
  const types::BloqueEditado* pedido = nullptr;
};

// A built-in font loaded for the batch, and its font object once added.
struct Incluida {
  fuentes::Letra letra;
  mupdf::Obj objeto;
};

// One built-in font object per (family, bold, italic) in the whole batch.
using CacheDeLetras = std::map<std::tuple<types::Familia, bool, bool>, Incluida>;

// A block's new text ready to write: its font, where it goes and how it wraps.
struct Preparado {
  Escrito escrito;
  std::unique_ptr<Letra> letra;
  mupdf::Obj propia;  // the document's own font; none for a built-in one
  std::tuple<types::Familia, bool, bool> clave{};
  bool sustituida = false;  // asked for the document's own font, written in another
  std::vector<LineaCompuesta> lineas;
  bool fuera = false;  // runs below its box over other text of the page
  bool sale = false;   // some line leaves its box, below it or beside it
};

// An edited block's new text: in the document's own font when its program
// draws every character of the text, else in the built-in family the reading
// found for the block; placed where the block was and wrapped as
// disposicion.hpp says. `pagina` is the page's dictionary and `renglones` the
// boxes of its text's lines before anything was taken out.
Res<Preparado> preparar(pdf_obj* pagina, const Editado& editado, CacheDeLetras& cache,
                        std::span<const types::RectPt> renglones);

// `juicios`: where the judgement of the written file goes for a page whose
// own content was rewritten (releida.hpp).
Res<void> escribir_pagina(pdf_document* documento, std::uint32_t pagina, std::span<const types::Tapa> tapas,
                          std::span<const Editado> editados, std::span<const types::TextoNuevo> textos,
                          CacheDeLetras& cache, types::ResultadoEdicion& resultado,
                          std::vector<verificar::Juicio>* juicios = nullptr);

// CR LF and CR become LF; tabs become spaces.
std::string limpiar(std::string_view texto);

// The erase band of each line of a block, between 0.55 and 0.2 of its size
// above the baseline, 0.1 pt inside the line's ends.
std::vector<types::Quad> franjas(const types::BloqueTexto& bloque);

// A rectangle as a quad, when its coordinates are finite and it has area.
std::optional<types::Quad> quad_de(const types::RectPt& rect);

}  // namespace qel_pdf_core::editar::aplicar
