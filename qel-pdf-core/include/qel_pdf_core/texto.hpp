// Small text helpers shared by the core and the application.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qel_pdf_core::texto {

// Replaces every ill-formed UTF-8 sequence by U+FFFD, one replacement per
// maximal ill-formed subpart, as lossy UTF-8 decoders conventionally do.
std::string reparar_utf8(std::string_view bytes);

bool es_utf8(std::string_view bytes);

// A name read from a file, a page, a certificate or a token, or typed by a
// person, without the bidirectional embedding, override and isolate controls
// (U+202A to U+202E, U+2066 to U+2069): one of them makes the rest of a name
// read backwards where it is shown, so that a signer's name or a file name
// can pass for another. Applied where such names enter, before they are kept
// or shown.
std::string sin_controles_bidi(std::string_view utf8);

// Trims characters with the Unicode White_Space property from both ends of a
// valid UTF-8 text.
std::string_view recortar(std::string_view utf8);

// The Unicode White_Space property.
bool es_espacio(char32_t c);

// The characters of a valid UTF-8 text that are not white space.
std::uint64_t sin_espacios(std::string_view utf8);

}  // namespace qel_pdf_core::texto

namespace qel_pdf_core::texto {

// The operating system's text for an error number, as "message (os error N)".
std::string error_so(int numero);

}  // namespace qel_pdf_core::texto

namespace qel_pdf_core::texto {

// Equal but for ASCII letter case.
bool igual_sin_mayusculas(std::string_view a, std::string_view b);

// The value of an ASCII hexadecimal digit, or -1.
int valor_hexadecimal(char c);

// The extension of a path's file name: what follows its last ".", a leading
// "." not counting; empty when there is none.
std::string_view extension(std::string_view ruta);

}  // namespace qel_pdf_core::texto

namespace qel_pdf_core::texto {

// The file name a path ends in, as text (invalid UTF-8 replaced): trailing
// slashes and "." components do not count; empty for "/", ".." or nothing.
std::string nombre_archivo(std::string_view ruta);

}  // namespace qel_pdf_core::texto

namespace qel_pdf_core::texto {

// A value quoted in an error text: its first `limites::kCaracteresCitados`
// characters (bytes of ill-formed UTF-8 count one each), then "…" when more
// followed, so that a huge bad value never makes a huge reply.
std::string citable(std::string_view valor);

}  // namespace qel_pdf_core::texto
