#include "configuracion/configuracion.hpp"

#include <cstddef>

#include <fmt/format.h>
#include <fmt/ranges.h>

// Generated at build time: the window icon's pixels.
namespace qel_pdf::configuracion {
extern const unsigned char kIconoRgba[];
extern const std::size_t kTamIconoRgba;
}  // namespace qel_pdf::configuracion

namespace qel_pdf::configuracion {

namespace {

std::vector<Directiva> politica(bool desarrollo) {
  std::vector<std::string> conexiones{"'self'"};
  // The command channel on this platform is a script message handler, which
  // needs no origin; only the development server's live reload connects out.
  if (desarrollo) conexiones.push_back("ws://localhost:1430");
  return {
      {"default-src", {"'self'"}},
      {"connect-src", std::move(conexiones)},
      {"img-src", {"'self'", "qelpdf:", "http://qelpdf.localhost", "data:"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
  };
}

}  // namespace

Configuracion integrada() {
  Configuracion c;
  c.producto = "QEL PDF";
  c.version = QEL_VERSION;
  c.identificador = "com.qelsoft.pdf";
  c.descripcion = "QEL PDF: lector, firmas y conversiones de PDF.";
  c.paquete = "qel-pdf-app";
  c.ventana = {"main", "index.html", "QEL PDF", 1280, 860, 720, 480};
  c.desarrollo = QEL_DESARROLLO != 0;
  c.politica = politica(c.desarrollo);
  c.actualizacion = {
      {"https://codigo.qelsoft.com/qel-pdf/releases/latest/download/latest.json",
       "https://www.qelsoft.com/descargas/pdf/latest.json"},
      QEL_CLAVE_ACTUALIZACION,
      true,
  };
  c.icono = {kIconoRgba, kTamIconoRgba};
  c.paginas = paginas_embebidas();
  return c;
}

std::string texto_politica(const std::vector<Directiva>& politica) {
  std::vector<std::string> partes;
  for (const auto& d : politica) partes.push_back(fmt::format("{} {}", d.nombre, fmt::join(d.fuentes, " ")));
  return fmt::format("{}", fmt::join(partes, "; "));
}

}  // namespace qel_pdf::configuracion
