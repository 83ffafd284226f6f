// The command bodies, declared by feature; each feature's bodies live in the
// source file of its name. Each reads its arguments from the call, does its
// work and sends exactly one reply; the dispatcher (servidor.cpp, kOrdenes)
// runs the synchronous ones on the main thread and the asynchronous ones on a
// worker. Engine-backed commands are declared with `del_motor` (peticion.hpp).
#pragma once

#include "comandos/servidor.hpp"
#include "shell/anfitrion.hpp"

namespace qel_pdf::comandos {

struct Contexto {
  Estado& estado;
  shell::Anfitrion& anfitrion;
};

using Cuerpo = void (*)(Contexto&, shell::Llamada&);

// documento.cpp: open documents, their reading, and the application's own state.
void marcar_cambios(Contexto&, shell::Llamada&);
void existe(Contexto&, shell::Llamada&);
void archivos_pendientes(Contexto&, shell::Llamada&);
void plataforma(Contexto&, shell::Llamada&);
extern const Cuerpo abrir_documento;
extern const Cuerpo desbloquear;
extern const Cuerpo info_documento;
extern const Cuerpo cerrar_documento;
extern const Cuerpo buscar;
extern const Cuerpo indice;
extern const Cuerpo guardar_copia;

// biblioteca.cpp: the library of hand-signature images.
void firmas_listar(Contexto&, shell::Llamada&);
void firmas_renombrar(Contexto&, shell::Llamada&);
void firmas_borrar(Contexto&, shell::Llamada&);
void firmas_importar(Contexto&, shell::Llamada&);
void firmas_guardar_dibujo(Contexto&, shell::Llamada&);

// edicion.cpp: editing pages: their text as blocks, selections and backgrounds.
extern const Cuerpo bloques_texto;
extern const Cuerpo seleccion_texto;
extern const Cuerpo color_fondo;
extern const Cuerpo disponer_bloque;
extern const Cuerpo editar;

// The library, or none after rejecting the call as the shell rejects a state
// that is not registered (biblioteca.cpp).
firmas::Biblioteca* biblioteca_registrada(Contexto& c, shell::Llamada& llamada);

// firma_manual.cpp: signing by hand with library images.
extern const Cuerpo lugares_firma;
void firmar(Contexto&, shell::Llamada&);
// impresion.cpp: printing with the system's print dialog.
void imprimir(Contexto&, shell::Llamada&);
// conversion.cpp: exports of an open document, their cancel, and the files they would replace.
void convertir_a_imagenes(Contexto&, shell::Llamada&);
void convertir_a_texto(Contexto&, shell::Llamada&);
void convertir_a_word(Contexto&, shell::Llamada&);
void cancelar_conversion(Contexto&, shell::Llamada&);
void archivos_existentes(Contexto&, shell::Llamada&);
// composicion.cpp: composing pages into new files, and splitting into parts.
extern const Cuerpo componer;
void separar(Contexto&, shell::Llamada&);

// firma_digital.cpp: digital signatures: settings, tokens, identities, certificates, signing and
// verification.
void pkcs11_bibliotecas(Contexto&, shell::Llamada&);
void firma_ajustes(Contexto&, shell::Llamada&);
void firma_guardar_ajustes(Contexto&, shell::Llamada&);
void pkcs11_tokens(Contexto&, shell::Llamada&);
void pkcs11_certificados(Contexto&, shell::Llamada&);
void llavero_identidades(Contexto&, shell::Llamada&);
void certificado_p12(Contexto&, shell::Llamada&);
void verificar_firmas(Contexto&, shell::Llamada&);
void firmar_digital(Contexto&, shell::Llamada&);

// Photos or an office document to PDF, and LibreOffice's state and download.
void convertir_a_pdf(Contexto&, shell::Llamada&);
void estado_libreoffice(Contexto&, shell::Llamada&);
void descargar_libreoffice(Contexto&, shell::Llamada&);

}  // namespace qel_pdf::comandos
