// The commands of signing by hand: the places to sign of a document, and
// library images and dates stamped onto a copy of it.
#include "comandos/firma_manual.hpp"

#include <algorithm>
#include <string>

#include "comandos/llamada.hpp"
#include "comandos/ordenes.hpp"
#include "comandos/peticion.hpp"

namespace qel_pdf::comandos {

using qel_pdf_core::types::DocId;
using qel_pdf_core::types::Estampa;
using qel_pdf_core::types::EstampaUi;
using qel_pdf_core::types::TextoFecha;

constinit const Cuerpo lugares_firma =
    del_motor<&Engine::lugares_firma_paginas, json_del_registro, "id", "desde", "hasta">;

qel_pdf_core::Res<std::pair<std::vector<std::vector<std::uint8_t>>, std::vector<Estampa>>> preparar_estampas(
    const firmas::Biblioteca& biblioteca, std::span<const EstampaUi> estampas) {
  std::vector<std::vector<std::uint8_t>> imagenes;
  std::vector<std::string_view> vistas;
  std::vector<Estampa> preparadas;
  preparadas.reserve(estampas.size());
  for (const auto& e : estampas) {
    auto vista = std::find(vistas.begin(), vistas.end(), std::string_view(e.firma));
    if (vista == vistas.end()) {
      auto png = biblioteca.png(e.firma);
      if (!png) return qel_pdf_core::fallo(png.error());
      imagenes.push_back(std::move(*png));
      vistas.push_back(e.firma);
      vista = vistas.end() - 1;
    }
    preparadas.push_back({static_cast<std::uint32_t>(vista - vistas.begin()), e.pagina, e.rect, e.rotacion});
  }
  return std::pair{std::move(imagenes), std::move(preparadas)};
}

// The library's images are read here, before the engine is asked: a placement
// whose image is gone fails the command with nothing written.
void firmar(Contexto& c, shell::Llamada& llamada) {
  firmas::Biblioteca* biblioteca = biblioteca_registrada(c, llamada);
  if (biblioteca == nullptr) return;
  auto a = argumentos<DocId, std::vector<EstampaUi>, std::vector<TextoFecha>, std::string>(
      llamada, {"id", "estampas", "textos", "destino"});
  if (!a) return;
  auto& [id, estampas, textos, destino] = *a;
  auto preparadas = preparar_estampas(*biblioteca, estampas);
  if (!preparadas) return rechazar(llamada, preparadas.error());
  auto& [imagenes, colocadas] = *preparadas;
  contestar(llamada,
            c.estado.motor.estampar(id, std::move(imagenes), std::move(colocadas), std::move(textos),
                                    std::move(destino)),
            json_del_registro);
}

}  // namespace qel_pdf::comandos
