import { useLayoutEffect, useRef } from "preact/hooks";
import { useConcha, useEstado } from "../concha/contexto";
import { traducir } from "../i18n/texto";
import { tituloEntero, titulosDePestanas } from "../modelo/titulos";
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
  const titulos = titulosDePestanas(pestanas.pestanas);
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
      {pestanas.pestanas.map((p) => {
        const t = titulos.get(p.clave)!;
        return (
          <div key={p.clave} class={`pestana${p.clave === pestanas.activa ? " pestana-activa" : ""}`}>
            <button
              type="button"
              role="tab"
              class="pestana-nombre"
              aria-selected={p.clave === pestanas.activa}
              title={p.ruta || tituloEntero(t)}
              aria-label={tituloEntero(t)}
              onClick={() => concha.documentos.activar(p.clave)}
              onMouseDown={(e) => e.button === 1 && e.preventDefault()}
              onAuxClick={(e) => {
                if (e.button === 1) void concha.documentos.cerrarPestana(p.clave);
              }}
            >
              {p.estado === "error" && <span class="pestana-error" aria-hidden="true" />}
              <span class="pestana-titulo">
                {t.inicio && <span class="pestana-titulo-inicio">{t.inicio}</span>}
                <span class="pestana-titulo-fin">{t.fin}</span>
              </span>
              {t.aparte && <span class="pestana-aparte">{t.aparte}</span>}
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
        );
      })}
    </nav>
  );
}
