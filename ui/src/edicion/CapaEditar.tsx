// The layer over one page in edit mode: pressing and dragging with the current
// tool makes text boxes, covers and marks; paragraphs are picked for
// rewriting; elements are shown, selected, dragged, resized and typed into.
import type { JSX } from "preact";
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { useConcha } from "../concha/contexto";
import { traducir } from "../i18n/texto";
import { enfocarVisor } from "../lector/Visor";
import {
  ALINEACION_CSS,
  cajaTextoPantalla,
  conPuntoLapiz,
  elementoDeForma,
  pilaFuentes,
  puntaFlecha,
  puntoDePagina,
  rectNormal,
  rgb,
  segmentoDeQuad,
  type FormaPendiente,
} from "../modelo/capaEditar";
import {
  caja,
  empezarEscritura,
  moverDesde,
  ponerTexto,
  redimensionar,
  seleccionar,
  terminarEdicion,
  alturaLinea,
  firmaBloque,
  type BloqueTexto,
  type Disposicion,
  type ElementoEdicion,
  type LineaDispuesta,
  type Marca,
  type Punto,
  type TamanoPagina,
} from "../modelo/edicion";
import type { HerramientaEditar, PreferenciasEdicion, VentanaEdicion } from "../modelo/herramientasEditar";
import type { DocId, RectPt } from "../tipos";
import { metricasDe } from "./metricas";

export interface PropsCapa {
  clave: string;
  id: DocId;
  pagina: number;
  tam: TamanoPagina;
  zoom: number;
  herramienta: HerramientaEditar | null;
  elementos: ElementoEdicion[];
  seleccion: string | null;
  editando: string | null;
  bloques: BloqueTexto[] | undefined;
  disposiciones: VentanaEdicion["disposiciones"];
  contenido: boolean;
  preferencias: PreferenciasEdicion;
}

// How long typing rests before a paragraph's layout is asked for again.
const ESPERA_DISPOSICION = 150;

type TipoArrastre = "mover" | "ancho" | "esquina";

interface Arrastre {
  original: ElementoEdicion;
  caja: RectPt;
  tipo: TipoArrastre;
  x: number;
  y: number;
  grupo: string;
}

let contadorArrastres = 0;

export function CapaEditar(props: PropsCapa) {
  const concha = useConcha();
  const ref = useRef<HTMLDivElement>(null);
  const [forma, setForma] = useState<FormaPendiente | null>(null);
  const formaActual = useRef<FormaPendiente | null>(null);
  formaActual.current = forma;
  const pidiendo = useRef(false);
  const arrastre = useRef<Arrastre | null>(null);
  const { clave, id, pagina, tam, zoom } = props;

  useEffect(() => {
    if (props.contenido && props.bloques === undefined) void concha.edicion.cargarBloques(id, pagina);
  }, [props.contenido, props.bloques, id, pagina]);

  // Rewritten paragraphs are shown as the saved file will lay them out.
  useEffect(() => {
    const espera = setTimeout(() => {
      for (const el of props.elementos) if (el.tipo === "bloque") void concha.edicion.disponer(id, el);
    }, ESPERA_DISPOSICION);
    return () => clearTimeout(espera);
  }, [props.elementos, id]);

  const operar = (f: Parameters<typeof concha.edicion.operar>[1]) => concha.edicion.operar(clave, f);

  const puntoDe = (e: PointerEvent): Punto => {
    const r = ref.current!.getBoundingClientRect();
    return puntoDePagina(e.clientX - r.left, e.clientY - r.top, zoom, tam);
  };

  const capturar = (e: PointerEvent) => {
    try {
      ref.current?.setPointerCapture(e.pointerId);
    } catch {
      // A pointer that is already gone cannot be captured; the drag still works.
    }
  };

  // --- pressing the empty page -----------------------------------------------------

  // A press on the page gives the keyboard to the viewer, so that the keys of
  // the mode reach what it selects.
  const alPresionarVacio = (e: PointerEvent) => {
    if (e.button !== 0) return;
    enfocarVisor();
    const p = puntoDe(e);
    const h = props.herramienta;
    if (h === null || h === "editarTexto") {
      operar((s) => seleccionar(s, null));
      return;
    }
    e.preventDefault();
    if (h === "agregarTexto") return concha.edicion.agregarTextoEn(clave, pagina, p);
    if (h === "nota") return concha.edicion.agregarNotaEn(clave, pagina, p);
    capturar(e);
    operar((s) => seleccionar(s, null));
    setForma({ herramienta: h, a: p, b: p, puntos: [p], quads: [] });
  };

  // At most one text selection request is in flight; the quads catch up with
  // the next one.
  const pedirSeleccion = (f: FormaPendiente) => {
    if (pidiendo.current) return;
    pidiendo.current = true;
    void concha.edicion.seleccionTexto(id, pagina, f.a, f.b).then((quads) => {
      pidiendo.current = false;
      setForma((actual) => (actual && actual.herramienta === f.herramienta ? { ...actual, quads } : actual));
    });
  };

  const alMover = (e: PointerEvent) => {
    const f = formaActual.current;
    if (f) {
      const b = puntoDe(e);
      const nueva = { ...f, b, puntos: f.herramienta === "lapiz" ? conPuntoLapiz(f.puntos, b) : f.puntos };
      setForma(nueva);
      if (f.herramienta === "resaltar" || f.herramienta === "subrayar" || f.herramienta === "tachar") pedirSeleccion(nueva);
      return;
    }
    const a = arrastre.current;
    if (!a) return;
    const dx = (e.clientX - a.x) / zoom;
    const dy = (e.clientY - a.y) / zoom;
    if (a.tipo === "mover") {
      operar((s) => moverDesde(s, a.original, dx, dy, tam, a.grupo));
      return;
    }
    const ancho = Math.min(a.caja.x1 - a.caja.x0 + dx, tam.width - a.caja.x0);
    const alto = a.tipo === "esquina" ? Math.min(a.caja.y1 - a.caja.y0 + dy, tam.height - a.caja.y0) : a.caja.y1 - a.caja.y0;
    operar((s) => redimensionar(s, a.original.clave, { ...a.caja, x1: a.caja.x0 + ancho, y1: a.caja.y0 + alto }, a.grupo));
  };

  const alSoltar = (e: PointerEvent) => {
    const f = formaActual.current;
    arrastre.current = null;
    if (!f) return;
    setForma(null);
    const b = puntoDe(e);
    void concha.edicion.terminarForma(clave, pagina, { ...f, b, puntos: f.herramienta === "lapiz" ? conPuntoLapiz(f.puntos, b) : f.puntos });
  };

  const alCancelar = () => {
    setForma(null);
    arrastre.current = null;
  };

  // --- pressing an element ----------------------------------------------------------

  const empezarArrastre = (e: PointerEvent, el: ElementoEdicion, tipo: TipoArrastre) => {
    if (e.button !== 0) return;
    e.stopPropagation();
    e.preventDefault();
    enfocarVisor();
    capturar(e);
    operar((s) => seleccionar(s, el.clave));
    arrastre.current = { original: el, caja: caja(el), tipo, x: e.clientX, y: e.clientY, grupo: `arrastre-${++contadorArrastres}` };
  };

  const elementoPorClave = (k: string) => props.elementos.find((el) => el.clave === k);
  const seleccionado = props.seleccion !== null ? elementoPorClave(props.seleccion) : undefined;
  const conPistas = props.contenido && (props.herramienta === null || props.herramienta === "editarTexto");
  const editados = new Set(props.elementos.flatMap((el) => (el.tipo === "bloque" ? [el.bloque.indice] : [])));
  const previa = forma ? elementoDeForma(forma, pagina, "previa", props.preferencias) : null;

  return (
    <div
      ref={ref}
      class={`capa-editar${forma ? " capa-dibujando" : ""}${props.herramienta ? ` ed-con-${props.herramienta}` : ""}`}
      onPointerDown={(e) => {
        if (e.target === e.currentTarget) alPresionarVacio(e);
      }}
      onPointerMove={alMover}
      onPointerUp={alSoltar}
      onPointerCancel={alCancelar}
    >
      {conPistas &&
        (props.bloques ?? [])
          .filter((b) => !editados.has(b.indice))
          .map((b) => (
            <div
              key={`b${b.indice}`}
              class="ed-pista"
              title={traducir("editar.dobleClic")}
              style={cajaCss(b.rect, zoom)}
              onPointerDown={(e) => {
                if (e.button !== 0) return;
                e.stopPropagation();
                enfocarVisor();
                if (props.herramienta === "editarTexto") concha.edicion.editarParrafo(clave, b);
                else operar((s) => seleccionar(s, null));
              }}
              onDblClick={() => concha.edicion.editarParrafo(clave, b)}
            />
          ))}
      {props.elementos.map((el) =>
        el.tipo === "bloque" ? <div key={`f${el.clave}`} class="ed-fondo" style={{ ...cajaCss(crecer(el.bloque.rect, 1), zoom), background: rgb(el.bloque.fondo) }} /> : null,
      )}
      {props.elementos.map((el) => {
        if (el.tipo === "tapa") {
          return (
            <div
              key={el.clave}
              class={`ed-tapa${el.borrar ? "" : " ed-solo-cubre"}${props.seleccion === el.clave ? " ed-elegido" : ""}`}
              title={traducir(el.borrar ? "editar.taparBorra" : "editar.taparCubre")}
              style={{ ...cajaCss(el.rect, zoom), background: rgb(el.color) }}
              onPointerDown={(e) => empezarArrastre(e, el, "mover")}
            />
          );
        }
        if (el.tipo === "texto" || el.tipo === "bloque") {
          return (
            <TextoEnPagina
              key={el.clave}
              el={el}
              disposicion={el.tipo === "bloque" ? vigente(props.disposiciones, el) : undefined}
              zoom={zoom}
              elegido={props.seleccion === el.clave}
              escribiendo={props.editando === el.clave}
              alPresionar={(e) => {
                if (el.tipo === "texto") empezarArrastre(e, el, "mover");
                else if (e.button === 0) {
                  e.stopPropagation();
                  enfocarVisor();
                  operar((s) => seleccionar(s, el.clave));
                }
              }}
              alDobleClic={() => operar((s) => empezarEscritura(s, el.clave))}
              alEscribir={(t) => operar((s) => ponerTexto(s, el.clave, t))}
              alTerminar={() => operar(terminarEdicion)}
            />
          );
        }
        if (el.marca.tipo === "nota") {
          return (
            <Nota
              key={el.clave}
              el={el}
              nota={el.marca}
              zoom={zoom}
              anchoPagina={tam.width}
              elegida={props.seleccion === el.clave}
              escribiendo={props.editando === el.clave}
              alPresionar={(e) => empezarArrastre(e, el, "mover")}
              alDobleClic={() => operar((s) => empezarEscritura(s, el.clave))}
              alEnfocar={() => operar((s) => empezarEscritura(s, el.clave))}
              alEscribir={(t) => operar((s) => ponerTexto(s, el.clave, t))}
              alSalir={() => operar((s) => seleccionar(s, null))}
            />
          );
        }
        return null;
      })}
      <svg class="ed-marcas" viewBox={`0 0 ${tam.width} ${tam.height}`} preserveAspectRatio="none" aria-hidden="true">
        {props.elementos.map((el) =>
          el.tipo === "marca" && el.marca.tipo !== "nota" ? (
            <DibujoMarca key={el.clave} marca={el.marca} alPresionar={(e) => empezarArrastre(e, el, "mover")} />
          ) : null,
        )}
        {seleccionado?.tipo === "marca" && seleccionado.marca.tipo !== "nota" && <Marco r={caja(seleccionado)} />}
        {previa?.tipo === "marca" && previa.marca.tipo !== "nota" && <DibujoMarca marca={previa.marca} />}
        {forma?.herramienta === "tapar" && <PreviaTapa r={rectNormal(forma.a, forma.b)} color={props.preferencias.tapa.color} />}
      </svg>
      {seleccionado && <Asas el={seleccionado} zoom={zoom} alPresionar={(e, tipo) => empezarArrastre(e, seleccionado, tipo)} />}
    </div>
  );
}

// --- pieces ---------------------------------------------------------------------------

function cajaCss(r: RectPt, zoom: number): Record<string, string> {
  return {
    left: `${r.x0 * zoom}px`,
    top: `${r.y0 * zoom}px`,
    width: `${(r.x1 - r.x0) * zoom}px`,
    height: `${(r.y1 - r.y0) * zoom}px`,
  };
}

const crecer = (r: RectPt, d: number): RectPt => ({ x0: r.x0 - d, y0: r.y0 - d, x1: r.x1 + d, y1: r.y1 + d });

// The layout the back end gave for the paragraph's current text and style.
function vigente(disposiciones: PropsCapa["disposiciones"], el: Extract<ElementoEdicion, { tipo: "bloque" }>): Disposicion | undefined {
  const d = disposiciones[el.clave];
  return d && d.firma === firmaBloque(el) ? d : undefined;
}

// Each line where the saved file will write it: its start relative to the
// box, a justified line spread to its width, a right-to-left line ordered
// from its right end as the file draws it.
function LineasDispuestas(props: { lineas: LineaDispuesta[]; x: number; zoom: number }) {
  return (
    <>
      {props.lineas.map((l, i) => (
        <div
          key={i}
          class="ed-linea"
          dir="auto"
          style={{
            marginLeft: `${(l.x - props.x) * props.zoom}px`,
            ...(l.justificada > 0 ? { width: `${l.justificada * props.zoom}px`, textAlignLast: "justify" } : {}),
          }}
        >
          {l.texto === "" ? "\u00a0" : l.texto}
        </div>
      ))}
    </>
  );
}

function TextoEnPagina(props: {
  el: Extract<ElementoEdicion, { tipo: "texto" | "bloque" }>;
  disposicion: Disposicion | undefined;
  zoom: number;
  elegido: boolean;
  escribiendo: boolean;
  alPresionar: (e: PointerEvent) => void;
  alDobleClic: () => void;
  alEscribir: (t: string) => void;
  alTerminar: () => void;
}) {
  const { el, zoom } = props;
  const area = useRef<HTMLTextAreaElement>(null);
  const pila = pilaFuentes(el.estilo, el.tipo === "bloque" ? el.bloque : undefined);
  const c = cajaTextoPantalla(el, metricasDe(pila))!;
  const h = alturaLinea(el.estilo);
  const estilo: JSX.CSSProperties = {
    left: `${c.x * zoom}px`,
    top: `${c.y * zoom}px`,
    width: `${c.ancho * zoom}px`,
    minHeight: `${h * zoom}px`,
    fontFamily: pila,
    fontSize: `${el.estilo.tamano * zoom}px`,
    lineHeight: `${h * zoom}px`,
    fontWeight: el.estilo.negrita ? 700 : 400,
    fontStyle: el.estilo.cursiva ? "italic" : "normal",
    color: rgb(el.estilo.color),
    textAlign: ALINEACION_CSS[el.estilo.alineacion],
  };

  // Typing starts with the caret at the end; the area grows with its text.
  useLayoutEffect(() => {
    const a = area.current;
    if (!props.escribiendo || !a) return;
    a.focus({ preventScroll: true });
    a.setSelectionRange(a.value.length, a.value.length);
  }, [props.escribiendo]);
  useLayoutEffect(() => {
    const a = area.current;
    if (!a) return;
    a.style.height = "auto";
    a.style.height = `${a.scrollHeight}px`;
  });

  if (props.escribiendo) {
    return (
      <textarea
        ref={area}
        class="capa-texto ed-escribiendo"
        dir="auto"
        aria-label={traducir(el.tipo === "bloque" ? "editar.areaBloque" : "editar.areaTexto")}
        style={estilo}
        value={el.texto}
        spellcheck={false}
        onPointerDown={(e) => e.stopPropagation()}
        onInput={(e) => props.alEscribir(e.currentTarget.value)}
        onKeyDown={(e) => {
          if (e.key === "Escape") {
            e.preventDefault();
            e.stopPropagation();
            props.alTerminar();
          }
        }}
      />
    );
  }
  const d = props.disposicion;
  return (
    <div
      class={`capa-texto${props.elegido ? " ed-elegido" : ""}${el.tipo === "bloque" ? " ed-bloque" : ""}${d?.fuera ? " ed-fuera" : ""}`}
      dir="auto"
      title={d?.fuera ? traducir("editar.fueraDeCaja") : undefined}
      style={d ? { ...estilo, textAlign: "left" } : estilo}
      onPointerDown={props.alPresionar}
      onDblClick={props.alDobleClic}
    >
      {d ? <LineasDispuestas lineas={d.lineas} x={c.x} zoom={zoom} /> : el.texto}
    </div>
  );
}

// The note's text area, in pixels; it stays inside the page.
const ANCHO_TEXTO_NOTA = 200;

function Nota(props: {
  el: ElementoEdicion;
  nota: Extract<Marca, { tipo: "nota" }>;
  zoom: number;
  anchoPagina: number;
  elegida: boolean;
  escribiendo: boolean;
  alPresionar: (e: PointerEvent) => void;
  alDobleClic: () => void;
  alEnfocar: () => void;
  alEscribir: (t: string) => void;
  alSalir: () => void;
}) {
  const { nota, zoom } = props;
  const lado = 20 * zoom;
  const area = useRef<HTMLTextAreaElement>(null);
  useLayoutEffect(() => {
    if (props.escribiendo) area.current?.focus({ preventScroll: true });
  }, [props.escribiendo]);
  return (
    <>
      <svg
        class={`ed-nota${props.elegida ? " ed-elegido" : ""}`}
        viewBox="0 0 20 20"
        style={{ left: `${nota.x * zoom}px`, top: `${nota.y * zoom}px`, width: `${lado}px`, height: `${lado}px` }}
        onPointerDown={props.alPresionar}
        onDblClick={props.alDobleClic}
      >
        <title>{nota.texto.trim() || traducir("editar.notaVacia")}</title>
        <path d="M2 2h16v11H8l-4 4v-4H2z" fill={rgb(nota.color)} stroke="#5a4500" stroke-width="0.8" stroke-linejoin="round" />
      </svg>
      {props.elegida && (
        <textarea
          ref={area}
          class="ed-nota-texto"
          aria-label={traducir("editar.notaTexto")}
          placeholder={traducir("editar.notaPlaceholder")}
          style={{ left: `${Math.max(0, Math.min(nota.x * zoom, props.anchoPagina * zoom - ANCHO_TEXTO_NOTA))}px`, top: `${nota.y * zoom + lado + 4}px` }}
          value={nota.texto}
          onPointerDown={(e) => e.stopPropagation()}
          onFocus={props.alEnfocar}
          onInput={(e) => props.alEscribir(e.currentTarget.value)}
          onKeyDown={(e) => {
            if (e.key === "Escape") {
              e.preventDefault();
              e.stopPropagation();
              props.alSalir();
            }
          }}
        />
      )}
    </>
  );
}

function DibujoMarca({ marca, alPresionar }: { marca: Exclude<Marca, { tipo: "nota" }>; alPresionar?: (e: PointerEvent) => void }) {
  const color = rgb(marca.color);
  const grosor = "grosor" in marca ? marca.grosor : 1;
  const toque = alPresionar && { class: "ed-toque", "stroke-width": Math.max(8, grosor), onPointerDown: alPresionar };
  const puntos = (ps: readonly Punto[]) => ps.map((p) => p.join(",")).join(" ");
  switch (marca.tipo) {
    case "resaltado":
      return (
        <g opacity={marca.opacidad} style={{ mixBlendMode: "multiply" }}>
          {marca.quads.map((q, i) => (
            <polygon key={i} points={`${q[0]},${q[1]} ${q[2]},${q[3]} ${q[6]},${q[7]} ${q[4]},${q[5]}`} fill={color} onPointerDown={alPresionar} />
          ))}
        </g>
      );
    case "subrayado":
    case "tachado": {
      const tipo = marca.tipo;
      return (
        <g opacity={marca.opacidad}>
          {marca.quads.map((q, i) => {
            const s = segmentoDeQuad(q, tipo);
            return (
              <g key={i}>
                <line x1={s.a[0]} y1={s.a[1]} x2={s.b[0]} y2={s.b[1]} stroke={color} stroke-width={s.grosor} />
                {toque && <line x1={s.a[0]} y1={s.a[1]} x2={s.b[0]} y2={s.b[1]} {...toque} />}
              </g>
            );
          })}
        </g>
      );
    }
    case "rectangulo": {
      const r = marca.rect;
      const forma = { x: r.x0, y: r.y0, width: r.x1 - r.x0, height: r.y1 - r.y0 };
      return (
        <g opacity={marca.opacidad}>
          <rect {...forma} fill="none" stroke={color} stroke-width={marca.grosor} />
          {toque && <rect {...forma} fill="none" {...toque} />}
        </g>
      );
    }
    case "linea":
      return (
        <g opacity={marca.opacidad}>
          <line x1={marca.a[0]} y1={marca.a[1]} x2={marca.b[0]} y2={marca.b[1]} stroke={color} stroke-width={marca.grosor} stroke-linecap="round" />
          {marca.flecha && <polygon points={puntos(puntaFlecha(marca.a, marca.b, marca.grosor))} fill={color} />}
          {toque && <line x1={marca.a[0]} y1={marca.a[1]} x2={marca.b[0]} y2={marca.b[1]} {...toque} />}
        </g>
      );
    case "trazo":
      return (
        <g opacity={marca.opacidad}>
          {marca.trazos.map((t, i) => (
            <g key={i}>
              <polyline points={puntos(t)} fill="none" stroke={color} stroke-width={marca.grosor} stroke-linecap="round" stroke-linejoin="round" />
              {toque && <polyline points={puntos(t)} fill="none" {...toque} />}
            </g>
          ))}
        </g>
      );
  }
}

function Marco({ r }: { r: RectPt }) {
  return <rect class="ed-marco" x={r.x0 - 3} y={r.y0 - 3} width={r.x1 - r.x0 + 6} height={r.y1 - r.y0 + 6} />;
}

function PreviaTapa({ r, color }: { r: RectPt; color: [number, number, number] | null }) {
  return (
    <rect
      x={r.x0}
      y={r.y0}
      width={r.x1 - r.x0}
      height={r.y1 - r.y0}
      fill={rgb(color ?? [255, 255, 255])}
      stroke="#1f5fd6"
      stroke-dasharray="4 3"
      stroke-width={0.8}
    />
  );
}

// The handle of the selected element: a width handle on a text box, a corner
// handle on a cover and a rectangle.
function Asas({ el, zoom, alPresionar }: { el: ElementoEdicion; zoom: number; alPresionar: (e: PointerEvent, tipo: TipoArrastre) => void }) {
  const r = caja(el);
  if (el.tipo === "texto") {
    return (
      <div
        class="ed-asa ed-asa-ancho"
        title={traducir("editar.cambiarAncho")}
        style={{ left: `${r.x1 * zoom}px`, top: `${((r.y0 + r.y1) / 2) * zoom}px` }}
        onPointerDown={(e) => alPresionar(e, "ancho")}
      />
    );
  }
  if (el.tipo === "tapa" || (el.tipo === "marca" && el.marca.tipo === "rectangulo")) {
    return <div class="ed-asa ed-asa-esquina" style={{ left: `${r.x1 * zoom}px`, top: `${r.y1 * zoom}px` }} onPointerDown={(e) => alPresionar(e, "esquina")} />;
  }
  return null;
}
