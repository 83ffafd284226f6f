// The "qelpdf" URL scheme: rendered pages, library signature images and
// previews of image files, as PNG; failures as short plain-text messages.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel_pdf/biblioteca.hpp"
#include "qel_pdf_core/engine.hpp"
#include "shell/anfitrion.hpp"

namespace qel_pdf::protocolo {

// An image answer: status 200, not to be cached.
shell::RespuestaEsquema png(std::vector<std::uint8_t> bytes);

// A plain-text answer with an error status.
shell::RespuestaEsquema texto(int estado, std::string_view mensaje);

// Chooses the route by the path and answers it. `biblioteca` may be none
// before the setup step registered it.
shell::RespuestaEsquema responder(const qel_pdf_core::engine::Engine& motor,
                                  const firmas::Biblioteca* biblioteca, std::string_view ruta,
                                  const std::optional<std::string>& consulta);

}  // namespace qel_pdf::protocolo
