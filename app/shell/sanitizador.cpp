// Sanitizer test builds only: the one UBSan report that is not ours, built
// into the window executables so that they run started by hand as they run
// under the test harness.
//
// The web view's script engine is built without run-time type information and
// releases its own shared pointers through the program's copy of the standard
// library's code, whose type check cannot recognise the engine's objects. The
// window died of that check some seconds after the first call of the page,
// when the engine drops its idle script context. UBSan reads suppressions only
// from a file, and asks for its options before anything of the program runs:
// the text goes into an anonymous in-memory file, named by its /proc path. An
// UBSAN_OPTIONS from the environment still applies after these.
#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr char kSupresiones[] = "vptr:shared_ptr_base.h\n";
constexpr char kOpcion[] = "suppressions=/proc/self/fd/";

char opciones[sizeof kOpcion + 16];

// Only system calls and plain memory here: the sanitizer runtime is not
// ready for more when it asks.
const char* escribir_opciones() {
  const int fd = memfd_create("qel-pdf-ubsan.supp", MFD_CLOEXEC);
  if (fd < 0) return "";
  if (write(fd, kSupresiones, sizeof kSupresiones - 1) != static_cast<ssize_t>(sizeof kSupresiones - 1)) {
    close(fd);
    return "";
  }
  char digitos[16];
  int n = 0;
  for (int resto = fd; n == 0 || resto > 0; resto /= 10) digitos[n++] = static_cast<char>('0' + resto % 10);
  char* p = opciones;
  for (const char c : kOpcion) {
    if (c != '\0') *p++ = c;
  }
  while (n > 0) *p++ = digitos[--n];
  *p = '\0';
  return opciones;
}

}  // namespace

extern "C" __attribute__((visibility("default"), used)) const char* __ubsan_default_options() {
  static const char* const hechas = escribir_opciones();
  return hechas;
}
