// The raw text of the revisions appended after a signature, read without a
// PDF parser: the data of a stream whose length is written out, and where a
// revision's cross-reference sections say its objects are.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace qel_pdf_firma::verificar {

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
// writes. A section that cannot be read points elsewhere.
bool referencias_propias(std::string_view texto, std::size_t inicio, std::size_t fin);

}  // namespace qel_pdf_firma::verificar
