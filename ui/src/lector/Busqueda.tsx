// The search bar over the viewer: at the top of the page column, or at its
// bottom while the current hit lies under its place at the top, so that it
// never hides the hit it found.
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { useConcha, useEstado } from "../concha/contexto";
import { traducir } from "../i18n/texto";
import { situacion } from "../modelo/busqueda";

export function Busqueda() {
  const concha = useConcha();
  const { busqueda } = useEstado();
  const campo = useRef<HTMLInputElement>(null);
  const caja = useRef<HTMLDivElement>(null);
  const [abajo, setAbajo] = useState(false);

  // Measured once the viewer has scrolled to the hit's page and drawn it,
  // which may take a few frames.
  useEffect(() => {
    const barra = caja.current;
    if (!barra) return;
    let cuadro = 0;
    let intentos = 10;
    const medir = () => {
      const acierto = barra.parentElement?.querySelector(".resaltado-actual")?.getBoundingClientRect();
      const centro = barra.parentElement?.getBoundingClientRect();
      if (acierto && centro) setAbajo(tapaArriba(acierto, barra.getBoundingClientRect(), centro.top));
      else if (--intentos > 0) cuadro = requestAnimationFrame(medir);
      else setAbajo(false);
    };
    cuadro = requestAnimationFrame(medir);
    return () => cancelAnimationFrame(cuadro);
  }, [busqueda.actual, busqueda.resultados]);

  useLayoutEffect(() => {
    campo.current?.focus();
    campo.current?.select();
  }, [busqueda.foco]);

  // Closed from the keyboard, the bar hands the focus to the page column, so
  // the arrow keys scroll the document again.
  useEffect(() => {
    const barra = caja.current;
    const centro = barra?.parentElement;
    return () => {
      const activo = document.activeElement;
      const perdido = activo === null || activo === document.body || (barra?.contains(activo) ?? false);
      const visor = centro?.querySelector<HTMLElement>(".visor");
      if (perdido && visor?.isConnected) visor.focus();
    };
  }, []);

  const s = situacion(busqueda);
  const texto =
    s === null
      ? ""
      : s.tipo === "buscando"
        ? traducir("busqueda.buscando")
        : s.tipo === "ninguno"
          ? traducir("busqueda.ninguno")
          : traducir("busqueda.contador", { actual: s.actual, total: s.total });

  return (
    <div ref={caja} class={`busqueda${abajo ? " abajo" : ""}`} role="search">
      <input
        ref={campo}
        type="search"
        aria-label={traducir("busqueda.campo")}
        placeholder={traducir("busqueda.campo")}
        value={busqueda.texto}
        onInput={(e) => concha.lector.escribirBusqueda(e.currentTarget.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            e.preventDefault();
            void concha.lector.buscar(e.shiftKey);
          } else if (e.key === "Escape") {
            e.preventDefault();
            concha.lector.cerrarBusqueda();
          }
        }}
      />
      <span class="busqueda-estado tenue" role="status" aria-live="polite">
        {texto}
      </span>
      <button
        type="button"
        title={traducir("busqueda.anterior")}
        aria-label={traducir("busqueda.anterior")}
        disabled={busqueda.resultados.length === 0}
        onClick={() => void concha.lector.buscar(true)}
      >
        ↑
      </button>
      <button
        type="button"
        title={traducir("busqueda.siguiente")}
        aria-label={traducir("busqueda.siguiente")}
        disabled={busqueda.texto.trim() === ""}
        onClick={() => void concha.lector.buscar(false)}
      >
        ↓
      </button>
      <button
        type="button"
        title={traducir("busqueda.cerrar")}
        aria-label={traducir("busqueda.cerrar")}
        onClick={() => concha.lector.cerrarBusqueda()}
      >
        ×
      </button>
    </div>
  );
}

// Whether the bar, at its place at the top of the page column (its top
// `BUSQUEDA_ARRIBA` pixels below the column's, as the stylesheet puts it),
// would cover the hit.
const BUSQUEDA_ARRIBA = 10;

function tapaArriba(acierto: DOMRect, barra: DOMRect, arribaColumna: number): boolean {
  const top = arribaColumna + BUSQUEDA_ARRIBA;
  const bottom = top + barra.height;
  return acierto.left < barra.right && acierto.right > barra.left && acierto.top < bottom && acierto.bottom > top;
}
