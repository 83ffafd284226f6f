// Reading whole files, with the operating system's error kept apart so callers
// can tell a missing file from other failures.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qel_pdf_core::archivo {

// A path that holds a NUL byte names no file: the system would take it only up
// to that byte, which names another one.
inline bool con_nulo(std::string_view ruta) { return ruta.find('\0') != std::string_view::npos; }

// The whole file, or the error number of the failing call. Only a regular
// file is read (a link is followed to it): EISDIR for a folder, EINVAL for
// anything else (a device, a pipe, a socket) and for a path with a NUL byte,
// EFBIG past `limites::kBytesDeArchivo`. Opening never waits for a writer, so
// a path from the page can never hold up the thread that reads it.
std::expected<std::vector<std::uint8_t>, int> leer(const std::string& ruta);

// Creates a file for writing, exclusively and without following a link, so
// that nothing planted under a predictable temporary name is ever written
// through. The caller knows no write of its own uses the name, so a file
// already there is a leftover: it is removed once and the create retried.
// `modo`: the permissions it is created with (less the file-creation mask).
std::expected<int, int> crear_exclusivo(const std::string& ruta, int modo = 0666);

// Makes `carpeta`, and any parents missing, as a folder of a person's private
// data: new folders are created 0700, and `carpeta` itself, when it was there
// already and is the user's, loses every access of group and others, so that
// files written there before are private from now on too. The error number
// of the failing call otherwise.
std::expected<void, int> carpeta_privada(const std::string& carpeta);

// Whether the process `pid` may still be running: this one, one that exists,
// or one we cannot tell about. Only a process known gone answers false.
bool proceso_vivo(int pid);

// The name of this process's hidden temporary file for a file named `nombre`
// in the same folder: ".<nombre>.qel-pdf-<process id>.tmp". A name too long
// for that to fit the system's 255 bytes keeps only its start, followed by a
// hash of the whole name, so that long names still get temporaries of their own.
std::string nombre_temporal(std::string_view nombre);

// Removes from `carpeta` the temporaries of `nombre` (as `nombre_temporal`
// names them) left by processes that no longer run: a write killed midway
// would otherwise leave a file as large as its target there for good. Those of
// running processes, and anything that is not a plain file, are left alone.
void quitar_restos(const std::string& carpeta, std::string_view nombre);
// The same for the temporaries of every name in `carpeta`, in one look at it.
void quitar_restos(const std::string& carpeta);

// Writes every byte, resuming after interruptions and short writes.
std::expected<void, int> escribir_todo(int fd, std::span<const std::uint8_t> datos);

}  // namespace qel_pdf_core::archivo
