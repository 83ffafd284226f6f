import { useLayoutEffect, useRef, useState } from "preact/hooks";
import { useConcha, useEstado } from "../concha/contexto";
import { traducir } from "../i18n/texto";
import { tituloEntero, titulosDePestanas } from "../modelo/titulos";
import { Icono } from "../piezas/Iconos";

// How far the strip is scrolled from each end, as what the arrows need.
interface Desborde {
  antes: boolean;
  despues: boolean;
}

const SIN_DESBORDE: Desborde = { antes: false, despues: false };

function desbordeDe(tira: HTMLElement): Desborde {
  const resto = tira.scrollWidth - tira.clientWidth - tira.scrollLeft;
  return { antes: tira.scrollLeft > 1, despues: resto > 1 };
}

// The strip scrolls without a scroll bar of its own: the window's overlay
// bar lay across the titles and their × and took their clicks. A wheel over
// it and the arrows at its ends (outside the titles, shown only while tabs
// are out of sight) scroll it instead, and the active tab is kept in sight.
export function Pestanas() {
  const concha = useConcha();
  const { pestanas } = useEstado();
  const tira = useRef<HTMLElement>(null);
  const [desborde, setDesborde] = useState<Desborde>(SIN_DESBORDE);
  const medir = () => {
    const t = tira.current;
    if (!t) return;
    const d = desbordeDe(t);
    setDesborde((a) => (a.antes === d.antes && a.despues === d.despues ? a : d));
  };
  useLayoutEffect(() => {
    tira.current?.querySelector(".pestana-activa")?.scrollIntoView({ block: "nearest", inline: "nearest" });
    medir();
  }, [pestanas.activa, pestanas.pestanas.length]);
  useLayoutEffect(() => {
    const t = tira.current;
    if (!t || typeof ResizeObserver === "undefined") return;
    const observador = new ResizeObserver(medir);
    observador.observe(t);
    return () => observador.disconnect();
  }, [pestanas.pestanas.length > 0]);
  if (pestanas.pestanas.length === 0) return null;
  const titulos = titulosDePestanas(pestanas.pestanas);
  const desplazar = (sentido: number) => {
    const t = tira.current;
    if (t) t.scrollBy({ left: sentido * Math.max(120, t.clientWidth * 0.8), behavior: "smooth" });
  };
  const conFlechas = desborde.antes || desborde.despues;
  return (
    <div class="pestanas">
      {conFlechas && (
        <button
          type="button"
          class="pestanas-flecha"
          aria-label={traducir("barra.pestanasAntes")}
          title={traducir("barra.pestanasAntes")}
          disabled={!desborde.antes}
          onClick={() => desplazar(-1)}
        >
          ‹
        </button>
      )}
      <nav
        ref={tira}
        class="pestanas-tira"
        role="tablist"
        onScroll={medir}
        onWheel={(e) => {
          const t = e.currentTarget;
          if (e.deltaX !== 0 || t.scrollWidth <= t.clientWidth) return;
          t.scrollLeft += e.deltaY;
          e.preventDefault();
        }}
      >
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
                  <span class="pestana-titulo-medio">{t.medio}</span>
                  {t.fin && (
                    <span class="pestana-titulo-fin">
                      <span>{t.fin}</span>
                    </span>
                  )}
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
      {conFlechas && (
        <button
          type="button"
          class="pestanas-flecha"
          aria-label={traducir("barra.pestanasDespues")}
          title={traducir("barra.pestanasDespues")}
          disabled={!desborde.despues}
          onClick={() => desplazar(1)}
        >
          ›
        </button>
      )}
    </div>
  );
}
