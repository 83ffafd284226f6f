// ICU, loaded the first time it is used. Only editing, the places to sign and
// the Word export ask ICU about characters; loading it at start (its library
// and its 30 MB of data) would cost every session that only reads. So the core
// links these definitions of the ICU functions it calls instead of ICU itself:
// the first call loads the library, and each call goes on to ICU's own
// function. ICU's headers give every function its version in its name
// (u_charType is u_charType_72), here as in ICU's library.
#include <dlfcn.h>
#include <unicode/ubidi.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/uvernum.h>

#include <type_traits>

// A function's name as ICU's headers make it, versioned, as text.
#define QEL_NOMBRE_ICU(funcion) QEL_COMO_TEXTO(funcion)
#define QEL_COMO_TEXTO(nombre) #nombre

namespace {

// The version of ICU the core was built with.
constexpr const char* kBiblioteca = "libicuuc.so." U_ICU_VERSION_SHORT;

void* biblioteca() {
  static void* const cargada = dlopen(kBiblioteca, RTLD_NOW | RTLD_LOCAL);
  return cargada;
}

// The library's function `nombre`, of the same type as `Propia`, the
// definition below that stands for it; null without the library.
template <auto Propia>
auto real(const char* nombre) {
  using F = decltype(Propia);
  static const F funcion =
      biblioteca() != nullptr ? reinterpret_cast<F>(dlsym(biblioteca(), nombre)) : nullptr;
  return funcion;
}

// Without ICU no character has a property.
template <auto Propia, class... A>
auto llamar(const char* nombre, A... args) {
  using R = std::invoke_result_t<decltype(Propia), A...>;
  const auto funcion = real<Propia>(nombre);
  return funcion != nullptr ? funcion(args...) : R();
}

}  // namespace

extern "C" {

int8_t u_charType(UChar32 c) { return llamar<&u_charType>(QEL_NOMBRE_ICU(u_charType), c); }

UBool u_hasBinaryProperty(UChar32 c, UProperty propiedad) {
  return llamar<&u_hasBinaryProperty>(QEL_NOMBRE_ICU(u_hasBinaryProperty), c, propiedad);
}

UBool u_isalpha(UChar32 c) { return llamar<&u_isalpha>(QEL_NOMBRE_ICU(u_isalpha), c); }

UBool u_isULowercase(UChar32 c) { return llamar<&u_isULowercase>(QEL_NOMBRE_ICU(u_isULowercase), c); }

UBool u_isUWhiteSpace(UChar32 c) { return llamar<&u_isUWhiteSpace>(QEL_NOMBRE_ICU(u_isUWhiteSpace), c); }

int32_t u_strToLower(UChar* destino, int32_t cabe, const UChar* fuente, int32_t largo, const char* idioma,
                     UErrorCode* error) {
  const auto funcion = real<&u_strToLower>(QEL_NOMBRE_ICU(u_strToLower));
  if (funcion != nullptr) return funcion(destino, cabe, fuente, largo, idioma, error);
  *error = U_UNSUPPORTED_ERROR;
  return 0;
}

const UNormalizer2* unorm2_getNFCInstance(UErrorCode* error) {
  const auto funcion = real<&unorm2_getNFCInstance>(QEL_NOMBRE_ICU(unorm2_getNFCInstance));
  if (funcion != nullptr) return funcion(error);
  *error = U_UNSUPPORTED_ERROR;
  return nullptr;
}

// Without ICU no pair composes (a negative answer).
UChar32 unorm2_composePair(const UNormalizer2* normalizador, UChar32 a, UChar32 b) {
  const auto funcion = real<&unorm2_composePair>(QEL_NOMBRE_ICU(unorm2_composePair));
  return funcion != nullptr ? funcion(normalizador, a, b) : -1;
}

UCharDirection u_charDirection(UChar32 c) {
  const auto funcion = real<&u_charDirection>(QEL_NOMBRE_ICU(u_charDirection));
  return funcion != nullptr ? funcion(c) : U_LEFT_TO_RIGHT;
}

int32_t u_getIntPropertyValue(UChar32 c, UProperty propiedad) {
  return llamar<&u_getIntPropertyValue>(QEL_NOMBRE_ICU(u_getIntPropertyValue), c, propiedad);
}

// Without ICU there is no bidi object: every text keeps the order it has.
UBiDi* ubidi_open() { return llamar<&ubidi_open>(QEL_NOMBRE_ICU(ubidi_open)); }

void ubidi_close(UBiDi* bidi) { llamar<&ubidi_close>(QEL_NOMBRE_ICU(ubidi_close), bidi); }

void ubidi_setReorderingMode(UBiDi* bidi, UBiDiReorderingMode modo) {
  llamar<&ubidi_setReorderingMode>(QEL_NOMBRE_ICU(ubidi_setReorderingMode), bidi, modo);
}

void ubidi_setPara(UBiDi* bidi, const UChar* texto, int32_t largo, UBiDiLevel nivel, UBiDiLevel* niveles,
                   UErrorCode* error) {
  const auto funcion = real<&ubidi_setPara>(QEL_NOMBRE_ICU(ubidi_setPara));
  if (funcion != nullptr) return funcion(bidi, texto, largo, nivel, niveles, error);
  *error = U_UNSUPPORTED_ERROR;
}

int32_t ubidi_getResultLength(const UBiDi* bidi) {
  return llamar<&ubidi_getResultLength>(QEL_NOMBRE_ICU(ubidi_getResultLength), bidi);
}

void ubidi_getVisualMap(UBiDi* bidi, int32_t* mapa, UErrorCode* error) {
  const auto funcion = real<&ubidi_getVisualMap>(QEL_NOMBRE_ICU(ubidi_getVisualMap));
  if (funcion != nullptr) return funcion(bidi, mapa, error);
  *error = U_UNSUPPORTED_ERROR;
}

int32_t ubidi_writeReordered(UBiDi* bidi, UChar* destino, int32_t cabe, uint16_t opciones,
                             UErrorCode* error) {
  const auto funcion = real<&ubidi_writeReordered>(QEL_NOMBRE_ICU(ubidi_writeReordered));
  if (funcion != nullptr) return funcion(bidi, destino, cabe, opciones, error);
  *error = U_UNSUPPORTED_ERROR;
  return 0;
}

}  // extern "C"
