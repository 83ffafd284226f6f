// Networks for the tests of the time-stamp client, the revocation collection
// and the signing sequence: the real HTTP client to the loopback peer, with
// every request kept and, when asked, some paths sent elsewhere.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "qel_pdf_firma/red.hpp"

namespace pruebas::firma {

struct Pedido {
  std::string metodo;  // "POST" or "GET"
  std::string url;
  std::string tipo;
  qel_pdf_firma::Bytes cuerpo;
};

class RedGrabada final : public qel_pdf_firma::red::Red {
 public:
  // Answers to POST requests made by the test itself, by path; other
  // requests go to the peer, with the paths of `desvios` replaced.
  using Respuesta = std::function<qel_pdf_firma::Res<qel_pdf_firma::Bytes>(const Pedido&)>;

  explicit RedGrabada(std::map<std::string, std::string> desvios = {},
                      std::map<std::string, Respuesta> propias = {});

  qel_pdf_firma::Res<qel_pdf_firma::Bytes> post(std::string_view url, std::string_view tipo,
                                                qel_pdf_firma::Vista cuerpo) const override;
  qel_pdf_firma::Res<qel_pdf_firma::Bytes> get(std::string_view url) const override;

  const std::vector<Pedido>& pedidos() const { return pedidos_; }
  // The paths asked for, in order.
  std::vector<std::string> rutas() const;

 private:
  std::string destino(std::string_view url) const;

  qel_pdf_firma::red::RedHttp http_;
  std::map<std::string, std::string> desvios_;
  std::map<std::string, Respuesta> propias_;
  mutable std::vector<Pedido> pedidos_;
};

}  // namespace pruebas::firma
