import { useEffect, useState } from "preact/hooks";
import { useConcha, useEstado } from "../concha/contexto";
import { traducir } from "../i18n/texto";
import { CINTA, cintasMostradas, type IdCinta, type IdHerramienta } from "../modelo/cinta";
import type { Pestana } from "../modelo/pestanas";
import { porcentaje } from "../modelo/visor";
import { enfocarVisor } from "../lector/Visor";
import { Icono } from "./Iconos";

interface EstadoHerramienta {
  desactivada?: boolean;
  pulsada?: boolean;
}

export function Cinta({ pestana }: { pestana: Pestana }) {
  const concha = useConcha();
  const estado = useEstado();
  const elegida: IdCinta = pestana.modo === "leer" ? (estado.cinta === "convertir" ? "convertir" : "inicio") : pestana.modo;
  const ocupado = estado.convertir.ocupado;

  const acciones: Record<IdHerramienta, () => void> = {
    abrir: () => void concha.documentos.dialogoAbrir(),
    imprimir: () => void concha.impresion.imprimir(),
    buscar: () => concha.lector.abrirBusqueda(),
    alejar: () => concha.lector.alejar(),
    acercar: () => concha.lector.acercar(),
    ajustar: () => concha.lector.ajustar(),
    miniaturas: () => concha.lector.alternarLateral(),
    aWord: () => void concha.convertir.enPestana(pestana.clave, "aWord", false),
    aImagenes: () => void concha.convertir.enPestana(pestana.clave, "aImagenes", false),
    aTexto: () => void concha.convertir.enPestana(pestana.clave, "aTexto", false),
    aPdf: () => void concha.convertir.aPdf(),
  };
  const estados: Partial<Record<IdHerramienta, EstadoHerramienta>> = {
    miniaturas: { pulsada: estado.lateral.visible },
    buscar: { desactivada: pestana.id === null },
    aWord: { desactivada: pestana.id === null || ocupado },
    aImagenes: { desactivada: pestana.id === null || ocupado },
    aTexto: { desactivada: pestana.id === null || ocupado },
    aPdf: { desactivada: ocupado },
  };

  const herramientas = CINTA[elegida];
  return (
    <div class="cinta" role="toolbar" aria-label={traducir("cinta.etiqueta")}>
      <div class="cinta-pestanas" role="tablist">
        {cintasMostradas().map((id) => (
          <button
            key={id}
            type="button"
            role="tab"
            class="cinta-pestana"
            aria-selected={id === elegida}
            disabled={pestana.id === null && id !== "organizar"}
            onClick={() => concha.cambiarModo(pestana.clave, id)}
          >
            {traducir(`cinta.pestanas.${id}`)}
          </button>
        ))}
      </div>
      <div class="cinta-herramientas">
        {herramientas.map((h, i) => {
          const e = estados[h.id] ?? {};
          return [
            i > 0 && herramientas[i - 1].grupo !== h.grupo && <span key={`s${i}`} class="cinta-separador" aria-hidden="true" />,
            <button
              key={h.id}
              type="button"
              class={`cinta-herramienta${h.principal ? " principal" : ""}`}
              title={traducir(`cinta.herramientas.${h.id}.ayuda`)}
              disabled={e.desactivada}
              aria-pressed={e.pulsada}
              onClick={acciones[h.id]}
            >
              <Icono nombre={h.id} />
              <span>{traducir(`cinta.herramientas.${h.id}.nombre`)}</span>
            </button>,
          ];
        })}
        {pestana.info && <CampoPagina pestana={pestana} />}
      </div>
    </div>
  );
}

function CampoPagina({ pestana }: { pestana: Pestana }) {
  const concha = useConcha();
  const [texto, setTexto] = useState(String(pestana.pagina + 1));
  useEffect(() => setTexto(String(pestana.pagina + 1)), [pestana.pagina, pestana.salto, pestana.clave]);
  return (
    <div class="cinta-extra">
      <label class="cinta-pagina">
        <span class="solo-lector">{traducir("barra.pagina")}</span>
        <input
          type="text"
          inputMode="numeric"
          value={texto}
          onInput={(e) => setTexto(e.currentTarget.value)}
          onKeyDown={(e) => {
            if (e.key !== "Enter") return;
            const n = parseInt(texto, 10);
            concha.lector.irAPagina(pestana.clave, Number.isNaN(n) ? 0 : n - 1, true);
            enfocarVisor();
          }}
        />
      </label>
      <span class="tenue">{traducir("barra.de", { total: pestana.info?.page_count ?? 0 })}</span>
      <span class="cinta-zoom">{porcentaje(pestana.zoom)}</span>
    </div>
  );
}
