/*
 * Fetches a URL with libcurl and returns the response body, or an ErrorFirma::red error. A POST is
 * sent when a body and content type are given, and a GET otherwise. RedHttp's methods first check
 * the URL with comprobar_url and then call pedir. pedir reads the reply through recibir into a
 * Recepcion capped at kMaxRespuesta bytes. SinRed refuses every request.
 */
#include "qel_pdf_firma/red.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "qel_pdf_core/texto.hpp"

namespace qel_pdf_firma::red {

namespace {

// A service that moved once or twice is still reached; a redirect loop is not followed for long.
constexpr long kMaxRedirecciones = 5;
constexpr const char* kProtocolos = "http,https";
constexpr const char* kAgente = "QEL PDF";

// Shared by recibir and pedir: cortado tells pedir that the write error came from the cap and not
// from a failed transfer.
struct Recepcion {
  Bytes cuerpo;
  bool cortado = false;
};

// Keeps at most kMaxRespuesta bytes; past that it stops the transfer, which
// libcurl reports as a write error that `pedir` recognises by the flag.
std::size_t recibir(char* datos, std::size_t, std::size_t n, void* dato) {
  auto* r = static_cast<Recepcion*>(dato);
  // cuerpo never grows past kMaxRespuesta, so this cannot underflow. With 10 bytes of room and 16
  // arriving, 10 are kept and 0 is returned.
  const std::size_t cabe = kMaxRespuesta - r->cuerpo.size();
  if (n > cabe) {
    r->cuerpo.insert(r->cuerpo.end(), datos, datos + cabe);
    r->cortado = true;
    return 0;
  }
  r->cuerpo.insert(r->cuerpo.end(), datos, datos + n);
  return n;
}

// The POST body and its Content-Type; no Envio means a GET.
struct Envio {
  std::string_view tipo;
  Vista cuerpo;
};

struct BorrarCurl {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

ErrorFirma no_valida(std::string_view url) {
  return ErrorFirma::red(fmt::format("dirección no válida: {}", qel_pdf_core::texto::citable(url)));
}

Res<Bytes> pedir(std::string_view url, const std::optional<Envio>& envio, std::chrono::milliseconds limite) {
  if (auto r = comprobar_url(url); !r) return fallo(r.error());
  // libcurl reads the address as a C string: a NUL inside would silently
  // send the request somewhere other than the address shown.
  if (url.find('\0') != std::string_view::npos) return fallo(no_valida(url));
  std::unique_ptr<CURL, BorrarCurl> h(curl_easy_init());
  if (!h) return fallo(ErrorFirma::red("no se pudo preparar la conexión"));
  const std::string direccion(url);
  // libcurl fills this only when the transfer fails; an empty buffer makes the final return fall
  // back to curl_easy_strerror.
  char error[CURL_ERROR_SIZE] = {};
  Recepcion recepcion;
  curl_easy_setopt(h.get(), CURLOPT_URL, direccion.c_str());
  curl_easy_setopt(h.get(), CURLOPT_ERRORBUFFER, error);
  // Lets the timeout work without signals, which matters in threaded programs.
  curl_easy_setopt(h.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(limite.count()));
  // Redirects are held to http and https too, so a Location header cannot switch protocol.
  curl_easy_setopt(h.get(), CURLOPT_PROTOCOLS_STR, kProtocolos);
  curl_easy_setopt(h.get(), CURLOPT_REDIR_PROTOCOLS_STR, kProtocolos);
  curl_easy_setopt(h.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h.get(), CURLOPT_MAXREDIRS, kMaxRedirecciones);
  curl_easy_setopt(h.get(), CURLOPT_USERAGENT, kAgente);
  // An HTTP status of 400 or above becomes a failure instead of an error page returned as the
  // body.
  curl_easy_setopt(h.get(), CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, recibir);
  curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &recepcion);
  std::unique_ptr<curl_slist, BorrarCurl> cabeceras;
  if (envio) {
    cabeceras.reset(curl_slist_append(nullptr, fmt::format("Content-Type: {}", envio->tipo).c_str()));
    curl_easy_setopt(h.get(), CURLOPT_HTTPHEADER, cabeceras.get());
    // A null POSTFIELDS would make libcurl read the body from a callback.
    static const char kVacio[] = "";
    const void* datos = envio->cuerpo.empty() ? static_cast<const void*>(kVacio) : envio->cuerpo.data();
    // libcurl does not copy POSTFIELDS; the caller's Vista stays alive until perform returns. The
    // explicit size lets the body hold NUL bytes.
    curl_easy_setopt(h.get(), CURLOPT_POSTFIELDS, datos);
    curl_easy_setopt(h.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(envio->cuerpo.size()));
  }
  const CURLcode codigo = curl_easy_perform(h.get());
  // A transfer cut by recibir still succeeds, with the first kMaxRespuesta bytes.
  if (codigo == CURLE_OK || (codigo == CURLE_WRITE_ERROR && recepcion.cortado))
    return std::move(recepcion.cuerpo);
  return fallo(ErrorFirma::red(error[0] != '\0' ? error : curl_easy_strerror(codigo)));
}

}  // namespace

Res<void> comprobar_url(std::string_view url) {
  std::string minusculas(url.substr(0, 8));
  std::transform(minusculas.begin(), minusculas.end(), minusculas.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
  if (minusculas.starts_with("http://") || minusculas.starts_with("https://")) return {};
  return fallo(no_valida(url));
}

Res<Bytes> RedHttp::post(std::string_view url, std::string_view tipo, Vista cuerpo) const {
  return pedir(url, Envio{tipo, cuerpo}, limite_);
}

Res<Bytes> RedHttp::get(std::string_view url) const { return pedir(url, std::nullopt, limite_); }

// A POST gets the same refusal as a GET, naming the URL.
Res<Bytes> SinRed::post(std::string_view url, std::string_view, Vista) const { return get(url); }

Res<Bytes> SinRed::get(std::string_view url) const {
  return fallo(ErrorFirma::red(fmt::format("conexión no permitida: {}", qel_pdf_core::texto::citable(url))));
}

}  // namespace qel_pdf_firma::red
