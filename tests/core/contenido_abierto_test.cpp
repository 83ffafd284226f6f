// What a page's content leaves open at its end, read as MuPDF's lexer reads
// it, and the tokens that close it before anything is drawn after it.
#include <gtest/gtest.h>

#include <string>

#include "contenido_abierto.hpp"
#include "operandos.hpp"

namespace {

using qel_pdf_core::contenido_abierto::cerrar;

struct Caso {
  const char* que;
  std::string contenido;
  int antes;            // the "q" before the old content
  const char* despues;  // what closes it; null: refused
};

TEST(Cierre, CadaContenidoAbiertoSeCierra) {
  const Caso casos[] = {
      {"nothing open", "q 1 0 0 1 0 0 cm BT /F1 12 Tf (a) Tj ET Q", 1, "Q"},
      {"an empty page", "", 1, "Q"},
      {"an array", "BT /F1 12 Tf [(a) -20 (b", 1, ") ] ET Q"},
      {"an array in an array", "[1 [2 3", 1, "] ] Q"},
      {"a q left open with a flip", "q 1 0 0 -1 0 792 cm /GS0 gs", 1, "Q Q"},
      {"q and Q balanced twice", "q q Q q Q Q", 1, "Q"},
      {"more Q than q", "Q Q 0 0 1 rg", 3, "Q"},
      {"a fall, then a q left open", "Q q q", 2, "Q Q Q"},
      {"a text object", "BT /F1 12 Tf 10 10 Td", 1, "ET Q"},
      {"marked content", "/OC /oc1 BDC /P BMC", 1, "EMC EMC Q"},
      {"more EMC than BDC", "EMC EMC", 1, "Q"},
      {"a dictionary with a key waiting", "/P << /MCID", 1, "null >> Q"},
      {"a dictionary and a string", "/Span << /ActualText (abc", 1, ") >> Q"},
      {"a reference is one value", "/P << /A 1 0 R /B", 1, "null >> Q"},
      {"nested parentheses", "(a (b (c", 1, "))) Q"},
      {"an escape at the end", "(a\\", 1, " ) Q"},
      {"an escaped parenthesis", "(a \\) b", 1, ") Q"},
      {"a hexadecimal string", "<41 42", 1, "> Q"},
      {"a comment at the end", "0 0 m 9 9 l S % comentario", 1, "\nQ"},
      {"a path never painted", "0 0 m 9 9 l", 1, "n Q"},
      {"a path inside a text object", "BT 0 0 m 5 5 l 2 2 Td", 1, "ET n Q"},
      {"a clip never ended", "q 0 0 9 9 re W", 1, "n Q Q"},
      {"a path painted", "0 0 9 9 re W n 1 1 m 2 2 l b*", 1, "Q"},
      {"path words inside an array are values", "[0 0 m", 1, "] Q"},
      {"a comment closed", "% comentario\nq", 1, "Q Q"},
      {"keywords inside an array are values", "[ q q BT", 1, "] Q"},
      {"a stray delimiter", ") > } q", 1, "Q Q"},
      {"an inline image", "q BI /W 1 /H 1 /BPC 8 /CS /G ID \xff EI Q", 1, "Q"},
      {"an inline image holding q", "BI /W 2 /H 1 /BPC 8 /CS /G ID qQ EI", 1, "Q"},
      {"an inline image left open", "BI /W 1 /H 1 /BPC 8 /CS /G ID \xff", 0, nullptr},
      {"an inline image without data", "BI /W 1", 0, nullptr},
      {"a fall past the cap",
       [] {
         std::string s;
         for (int i = 0; i < 257; ++i) s += "Q ";
         return s;
       }(),
       0, nullptr},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.que);
    const auto r = cerrar(c.contenido);
    if (c.despues == nullptr) {
      EXPECT_FALSE(r.has_value());
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->antes, c.antes);
    EXPECT_EQ(r->despues, c.despues);
  }
}

}  // namespace

// Operators given too few operands, which poppler stops the page at, written
// as MuPDF runs them: the numbers they lack as zeros, or, where they lack a
// name, a string or an array, taken out with what they have. What is not an
// operator (a string, an inline image's data, a value inside an array) is
// left as it is.
TEST(Operandos, LosOperadoresCortosSeEscribenComoLosLeeMuPdf) {
  const struct {
    const char* que;
    std::string contenido;
    const char* enmendado;  // null: nothing to mend
  } casos[] = {
      {"complete", "0 0 m 10 10 l S BT /F1 12 Tf (a) Tj ET", nullptr},
      {"a line short of y", "20 100 m 200 l S", "20 100 m 200 0 l S"},
      {"a rectangle short of its height", "20 100 50 re f", "20 100 50 0 re f"},
      {"a dash short of its phase", "[3 2] d", "[3 2] 0 d"},
      {"a font short of its size", "BT /F1 Tf ET", "BT /F1 0 Tf ET"},
      {"a font short of its name", "BT 12 Tf (a) Tj ET", "BT   (a) Tj ET"},
      {"a show without its string", "BT Tj ET", "BT   ET"},
      {"too many is poppler's to take", "1 0 0 g", nullptr},
      {"an operator's name in a string", "(l re Tf) Tj", nullptr},
      {"a keyword inside an array", "[1 l 2] TJ", nullptr},
      {"an inline image's data", "BI /W 1 /H 1 /BPC 8 /CS /G ID l EI 5 w", nullptr},
      {"after an inline image", "BI /W 1 /H 1 /BPC 8 /CS /G ID x EI w",
       "BI /W 1 /H 1 /BPC 8 /CS /G ID x EI 0 w"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.que);
    const auto r = qel_pdf_core::operandos::enmendar(c.contenido);
    if (c.enmendado == nullptr) {
      EXPECT_FALSE(r.has_value()) << *r;
    } else {
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(*r, c.enmendado);
    }
  }
}
