import { useLayoutEffect, useRef } from "preact/hooks";
import { useConcha, useEstado } from "../concha/contexto";
import { traducir } from "../i18n/texto";
import { Icono } from "../piezas/Iconos";

export function Pestanas() {
  const concha = useConcha();
  const { pestanas } = useEstado();
  const tira = useRef<HTMLElement>(null);
  // When the strip scrolls, the active tab is kept in sight.
  useLayoutEffect(() => {
    tira.current?.querySelector(".pestana-activa")?.scrollIntoView({ block: "nearest", inline: "nearest" });
  }, [pestanas.activa, pestanas.pestanas.length]);
  if (pestanas.pestanas.length === 0) return null;
  return (
    <nav ref={tira} class="pestanas" role="tablist">
      <button
        type="button"
        role="tab"
        class="pestana pestana-inicio"
        aria-selected={pestanas.activa === null}
        onClick={() => concha.documentos.irAInicio()}
      >
        <Icono nombre="casa" />
        <span>{traducir("inicio.pestana")}</span>
      </button>
      {pestanas.pestanas.map((p) => (
        <div key={p.clave} class={`pestana${p.clave === pestanas.activa ? " pestana-activa" : ""}`}>
          <button
            type="button"
            role="tab"
            class="pestana-nombre"
            aria-selected={p.clave === pestanas.activa}
            title={p.ruta}
            onClick={() => concha.documentos.activar(p.clave)}
            onMouseDown={(e) => e.button === 1 && e.preventDefault()}
            onAuxClick={(e) => {
              if (e.button === 1) void concha.documentos.cerrarPestana(p.clave);
            }}
          >
            {p.estado === "error" && <span class="pestana-error" aria-hidden="true" />}
            <span class="pestana-titulo">{p.titulo}</span>
          </button>
          <button
            type="button"
            class="pestana-cerrar"
            aria-label={traducir("barra.cerrarPestana")}
            title={traducir("barra.cerrarPestana")}
            onClick={() => void concha.documentos.cerrarPestana(p.clave)}
          >
            ×
          </button>
        </div>
      ))}
    </nav>
  );
}
