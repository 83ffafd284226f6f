/*
 * Checks num, which formats a float for a content stream, and Mat, an affine matrix of six numbers
 * with an inverse, a rectangle transform and a PDF text form.
 */
#include "qel_pdf_core/geometria.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using qel_pdf_core::geometria::Mat;
using qel_pdf_core::geometria::num;
using qel_pdf_core::types::RectPt;

// The cases show four-decimal rounding, no trailing zeros, 0 for negative zero, tiny values, NaN
// and infinities, and clamping to plus or minus 2147483647.
TEST(Geometria, NumEscribeNumerosDeContenido) {
  const float inf = std::numeric_limits<float>::infinity();
  const std::pair<float, const char*> casos[] = {
      {1.f, "1"},
      {0.5f, "0.5"},
      {12.34567f, "12.3457"},
      {-0.00001f, "0"},
      {100.f, "100"},
      {-2.5f, "-2.5"},
      {-0.f, "0"},
      {0.00004f, "0"},
      {0.00005f, "0"},       // as a float it lies just below 0.00005
      {0.00015f, "0.0002"},  // and this one just above 0.00015
      {std::nanf(""), "0"},
      {inf, "0"},
      {-inf, "0"},
      // Nothing a reader would not take as a number: 2^31 - 1 at most.
      {1e30f, "2147483647"},
      {-3e9f, "-2147483647"},
      {2147483520.f, "2147483520"},
      {612.f, "612"},
  };
  for (const auto& [x, texto] : casos) EXPECT_EQ(num(x), texto) << x;
}

// A matrix with determinant 1e-10 counts as singular, like an exact zero. Scale 2, 4 with offset
// 10, 20 inverts to scale 0.5, 0.25 with offset -10·0.5 = -5 and -20·0.25 = -5.
TEST(Geometria, Inversa) {
  EXPECT_EQ(Mat{}.inv(), Mat{});
  EXPECT_EQ((Mat{1, 0, 0, 0, 0, 0}).inv(), std::nullopt);
  EXPECT_EQ((Mat{0.00001f, 0, 0, 0.00001f, 0, 0}).inv(), std::nullopt) << "det 1e-10";
  const Mat m{2, 0, 0, 4, 10, 20};
  const auto inv = m.inv();
  ASSERT_TRUE(inv);
  EXPECT_EQ(*inv, (Mat{0.5f, 0, 0, 0.25f, -5, -5}));
}

TEST(Geometria, RectanguloTransformado) {
  const Mat giro{0, 1, -1, 0, 0, 0};  // 90 degrees
  // With x' = -y and y' = x, the corners (10,20) and (110,70) give x from -70 to -20 and y from 10
  // to 110, returned as a normalised box.
  const RectPt r = giro.rect({10, 20, 110, 70});
  EXPECT_EQ(r, (RectPt{-70, 10, -20, 110}));
  EXPECT_LE(r.x0, r.x1);
  EXPECT_LE(r.y0, r.y1);
  EXPECT_EQ(Mat{}.pdf(), "1 0 0 1 0 0");
  EXPECT_EQ((Mat{1.5f, 0, 0, -1, 0, 842}).pdf(), "1.5 0 0 -1 0 842");
}

}  // namespace
