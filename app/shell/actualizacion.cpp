/*
 * Runs the updater's checks and installations on background threads and answers the page's calls.
 * `buscar` runs a check with a time limit and, when a newer version exists, stores the offer under
 * a fresh id before replying. `instalar` copies a stored offer by that id and installs it on a
 * thread of its own, forwarding progress on the call's channel; `cerrar` drops an offer. `mutex_`
 * guards the offers, the id counter and the thread list, which `lanzar` clears of finished threads
 * each time it starts one.
 */
#include "shell/actualizacion.hpp"

#include <pthread.h>

#include <cstdlib>
#include <fstream>

namespace qel_pdf::shell {

using nlohmann::json;

namespace {

// A check is bounded by the page's limit, and by this when none is given.
constexpr std::chrono::milliseconds kLimitePorDefecto{30'000};

Respuesta nulo() { return Respuesta::exito("null"); }

// The page names the reason in the person's language; the detail (a
// library's text, an address) goes as it came.
Respuesta error(std::string_view tipo, std::string_view detalle = {}) {
  const json j{{"tipo", tipo}, {"detalle", detalle}};
  // The replace handler turns invalid UTF-8 in a detail into replacement characters instead of
  // throwing.
  return Respuesta::rechazo(j.dump(-1, ' ', false, json::error_handler_t::replace));
}
Respuesta error(const actualizador::Fallo& f) { return error(actualizador::nombre(f.motivo), f.detalle); }

std::optional<std::uint64_t> numero(const json& args, const char* clave) {
  const auto it = args.is_object() ? args.find(clave) : args.end();
  // Only a non-negative integer counts: a negative, fractional or string value is treated as
  // absent, so `buscar` uses the default limit and `instalar` finds no offer.
  if (it == args.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

json oferta_json(std::uint64_t id, const actualizador::Oferta& o) {
  return {{"id", id},
          {"version", o.version},
          {"fecha", o.fecha ? json(*o.fecha) : json()},
          {"notas", o.notas ? json(*o.notas) : json()},
          {"instalable", o.instalable}};
}

json avance_json(const actualizador::Avance& a) {
  switch (a.tipo) {
    case actualizador::Avance::Tipo::Inicio:
      return {{"evento", "Started"}, {"total", a.total ? json(*a.total) : json()}};
    case actualizador::Avance::Tipo::Trozo:
      return {{"evento", "Progress"}, {"trozo", a.trozo}};
    case actualizador::Avance::Tipo::Fin:
      break;
  }
  return {{"evento", "Finished"}};
}

#ifdef QEL_PRUEBAS_ACTUALIZACION
void ajustes_de_prueba(actualizador::Ajustes& a) {
  const char* archivo = std::getenv("QEL_PDF_ACTUALIZACION");
  // Without the variable, or with a file that is not a JSON object, the settings stay as the
  // configuration gave them.
  if (archivo == nullptr || *archivo == '\0') return;
  std::ifstream entrada(archivo);
  const json prueba = json::parse(entrada, nullptr, false);
  if (!prueba.is_object()) return;
  if (prueba.contains("endpoints")) a.endpoints = prueba["endpoints"].get<std::vector<std::string>>();
  if (prueba.contains("clave_publica")) a.clave_publica = prueba["clave_publica"];
  if (prueba.contains("autoridades")) a.autoridades = prueba["autoridades"].get<std::string>();
  if (prueba.contains("programa")) a.programa = prueba["programa"].get<std::string>();
}
#else
void ajustes_de_prueba(actualizador::Ajustes&) {}
#endif

}  // namespace

Actualizacion::Actualizacion(const configuracion::Configuracion& configuracion,
                             std::filesystem::path programa) {
  const auto& c = configuracion.actualizacion;
  ajustes_ = {c.endpoints,           c.clave_publica,     c.version_firmada,
              configuracion.version, std::move(programa), {}};
  // Runs after the configuration's values are set, so the test file's values take their place.
  ajustes_de_prueba(ajustes_);
}

void Actualizacion::lanzar(std::move_only_function<void(std::stop_token)> trabajo) {
  std::lock_guard cerrojo(mutex_);
  // A thread whose flag is set has finished its work, so removing it, which joins its jthread,
  // waits at most for its last steps.
  hilos_.remove_if([](const Hilo& h) { return h.terminado->load(); });
  auto terminado = std::make_shared<std::atomic<bool>>(false);
  hilos_.push_back({std::jthread([t = std::move(trabajo), terminado](std::stop_token parar) mutable {
                      pthread_setname_np(pthread_self(), "qel-actualizar");
                      t(std::move(parar));
                      // Set only after the work returns, so a thread is never pruned while `t`
                      // runs.
                      terminado->store(true);
                    }),
                    terminado});
}

void Actualizacion::buscar(Llamada llamada) {
  const auto limite = numero(llamada.args, "limite");
  const std::chrono::milliseconds plazo = limite ? std::chrono::milliseconds(*limite) : kLimitePorDefecto;
  lanzar([this, plazo, responder = std::move(llamada.responder)](std::stop_token parar) mutable {
    auto r = actualizador::buscar(ajustes_, plazo, std::move(parar));
    if (!r) return responder(error(r.error()));
    if (!*r) return responder(nulo());
    // Reply and insertion happen under one lock, so an `instalar` for the new id, which takes the
    // same lock, cannot run between them and miss the offer.
    std::lock_guard cerrojo(mutex_);
    const std::uint64_t id = ++siguiente_;
    responder(Respuesta::exito(oferta_json(id, **r).dump()));
    ofertas_.emplace(id, std::move(**r));
  });
}

void Actualizacion::instalar(Llamada llamada) {
  const auto id = numero(llamada.args, "id");
  std::optional<actualizador::Oferta> oferta;
  {
    std::lock_guard cerrojo(mutex_);
    // The offer is copied, so a `cerrar` during the installation leaves it untouched.
    if (auto it = id ? ofertas_.find(*id) : ofertas_.end(); it != ofertas_.end()) oferta = it->second;
  }
  if (!oferta) return llamada.responder(error("SinOferta"));
  const json canal =
      llamada.args.is_object() && llamada.args.contains("avance") ? llamada.args["avance"] : json();
  lanzar([this, oferta = std::move(*oferta), canal, l = std::move(llamada)](std::stop_token parar) mutable {
    const auto r = actualizador::instalar(
        ajustes_, oferta, [&](const actualizador::Avance& a) { l.avisar(canal, avance_json(a).dump()); },
        std::move(parar));
    l.responder(r ? nulo() : error(r.error()));
  });
}

void Actualizacion::cerrar(Llamada llamada) {
  const auto id = numero(llamada.args, "id");
  std::lock_guard cerrojo(mutex_);
  // A missing or unknown id is still answered with null.
  if (id) ofertas_.erase(*id);
  llamada.responder(nulo());
}

}  // namespace qel_pdf::shell
