// A dialog over a veil: Escape cancels, and the element marked `data-foco`
// (else the first field or button) takes the focus on show. A modal dialog
// covers the whole window and keeps Tab inside itself; a dialog of the body
// (the password of a locked tab) covers only the body, so the header and the
// tabs stay within reach. Either way a click on the veil leaves the focus in
// the dialog, and when the dialog goes the focus returns to where it was.
//
// A dialog shows centred and then keeps its top edge while its content
// changes height (a choice that shows or hides a line, a certificate that
// opens): it grows downward, so what lies under the pointer stays there. It
// rises only as far as it must to stay inside the window, and is centred
// again when the window changes size.
import type { ComponentChildren, RefObject } from "preact";
import { useEffect, useLayoutEffect, useRef } from "preact/hooks";
import { arribaDialogo } from "../modelo/dialogo";

function useArribaFija(ref: RefObject<HTMLDivElement>): void {
  useLayoutEffect(() => {
    const caja = ref.current;
    const fondo = caja?.parentElement;
    if (!caja || !fondo) return;
    let arriba: number | null = null;
    const colocar = (centrar: boolean) => {
      arriba = arribaDialogo(caja.offsetHeight, fondo.clientHeight, centrar ? null : arriba);
      caja.style.marginTop = `${arriba}px`;
    };
    colocar(true);
    const obs = new ResizeObserver(() => colocar(false));
    obs.observe(caja);
    const alCambiarVentana = () => colocar(true);
    window.addEventListener("resize", alCambiarVentana);
    return () => {
      obs.disconnect();
      window.removeEventListener("resize", alCambiarVentana);
    };
  }, []);
}

const ENFOCABLES = 'button:not(:disabled), input:not(:disabled), select:not(:disabled), textarea:not(:disabled), a[href], [tabindex]:not([tabindex="-1"])';

function sinFoco(caja: HTMLElement | null): boolean {
  const activo = document.activeElement;
  return activo === null || activo === document.body || (caja !== null && caja.contains(activo));
}

// Tab past the last element comes back to the first, and Shift+Tab before the
// first goes to the last.
function tabEnCirculo(caja: HTMLElement, e: KeyboardEvent): void {
  const enfocables = [...caja.querySelectorAll<HTMLElement>(ENFOCABLES)];
  if (enfocables.length === 0) return;
  const primero = enfocables[0];
  const ultimo = enfocables[enfocables.length - 1];
  const activo = document.activeElement;
  if (e.shiftKey && activo === primero) {
    e.preventDefault();
    ultimo.focus();
  } else if (!e.shiftKey && activo === ultimo) {
    e.preventDefault();
    primero.focus();
  }
}

export function Dialogo(props: {
  rol?: "dialog" | "alertdialog";
  titulo: string;
  descripcion?: string;
  clase?: string;
  enCuerpo?: boolean;
  alCancelar: () => void;
  // A click on the veil around the dialog (by default it does nothing).
  alTocarFondo?: () => void;
  children: ComponentChildren;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const modal = !props.enCuerpo;
  useArribaFija(ref);
  useEffect(() => {
    const caja = ref.current;
    const previo = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const destino = caja?.querySelector<HTMLElement>("[data-foco]") ?? caja?.querySelector<HTMLElement>("input, button");
    destino?.focus();
    return () => {
      if (previo && previo !== document.body && previo.isConnected && sinFoco(caja)) previo.focus();
    };
  }, []);
  return (
    <div
      class={`fondo-dialogo${props.enCuerpo ? " fondo-cuerpo" : ""}`}
      onMouseDown={(e) => {
        if (e.target !== e.currentTarget) return;
        e.preventDefault();
        props.alTocarFondo?.();
      }}
    >
      <div
        ref={ref}
        class={`dialogo ${props.clase ?? ""}`}
        role={props.rol ?? "dialog"}
        aria-modal={modal ? "true" : undefined}
        aria-labelledby={props.titulo}
        aria-describedby={props.descripcion}
        onKeyDown={(e) => {
          if (e.key === "Escape") {
            e.preventDefault();
            e.stopPropagation();
            props.alCancelar();
          } else if (e.key === "Tab" && modal) {
            tabEnCirculo(e.currentTarget, e);
          }
        }}
      >
        {props.children}
      </div>
    </div>
  );
}
