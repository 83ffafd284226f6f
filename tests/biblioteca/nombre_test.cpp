/*
 * limpiar_nombre removes control characters anywhere in a name, C0, C1 and DEL alike, and then
 * trims Unicode white space at both ends. It cuts the result to 80 characters, counted as code
 * points rather than bytes, and yields "Firma" if nothing is left. Ill-formed UTF-8 becomes
 * U+FFFD. Because removal comes before trimming, "\x01 Ana \x02" first loses its controls and then
 * its exposed spaces, giving "Ana". Because the cut comes after trimming, 79 letters, a space and
 * 20 more letters keep that space at position 80.
 */
#include <gtest/gtest.h>

#include <string>

#include "qel_pdf/biblioteca.hpp"

namespace {

using qel_pdf::firmas::limpiar_nombre;

// Concatenates s n times, so multibyte characters can be repeated by code point.
std::string repetir(const std::string& s, int n) {
  std::string salida;
  for (int i = 0; i < n; ++i) salida += s;
  return salida;
}

struct Caso {
  const char* que;
  std::string dado;
  std::string esperado;
};

TEST(LimpiarNombre, QuitaControlesRecortaYCorta) {
  const Caso casos[] = {
      {"inner spaces stay", "  Ana  María \t", "Ana  María"},
      {"a line break joins the words", "Ana\nMaría", "AnaMaría"},
      {"C1 controls and DEL go too",
       "A\u0085B\u009FC\x7F"
       "D",
       "ABCD"},
      {"controls go before trimming", "\x01 Ana \x02", "Ana"},
      {"Unicode white space is trimmed", "\u00A0\u3000Ana\u2029", "Ana"},
      {"only spaces and controls", " \t\r\n\x1B ", "Firma"},
      {"empty", "", "Firma"},
      {"100 accented letters keep 80", repetir("á", 100), repetir("á", 80)},
      {"white space before the cut does not count", "   " + repetir("x", 90), repetir("x", 80)},
      {"a space left at the cut stays", repetir("a", 79) + " " + repetir("b", 20), repetir("a", 79) + " "},
      {"four-byte characters count as one", repetir("𝄞", 81), repetir("𝄞", 80)},
      {"ill-formed UTF-8 is replaced", "Ana\xFF", "Ana\uFFFD"},
  };
  for (const auto& c : casos) EXPECT_EQ(limpiar_nombre(c.dado), c.esperado) << c.que;
}

}  // namespace
