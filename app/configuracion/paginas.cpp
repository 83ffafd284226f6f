/*
 * Serves the page files built into the executable. buscar_pagina finds an entry by its exact path,
 * descomprimir rebuilds its bytes from brotli in 64 KiB rounds with a size cap, and tipo_de picks
 * the media type from the last path segment's extension.
 */
#include "configuracion/paginas.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include <brotli/decode.h>

namespace qel_pdf::configuracion {

// Compares the whole path exactly and case-sensitively; the first matching entry wins.
const ArchivoPagina* buscar_pagina(std::span<const ArchivoPagina> paginas, std::string_view ruta) {
  auto it = std::ranges::find(paginas, ruta, &ArchivoPagina::ruta);
  return it == paginas.end() ? nullptr : &*it;
}

std::expected<std::vector<std::uint8_t>, std::string> descomprimir(std::span<const unsigned char> comprimido,
                                                                   std::size_t limite) {
  BrotliDecoderState* estado = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (estado == nullptr) return std::unexpected(std::string("brotli: sin memoria"));
  std::vector<std::uint8_t> salida;
  // One 64 KiB buffer is reused every round; each round's output is appended to salida.
  std::array<std::uint8_t, 1 << 16> trozo;
  std::size_t entrada_libre = comprimido.size();
  const std::uint8_t* entrada = comprimido.data();
  BrotliDecoderResult resultado;
  do {
    std::size_t salida_libre = trozo.size();
    std::uint8_t* destino = trozo.data();
    resultado =
        BrotliDecoderDecompressStream(estado, &entrada_libre, &entrada, &salida_libre, &destino, nullptr);
    // The decoder advances destino past the bytes it wrote, so trozo.data() up to destino is
    // exactly this round's output.
    salida.insert(salida.end(), trozo.data(), destino);
    // Checked after appending, so the output can pass the limit by up to one round before
    // stopping. Example: limite 100000 is exceeded after the second round, at 131072 bytes, which
    // becomes an error.
    if (salida.size() > limite) resultado = BROTLI_DECODER_RESULT_ERROR;
  } while (resultado == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  // Bytes left unread after a complete stream also count as damaged.
  const bool completo = resultado == BROTLI_DECODER_RESULT_SUCCESS && entrada_libre == 0;
  BrotliDecoderDestroyInstance(estado);
  if (!completo) return std::unexpected(std::string("brotli: datos dañados o incompletos"));
  return salida;
}

std::string_view tipo_de(std::string_view ruta) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kTipos{{
      {"html", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"ico", "image/x-icon"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"wasm", "application/wasm"},
      {"txt", "text/plain; charset=utf-8"},
  }};
  // Only the last segment is examined, so a dot in a folder name such as "/v1.2/app" is ignored.
  const auto barra = ruta.rfind('/');
  const auto nombre = barra == std::string_view::npos ? ruta : ruta.substr(barra + 1);
  const auto punto = nombre.rfind('.');
  // A name with no dot, or only a leading one like ".bashrc", gets application/octet-stream.
  if (punto == std::string_view::npos || punto == 0) return "application/octet-stream";
  std::string extension(nombre.substr(punto + 1));
  // Lowercased through unsigned char, so "LOGO.PNG" maps to image/png.
  std::ranges::transform(extension, extension.begin(), [](unsigned char c) { return std::tolower(c); });
  auto it = std::ranges::find(kTipos, std::string_view(extension),
                              &std::pair<std::string_view, std::string_view>::first);
  return it == kTipos.end() ? "application/octet-stream" : it->second;
}

}  // namespace qel_pdf::configuracion
