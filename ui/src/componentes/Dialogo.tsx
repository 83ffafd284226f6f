// A modal dialog over a veil: Escape cancels, and the element marked
// `data-foco` (else the first field or button) takes the focus on show.
import type { ComponentChildren } from "preact";
import { useEffect, useRef } from "preact/hooks";

export function Dialogo(props: {
  rol?: "dialog" | "alertdialog";
  titulo: string;
  descripcion?: string;
  clase?: string;
  alCancelar: () => void;
  children: ComponentChildren;
}) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const caja = ref.current;
    const destino = caja?.querySelector<HTMLElement>("[data-foco]") ?? caja?.querySelector<HTMLElement>("input, button");
    destino?.focus();
  }, []);
  return (
    <div class="fondo-dialogo">
      <div
        ref={ref}
        class={`dialogo ${props.clase ?? ""}`}
        role={props.rol ?? "dialog"}
        aria-modal="true"
        aria-labelledby={props.titulo}
        aria-describedby={props.descripcion}
        onKeyDown={(e) => {
          if (e.key === "Escape") {
            e.preventDefault();
            e.stopPropagation();
            props.alCancelar();
          }
        }}
      >
        {props.children}
      </div>
    </div>
  );
}
