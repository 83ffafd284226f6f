// The page files the executable carries: each one compressed with brotli at
// build time and decompressed when the web view asks for it.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qel_pdf::configuracion {

struct ArchivoPagina {
  std::string_view ruta;  // "/index.html", "/assets/index-<hash>.js", ...
  std::span<const unsigned char> comprimido;
};

// The table generated from the page's build output.
std::span<const ArchivoPagina> paginas_embebidas();

// The entry of a path, or nullptr.
const ArchivoPagina* buscar_pagina(std::span<const ArchivoPagina> paginas, std::string_view ruta);

// The original bytes of a brotli stream; an error text when the stream is
// damaged, truncated or would grow past `limite` bytes.
std::expected<std::vector<std::uint8_t>, std::string> descomprimir(std::span<const unsigned char> comprimido,
                                                                   std::size_t limite = 64u << 20);

// The media type served for a path, from its extension.
std::string_view tipo_de(std::string_view ruta);

}  // namespace qel_pdf::configuracion
