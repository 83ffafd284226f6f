// A back end as the shell sees it, for tests: calls go in, and their replies,
// events and scheme answers are collected.
#pragma once

#include <functional>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "comandos/servidor.hpp"
#include "comun.hpp"

namespace pruebas {

class AnfitrionDePrueba final : public qel_pdf::shell::Anfitrion {
 public:
  void emitir(std::string evento, std::string carga_json) override {
    std::lock_guard cerrojo(mutex_);
    eventos_.emplace_back(std::move(evento), nlohmann::json::parse(carga_json));
  }
  void en_principal(std::move_only_function<void()> tarea) override { tarea(); }
  // Print jobs are kept, as a window keeps them while its dialog is open,
  // until the test lets them go.
  std::expected<void, std::string> imprimir(qel_pdf::shell::Impresion trabajo) override {
    std::lock_guard cerrojo(mutex_);
    if (!entregar_impresion_) return std::unexpected("sin ventana");
    impresiones_.push_back(std::move(trabajo));
    return {};
  }
  std::vector<qel_pdf::shell::Impresion> tomar_impresiones() {
    std::lock_guard cerrojo(mutex_);
    return std::exchange(impresiones_, {});
  }
  void sin_ventana() {
    std::lock_guard cerrojo(mutex_);
    entregar_impresion_ = false;
  }

  std::vector<std::pair<std::string, nlohmann::json>> eventos() {
    std::lock_guard cerrojo(mutex_);
    return eventos_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, nlohmann::json>> eventos_;
  std::vector<qel_pdf::shell::Impresion> impresiones_;
  bool entregar_impresion_ = true;
};

// The settled reply of a call: ok with the result, or not with the rejection.
struct Respuesta {
  bool ok = false;
  nlohmann::json valor;
  std::string texto;  // the JSON text exactly as sent
};

class BackEnd {
 public:
  explicit BackEnd(std::vector<std::string> pendientes = {}, bool preparado = true)
      : estado(std::move(pendientes)), servidor(estado, anfitrion, pool) {
    if (preparado) {
      datos_ = std::make_unique<Carpeta>();
      estado.registrar(std::make_unique<qel_pdf::firmas::Biblioteca>(datos_->ruta() / "firmas"));
    }
  }

  // Sends a call and waits for its reply. No reply at all: nullopt. Each
  // progress message goes to `al_avisar`, on the thread that sends it.
  std::optional<Respuesta> llamar(const std::string& nombre, nlohmann::json args = nlohmann::json::object(),
                                  std::function<void(const nlohmann::json&)> al_avisar = {}) {
    auto promesa = std::make_shared<std::promise<Respuesta>>();
    auto futuro = promesa->get_future();
    qel_pdf::shell::Llamada llamada;
    llamada.nombre = nombre;
    llamada.args = std::move(args);
    if (al_avisar)
      llamada.avisar = [al_avisar](const nlohmann::json&, std::string m) {
        al_avisar(nlohmann::json::parse(m));
      };
    llamada.responder = [promesa](qel_pdf::shell::Respuesta r) {
      promesa->set_value({r.ok, nlohmann::json::parse(r.json), r.json});
    };
    if (!servidor.despachar(std::move(llamada))) return std::nullopt;
    return futuro.get();
  }

  nlohmann::json ok(const std::string& nombre, nlohmann::json args = nlohmann::json::object()) {
    auto r = llamar(nombre, std::move(args));
    if (!r || !r->ok) throw std::runtime_error(nombre + " failed: " + (r ? r->texto : "not found"));
    return r->valor;
  }

  qel_pdf::shell::RespuestaEsquema url(const std::string& ruta,
                                       std::optional<std::string> consulta = std::nullopt) {
    std::promise<qel_pdf::shell::RespuestaEsquema> promesa;
    auto futuro = promesa.get_future();
    servidor.esquema(ruta, std::move(consulta),
                     [&](qel_pdf::shell::RespuestaEsquema r) { promesa.set_value(std::move(r)); });
    return futuro.get();
  }

  fs::path carpeta_de_datos() const { return datos_->ruta(); }

  AnfitrionDePrueba anfitrion;
  qel_pdf::comandos::Estado estado;
  qel_pdf::comandos::Pool pool{4};
  qel_pdf::comandos::Servidor servidor;

 private:
  std::unique_ptr<Carpeta> datos_;
};

}  // namespace pruebas
