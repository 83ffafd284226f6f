// The check of a written PDF file, read back before the command that wrote
// it answers (the signature library's verificar.hpp judges signatures; this
// one only what a writer of the core wrote): the bytes open as they are
// (with the password the input needed, and without a repair), hold the pages
// they should, and each page that got something new draws it where it was
// placed, as a reader's interpreter runs it (verificar_dibujado.hpp). A file
// written as an update is read back from what was appended: its section of
// the cross-reference and the objects it names, not the whole file again.
// Every writer reaches it through escribir/copia.hpp, except the conversion
// of images, which makes a new file.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "mupdf.hpp"
#include "qel_pdf_core/error.hpp"
#include "qel_pdf_core/types.hpp"
#include "verificar_dibujado.hpp"

namespace qel_pdf_core::verificar {

// A judgement of page `pagina` of the document read back from the bytes
// written: nothing, or why the page is not what the copy was.
using Juicio = std::function<Res<void>(pdf_document* escrito, std::uint32_t pagina)>;

struct Esperado {
  // The password that opened the input; the written file must take it.
  std::optional<std::string> contrasena;
  // The pages the file must hold; none: at least one.
  std::optional<std::uint32_t> paginas;
  // By page index, operators that page must hold: each found whole in one of
  // its content streams or in the normal appearance of one of its
  // annotations. An empty list: the page must still be found.
  std::map<std::uint32_t, std::vector<std::string>> anadido;
  // By page index, what that page must draw and where.
  std::map<std::uint32_t, std::vector<Dibujo>> dibujos;
  // By page index, judgements of the page as the written file holds it, run
  // last: what the writer promised of it (a removing cover's), judged on the
  // bytes written rather than on the copy it checked. Each may change the
  // written document it is given, which is read back and dropped.
  std::map<std::uint32_t, std::vector<Juicio>> juicios = {};
};

// Escritura naming what failed when the bytes are not such a file; Corrupt
// when a page that must draw something runs past the budget every reader of a
// page keeps (presupuesto.hpp), and ImagenGrande when it names an image too
// large for the job's memory (trabajo.hpp): the page's doing, not the write's.
Res<void> escrito(std::span<const std::uint8_t> bytes, const Esperado& esperado);
// The same for a file written as an update after its original, whose update
// alone is read through: the objects its section names must each be read
// without a repair. An original with no bytes: `anadido` is the whole file.
Res<void> escrito(const types::Incremental& archivo, const Esperado& esperado);

// The decoded bytes of the last stream of the page's /Contents, where
// `estampar::agregar_contenido` puts what it adds; none when /Contents is no
// array or its last element no stream.
std::optional<std::string> ultimo_contenido(pdf_document* documento, std::uint32_t pagina);

// The pages of `documento` as MuPDF counts them.
std::uint32_t paginas(pdf_document* documento);

// For tests: while one lives, every check after the first `pasan` answers
// its error once its own checks pass, so that a flow can be shown to write
// nothing when a file it wrote is refused. One at a time.
class FalloDePrueba {
 public:
  explicit FalloDePrueba(EngineError error, int pasan = 0);
  ~FalloDePrueba();
  FalloDePrueba(const FalloDePrueba&) = delete;
  FalloDePrueba& operator=(const FalloDePrueba&) = delete;
};

}  // namespace qel_pdf_core::verificar
