// The outline of a split's source laid flat once, so that each part finds the
// entries of its own pages without walking the whole outline: what a part
// keeps is the same as `renumerar` over the whole keeps.
#include <algorithm>

#include "componer/composicion.hpp"

namespace qel_pdf_core::componer {

namespace {

void aplanar(const Indice& indice, std::int32_t padre, IndicePlano& plano) {
  for (const EntradaIndice& entrada : indice) {
    const auto n = static_cast<std::int32_t>(plano.nodos.size());
    plano.nodos.push_back({&entrada, padre, 0});
    if (entrada.destino) {
      plano.por_pagina[entrada.destino->pagina].push_back(n);
    } else if (entrada.enlace) {
      plano.siempre.push_back(n);
    }
    aplanar(entrada.hijos, n, plano);
    plano.nodos[static_cast<std::size_t>(n)].fin = static_cast<std::int32_t>(plano.nodos.size());
  }
}

}  // namespace

IndicePlano::IndicePlano(const Indice& indice) { aplanar(indice, -1, *this); }

Indice IndicePlano::renumerar(const std::vector<std::uint32_t>& paginas,
                              const std::function<std::optional<std::uint32_t>(std::uint32_t)>& nueva) const {
  // Entries that stay: those of the part's pages, links out of the document,
  // and the entries without a destination above either (an entry whose page
  // went gives way to its children, so it is not one of them).
  std::vector<std::int32_t> quedan = siempre;
  for (std::uint32_t pagina : paginas) {
    if (auto it = por_pagina.find(pagina); it != por_pagina.end())
      quedan.insert(quedan.end(), it->second.begin(), it->second.end());
  }
  std::unordered_set<std::int32_t> vistos(quedan.begin(), quedan.end());
  for (std::size_t i = 0, n = quedan.size(); i < n; ++i) {
    for (std::int32_t a = nodos[static_cast<std::size_t>(quedan[i])].padre; a >= 0;
         a = nodos[static_cast<std::size_t>(a)].padre) {
      const EntradaIndice& e = *nodos[static_cast<std::size_t>(a)].entrada;
      if (e.destino || e.enlace) continue;
      if (!vistos.insert(a).second) break;
      quedan.push_back(a);
    }
  }
  std::ranges::sort(quedan);
  // Each one hangs from the nearest entry that stays above it, in outline order.
  std::unordered_map<std::int32_t, std::vector<std::int32_t>> hijos;
  std::vector<std::int32_t> raices, abiertos;
  for (std::int32_t k : quedan) {
    while (!abiertos.empty() && nodos[static_cast<std::size_t>(abiertos.back())].fin <= k)
      abiertos.pop_back();
    (abiertos.empty() ? raices : hijos[abiertos.back()]).push_back(k);
    abiertos.push_back(k);
  }
  const std::function<Indice(const std::vector<std::int32_t>&)> armar =
      [&](const std::vector<std::int32_t>& ks) {
        Indice salida;
        for (std::int32_t k : ks) {
          const EntradaIndice& e = *nodos[static_cast<std::size_t>(k)].entrada;
          auto it = hijos.find(k);
          Indice debajo = it == hijos.end() ? Indice{} : armar(it->second);
          if (e.destino) {
            salida.push_back({e.titulo, std::nullopt, Destino{*nueva(e.destino->pagina), e.destino->vista},
                              std::move(debajo)});
          } else {
            salida.push_back({e.titulo, e.enlace, std::nullopt, std::move(debajo)});
          }
        }
        return salida;
      };
  return armar(raices);
}

}  // namespace qel_pdf_core::componer
