// The real window over a stand-in back end and a page of its own, for the
// window tests: a few commands, an event, page images on qelpdf://localhost,
// and the application's own quit guard.
#include <pthread.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "comandos/estado.hpp"
#include "configuracion/configuracion.hpp"
#include "shell/aplicacion.hpp"

namespace {

using nlohmann::json;
using qel_pdf::shell::Llamada;
using qel_pdf::shell::Respuesta;
using qel_pdf::shell::RespuestaEsquema;

// Appends a PNG chunk: four-byte big-endian data length, four-byte type, the data, then a CRC-32
// over type and data, which zlib's crc32 started from 0 computes; an empty IEND chunk is 12 bytes.
void agregar_trozo(std::vector<std::uint8_t>& png, const char* tipo, const std::vector<std::uint8_t>& datos) {
  const auto n = static_cast<std::uint32_t>(datos.size());
  for (int i = 3; i >= 0; --i) png.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
  std::vector<std::uint8_t> cuerpo(tipo, tipo + 4);
  cuerpo.insert(cuerpo.end(), datos.begin(), datos.end());
  png.insert(png.end(), cuerpo.begin(), cuerpo.end());
  const auto crc = static_cast<std::uint32_t>(crc32(0, cuerpo.data(), static_cast<uInt>(cuerpo.size())));
  for (int i = 3; i >= 0; --i) png.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
}

// A 120 x 160 white page with a red band, as RGB.
std::vector<std::uint8_t> pagina_png() {
  // Both must stay below 256, since the header below puts each in one byte of a braced list and a
  // larger constant would not compile as a narrowing conversion.
  constexpr std::uint32_t ancho = 120, alto = 160;
  std::vector<std::uint8_t> filas;
  for (std::uint32_t y = 0; y < alto; ++y) {
    // Each scanline opens with filter-type byte 0, so the raw data is 160 rows of 1 + 120 × 3 =
    // 361 bytes.
    filas.push_back(0);
    for (std::uint32_t x = 0; x < ancho; ++x) {
      // Rows 20 to 39 and columns 10 to 109: a 100 × 20 band drawn 255, 0, 0.
      const bool banda = y >= 20 && y < 40 && x >= 10 && x < 110;
      filas.insert(filas.end(), {255, static_cast<std::uint8_t>(banda ? 0 : 255),
                                 static_cast<std::uint8_t>(banda ? 0 : 255)});
    }
  }
  // compress writes the real size into tam, and the buffer is cut down to it.
  uLongf tam = compressBound(static_cast<uLong>(filas.size()));
  std::vector<std::uint8_t> comprimido(tam);
  compress(comprimido.data(), &tam, filas.data(), static_cast<uLong>(filas.size()));
  comprimido.resize(tam);
  std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // Width and height as big-endian four-byte fields, then bit depth 8, colour type 2 for RGB, and
  // zero compression, filter and interlace.
  std::vector<std::uint8_t> cabecera{0, 0, 0, ancho, 0, 0, 0, alto, 8, 2, 0, 0, 0};
  agregar_trozo(png, "IHDR", cabecera);
  agregar_trozo(png, "IDAT", comprimido);
  agregar_trozo(png, "IEND", {});
  return png;
}

RespuestaEsquema texto(int estado, const std::string& mensaje) {
  RespuestaEsquema r{
      estado, "text/plain; charset=utf-8", {{"Content-Type", "text/plain; charset=utf-8"}}, {}};
  r.cuerpo.assign(mensaje.begin(), mensaje.end());
  return r;
}

// Work done off the main thread, as the real back end does it, after a
// delay when one is given.
void en_otro_hilo(std::move_only_function<void()> trabajo, int espera_ms = 0) {
  // mutable because std::move_only_function is called through a non-const object; the thread is
  // detached, so the work must own what it uses.
  std::thread([t = std::move(trabajo), espera_ms]() mutable {
    pthread_setname_np(pthread_self(), "prueba-trabajo");
    std::this_thread::sleep_for(std::chrono::milliseconds(espera_ms));
    t();
  }).detach();
}

RespuestaEsquema imagen_png() {
  return {200, "image/png", {{"Content-Type", "image/png"}, {"Cache-Control", "no-store"}}, pagina_png()};
}

class Servidor final : public qel_pdf::shell::Servidor {
 public:
  explicit Servidor(qel_pdf::shell::Anfitrion& anfitrion) : anfitrion_(anfitrion) {}

  // Returns true once a name is handled, even when the reply comes later from another thread, and
  // false for any name it does not handle.
  bool despachar(Llamada llamada) override {
    const std::string& n = llamada.nombre;
    if (n == "plataforma") {
      llamada.responder(Respuesta::exito(R"("linux")"));
    } else if (n == "eco") {
      llamada.responder(Respuesta::exito(llamada.args.dump()));
    } else if (n == "fallar") {
      llamada.responder(Respuesta::rechazo(R"({"detalle":"x.pdf","tipo":"NotFound"})"));
    } else if (n == "fallar_texto") {
      llamada.responder(Respuesta::rechazo(R"("invalid args `ruta` for command `fallar_texto`: falta")"));
    } else if (n == "con_avance") {
      en_otro_hilo([l = std::move(llamada)]() mutable {
        const int total = l.args.value("total", 3);
        // With the default total of 3 the page gets notices hecho 1, 2 and 3, each passed
        // args["avance"], then the reply 3.
        for (int i = 1; i <= total; ++i)
          l.avisar(l.args["avance"], json{{"hecho", i}, {"total", total}}.dump());
        l.responder(Respuesta::exito(std::to_string(total)));
      });
    } else if (n == "emitir") {
      // The event name defaults to prueba, and a missing carga is sent as null.
      anfitrion_.emitir(llamada.args.value("evento", "prueba"), llamada.args["carga"].dump());
      llamada.responder(Respuesta::exito("null"));
    } else if (n == "abiertos") {
      llamada.responder(Respuesta::exito(abiertos_.dump()));
    } else if (n == "sin_respuesta") {
      // Dropped without a reply: the page must still hear back.
    } else if (n == "lenta") {
      const int ms = llamada.args.value("ms", 1000);
      en_otro_hilo([l = std::move(llamada)]() mutable { l.responder(Respuesta::exito("true")); }, ms);
    } else if (n == "latin1") {
      // A back end may pass on bytes it read (a file name, a library's
      // message) that are not UTF-8.
      llamada.responder(Respuesta::rechazo("{\"detalle\":\"caf\xe9.pdf\",\"tipo\":\"NotFound\"}"));
    } else if (n == "marcar_cambios") {
      cambios_.marcar(llamada.args.value("hay", false));
      llamada.responder(Respuesta::exito("null"));
    } else if (n == "al_cargar") {
      // What the page does once loaded, for the runs without WebDriver.
      const char* accion = std::getenv("QEL_PRUEBA_AL_CARGAR");
      // json(accion).dump() sends the variable's value as a quoted JSON string; when it is unset
      // the reply is null.
      llamada.responder(Respuesta::exito(accion ? json(accion).dump() : "null"));
    } else {
      return false;
    }
    return true;
  }

  void esquema(std::string ruta, std::optional<std::string>,
               std::move_only_function<void(RespuestaEsquema)> responder) override {
    // /lenta answers after one second; the query is ignored and every answer comes from another
    // thread, with the page image for /pagina/1/0 and /lenta and a 404 text for anything else.
    const int espera_ms = ruta == "/lenta" ? 1000 : 0;
    en_otro_hilo(
        [ruta = std::move(ruta), r = std::move(responder)]() mutable {
          r(ruta == "/pagina/1/0" || ruta == "/lenta" ? imagen_png()
                                                      : texto(404, "el documento no está abierto"));
        },
        espera_ms);
  }

  // Records each URL for the abiertos command and sends all of them in one abrir-archivos event.
  void abrir_urls(const std::vector<std::string>& urls) override {
    for (const auto& u : urls) abiertos_.push_back(u);
    anfitrion_.emitir("abrir-archivos", json(urls).dump());
  }

  bool salir_solicitado(std::optional<int> codigo) override {
    // A quit with an exit code, or while retener_salida() is false, goes ahead; otherwise the page
    // gets pedir-salir and the quit is refused for now.
    if (codigo || !cambios_.retener_salida()) return true;
    anfitrion_.emitir("pedir-salir", "null");
    return false;
  }

 private:
  // Must outlive the server; main builds the application first, so it is destroyed after the
  // server.
  qel_pdf::shell::Anfitrion& anfitrion_;
  json abiertos_ = json::array();
  qel_pdf::comandos::HayCambios cambios_;
};

}  // namespace

namespace qel_pdf::configuracion {
std::span<const ArchivoPagina> paginas_de_prueba();
}

int main(int argc, char** argv) {
  auto configuracion = qel_pdf::configuracion::integrada();
  // The pages are swapped before the application is built from the configuration.
  configuracion.paginas = qel_pdf::configuracion::paginas_de_prueba();
  qel_pdf::shell::Aplicacion aplicacion(std::move(configuracion));
  Servidor servidor(aplicacion);
  return aplicacion.ejecutar(argc, argv, servidor, [] { return std::expected<void, std::string>(); });
}
