/*
 * Starts child programs with posix_spawn and collects how they end. `Arranque` gathers one spawn's
 * file actions and attributes: `preparar` resets signals, can put the child in a group of its own
 * and gives it /dev/null as input. The caller then routes descriptors 1 and 2 to /dev/null
 * (`lanzar`) or to pipes (`ejecutar`) before `iniciar` spawns. `lanzar` returns only the pid, to
 * be checked with `sondear` and reaped with `esperar` or `matar`. `ejecutar` drains both pipes
 * through `vaciar`, reaps the child and returns its output with the waitpid-style status that
 * `exito` and `describir` read.
 */
#include "qel_pdf/proceso.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <utility>

extern char** environ;

namespace qel_pdf::proceso {

namespace {

// The parts of a posix_spawn call, released whatever happens.
class Arranque {
 public:
  Arranque() {
    posix_spawn_file_actions_init(&acciones_);
    posix_spawnattr_init(&atributos_);
  }
  ~Arranque() {
    posix_spawn_file_actions_destroy(&acciones_);
    posix_spawnattr_destroy(&atributos_);
  }
  Arranque(const Arranque&) = delete;
  Arranque& operator=(const Arranque&) = delete;

  // Every signal at its default and none blocked: an ignored SIGPIPE or a
  // blocked SIGTERM of this process must not reach the child.
  int preparar(bool grupo_nuevo) {
    sigset_t todas, ninguna;
    sigfillset(&todas);
    sigemptyset(&ninguna);
    short banderas = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (grupo_nuevo) banderas |= POSIX_SPAWN_SETPGROUP;
    if (int e = posix_spawnattr_setsigdefault(&atributos_, &todas)) return e;
    if (int e = posix_spawnattr_setsigmask(&atributos_, &ninguna)) return e;
    // A group id of 0 makes the child's group id its own pid, so `matar` can reach the whole group
    // through -pid; it takes effect only when POSIX_SPAWN_SETPGROUP is among the flags.
    if (int e = posix_spawnattr_setpgroup(&atributos_, 0)) return e;
    if (int e = posix_spawnattr_setflags(&atributos_, banderas)) return e;
    // Standard input is always /dev/null, so a child that reads it gets end-of-file instead of
    // this process's input.
    return posix_spawn_file_actions_addopen(&acciones_, 0, "/dev/null", O_RDONLY, 0);
  }

  int a_nada(int fd) { return posix_spawn_file_actions_addopen(&acciones_, fd, "/dev/null", O_WRONLY, 0); }
  // The dup2 gives the child a descriptor 1 or 2 without close-on-exec, even though the pipe was
  // opened with O_CLOEXEC.
  int a_tubo(int extremo, int fd) { return posix_spawn_file_actions_adddup2(&acciones_, extremo, fd); }

  ResSo<pid_t> iniciar(const std::vector<std::string>& argumentos, const std::string* path = nullptr) {
    // An argument with a NUL byte would reach the program cut short, naming
    // another file than the one asked for.
    const auto con_nulo = [](const std::string& a) { return a.find('\0') != std::string::npos; };
    if (argumentos.empty() || std::any_of(argumentos.begin(), argumentos.end(), con_nulo))
      return std::unexpected(EINVAL);
    // Whatever this process has open (the window's sockets, other children's
    // pipes) stays out of the child.
    if (int e = posix_spawn_file_actions_addclosefrom_np(&acciones_, 3)) return std::unexpected(e);
    std::vector<char*> argv;
    // The pointers borrow the buffers of `argumentos`, which outlives the spawn call; the
    // const_cast only matches argv's type.
    for (const auto& a : argumentos) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // This process's environment, with the search path replaced when one is given.
    std::vector<std::string> propio;
    std::vector<char*> entorno;
    if (path != nullptr) {
      // The new PATH comes first and every inherited PATH= entry is dropped, so the child sees
      // exactly one; `propio` owns the strings that `entorno` points into.
      propio.push_back("PATH=" + *path);
      for (char** v = environ; *v != nullptr; ++v)
        if (!std::string_view(*v).starts_with("PATH=")) propio.emplace_back(*v);
      for (auto& v : propio) entorno.push_back(v.data());
      entorno.push_back(nullptr);
    }
    pid_t pid = 0;
    const int e = posix_spawnp(&pid, argv[0], &acciones_, &atributos_, argv.data(),
                               path != nullptr ? entorno.data() : environ);
    if (e != 0) return std::unexpected(e);
    return pid;
  }

 private:
  posix_spawn_file_actions_t acciones_;
  posix_spawnattr_t atributos_;
};

// Owns both ends of a pipe; an end set to -1 is not closed, which is how `ejecutar` gives up its
// write ends early.
struct Tubo {
  int leer = -1, escribir = -1;
  ~Tubo() {
    if (leer >= 0) close(leer);
    if (escribir >= 0) close(escribir);
  }
};

ResSo<void> abrir(Tubo& t) {
  int fds[2];
  // O_CLOEXEC keeps both ends out of any other program this process starts.
  if (pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  t.leer = fds[0];
  t.escribir = fds[1];
  return {};
}

// Reads both streams to their end at once, so that a child filling one while
// this side waits on the other cannot stall.
ResSo<void> vaciar(Tubo& salida, Tubo& error, Terminado& t) {
  pollfd fds[2] = {{salida.leer, POLLIN, 0}, {error.leer, POLLIN, 0}};
  std::string* destinos[2] = {&t.salida, &t.error};
  int abiertos = 2;
  char buf[8192];
  while (abiertos > 0) {
    // No timeout: the loop ends only when both streams reach end-of-file or fail, that is once
    // every holder of the write ends has closed them.
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // poll ignores negative descriptors, so -1 drops this stream from later rounds.
        fds[i].fd = -1;
        --abiertos;
        continue;
      }
      std::string& d = *destinos[i];
      // Bytes past kCapturaMaxima are read and discarded, so the child never blocks on a full
      // pipe. With 10 bytes of room left and n = 8192, 10 are appended, then 0 on each later read.
      d.append(buf,
               std::min(static_cast<std::size_t>(n), kCapturaMaxima - std::min(kCapturaMaxima, d.size())));
    }
  }
  return {};
}

}  // namespace

ResSo<pid_t> lanzar(const std::vector<std::string>& argumentos, bool grupo_nuevo, const std::string* path) {
  Arranque a;
  if (int e = a.preparar(grupo_nuevo)) return std::unexpected(e);
  if (int e = a.a_nada(1)) return std::unexpected(e);
  if (int e = a.a_nada(2)) return std::unexpected(e);
  return a.iniciar(argumentos, path);
}

ResSo<std::optional<int>> sondear(pid_t hijo) {
  siginfo_t info{};
  // WNOWAIT leaves the exited child waitable, so `esperar` or `matar` can still reap it; with
  // WNOHANG a running child returns at once with si_pid still 0, which is why `info` starts
  // zeroed.
  while (waitid(P_PID, static_cast<id_t>(hijo), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    if (errno != EINTR) return std::unexpected(errno);
  }
  // The same status word waitpid gives; none while the child runs.
  std::optional<int> estado;
  if (info.si_pid != 0) {
    // Rebuilds the waitpid encoding: exit code 3 gives 3 << 8 = 768; death by signal 9 gives 9,
    // plus 0x80 when a core was dumped.
    estado = info.si_code == CLD_EXITED ? (info.si_status & 0xFF) << 8
                                        : (info.si_status & 0x7F) | (info.si_code == CLD_DUMPED ? 0x80 : 0);
  }
  return estado;
}

ResSo<int> esperar(pid_t hijo) {
  int estado = 0;
  while (waitpid(hijo, &estado, 0) < 0) {
    if (errno != EINTR) return std::unexpected(errno);
  }
  return estado;
}

void matar(pid_t hijo) {
  if (hijo <= 0) return;
  // -hijo reaches the child's group, and any descendants in it, when it was started with
  // grupo_nuevo; the direct kill reaches a child without a group of its own.
  kill(-hijo, SIGKILL);
  kill(hijo, SIGKILL);
  (void)esperar(hijo);
}

ResSo<Terminado> ejecutar(const std::vector<std::string>& argumentos) {
  Tubo salida, error;
  if (auto r = abrir(salida); !r) return std::unexpected(r.error());
  if (auto r = abrir(error); !r) return std::unexpected(r.error());
  Arranque a;
  if (int e = a.preparar(false)) return std::unexpected(e);
  if (int e = a.a_tubo(salida.escribir, 1)) return std::unexpected(e);
  if (int e = a.a_tubo(error.escribir, 2)) return std::unexpected(e);
  auto pid = a.iniciar(argumentos);
  if (!pid) return std::unexpected(pid.error());
  // Closing this process's write ends is needed: while they stay open, `vaciar` never sees
  // end-of-file.
  close(std::exchange(salida.escribir, -1));
  close(std::exchange(error.escribir, -1));
  Terminado t;
  const auto leido = vaciar(salida, error, t);
  // The child is reaped even when reading failed, so no zombie is left behind; the read error is
  // then reported first.
  auto estado = esperar(*pid);
  if (!leido) return std::unexpected(leido.error());
  if (!estado) return std::unexpected(estado.error());
  t.estado = *estado;
  return t;
}

bool exito(int estado) { return WIFEXITED(estado) && WEXITSTATUS(estado) == 0; }

std::string describir(int estado) {
  if (WIFSIGNALED(estado)) return "signal: " + std::to_string(WTERMSIG(estado));
  return "exit status: " + std::to_string(WEXITSTATUS(estado));
}

}  // namespace qel_pdf::proceso
