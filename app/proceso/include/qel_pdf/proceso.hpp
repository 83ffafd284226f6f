// Outside programs run as child processes: the HEIC helper, LibreOffice, and
// the unpacking and signature tools of the LibreOffice installation. A child
// gets a clean start: default signal handling, no blocked signals, none of
// this process's open files beyond its standard streams, and standard input
// reading nothing.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace qel_pdf::proceso {

// The error number of a failed system call.
template <class T>
using ResSo = std::expected<T, int>;

// Starts `argumentos[0]` (a path, or a name looked up in PATH) with its
// standard output and error going nowhere. With `grupo_nuevo` the child leads
// a process group of its own, so that everything it starts can be ended
// together. With `path`, the child's PATH is that one; it keeps the rest of
// this process's environment.
ResSo<pid_t> lanzar(const std::vector<std::string>& argumentos, bool grupo_nuevo,
                    const std::string* path = nullptr);

// Whether the child has ended, without waiting: its wait status, or none while
// it runs. An ended child is left unreaped, so that its process id, and with it
// its group, cannot pass to another process before `matar` has reached what
// the child left running.
ResSo<std::optional<int>> sondear(pid_t hijo);

// Waits for the child's end and answers its wait status.
ResSo<int> esperar(pid_t hijo);

// Kills the child's whole process group, then the child itself, and reaps it.
// Every outcome is ignored: the group or the child may already be gone.
void matar(pid_t hijo);

struct Terminado {
  int estado = 0;      // the wait status
  std::string salida;  // standard output
  std::string error;   // standard error
};

// What a captured stream keeps; the tools read here say little, and a runaway
// one must not fill the memory.
inline constexpr std::size_t kCapturaMaxima = 1 << 20;

// Runs a program to its end, keeping its standard output and error.
ResSo<Terminado> ejecutar(const std::vector<std::string>& argumentos);

// True for a normal exit with status 0.
bool exito(int estado);

// The wait status as the platform says it: "exit status: N" or "signal: N".
std::string describir(int estado);

}  // namespace qel_pdf::proceso
