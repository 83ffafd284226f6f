// The affine matrix and the number formatter shared by the code that writes
// page content. `num`'s exact text ends up in the documents we write.
#pragma once

#include <optional>
#include <string>

#include "qel_pdf_core/types.hpp"

namespace qel_pdf_core::geometria {

// [a b 0; c d 0; e f 1] applied to row vectors: (x, y) -> (a·x + c·y + e, b·x + d·y + f).
struct Mat {
  float a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;

  // The inverse, or none when the matrix is too close to singular.
  std::optional<Mat> inv() const;
  // The six numbers formatted by `num`, separated by single spaces.
  std::string pdf() const;
  // The bounding box of the rectangle's four corners after transformation.
  types::RectPt rect(const types::RectPt& r) const;

  bool operator==(const Mat&) const = default;
};

// A number for a content stream: at most four decimals, no trailing zeros, no
// exponent; non-finite values and negative zero as "0", magnitudes beyond
// 2^31 - 1 as ±2147483647.
std::string num(float x);

}  // namespace qel_pdf_core::geometria
