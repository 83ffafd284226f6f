#include "qel_pdf_core/geometria.hpp"

#include <fmt/format.h>
#include <cmath>
#include <limits>

namespace qel_pdf_core::geometria {

namespace {

// min and max that ignore a NaN operand, as the folds below need.
float menor(float a, float b) { return std::fmin(a, b); }
float mayor(float a, float b) { return std::fmax(a, b); }

constexpr double kMayorEntero = 2147483647.0;

}  // namespace

std::optional<Mat> Mat::inv() const {
  const float det = a * d - b * c;
  if (std::fabs(det) < 1e-9f) return std::nullopt;
  Mat r;
  r.a = d / det;
  r.b = -b / det;
  r.c = -c / det;
  r.d = a / det;
  r.e = -(r.a * e + r.c * f);
  r.f = -(r.b * e + r.d * f);
  return r;
}

std::string Mat::pdf() const {
  return fmt::format("{} {} {} {} {} {}", num(a), num(b), num(c), num(d), num(e), num(f));
}

types::RectPt Mat::rect(const types::RectPt& r) const {
  const float xs[] = {r.x0, r.x1, r.x0, r.x1};
  const float ys[] = {r.y0, r.y0, r.y1, r.y1};
  constexpr float kMax = std::numeric_limits<float>::max();
  types::RectPt salida{kMax, kMax, -kMax, -kMax};
  for (int i = 0; i < 4; ++i) {
    const float x = a * xs[i] + c * ys[i] + e;
    const float y = b * xs[i] + d * ys[i] + f;
    salida.x0 = menor(salida.x0, x);
    salida.y0 = menor(salida.y0, y);
    salida.x1 = mayor(salida.x1, x);
    salida.y1 = mayor(salida.y1, y);
  }
  return salida;
}

std::string num(float x) {
  if (!std::isfinite(x)) x = 0;
  // Readers take integers up to 2^31 - 1 (and a number written without a
  // point is an integer), so nothing larger is ever written: 1e30 would come
  // out as 31 digits that no reader takes.
  if (std::fabs(x) > kMayorEntero) return x < 0 ? "-2147483647" : "2147483647";
  // Four decimals rounded from the float's exact value; std::format on a float
  // rounds from its exact binary value, not from a widened or shortened copy.
  std::string s = fmt::format("{:.4f}", x);
  while (!s.empty() && s.back() == '0') s.pop_back();
  while (!s.empty() && s.back() == '.') s.pop_back();
  if (s.empty() || s == "-0") return "0";
  return s;
}

}  // namespace qel_pdf_core::geometria
