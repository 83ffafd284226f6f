import { useLayoutEffect, useRef, useState } from "preact/hooks";
import { useConcha, useEstado } from "../concha/contexto";
import { traducir } from "../i18n/texto";
import { recortarTitulo, tituloEntero, titulosDePestanas, type PartesDeTitulo } from "../modelo/titulos";
import { Icono } from "../piezas/Iconos";

// Whether tabs lie out of sight before and after the strip's view: what the
// arrows need.
interface Desborde {
  antes: boolean;
  despues: boolean;
}

const SIN_DESBORDE: Desborde = { antes: false, despues: false };

function desbordeDe(tira: HTMLElement): Desborde {
  const resto = tira.scrollWidth - tira.clientWidth - tira.scrollLeft;
  return { antes: tira.scrollLeft > 1, despues: resto > 1 };
}

let lienzo: CanvasRenderingContext2D | null | undefined;

// Whether a text fits the width of `el` in its font, measured as the browser
// draws it; the whole title is the hidden text `el` holds, measured there.
function cabeEn(el: HTMLElement): (texto: string) => boolean {
  lienzo ??= document.createElement("canvas").getContext("2d");
  const estilo = getComputedStyle(el);
  const ancho = el.getBoundingClientRect().width;
  const entero = el.firstElementChild;
  const anchoEntero = entero ? entero.getBoundingClientRect().width : Infinity;
  const ctx = lienzo;
  if (ctx) ctx.font = `${estilo.fontStyle} ${estilo.fontWeight} ${estilo.fontSize} ${estilo.fontFamily}`;
  return (texto) => {
    if (texto === entero?.textContent) return anchoEntero <= ancho + 0.5;
    return ctx ? ctx.measureText(texto).width <= ancho - 0.5 : true;
  };
}

// A title as much of it as its room holds (modelo/titulos.ts), drawn from
// `data-visto` over the whole title, which keeps the tab's own width and its
// text: so the room does not depend on what is shown of it.
function TituloPestana({ partes }: { partes: PartesDeTitulo }) {
  const caja = useRef<HTMLSpanElement>(null);
  const entero = partes.inicio + partes.medio + partes.fin;
  const [visto, setVisto] = useState(entero);
  useLayoutEffect(() => {
    const el = caja.current;
    if (!el) return;
    const medir = () => setVisto(recortarTitulo(partes, cabeEn(el)));
    medir();
    void document.fonts?.ready.then(medir);
    if (typeof ResizeObserver === "undefined") return;
    const observador = new ResizeObserver(medir);
    observador.observe(el);
    return () => observador.disconnect();
  }, [partes.inicio, partes.medio, partes.fin]);
  return (
    <span ref={caja} class="pestana-titulo" data-visto={visto}>
      <span class="pestana-titulo-entero">{entero}</span>
    </span>
  );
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
  const conFlechas = desborde.antes || desborde.despues;
  // The arrows coming or going change the strip's width: the active tab is
  // brought into sight again after them.
  useLayoutEffect(() => {
    tira.current?.querySelector(".pestana-activa")?.scrollIntoView({ block: "nearest", inline: "nearest" });
    medir();
  }, [pestanas.activa, pestanas.pestanas.length, conFlechas]);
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
                <TituloPestana partes={t} />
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
