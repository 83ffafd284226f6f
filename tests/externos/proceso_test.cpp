/*
 * Checks that proceso::ejecutar caps captured output and that a missing or empty command fails to
 * start.
 */
#include <gtest/gtest.h>

#include "qel_pdf/proceso.hpp"

namespace {

namespace pr = qel_pdf::proceso;

TEST(Proceso, LaSalidaCapturadaTieneTope) {
  const auto r = pr::ejecutar({"sh", "-c", "head -c 3000000 /dev/zero; head -c 5 /dev/zero >&2; exit 4"});
  ASSERT_TRUE(r.has_value());
  // Three million bytes exceed the cap, so exactly kCapturaMaxima are kept, while all five stderr
  // bytes remain.
  EXPECT_EQ(r->salida.size(), pr::kCapturaMaxima);
  EXPECT_EQ(r->error.size(), 5u);
  EXPECT_EQ(pr::describir(r->estado), "exit status: 4");
}

TEST(Proceso, UnProgramaQueNoExisteNoArranca) {
  EXPECT_FALSE(pr::ejecutar({"/no/existe/programa"}).has_value());
  EXPECT_FALSE(pr::lanzar({}, false).has_value());
}

}  // namespace
