// The text of every page to one UTF-8 file, pages parted by form feeds.
#include "copia.hpp"
#include "en_paralelo.hpp"
#include "qel_pdf_core/componer.hpp"
#include "qel_pdf_core/convertir.hpp"
#include "qel_pdf_core/texto.hpp"
#include "texto_visible.hpp"

namespace qel_pdf_core::convertir {

namespace {

constexpr char kSaltoDePagina = '\f';

// The plain text of one page as a reader sees it: its own text and, in
// reading order, what its annotations and form fields draw, from structured
// text built without options. A code point MuPDF cannot encode (a lone
// surrogate) becomes U+FFFD, so the file is always UTF-8.
Res<std::string> texto_de_pagina(const Copia& copia, std::size_t pagina) {
  const mupdf::Pagina cargada = copia.pagina(static_cast<std::uint32_t>(pagina));
  const texto_visible::Leido leido = texto_visible::leer(cargada.get(), fz_stext_options{});
  return texto::reparar_utf8(texto_visible::texto_plano(leido.bloques));
}

}  // namespace

Res<std::uint64_t> a_texto(const types::Fuente& fuente, const std::string& destino,
                           const Progreso& progreso) {
  auto abierta = abrir_para_exportar(fuente, progreso);
  if (!abierta) return fallo(abierta.error());
  const std::uint32_t n = abierta->paginas;
  std::string todo;
  std::uint64_t caracteres = 0;
  const Trabajo<std::string> trabajo = [](const Copia& propia, std::size_t i) {
    return texto_de_pagina(propia, i);
  };
  const Entrega<std::string> entregar = [&](std::size_t i, std::string& pagina) -> Res<void> {
    if (i > 0) todo += kSaltoDePagina;
    todo += pagina;
    caracteres += texto::sin_espacios(pagina);
    if (!progreso(static_cast<std::uint32_t>(i + 1), n)) return fallo(EngineError::Tipo::Cancelado);
    return {};
  };
  // Extracting text allocates at every character; with a shared store every
  // allocation would wait for the others.
  if (auto r = en_paralelo(fuente, abierta->copia.mapa, n, trabajo, entregar); !r) return fallo(r.error());
  if (auto r = componer::escribir_atomico(
          destino, std::span(reinterpret_cast<const std::uint8_t*>(todo.data()), todo.size()));
      !r)
    return fallo(r.error());
  return caracteres;
}

}  // namespace qel_pdf_core::convertir
