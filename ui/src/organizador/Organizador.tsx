// The organizer's grid: a multi-select list box of page cells, of which only
// the rows near the view exist as elements. Pages move by dragging (with an
// insertion bar and scrolling at the edges) or with the keyboard.
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { useConcha } from "../concha/contexto";
import { urlPagina } from "../esquema";
import { traducir } from "../i18n/texto";
import { razonPixeles } from "../lector/Visor";
import {
  altoContenido,
  arrastrar,
  BORDE_DESPLAZAMIENTO,
  borrar,
  CADENCIA_DESPLAZAMIENTO,
  CELDA_ALTO,
  columnas,
  desplazarAFila,
  escalaCelda,
  filasCreadas,
  moverUnLugar,
  objetivoArrastre,
  PASO_DESPLAZAMIENTO,
  posicionCelda,
  rotar,
  seleccionar,
  seleccionarTodo,
  UMBRAL_ARRASTRE,
  xBarra,
  type EstadoOrganizador,
  type Objetivo,
} from "../modelo/organizador";
import type { Pestana } from "../modelo/pestanas";
import { etiquetasDeFuentes } from "../modelo/titulos";
import { escalaRender } from "../modelo/visor";

interface Seguimiento {
  posicion: number;
  x0: number;
  y0: number;
  x: number;
  y: number;
  arrastrando: boolean;
  objetivo: Objetivo | null;
  reloj: number | null;
}

export function Organizador({ pestana, estado }: { pestana: Pestana; estado: EstadoOrganizador }) {
  const concha = useConcha();
  const ref = useRef<HTMLDivElement>(null);
  const [medida, setMedida] = useState({ ancho: 800, alto: 600 });
  const [desplazamiento, setDesplazamiento] = useState(0);
  const [foco, setFoco] = useState(0);
  const [barra, setBarra] = useState<Objetivo | null>(null);
  const seguimiento = useRef<Seguimiento | null>(null);

  const cuenta = estado.paginas.length;
  const cols = columnas(medida.ancho);
  const focoReal = Math.min(Math.max(foco, 0), Math.max(cuenta - 1, 0));
  const operar = (f: (e: EstadoOrganizador) => EstadoOrganizador) => concha.organizador.operar(pestana.clave, f);

  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const medir = () => setMedida({ ancho: el.clientWidth, alto: el.clientHeight });
    medir();
    el.focus();
    const obs = new ResizeObserver(medir);
    obs.observe(el);
    return () => {
      obs.disconnect();
      terminar();
    };
  }, []);

  // The focus cell is kept in view.
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el || cuenta === 0) return;
    const nuevo = desplazarAFila(Math.floor(focoReal / cols), el.scrollTop, el.clientHeight);
    if (nuevo !== null) {
      el.scrollTop = nuevo;
      setDesplazamiento(el.scrollTop);
    }
  }, [focoReal, cols, cuenta]);

  const puntoEnContenido = (x: number, y: number) => {
    const el = ref.current!;
    const caja = el.getBoundingClientRect();
    return { x: x - caja.left + el.scrollLeft, y: y - caja.top + el.scrollTop };
  };

  const apuntar = () => {
    const s = seguimiento.current;
    if (!s) return;
    const p = puntoEnContenido(s.x, s.y);
    s.objetivo = objetivoArrastre(p.x, p.y, cols, cuenta);
    setBarra(s.objetivo);
  };

  function terminar() {
    const s = seguimiento.current;
    if (s?.reloj != null) window.clearInterval(s.reloj);
    seguimiento.current = null;
    setBarra(null);
  }

  const bordes = () => {
    const s = seguimiento.current;
    const el = ref.current;
    if (!s || !el) return;
    const caja = el.getBoundingClientRect();
    if (s.y < caja.top + BORDE_DESPLAZAMIENTO) el.scrollTop -= PASO_DESPLAZAMIENTO;
    else if (s.y > caja.bottom - BORDE_DESPLAZAMIENTO) el.scrollTop += PASO_DESPLAZAMIENTO;
    else return;
    setDesplazamiento(el.scrollTop);
    apuntar();
  };

  const alPresionar = (i: number, e: PointerEvent) => {
    if (e.button !== 0) return;
    const el = ref.current!;
    el.focus();
    setFoco(i);
    if (!estado.seleccion.includes(i) && !e.metaKey && !e.ctrlKey && !e.shiftKey) operar((s) => seleccionar(s, i, "solo"));
    el.setPointerCapture?.(e.pointerId);
    seguimiento.current = { posicion: i, x0: e.clientX, y0: e.clientY, x: e.clientX, y: e.clientY, arrastrando: false, objetivo: null, reloj: null };
  };

  const alMover = (e: PointerEvent) => {
    const s = seguimiento.current;
    if (!s) return;
    s.x = e.clientX;
    s.y = e.clientY;
    if (!s.arrastrando) {
      if (Math.hypot(s.x - s.x0, s.y - s.y0) < UMBRAL_ARRASTRE) return;
      s.arrastrando = true;
      s.reloj = window.setInterval(bordes, CADENCIA_DESPLAZAMIENTO);
    }
    apuntar();
  };

  const alSoltar = (e: PointerEvent) => {
    const s = seguimiento.current;
    if (!s) return;
    terminar();
    const i = s.posicion;
    if (s.arrastrando) {
      if (!s.objetivo) return;
      const destino = s.objetivo.destino;
      operar((st) => arrastrar(st, i, destino));
      const despues = concha.pestana(pestana.clave)?.organizar;
      if (despues && despues.seleccion.length > 0) setFoco(despues.seleccion[0]);
      return;
    }
    const como = e.shiftKey ? "rango" : e.metaKey || e.ctrlKey ? "alternar" : "solo";
    operar((st) => seleccionar(st, i, como));
  };

  const alTeclear = (e: KeyboardEvent) => {
    const cmd = e.metaKey || e.ctrlKey;
    const enfocar = (p: number) => {
      const nuevo = Math.min(Math.max(p, 0), Math.max(cuenta - 1, 0));
      setFoco(nuevo);
      if (e.shiftKey) operar((s) => seleccionar(s, nuevo, "rango"));
    };
    const moverSeleccion = (derecha: boolean) => {
      operar((s) => moverUnLugar(s, derecha));
      const despues = concha.pestana(pestana.clave)?.organizar;
      if (despues && despues.seleccion.length > 0) setFoco(despues.seleccion[0]);
    };
    switch (e.key) {
      case "ArrowLeft":
        if (e.altKey) moverSeleccion(false);
        else enfocar(focoReal - 1);
        break;
      case "ArrowRight":
        if (e.altKey) moverSeleccion(true);
        else enfocar(focoReal + 1);
        break;
      case "ArrowUp":
        enfocar(focoReal - cols);
        break;
      case "ArrowDown":
        enfocar(focoReal + cols);
        break;
      case "Home":
        enfocar(0);
        break;
      case "End":
        enfocar(cuenta - 1);
        break;
      case " ":
        operar((s) => seleccionar(s, focoReal, cmd ? "alternar" : "solo"));
        break;
      case "Backspace":
      case "Delete":
        operar(borrar);
        break;
      case "r":
      case "R":
        if (cmd) return;
        operar((s) => rotar(s, e.shiftKey ? -90 : 90));
        break;
      case "a":
      case "A":
        if (!cmd) return;
        operar(seleccionarTodo);
        break;
      default:
        return;
    }
    e.preventDefault();
    e.stopPropagation();
  };

  const [primera, ultima] = filasCreadas(desplazamiento, medida.alto);
  const visibles: number[] = [];
  for (let i = primera * cols; i < Math.min(cuenta, (ultima + 1) * cols); i++) visibles.push(i);
  const elegidas = new Set(estado.seleccion);
  const etiquetas = etiquetasDeFuentes(
    [...new Set([pestana.id, ...estado.paginas.map((p) => p.doc)])].flatMap((doc) => {
      const f = doc === null ? undefined : concha.documentos.fuentes.get(doc);
      return f ? [{ clave: String(doc), ruta: f.ruta, titulo: f.titulo }] : [];
    }),
  );
  const razon = razonPixeles();

  return (
    <div
      ref={ref}
      class="organizador"
      role="listbox"
      aria-multiselectable="true"
      aria-label={traducir("organizar.cuadricula")}
      aria-activedescendant={cuenta > 0 ? `org-${focoReal}` : undefined}
      tabIndex={0}
      onScroll={(e) => setDesplazamiento(e.currentTarget.scrollTop)}
      onKeyDown={alTeclear}
      onPointerMove={alMover}
      onPointerUp={alSoltar}
      onPointerCancel={terminar}
      onLostPointerCapture={() => {
        if (seguimiento.current) terminar();
      }}
    >
      {cuenta === 0 ? (
        <p class="vacio tenue">{traducir("organizar.sinPaginas")}</p>
      ) : (
        <div class="organizador-lienzo" style={{ height: `${altoContenido(cuenta, cols)}px` }}>
          {visibles.map((i) => {
            const pag = estado.paginas[i];
            const fuente = concha.documentos.fuentes.get(pag.doc);
            const tamano = fuente?.info.pages[pag.page] ?? { width: 612, height: 792 };
            const a = escalaCelda(tamano.width, tamano.height, pag.rotacion);
            const ajena = pag.doc !== pestana.id;
            const titulo = etiquetas.get(String(pag.doc)) ?? fuente?.titulo ?? "";
            const { x, y } = posicionCelda(i, cols);
            const clases = ["org-celda"];
            if (elegidas.has(i)) clases.push("org-seleccionada");
            if (i === focoReal) clases.push("org-foco");
            return (
              <div
                key={i}
                id={`org-${i}`}
                role="option"
                class={clases.join(" ")}
                aria-selected={elegidas.has(i)}
                aria-label={traducir("organizar.celda", { n: i + 1, pagina: pag.page + 1, archivo: titulo })}
                style={{ left: `${x}px`, top: `${y}px` }}
                onPointerDown={(e) => alPresionar(i, e)}
              >
                <span class="org-caja">
                  <img
                    src={urlPagina(pag.doc, pag.page, escalaRender(a, razon))}
                    alt=""
                    draggable={false}
                    style={{
                      width: `${tamano.width * a}px`,
                      height: `${tamano.height * a}px`,
                      transform: `rotate(${pag.rotacion}deg)`,
                    }}
                  />
                </span>
                <span class="org-numero" aria-hidden="true">
                  {i + 1}
                </span>
                {ajena && (
                  <span class="org-archivo tenue" title={titulo} aria-hidden="true">
                    {titulo}
                  </span>
                )}
              </div>
            );
          })}
          {barra && (
            <span
              class="org-barra"
              aria-hidden="true"
              style={{ left: `${xBarra(barra.hueco)}px`, top: `${8 + barra.fila * CELDA_ALTO}px` }}
            />
          )}
        </div>
      )}
    </div>
  );
}
