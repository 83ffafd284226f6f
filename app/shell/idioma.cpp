#include "shell/idioma.hpp"

#include <clocale>
#include <cstring>
#include <string>

#include <glib.h>
#include <libintl.h>

namespace qel_pdf::shell {

namespace {

bool sin_traduccion(const char* locale) {
  return locale == nullptr || std::strcmp(locale, "C") == 0 || std::strcmp(locale, "POSIX") == 0;
}

}  // namespace

bool poner_idioma(std::string_view idioma) {
  if (idioma != "es" && idioma != "en") return false;
  const std::string valor(idioma);
  // LANGUAGE ranks above the locale's own language in gettext's choice of
  // catalogue. Set once per page load, where it usually is new: the page
  // tells its language before it can open any dialog.
  if (const char* actual = g_getenv("LANGUAGE"); actual == nullptr || valor != actual) {
    g_setenv("LANGUAGE", valor.c_str(), TRUE);
  }
  if (sin_traduccion(std::setlocale(LC_MESSAGES, nullptr))) {
    const char* propio = idioma == "es" ? "es_ES.UTF-8" : "en_US.UTF-8";
    for (const char* nombre : {"C.UTF-8", "C.utf8", propio}) {
      if (std::setlocale(LC_MESSAGES, nombre) != nullptr) break;
    }
  }
  // gettext keeps the translations it looked up until its catalogue counter
  // moves; naming the text domain again moves it, so texts GTK translated
  // before this call are looked up again in the new language.
  textdomain(textdomain(nullptr));
  return true;
}

}  // namespace qel_pdf::shell
