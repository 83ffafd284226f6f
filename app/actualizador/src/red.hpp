// HTTPS transfers of the updater over libcurl: HTTPS only, redirects
// included; the system's certificate authorities unless a file of others is
// given; a size bound on what is read; stopped at once when asked.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "qel_pdf/actualizador.hpp"

namespace qel_pdf::actualizador::red {

struct Descarga {
  std::string_view url;
  const std::optional<std::filesystem::path>* autoridades = nullptr;
  // The whole transfer ends by then; without it only a stalled one is cut.
  std::optional<std::chrono::steady_clock::time_point> hasta;
  std::uint64_t maximo = 0;
  std::stop_token parar;
  // Once, before the first bytes, with the length the server announced.
  std::function<void(std::optional<std::uint64_t>)> al_empezar;
  // Each chunk; a failure stops the transfer with it.
  std::function<std::optional<Fallo>(std::span<const std::uint8_t>)> al_recibir;
};

// The address starts with "https://" (in any letter case).
bool es_https(std::string_view url);

std::expected<void, Fallo> descargar(const Descarga& d);

// The whole body, at most `maximo` bytes.
std::expected<std::vector<std::uint8_t>, Fallo> traer(std::string_view url,
                                                      const std::optional<std::filesystem::path>& autoridades,
                                                      std::chrono::steady_clock::time_point hasta,
                                                      std::size_t maximo, std::stop_token parar);

}  // namespace qel_pdf::actualizador::red
