// Reading mode: the side panel with thumbnails and outline, the page column,
// and the search bar with its highlighted hits.
import type { ComponentChildren } from "preact";
import { useConcha, useEstado } from "../concha/contexto";
import { traducir } from "../i18n/texto";
import type { Pestana } from "../modelo/pestanas";
import { NotasModo } from "../piezas/NotasModo";
import { Busqueda } from "./Busqueda";
import { Indice } from "./Indice";
import { Miniaturas } from "./Miniaturas";
import { VisorDePestana } from "./Visor";

// A working mode draws its own layer over each page instead of the search
// hits, may show its notes under the pages and may keep the outline out of
// the side panel.
export function Lector({
  pestana,
  capa,
  notas = [],
  soloMiniaturas = false,
}: {
  pestana: Pestana;
  capa?: (pagina: number) => ComponentChildren;
  notas?: readonly string[];
  soloMiniaturas?: boolean;
}) {
  const concha = useConcha();
  const estado = useEstado();
  const { info, id } = pestana;
  if (!info || id === null) return null;
  const indice = estado.indices[pestana.clave] ?? [];
  const conIndice = indice.length > 0 && !soloMiniaturas;
  const vista = conIndice ? estado.lateral.vista : "paginas";
  const { busqueda } = estado;
  const irA = (pagina: number) => concha.lector.irAPagina(pestana.clave, pagina, true);

  return (
    <div class="lector">
      {estado.lateral.visible && (
        <aside class="lateral">
          {conIndice && (
            <div class="lateral-pestanas" role="tablist">
              {(["paginas", "indice"] as const).map((v) => (
                <button key={v} type="button" role="tab" aria-selected={vista === v} onClick={() => concha.lector.vistaLateral(v)}>
                  {traducir(v === "paginas" ? "lateral.miniaturas" : "lateral.indice")}
                </button>
              ))}
            </div>
          )}
          {vista === "indice" ? (
            <Indice key={pestana.clave} items={indice} alElegir={irA} />
          ) : (
            <Miniaturas key={pestana.clave} id={id} paginas={info.pages} pagina={pestana.pagina} alElegir={irA} />
          )}
        </aside>
      )}
      <div class="lector-centro">
        {busqueda.abierta && pestana.modo === "leer" && <Busqueda />}
        <VisorDePestana
          key={pestana.clave}
          pestana={pestana}
          capa={
            capa ??
            (busqueda.abierta
              ? (pagina) =>
                  busqueda.resultados.map((r, i) =>
                    r.pagina !== pagina ? null : (
                      <span
                        key={i}
                        class={i === busqueda.actual ? "resaltado resaltado-actual" : "resaltado"}
                        style={{
                          left: `${r.rect.x0 * pestana.zoom}px`,
                          top: `${r.rect.y0 * pestana.zoom}px`,
                          width: `${(r.rect.x1 - r.rect.x0) * pestana.zoom}px`,
                          height: `${(r.rect.y1 - r.rect.y0) * pestana.zoom}px`,
                        }}
                      />
                    ),
                  )
              : undefined)
          }
        />
        {notas.length > 0 && <NotasModo notas={notas} />}
      </div>
    </div>
  );
}
