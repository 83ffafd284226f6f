// The application's state as the commands and the URL scheme see it, the setup
// step that places the user's data, and the back end the shell talks to.
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "comandos/estado.hpp"
#include "comandos/pool.hpp"
#include "qel_pdf/a_pdf_desde.hpp"
#include "qel_pdf/biblioteca.hpp"
#include "qel_pdf/convertir.hpp"
#include "qel_pdf/descarga.hpp"
#include "qel_pdf_core/engine.hpp"
#include "qel_pdf_firma/ajustes.hpp"
#include "shell/anfitrion.hpp"

namespace qel_pdf::comandos {

// The registered state. Everything but the library and the signature settings
// exists from the start; those two are registered by the setup step, once the
// data folder is known.
class Estado {
 public:
  explicit Estado(std::vector<std::string> pendientes);

  qel_pdf_core::engine::Engine motor;
  HayCambios cambios;
  Pendientes pendientes;
  convertir::Conversion conversion;
  // What a conversion to PDF runs (LibreOffice's places, the HEIC helper) and
  // the LibreOffice release it may download, with the HTTPS trust for it.
  // Set from the system at start; tests point them at stand-ins.
  convertir::Programas programas;
  std::optional<libreoffice::descarga::Descriptor> descarga_libreoffice;
  libreoffice::descarga::Red red;

  // None until the setup step registered it.
  firmas::Biblioteca* biblioteca() const { return biblioteca_publicada_.load(std::memory_order_acquire); }
  void registrar(std::unique_ptr<firmas::Biblioteca> biblioteca);
  // The signature settings' file, registered with the library.
  const qel_pdf_firma::ajustes::Ajustes* ajustes() const {
    return ajustes_publicados_.load(std::memory_order_acquire);
  }
  void registrar(std::unique_ptr<qel_pdf_firma::ajustes::Ajustes> ajustes);

 private:
  std::unique_ptr<firmas::Biblioteca> biblioteca_;
  std::atomic<firmas::Biblioteca*> biblioteca_publicada_{nullptr};
  std::unique_ptr<qel_pdf_firma::ajustes::Ajustes> ajustes_;
  std::atomic<const qel_pdf_firma::ajustes::Ajustes*> ajustes_publicados_{nullptr};
};

// The user's data folder for the application: "QEL PDF" in $XDG_DATA_HOME
// (by default ~/.local/share). None when the platform gives no home.
std::optional<std::filesystem::path> carpeta_de_datos();

// The setup step: resolves the data folder and registers the signature library
// and the signature settings kept there. Nothing is written to disk.
std::expected<void, std::string> preparar(Estado& estado);

// The back end behind the shell: the command dispatcher, the URL scheme, the
// desktop's open requests and the quit guard.
class Servidor final : public shell::Servidor {
 public:
  Servidor(Estado& estado, shell::Anfitrion& anfitrion, Pool& pool)
      : estado_(estado), anfitrion_(anfitrion), pool_(pool) {}

  bool despachar(shell::Llamada llamada) override;
  void esquema(std::string ruta, std::optional<std::string> consulta,
               std::move_only_function<void(shell::RespuestaEsquema)> responder) override;
  void abrir_urls(const std::vector<std::string>& urls) override;
  bool salir_solicitado(std::optional<int> codigo) override;

 private:
  Estado& estado_;
  shell::Anfitrion& anfitrion_;
  Pool& pool_;
};

}  // namespace qel_pdf::comandos
