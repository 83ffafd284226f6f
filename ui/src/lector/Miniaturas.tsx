// Thumbnails in the side panel; only those near the view exist as elements.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import { urlPagina } from "../esquema";
import { traducir } from "../i18n/texto";
import {
  columnaMiniaturas,
  escalaMiniatura,
  escalaRender,
  MINIATURA_ANCHO,
  MINIATURA_HUECO,
  MINIATURA_MARGEN,
  MINIATURA_PIE,
  rangoVisible,
} from "../modelo/visor";
import type { DocId, PageSize } from "../tipos";
import { razonPixeles } from "./Visor";

export function Miniaturas(props: { id: DocId; paginas: PageSize[]; pagina: number; alElegir: (pagina: number) => void }) {
  const ref = useRef<HTMLDivElement>(null);
  const [desplazamiento, setDesplazamiento] = useState(0);
  const [alto, setAlto] = useState(600);
  const columna = useMemo(() => columnaMiniaturas(props.paginas), [props.paginas]);

  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const medir = () => setAlto(el.clientHeight);
    medir();
    const obs = new ResizeObserver(medir);
    obs.observe(el);
    return () => obs.disconnect();
  }, []);

  // The current page's thumbnail is kept wholly in view.
  useLayoutEffect(() => {
    const el = ref.current;
    const arriba = columna.arribas[props.pagina];
    if (!el || arriba === undefined) return;
    const abajo = arriba + columna.altos[props.pagina] + MINIATURA_PIE;
    if (arriba < el.scrollTop || abajo > el.scrollTop + el.clientHeight) {
      el.scrollTop = Math.max(0, arriba - MINIATURA_MARGEN);
      setDesplazamiento(el.scrollTop);
    }
  }, [props.pagina, columna]);

  const rango = rangoVisible(columna.altos, MINIATURA_HUECO, desplazamiento - MINIATURA_MARGEN, alto, 2);
  const visibles: number[] = [];
  if (rango) for (let i = rango[0]; i <= rango[1]; i++) visibles.push(i);
  const razon = razonPixeles();

  return (
    <div ref={ref} class="miniaturas" onScroll={(e) => setDesplazamiento(e.currentTarget.scrollTop)}>
      <div class="miniaturas-lienzo" style={{ height: `${columna.alto}px` }}>
        {visibles.map((i) => {
          const p = props.paginas[i];
          const actual = i === props.pagina;
          return (
            <button
              key={i}
              type="button"
              class={`miniatura${actual ? " miniatura-actual" : ""}`}
              style={{ top: `${columna.arribas[i]}px`, height: `${columna.altos[i] + MINIATURA_PIE}px` }}
              aria-label={traducir("lateral.paginaN", { n: i + 1 })}
              aria-current={actual ? "page" : undefined}
              onClick={() => props.alElegir(i)}
            >
              <span class="miniatura-imagen" style={{ width: `${MINIATURA_ANCHO}px`, height: `${columna.altos[i]}px` }}>
                <img src={urlPagina(props.id, i, escalaRender(escalaMiniatura(p), razon))} alt="" draggable={false} loading="lazy" />
              </span>
              <span class="miniatura-numero" aria-hidden="true">
                {i + 1}
              </span>
            </button>
          );
        })}
      </div>
    </div>
  );
}
