/*
 * RedGrabada records every request, then answers it in one of three ways. A handler in propias,
 * keyed by the URL's path, receives the recorded Pedido. Otherwise the request goes to the real
 * HTTP client, either to the peer URL of the path mapped in desvios or to the URL unchanged. Tests
 * then inspect pedidos() or rutas().
 */
#include "redes.hpp"

#include "par.hpp"

namespace pruebas::firma {

namespace {

std::string ruta_de(std::string_view url) {
  const auto inicio = url.find('/', url.find("://") + 3);
  return inicio == std::string_view::npos ? "/" : std::string(url.substr(inicio));
}

}  // namespace

RedGrabada::RedGrabada(std::map<std::string, std::string> desvios, std::map<std::string, Respuesta> propias)
    : desvios_(std::move(desvios)), propias_(std::move(propias)) {}

std::string RedGrabada::destino(std::string_view url) const {
  const auto desvio = desvios_.find(ruta_de(url));
  // A path found in desvios replaces the whole URL with the peer's URL for the mapped path; host
  // and port come from Par.
  return desvio == desvios_.end() ? std::string(url) : Par::el().url(desvio->second);
}

qel_pdf_firma::Res<qel_pdf_firma::Bytes> RedGrabada::post(std::string_view url, std::string_view tipo,
                                                          qel_pdf_firma::Vista cuerpo) const {
  // The request is recorded before it is answered, so failed requests are counted too, and the
  // handler gets the stored copy.
  pedidos_.push_back(
      Pedido{"POST", std::string(url), std::string(tipo), Bytes(cuerpo.begin(), cuerpo.end())});
  const auto propia = propias_.find(ruta_de(url));
  if (propia != propias_.end()) return propia->second(pedidos_.back());
  // The body forwarded is the caller's original view, not the copy kept in the record.
  return http_.post(destino(url), tipo, cuerpo);
}

qel_pdf_firma::Res<qel_pdf_firma::Bytes> RedGrabada::get(std::string_view url) const {
  pedidos_.push_back(Pedido{"GET", std::string(url), "", {}});
  const auto propia = propias_.find(ruta_de(url));
  if (propia != propias_.end()) return propia->second(pedidos_.back());
  return http_.get(destino(url));
}

std::vector<std::string> RedGrabada::rutas() const {
  std::vector<std::string> salida;
  for (const auto& p : pedidos_) salida.push_back(ruta_de(p.url));
  return salida;
}

}  // namespace pruebas::firma
