// qel-pdf-puente: the application's back end without the window, for tests.
// The same dispatcher and URL-scheme router answer JSON lines on standard
// input; replies, progress and events go out as JSON lines on standard output.
// The protocol is described in tests/README.md.
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "comandos/rutas.hpp"
#include "comandos/servidor.hpp"
#include "qel_pdf_core/engine.hpp"
#include "qel_pdf_core/json.hpp"
#include "qel_pdf_core/limites.hpp"
#include "qel_pdf_core/texto.hpp"

namespace {

using nlohmann::json;
using qel_pdf::comandos::Estado;
using qel_pdf::comandos::Pool;
using qel_pdf::comandos::Servidor;

std::string base64(const std::vector<std::uint8_t>& datos) {
  static constexpr char kAlfabeto[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string s;
  s.reserve((datos.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < datos.size(); i += 3) {
    const std::uint32_t n = (std::uint32_t{datos[i]} << 16) | (i + 1 < datos.size() ? datos[i + 1] << 8 : 0) |
                            (i + 2 < datos.size() ? datos[i + 2] : 0);
    s += kAlfabeto[(n >> 18) & 63];
    s += kAlfabeto[(n >> 12) & 63];
    s += i + 1 < datos.size() ? kAlfabeto[(n >> 6) & 63] : '=';
    s += i + 2 < datos.size() ? kAlfabeto[n & 63] : '=';
  }
  return s;
}

// Standard output, one whole line at a time, and the count of replies owed.
class Salida {
 public:
  void linea(const std::string& texto) {
    std::lock_guard cerrojo(mutex_);
    std::fwrite(texto.data(), 1, texto.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }

  // Counted under the same lock as `responde` and `esperar`: a reply may come
  // from a worker thread while the reader counts the next request.
  void debe() {
    std::lock_guard cerrojo(mutex_);
    ++pendientes_;
  }

  void responde(const std::string& texto) {
    linea(texto);
    std::lock_guard cerrojo(mutex_);
    if (--pendientes_ == 0) al_dia_.notify_all();
  }

  void esperar() {
    std::unique_lock cerrojo(mutex_);
    al_dia_.wait(cerrojo, [&] { return pendientes_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable al_dia_;
  int pendientes_ = 0;
};

class AnfitrionPuente final : public qel_pdf::shell::Anfitrion {
 public:
  explicit AnfitrionPuente(Salida& salida) : salida_(salida) {}

  void emitir(std::string evento, std::string carga_json) override {
    std::string s = "{\"evento\":";
    qel_pdf_core::json::cadena(s, evento);
    salida_.linea(s + ",\"carga\":" + carga_json + "}");
  }

  // Without a window there is no event loop: the task runs at once.
  void en_principal(std::move_only_function<void()> tarea) override { tarea(); }

  // Without a window there is no print dialog: the page prints by itself.
  std::expected<void, std::string> imprimir(qel_pdf::shell::Impresion) override {
    return std::unexpected("NoDisponible");
  }

 private:
  Salida& salida_;
};

// The request's id as its reply carries it. Ids are numbers; one nested
// thousands of levels deep would be copied and written by code that recurses
// once per level, so only a plain value is echoed, and null otherwise.
std::string id_de(const json& entrada) {
  const json& id = entrada["id"];
  return id.is_structured() ? "null" : id.dump();
}

std::string con_id(const std::string& id, std::string_view resto) {
  return "{\"id\":" + id + "," + std::string(resto) + "}";
}

// The arguments are moved, never copied: a copy recurses once per level.
void llamar(Servidor& servidor, Salida& salida, json& entrada) {
  const std::string id = id_de(entrada);
  qel_pdf::shell::Llamada llamada;
  if (entrada.contains("nombre") && entrada["nombre"].is_string()) llamada.nombre = entrada["nombre"];
  if (auto args = entrada.find("args"); args != entrada.end()) llamada.args = std::move(*args);
  llamada.responder = [&salida, id](qel_pdf::shell::Respuesta r) {
    salida.responde(con_id(id, (r.ok ? "\"ok\":" : "\"err\":") + r.json));
  };
  llamada.avisar = [&salida, id](const json&, std::string mensaje) {
    salida.linea(con_id(id, "\"avance\":" + mensaje));
  };
  salida.debe();
  const std::string nombre = llamada.nombre;
  if (!servidor.despachar(std::move(llamada))) {
    salida.responde(con_id(
        id, "\"err\":" + json("command " + qel_pdf_core::texto::citable(nombre) + " not found").dump()));
  }
}

// "qelpdf://localhost/pagina/1/0?escala=2.00": the path and the query.
void pedir_url(Servidor& servidor, Salida& salida, const json& entrada) {
  const std::string id = id_de(entrada);
  std::string url = entrada["url"].get<std::string>();
  const auto esquema = url.find("://");
  std::string resto = esquema == std::string::npos ? url : url.substr(esquema + 3);
  const auto barra = resto.find('/');
  resto = barra == std::string::npos ? "" : resto.substr(barra);
  std::optional<std::string> consulta;
  if (const auto q = resto.find('?'); q != std::string::npos) {
    consulta = resto.substr(q + 1);
    resto.resize(q);
  }
  salida.debe();
  servidor.esquema(resto.empty() ? "/" : resto, consulta, [&salida, id](qel_pdf::shell::RespuestaEsquema r) {
    json cuerpo = {{"estado", r.estado}, {"tipo", r.tipo}, {"cuerpo", base64(r.cuerpo)}};
    const std::string texto = cuerpo.dump();
    salida.responde(con_id(id, texto.substr(1, texto.size() - 2)));
  });
}

}  // namespace

int main(int argc, char** argv) {
  pthread_setname_np(pthread_self(), "qel-pdf-puente");
  // A harness that drives hostile files may cut every request sooner, and
  // one under sanitizers on a shared machine may keep the deadlines on the
  // working thread's processor time, which the machine's load does not stretch.
  const char* plazo = std::getenv("QEL_PLAZO_MS");
  const char* reloj = std::getenv("QEL_PLAZO_RELOJ");
  const bool del_procesador = reloj != nullptr && std::string_view(reloj) == "procesador";
  if ((plazo != nullptr && std::atoi(plazo) > 0) || del_procesador)
    qel_pdf_core::engine::fijar_plazo(plazo != nullptr && std::atoi(plazo) > 0
                                          ? std::chrono::milliseconds(std::atoi(plazo))
                                          : qel_pdf_core::limites::kPlazoDePeticion,
                                      del_procesador);
  Estado estado(qel_pdf::comandos::pdfs_de_argumentos(std::vector<std::string>(argv, argv + argc)));
  if (auto preparado = qel_pdf::comandos::preparar(estado); !preparado) {
    std::fprintf(stderr, "%s\n", preparado.error().c_str());
    return 1;
  }
  Salida salida;
  AnfitrionPuente anfitrion(salida);
  {
    Pool pool(8);
    Servidor servidor(estado, anfitrion, pool);
    std::string linea;
    while (std::getline(std::cin, linea)) {
      if (linea.find_first_not_of(" \t\r") == std::string::npos) continue;
      json entrada = json::parse(linea, nullptr, false);
      if (!entrada.is_object() || !entrada.contains("id")) {
        salida.linea(json({{"error", "línea no válida"}}).dump());
        continue;
      }
      if (entrada.contains("url") && entrada["url"].is_string()) {
        pedir_url(servidor, salida, entrada);
      } else if (entrada.contains("salir") && entrada["salir"] == true) {
        const bool retenida = !servidor.salir_solicitado(std::nullopt);
        salida.linea(con_id(id_de(entrada), retenida ? "\"retenida\":true" : "\"retenida\":false"));
        if (!retenida) break;
      } else {
        llamar(servidor, salida, entrada);
      }
    }
    salida.esperar();
  }
  estado.motor.terminar();
  return 0;
}
