// The command bodies. Each reads its arguments from the call, does its work and
// sends exactly one reply; the dispatcher runs the synchronous ones on the
// main thread and the asynchronous ones on a worker.
#pragma once

#include "comandos/servidor.hpp"
#include "shell/anfitrion.hpp"

namespace qel_pdf::comandos {

struct Contexto {
  Estado& estado;
  shell::Anfitrion& anfitrion;
};

using Cuerpo = void (*)(Contexto&, shell::Llamada&);

// The signature library, or none after rejecting the call as the shell does
// for a state that is not registered yet.
firmas::Biblioteca* biblioteca_registrada(Contexto& c, shell::Llamada& llamada);

// Synchronous commands.
void marcar_cambios(Contexto&, shell::Llamada&);
void existe(Contexto&, shell::Llamada&);
void archivos_pendientes(Contexto&, shell::Llamada&);
void plataforma(Contexto&, shell::Llamada&);
void firmas_listar(Contexto&, shell::Llamada&);
void firmas_renombrar(Contexto&, shell::Llamada&);
void firmas_borrar(Contexto&, shell::Llamada&);

// Asynchronous commands.
void abrir_documento(Contexto&, shell::Llamada&);
void desbloquear(Contexto&, shell::Llamada&);
void info_documento(Contexto&, shell::Llamada&);
void cerrar_documento(Contexto&, shell::Llamada&);
void buscar(Contexto&, shell::Llamada&);
void indice(Contexto&, shell::Llamada&);
void guardar_copia(Contexto&, shell::Llamada&);
void firmas_importar(Contexto&, shell::Llamada&);
void firmas_guardar_dibujo(Contexto&, shell::Llamada&);

// A command whose feature this build does not have yet.
void no_disponible(Contexto&, shell::Llamada&);

}  // namespace qel_pdf::comandos
