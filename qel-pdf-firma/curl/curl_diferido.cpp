// libcurl, loaded the first time it is used. Linked as a library the program
// needs at start, libcurl brings some thirty more (TLS, Kerberos, LDAP, SSH,
// HTTP/2...), and loading and relocating them takes longer than opening and
// describing a document; most sessions never reach the network. So the
// program links these definitions of the libcurl functions it calls instead
// of libcurl itself: the first call loads libcurl and runs its process-wide
// set-up (safe in any thread since libcurl 7.84), and every call goes on to
// the library's own function. Code that uses libcurl includes <curl/curl.h>
// and calls it as usual.
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>

namespace {

// The library's name since its version 7.16 (2006).
constexpr const char* kBiblioteca = "libcurl.so.4";

struct Curl {
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_perform)(CURL*);
  void (*easy_cleanup)(CURL*);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  const char* (*easy_strerror)(CURLcode);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
};

template <class F>
bool tomar(void* biblioteca, const char* nombre, F& funcion) {
  funcion = reinterpret_cast<F>(dlsym(biblioteca, nombre));
  return funcion != nullptr;
}

// Null when the library or one of its functions is missing, or when its
// set-up fails; every call then fails as libcurl's would when it cannot start.
const Curl* cargar() {
  void* biblioteca = dlopen(kBiblioteca, RTLD_NOW | RTLD_LOCAL);
  if (biblioteca == nullptr) return nullptr;
  static Curl f;
  CURLcode (*global_init)(long) = nullptr;
  const bool completa = tomar(biblioteca, "curl_global_init", global_init) &&
                        tomar(biblioteca, "curl_easy_init", f.easy_init) &&
                        tomar(biblioteca, "curl_easy_setopt", f.easy_setopt) &&
                        tomar(biblioteca, "curl_easy_perform", f.easy_perform) &&
                        tomar(biblioteca, "curl_easy_cleanup", f.easy_cleanup) &&
                        tomar(biblioteca, "curl_easy_getinfo", f.easy_getinfo) &&
                        tomar(biblioteca, "curl_easy_strerror", f.easy_strerror) &&
                        tomar(biblioteca, "curl_slist_append", f.slist_append) &&
                        tomar(biblioteca, "curl_slist_free_all", f.slist_free_all);
  if (!completa || global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return nullptr;
  return &f;
}

const Curl* curl() {
  static const Curl* const cargada = cargar();
  return cargada;
}

}  // namespace

extern "C" {

CURLcode curl_global_init(long) { return curl() != nullptr ? CURLE_OK : CURLE_FAILED_INIT; }

CURL* curl_easy_init() {
  const Curl* c = curl();
  return c != nullptr ? c->easy_init() : nullptr;
}

// Every option takes one argument, whose type its number tells, as libcurl
// itself reads it: a long, an object or function pointer, or a curl_off_t.
CURLcode curl_easy_setopt(CURL* h, CURLoption opcion, ...) {
  const Curl* c = curl();
  if (c == nullptr) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, opcion);
  CURLcode r;
  if (opcion < CURLOPTTYPE_OBJECTPOINT) {
    r = c->easy_setopt(h, opcion, va_arg(args, long));
  } else if (opcion < CURLOPTTYPE_FUNCTIONPOINT) {
    r = c->easy_setopt(h, opcion, va_arg(args, void*));
  } else if (opcion < CURLOPTTYPE_OFF_T) {
    r = c->easy_setopt(h, opcion, va_arg(args, void (*)()));
  } else if (opcion < CURLOPTTYPE_BLOB) {
    r = c->easy_setopt(h, opcion, va_arg(args, curl_off_t));
  } else {
    r = c->easy_setopt(h, opcion, va_arg(args, void*));
  }
  va_end(args);
  return r;
}

CURLcode curl_easy_perform(CURL* h) {
  const Curl* c = curl();
  return c != nullptr ? c->easy_perform(h) : CURLE_FAILED_INIT;
}

void curl_easy_cleanup(CURL* h) {
  if (const Curl* c = curl(); c != nullptr) c->easy_cleanup(h);
}

// Every item is read into the one pointer given.
CURLcode curl_easy_getinfo(CURL* h, CURLINFO dato, ...) {
  const Curl* c = curl();
  if (c == nullptr) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, dato);
  const CURLcode r = c->easy_getinfo(h, dato, va_arg(args, void*));
  va_end(args);
  return r;
}

const char* curl_easy_strerror(CURLcode codigo) {
  const Curl* c = curl();
  return c != nullptr ? c->easy_strerror(codigo) : "libcurl no está disponible";
}

curl_slist* curl_slist_append(curl_slist* lista, const char* texto) {
  const Curl* c = curl();
  return c != nullptr ? c->slist_append(lista, texto) : nullptr;
}

void curl_slist_free_all(curl_slist* lista) {
  if (const Curl* c = curl(); c != nullptr) c->slist_free_all(lista);
}

}  // extern "C"
