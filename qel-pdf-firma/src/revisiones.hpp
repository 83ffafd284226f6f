// The raw text of the revisions appended after a signature, read without a
// PDF parser: the data of a stream whose length is written out, and where a
// revision's cross-reference sections say its objects are.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace qel_pdf_firma::verificar {

// The objects of a piece of text as `objetos` finds them: number and body.
using Objetos = std::vector<std::pair<std::uint32_t, std::string_view>>;

// The whitespace and digits these raw readers of PDF text accept (NUL is not
// taken as whitespace). A file's byte may be passed as a char: none above
// 0x7F is either, whichever way char's sign goes.
inline bool blanco(char b) { return b == 0x09 || b == 0x0A || b == 0x0C || b == 0x0D || b == 0x20; }
inline bool digito(char b) { return b >= '0' && b <= '9'; }

// Whether `nombre` is one of the names `nombres` found.
bool contiene(const std::vector<std::string_view>& nombres, std::string_view nombre);

// The integer written after `clave` in a dictionary's text (at most 12 digits).
std::optional<std::int64_t> entero_tras(std::string_view cuerpo, std::string_view clave);

// The unsigned integers of a piece of text, in order (at most 12 digits each).
std::vector<std::int64_t> enteros(std::string_view texto);

// The decoded data of the stream whose dictionary `cuerpo` (a view into
// `texto`, ending where "stream" starts) holds: unfiltered or FlateDecode,
// with or without a PNG predictor of one byte per sample, the length given
// directly and inflated to at most `limite` bytes. Nothing otherwise.
std::optional<std::vector<std::uint8_t>> datos_de_flujo(std::string_view texto, std::string_view cuerpo,
                                                        std::size_t limite);

// Whether every entry in use of the cross-reference sections of the revision
// texto[inicio, fin) (tables and /Type /XRef streams) points into the
// revision itself: to an offset inside it, or into an object stream it
// writes. A section that cannot be read points elsewhere. `propios` are the
// revision's own objects, which the caller has already found.
bool referencias_propias(std::string_view texto, std::size_t inicio, std::size_t fin, const Objetos& propios);

}  // namespace qel_pdf_firma::verificar
