// The search bar over the viewer.
import { useEffect, useLayoutEffect, useRef } from "preact/hooks";
import { useConcha, useEstado } from "../concha/contexto";
import { traducir } from "../i18n/texto";
import { situacion } from "../modelo/busqueda";

export function Busqueda() {
  const concha = useConcha();
  const { busqueda } = useEstado();
  const campo = useRef<HTMLInputElement>(null);
  const caja = useRef<HTMLDivElement>(null);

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
    <div ref={caja} class="busqueda" role="search">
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
