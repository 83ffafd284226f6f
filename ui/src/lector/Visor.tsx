// The page column: only the pages near the view exist as elements, each image
// at the tab's zoom times the display's pixel ratio.
import type { ComponentChildren } from "preact";
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import { useConcha } from "../concha/contexto";
import { urlPagina } from "../esquema";
import {
  columnaVisor,
  desplazamientoParaVer,
  escalaRender,
  paginaArriba,
  rangoVisible,
  ultimaPaginaSobre,
  VISOR_HUECO,
  VISOR_MARGEN,
} from "../modelo/visor";
import type { Pestana } from "../modelo/pestanas";
import type { DocId, PageSize, RectPt } from "../tipos";

export interface PropsVisor {
  id: DocId;
  paginas: PageSize[];
  zoom: number;
  pagina: number;
  salto: number;
  // Brought into view by a jump, on the jump's page; null for the page's top.
  destino?: RectPt | null;
  alVerPagina: (pagina: number) => void;
  alMedir: (ancho: number) => void;
  capa?: (pagina: number) => ComponentChildren;
}

// The viewer takes the keyboard, so that Page Down and the arrows scroll the
// pages, unless a dialog holds it.
export function enfocarVisor(visor: HTMLElement | null = document.querySelector<HTMLElement>(".visor")): void {
  if (!visor || document.activeElement?.closest('[role="dialog"], [role="alertdialog"]')) return;
  visor.focus({ preventScroll: true });
}

export function razonPixeles(): number {
  return typeof window === "undefined" ? 1 : window.devicePixelRatio || 1;
}

// A described tab's pages at its zoom, telling the reader which page is in
// view; keyed by the tab, so that each tab's column starts afresh.
export function VisorDePestana({ pestana, capa }: { pestana: Pestana; capa?: (pagina: number) => ComponentChildren }) {
  const concha = useConcha();
  if (!pestana.info || pestana.id === null) return null;
  return (
    <Visor
      id={pestana.id}
      paginas={pestana.info.pages}
      zoom={pestana.zoom}
      pagina={pestana.pagina}
      salto={pestana.salto}
      destino={pestana.destino}
      alVerPagina={(n) => concha.lector.irAPagina(pestana.clave, n, false)}
      alMedir={(ancho) => concha.lector.medirVisor(ancho)}
      capa={capa}
    />
  );
}

export function Visor(props: PropsVisor) {
  const ref = useRef<HTMLDivElement>(null);
  const [desplazamiento, setDesplazamiento] = useState(0);
  const [vista, setVista] = useState({ ancho: 800, alto: 600 });
  // The page at the top and the offset a jump or a zoom change left the view
  // at: while the view stays there, that page stays the top page, even where
  // the column's end kept it from reaching the top (-1: a person scrolled).
  const arriba = useRef({ pagina: 0, desplazamiento: -1 });
  const columna = useMemo(() => columnaVisor(props.paginas, props.zoom), [props.paginas, props.zoom]);
  const ultimo = useRef(props);
  ultimo.current = props;

  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const medir = () => {
      setVista({ ancho: el.clientWidth, alto: el.clientHeight });
      ultimo.current.alMedir(el.clientWidth);
    };
    medir();
    const obs = new ResizeObserver(medir);
    obs.observe(el);
    return () => obs.disconnect();
  }, []);

  const llevarArriba = (pagina: number) => {
    const el = ref.current;
    if (!el) return;
    el.scrollTop = Math.max(0, (columna.arribas[pagina] ?? VISOR_MARGEN) - VISOR_MARGEN);
    arriba.current = { pagina, desplazamiento: el.scrollTop };
  };

  const llevarA = (pagina: number, caja: RectPt) => {
    const el = ref.current;
    if (!el) return;
    const ancho = (props.paginas[pagina]?.width ?? 0) * props.zoom;
    const izquierda = (Math.max(columna.ancho, el.clientWidth) - ancho) / 2;
    const vista = { arriba: el.scrollTop, izquierda: el.scrollLeft, ancho: el.clientWidth, alto: el.clientHeight };
    const d = desplazamientoParaVer(columna, pagina, caja, props.zoom, izquierda, vista);
    el.scrollTop = d.arriba;
    el.scrollLeft = d.izquierda;
  };

  // Shown again (another tab was active meanwhile), the column opens at the
  // tab's current page.
  const montado = useRef(false);
  useLayoutEffect(() => {
    llevarArriba(props.pagina);
    montado.current = true;
    enfocarVisor(ref.current);
  }, []);

  // A zoom change keeps the page that was at the top at the top.
  useLayoutEffect(() => {
    if (montado.current) llevarArriba(arriba.current.pagina);
  }, [props.zoom]);

  useLayoutEffect(() => {
    if (!montado.current) return;
    if (props.destino) llevarA(props.pagina, props.destino);
    else llevarArriba(props.pagina);
  }, [props.salto]);

  const alDesplazar = () => {
    const el = ref.current;
    if (!el) return;
    const y = el.scrollTop;
    setDesplazamiento(y);
    if (y !== arriba.current.desplazamiento) arriba.current = { pagina: paginaArriba(columna.arribas, y), desplazamiento: -1 };
    const actual = ultimaPaginaSobre(columna.arribas, y + el.clientHeight / 3);
    if (actual !== ultimo.current.pagina) ultimo.current.alVerPagina(actual);
  };

  const rango = rangoVisible(columna.altos, VISOR_HUECO, desplazamiento - VISOR_MARGEN, vista.alto, 1);
  const anchoLienzo = Math.max(columna.ancho, vista.ancho);
  const escala = escalaRender(props.zoom, razonPixeles());
  const visibles: number[] = [];
  if (rango) for (let i = rango[0]; i <= rango[1]; i++) visibles.push(i);

  return (
    <div ref={ref} class="visor" tabIndex={0} onScroll={alDesplazar}>
      <div class="visor-lienzo" style={{ height: `${columna.alto}px`, width: `${anchoLienzo}px` }}>
        {visibles.map((i) => {
          const p = props.paginas[i];
          const ancho = p.width * props.zoom;
          return (
            <Pagina
              key={i}
              url={urlPagina(props.id, i, escala)}
              estilo={{
                top: `${columna.arribas[i]}px`,
                left: `${(anchoLienzo - ancho) / 2}px`,
                width: `${ancho}px`,
                height: `${columna.altos[i]}px`,
              }}
            >
              {props.capa?.(i)}
            </Pagina>
          );
        })}
      </div>
    </div>
  );
}

// A white page box whose image shows only once the image of its current
// address has loaded, so a zoom change shows a blank page, not a stretched one.
function Pagina(props: { url: string; estilo: Record<string, string>; children?: ComponentChildren }) {
  const [cargada, setCargada] = useState<string | null>(null);
  return (
    <div class={`pagina${cargada === props.url ? "" : " pagina-cargando"}`} style={props.estilo}>
      <img
        src={props.url}
        alt=""
        draggable={false}
        onLoad={(e) => {
          if (e.currentTarget.getAttribute("src") === props.url) setCargada(props.url);
        }}
      />
      {props.children}
    </div>
  );
}
