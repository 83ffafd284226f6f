// Semantic versions: MAJOR.MINOR.PATCH, an optional pre-release after "-" and
// build data after "+", which does not count. A pre-release comes before its
// release; its identifiers compare one by one, numbers by value and below
// words, and a shorter list that agrees so far comes first.
#include <charconv>
#include <vector>

#include "qel_pdf/actualizador.hpp"

namespace qel_pdf::actualizador {

namespace {

bool es_numero(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Splits on every dot and keeps empty pieces, so "1..2" gives "1", "", "2" and an empty text gives
// one empty piece, which the callers reject.
std::vector<std::string_view> partes(std::string_view s) {
  std::vector<std::string_view> r;
  while (true) {
    const auto punto = s.find('.');
    r.push_back(s.substr(0, punto));
    if (punto == std::string_view::npos) return r;
    s.remove_prefix(punto + 1);
  }
}

struct Version {
  std::uint64_t numeros[3]{};
  std::vector<std::string_view> previa;
};

// Build data is cut off first, so a '-' inside it never starts a pre-release. For example,
// "1.2.3-rc.1+x-y" reads as 1, 2, 3 with pre-release "rc", "1".
std::optional<Version> leer(std::string_view s) {
  s = s.substr(0, s.find('+'));
  const auto guion = s.find('-');
  const auto nucleo = partes(s.substr(0, guion));
  if (nucleo.size() != 3) return std::nullopt;
  Version v;
  for (int i = 0; i < 3; ++i) {
    const auto p = nucleo[static_cast<std::size_t>(i)];
    if (!es_numero(p)) return std::nullopt;
    // es_numero has already ruled out signs and empty parts; from_chars reports a value above 64
    // bits as an error, so such a version is rejected.
    const auto [fin, error] = std::from_chars(p.data(), p.data() + p.size(), v.numeros[i]);
    if (error != std::errc() || fin != p.data() + p.size()) return std::nullopt;
  }
  if (guion != std::string_view::npos) {
    v.previa = partes(s.substr(guion + 1));
    for (const auto id : v.previa)
      if (id.empty()) return std::nullopt;
  }
  return v;
}

std::strong_ordering comparar_identificador(std::string_view a, std::string_view b) {
  const bool na = es_numero(a), nb = es_numero(b);
  if (na && nb) {
    // Leading zeros are stripped, and all zeros leave nothing. Comparing length and then text then
    // orders numbers of any size without overflow: "0099" against "100" gives "99", which is
    // shorter and so less.
    const auto sa = a.substr(std::min(a.find_first_not_of('0'), a.size()));
    const auto sb = b.substr(std::min(b.find_first_not_of('0'), b.size()));
    if (sa.size() != sb.size()) return sa.size() <=> sb.size();
    return sa.compare(sb) <=> 0;
  }
  if (na != nb) return na ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::optional<std::strong_ordering> comparar_versiones(std::string_view a, std::string_view b) {
  const auto va = leer(a), vb = leer(b);
  // If either text is not a version, the result is no ordering rather than a guess.
  if (!va || !vb) return std::nullopt;
  for (int i = 0; i < 3; ++i)
    if (va->numeros[i] != vb->numeros[i]) return va->numeros[i] <=> vb->numeros[i];
  const bool pa = !va->previa.empty(), pb = !vb->previa.empty();
  // Here the core numbers are equal, so a version with a pre-release sorts below its release.
  if (pa != pb) return pa ? std::strong_ordering::less : std::strong_ordering::greater;
  for (std::size_t i = 0; i < std::min(va->previa.size(), vb->previa.size()); ++i)
    if (auto c = comparar_identificador(va->previa[i], vb->previa[i]); c != 0) return c;
  return va->previa.size() <=> vb->previa.size();
}

}  // namespace qel_pdf::actualizador
