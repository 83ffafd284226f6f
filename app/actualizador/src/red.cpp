/*
 * Runs one libcurl easy transfer for each descargar call, limited to HTTPS for redirects too, with
 * connect, stall and optional overall timeouts. Estado is shared by the write and progress
 * callbacks: it counts the bytes received, makes sure al_empezar runs once, and keeps in `corte`
 * why a callback stopped the transfer. A reason in `corte` is reported in preference to curl's own
 * code. traer wraps descargar and gathers the body in memory.
 */
#include "red.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

namespace qel_pdf::actualizador::red {

namespace {

// Applied both to the first request and to redirects, so a redirect to plain HTTP fails.
constexpr const char* kProtocolos = "https";
constexpr long kMaxRedirecciones = 5;
constexpr const char* kAgente = "QEL PDF";
// A download that moves less than a byte a second for a minute has stalled.
constexpr long kVelocidadMinima = 1;
constexpr long kEsperaLenta = 60;
constexpr long kConexionMs = 30'000;

struct BorrarCurl {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};

struct Estado {
  const Descarga& d;
  CURL* h;
  bool empezada = false;
  std::uint64_t recibido = 0;
  std::optional<Fallo> corte;  // why the transfer was stopped from here
};

// Called on the first chunk and again after a successful transfer, so al_empezar runs once even
// for an empty body. libcurl gives -1 when no length was announced.
void empezar(Estado& e) {
  if (e.empezada) return;
  e.empezada = true;
  curl_off_t largo = -1;
  curl_easy_getinfo(e.h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &largo);
  if (e.d.al_empezar) e.d.al_empezar(largo >= 0 ? std::optional<std::uint64_t>(largo) : std::nullopt);
}

std::size_t recibir(char* datos, std::size_t, std::size_t n, void* dato) {
  auto& e = *static_cast<Estado*>(dato);
  empezar(e);
  // Compares `n` with what is left, so the sum cannot overflow. For example, with `maximo` 16384,
  // `recibido` 16000 and `n` 500, 500 > 384 gives Grande.
  if (n > e.d.maximo - e.recibido) {
    e.corte = Fallo{Fallo::Motivo::Grande, std::string(e.d.url)};
    // Returning fewer bytes than were given makes curl abort the transfer with a write error.
    return 0;
  }
  e.recibido += n;
  if (auto error = e.d.al_recibir({reinterpret_cast<const std::uint8_t*>(datos), n})) {
    e.corte = std::move(*error);
    return 0;
  }
  return n;
}

int seguir(void* dato, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& e = *static_cast<Estado*>(dato);
  // A non-zero return aborts the transfer; the reason is kept in `corte`.
  if (!e.d.parar.stop_requested()) return 0;
  e.corte = Fallo{Fallo::Motivo::Cancelado, {}};
  return 1;
}

}  // namespace

bool es_https(std::string_view url) {
  constexpr std::string_view kHttps = "https://";
  return url.size() >= kHttps.size() &&
         std::equal(kHttps.begin(), kHttps.end(), url.begin(), [](char a, char b) {
           // Only the address's characters are lowered, because the pattern is already lower case.
           return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b);
         });
}

std::expected<void, Fallo> descargar(const Descarga& d) {
  // libcurl reads the address as a C string: a NUL inside would send the
  // request somewhere other than the address checked.
  if (!es_https(d.url) || d.url.find('\0') != std::string_view::npos)
    return std::unexpected(Fallo{Fallo::Motivo::NoHttps, std::string(d.url)});
  std::unique_ptr<CURL, BorrarCurl> h(curl_easy_init());
  if (!h) return std::unexpected(Fallo{Fallo::Motivo::Red, {}});
  const std::string url(d.url);
  char error[CURL_ERROR_SIZE] = {};
  Estado estado{d, h.get(), false, 0, std::nullopt};
  curl_easy_setopt(h.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(h.get(), CURLOPT_ERRORBUFFER, error);
  // Stops libcurl from using signals for its timeouts, which would disturb other threads.
  curl_easy_setopt(h.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h.get(), CURLOPT_PROTOCOLS_STR, kProtocolos);
  curl_easy_setopt(h.get(), CURLOPT_REDIR_PROTOCOLS_STR, kProtocolos);
  curl_easy_setopt(h.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h.get(), CURLOPT_MAXREDIRS, kMaxRedirecciones);
  curl_easy_setopt(h.get(), CURLOPT_USERAGENT, kAgente);
  // An HTTP error status ends the transfer as a Red failure instead of handing the error page to
  // the callbacks.
  curl_easy_setopt(h.get(), CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(h.get(), CURLOPT_CONNECTTIMEOUT_MS, kConexionMs);
  curl_easy_setopt(h.get(), CURLOPT_LOW_SPEED_LIMIT, kVelocidadMinima);
  curl_easy_setopt(h.get(), CURLOPT_LOW_SPEED_TIME, kEsperaLenta);
  if (d.hasta) {
    const auto resta =
        std::chrono::duration_cast<std::chrono::milliseconds>(*d.hasta - std::chrono::steady_clock::now());
    // At least 1 ms, because 0 would disable the timeout in libcurl; a deadline that has already
    // passed gives 1 ms.
    curl_easy_setopt(h.get(), CURLOPT_TIMEOUT_MS,
                     static_cast<long>(std::max<std::int64_t>(resta.count(), 1)));
  }
  // The system's certificate authorities are used unless a file path is present.
  if (d.autoridades != nullptr && *d.autoridades)
    curl_easy_setopt(h.get(), CURLOPT_CAINFO, (*d.autoridades)->c_str());
  curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, recibir);
  curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &estado);
  // Without this, libcurl never calls `seguir`, and a stop request would go unseen.
  curl_easy_setopt(h.get(), CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h.get(), CURLOPT_XFERINFOFUNCTION, seguir);
  curl_easy_setopt(h.get(), CURLOPT_XFERINFODATA, &estado);
  const CURLcode codigo = curl_easy_perform(h.get());
  // Checked first: when a callback aborted, curl's code only says the write or progress callback
  // failed.
  if (estado.corte) return std::unexpected(*estado.corte);
  // curl's own text ("Could not resolve host: ...") is the detail: the page
  // names the reason in the person's language.
  if (codigo != CURLE_OK)
    return std::unexpected(Fallo{Fallo::Motivo::Red, error[0] != '\0' ? error : curl_easy_strerror(codigo)});
  empezar(estado);
  return {};
}

std::expected<std::vector<std::uint8_t>, Fallo> traer(std::string_view url,
                                                      const std::optional<std::filesystem::path>& autoridades,
                                                      std::chrono::steady_clock::time_point hasta,
                                                      std::size_t maximo, std::stop_token parar) {
  std::vector<std::uint8_t> cuerpo;
  // `hasta` is always set here, so the whole fetch is bounded in time as well as in size.
  Descarga d{url,
             &autoridades,
             hasta,
             maximo,
             std::move(parar),
             nullptr,
             [&](std::span<const std::uint8_t> trozo) -> std::optional<Fallo> {
               cuerpo.insert(cuerpo.end(), trozo.begin(), trozo.end());
               return std::nullopt;
             }};
  if (auto r = descargar(d); !r) return std::unexpected(r.error());
  return cuerpo;
}

}  // namespace qel_pdf::actualizador::red
