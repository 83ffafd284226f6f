// The application's built-in configuration: its identity, the one window, the
// page's content-security policy, the update settings and the page files it
// carries. Every value is fixed when the application is built; the page cannot
// change any of them.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "configuracion/paginas.hpp"

namespace qel_pdf::configuracion {

struct Ventana {
  std::string etiqueta;
  std::string url;  // a path of the embedded page files, without the leading "/"
  std::string titulo;
  int ancho = 0;
  int alto = 0;
  int ancho_minimo = 0;
  int alto_minimo = 0;
};

// One directive of the content-security policy with its sources, in order.
struct Directiva {
  std::string nombre;
  std::vector<std::string> fuentes;
};

// Values for the self-update, read by the updater only.
struct Actualizacion {
  std::vector<std::string> endpoints;  // tried in this order
  std::string clave_publica;           // Base64 of a minisign public-key file
  bool version_firmada = true;         // an update's signature must state its version
};

struct Configuracion {
  std::string producto;
  std::string version;
  std::string identificador;
  std::string descripcion;
  std::string paquete;
  Ventana ventana;
  std::vector<Directiva> politica;
  Actualizacion actualizacion;
  // The window icon: 32 x 32 pixels, RGBA, rows top to bottom.
  std::span<const unsigned char> icono;
  std::span<const ArchivoPagina> paginas;
  // A development build: the page may also reach the development server.
  bool desarrollo = false;
};

inline constexpr int kLadoIcono = 32;

// The configuration this build carries.
Configuracion integrada();

// The policy as the text of a Content-Security-Policy header: directives in
// their order, each with its sources, separated by "; ".
std::string texto_politica(const std::vector<Directiva>& politica);

}  // namespace qel_pdf::configuracion
