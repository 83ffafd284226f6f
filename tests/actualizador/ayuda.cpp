/*
 * Test helpers that drive external tools. Firmante makes a password-less minisign key pair in its
 * own temporary folder and signs files with the minisign command. Servidor starts a Python HTTPS
 * server on the folder it owns and reads the server's port from the child's standard output. The
 * destructor closes the child's standard input and waits for it to exit. anuncio builds the JSON
 * announcement that the updater reads, keyed by this platform.
 */
#include "ayuda.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "qel_pdf/actualizador.hpp"

extern char** environ;

namespace pruebas::actualizar {

// -W creates the key without a password, so signing needs no input.
Firmante::Firmante() {
  const auto s = ejecutar("minisign -G -W -p " + citar((carpeta_ / "clave.pub").string()) + " -s " +
                          citar((carpeta_ / "clave.key").string()));
  if (s.estado != 0) throw std::runtime_error("minisign -G: " + s.texto);
  // The key is kept as base64 of the whole .pub file, comment line included.
  clave_publica_ = base64(leer_texto(carpeta_ / "clave.pub"));
}

std::string Firmante::firmar(const fs::path& archivo, const std::string& comentario, bool legado) const {
  const auto firma = archivo.string() + ".minisig";
  // -x names the signature file beside the data, -t sets the trusted comment, and -l asks for the
  // legacy form.
  const auto s = ejecutar("minisign -S -s " + citar((carpeta_ / "clave.key").string()) + " -m " +
                          citar(archivo.string()) + " -x " + citar(firma) + " -t " + citar(comentario) +
                          (legado ? " -l" : ""));
  if (s.estado != 0) throw std::runtime_error("minisign -S: " + s.texto);
  return leer_texto(firma);
}

Servidor::Servidor() {
  int hacia[2], desde[2];
  if (pipe(hacia) != 0 || pipe(desde) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t acciones;
  posix_spawn_file_actions_init(&acciones);
  // The child reads from the `hacia` pipe as standard input and writes to the `desde` pipe as
  // standard output; the ends it does not use are closed in the child.
  posix_spawn_file_actions_adddup2(&acciones, hacia[0], 0);
  posix_spawn_file_actions_adddup2(&acciones, desde[1], 1);
  posix_spawn_file_actions_addclose(&acciones, hacia[1]);
  posix_spawn_file_actions_addclose(&acciones, desde[0]);
  const std::string guion = QEL_SERVIDOR_ACTUALIZACION;
  const std::string carpeta = carpeta_.ruta().string();
  char* argv[] = {const_cast<char*>("python3"), const_cast<char*>(guion.c_str()),
                  const_cast<char*>(carpeta.c_str()), nullptr};
  const int r = posix_spawnp(&pid_, "python3", &acciones, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&acciones);
  // The parent closes the child's ends, so end-of-file on either pipe depends only on the other
  // process.
  close(hacia[0]);
  close(desde[1]);
  entrada_ = hacia[1];
  // Blocks until the server prints its port as a decimal number. Failing to start, to open the
  // stream or to read a number throws.
  FILE* salida = fdopen(desde[0], "r");
  if (r != 0 || salida == nullptr || std::fscanf(salida, "%d", &puerto_) != 1)
    throw std::runtime_error("the HTTPS server did not start");
  std::fclose(salida);
}

// Closing the write end gives the child end-of-file on its standard input; waitpid then reaps it.
Servidor::~Servidor() {
  if (entrada_ >= 0) close(entrada_);
  if (pid_ > 0) waitpid(pid_, nullptr, 0);
}

std::string Servidor::url(const std::string& ruta) const {
  return "https://127.0.0.1:" + std::to_string(puerto_) + "/" + ruta;
}

// Uses the base64 tool with -w0, so the output has no line breaks.
std::string base64(const std::string& texto) {
  Carpeta tmp;
  escribir(tmp / "texto", texto);
  auto s = ejecutar("base64 -w0 " + citar((tmp / "texto").string()));
  return s.texto;
}

// The package signature is stored as base64 of the whole .minisig text, under this platform's key.
nlohmann::json anuncio(const std::string& version, const std::string& url, const std::string& firma_paquete) {
  return {{"version", version},
          {"notes", "Mejoras.\n"},
          {"pub_date", "2026-03-01T12:00:00Z"},
          {"platforms",
           {{std::string(qel_pdf::actualizador::plataforma()),
             {{"url", url}, {"signature", base64(firma_paquete)}}}}}};
}

}  // namespace pruebas::actualizar
