// The only way the signature code reaches the network: time-stamp requests,
// OCSP requests and CRL downloads go through `Red`. Signing gets a `RedHttp`
// when the settings name a time-stamp authority or ask for long-term
// validation data, and a `SinRed`, which refuses everything, otherwise.
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

#include "qel_pdf_firma/bytes.hpp"
#include "qel_pdf_firma/error.hpp"

namespace qel_pdf_firma::red {

// At most this much of an answer is read: far more than any time-stamp,
// OCSP or CRL answer, and a bound on what a hostile peer can make us hold.
// A longer body is cut to it without an error.
inline constexpr std::size_t kMaxRespuesta = 20 * 1024 * 1024;

class Red {
 public:
  virtual ~Red() = default;
  // Both block until the exchange ends; every failure is `Red`.
  virtual Res<Bytes> post(std::string_view url, std::string_view tipo, Vista cuerpo) const = 0;
  virtual Res<Bytes> get(std::string_view url) const = 0;
};

// HTTP and HTTPS over libcurl: one handle per request, the system's root
// certificates, peer and host verification, at most 5 redirects and those
// only to http or https, the user agent "QEL PDF", the usual proxy variables.
class RedHttp final : public Red {
 public:
  // Each whole exchange, from name resolution to the end of the body.
  static constexpr std::chrono::milliseconds kLimite{20'000};

  explicit RedHttp(std::chrono::milliseconds limite = kLimite) : limite_(limite) {}
  Res<Bytes> post(std::string_view url, std::string_view tipo, Vista cuerpo) const override;
  Res<Bytes> get(std::string_view url) const override;

 private:
  std::chrono::milliseconds limite_;
};

// Offline: nothing is sent; every request is "conexión no permitida: <url>".
class SinRed final : public Red {
 public:
  Res<Bytes> post(std::string_view url, std::string_view tipo, Vista cuerpo) const override;
  Res<Bytes> get(std::string_view url) const override;
};

// The address must begin with http:// or https://, in any letter case;
// otherwise `Red` "dirección no válida: <url>".
Res<void> comprobar_url(std::string_view url);

}  // namespace qel_pdf_firma::red
