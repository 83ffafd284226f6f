// The arithmetic of the editing layer: page points from the pointer, the
// element a finished drag creates, how text and marks are laid out on screen,
// and what a key does in edit mode.
import type { RectPt } from "../tipos";
import {
  alturaLinea,
  type BloqueTexto,
  type ElementoEdicion,
  type EstiloTexto,
  type Familia,
  type Marca,
  type Punto,
  type Quad,
  type TamanoPagina,
} from "./edicion";
import type { HerramientaEditar, PreferenciasEdicion } from "./herramientasEditar";

const centesimas = (v: number) => Math.round(v * 100) / 100;

// A pointer position over the layer as a page point, inside the page.
export function puntoDePagina(x: number, y: number, zoom: number, pagina: TamanoPagina): Punto {
  return [
    centesimas(Math.min(Math.max(x / zoom, 0), pagina.width)),
    centesimas(Math.min(Math.max(y / zoom, 0), pagina.height)),
  ];
}

export function rectNormal(a: Punto, b: Punto): RectPt {
  return { x0: Math.min(a[0], b[0]), y0: Math.min(a[1], b[1]), x1: Math.max(a[0], b[0]), y1: Math.max(a[1], b[1]) };
}

// A drag with a shape tool, from the press to the release.
export interface FormaPendiente {
  herramienta: HerramientaEditar;
  a: Punto;
  b: Punto;
  puntos: Punto[];
  quads: Quad[];
}

export const PASO_LAPIZ = 0.75;

export function conPuntoLapiz(puntos: readonly Punto[], p: Punto): Punto[] {
  const ultimo = puntos[puntos.length - 1];
  if (ultimo && Math.hypot(p[0] - ultimo[0], p[1] - ultimo[1]) < PASO_LAPIZ) return puntos as Punto[];
  return [...puntos, p];
}

const MINIMO = 3;

export const TIPO_TEXTO_MARCADO = { resaltar: "resaltado", subrayar: "subrayado", tachar: "tachado" } as const;

// The mark or cover a released drag makes, or null when it is too small (or,
// for the text marks, crosses no text). A cover's colour is the preferred
// one, white while the page's own colour is still being sampled.
export function elementoDeForma(f: FormaPendiente, pagina: number, clave: string, p: PreferenciasEdicion): ElementoEdicion | null {
  const r = rectNormal(f.a, f.b);
  const pequeno = r.x1 - r.x0 < MINIMO || r.y1 - r.y0 < MINIMO;
  const marca = (m: Marca): ElementoEdicion => ({ tipo: "marca", clave, marca: m });
  switch (f.herramienta) {
    case "tapar":
      return pequeno ? null : { tipo: "tapa", clave, pagina, rect: r, color: p.tapa.color ?? [255, 255, 255], borrar: p.tapa.borrar };
    case "resaltar":
    case "subrayar":
    case "tachar": {
      if (f.quads.length === 0) return null;
      const { color, opacidad } = p.marcas[f.herramienta];
      return marca({ tipo: TIPO_TEXTO_MARCADO[f.herramienta], pagina, quads: f.quads, color, opacidad });
    }
    case "rectangulo": {
      const { color, grosor, opacidad } = p.marcas.rectangulo;
      return pequeno ? null : marca({ tipo: "rectangulo", pagina, rect: r, color, grosor, opacidad });
    }
    case "linea":
    case "flecha": {
      if (Math.hypot(f.b[0] - f.a[0], f.b[1] - f.a[1]) < MINIMO) return null;
      const { color, grosor, opacidad } = p.marcas[f.herramienta];
      return marca({ tipo: "linea", pagina, a: f.a, b: f.b, flecha: f.herramienta === "flecha", color, grosor, opacidad });
    }
    case "lapiz": {
      const { color, grosor, opacidad } = p.marcas.lapiz;
      const trazo = f.puntos.length >= 2 ? f.puntos : [f.a, f.b];
      return marca({ tipo: "trazo", pagina, trazos: [trazo], color, grosor, opacidad });
    }
    default:
      return null;
  }
}

// A new text box where the user clicked: 200 points wide (the page's width
// when narrower), inside the page, its first line centred on the click.
export function textoNuevo(p: Punto, tam: TamanoPagina, estilo: EstiloTexto, pagina: number, clave: string): ElementoEdicion {
  const ancho = Math.min(200, tam.width);
  return {
    tipo: "texto",
    clave,
    pagina,
    x: Math.min(p[0], tam.width - ancho),
    y: Math.max(0, p[1] - alturaLinea(estilo) / 2),
    ancho,
    texto: "",
    estilo,
  };
}

export function notaNueva(p: Punto, tam: TamanoPagina, color: [number, number, number], pagina: number, clave: string): ElementoEdicion {
  return {
    tipo: "marca",
    clave,
    marca: { tipo: "nota", pagina, x: Math.min(p[0], tam.width - 20), y: Math.min(p[1], tam.height - 20), texto: "", color },
  };
}

// --- text on screen -----------------------------------------------------------------

export const PILAS: Record<Exclude<Familia, "original">, string> = {
  helvetica: 'Helvetica, Arial, "Liberation Sans", sans-serif',
  times: '"Times New Roman", Times, "Liberation Serif", serif',
  courier: '"Courier New", Courier, "Liberation Mono", monospace',
  notosans: '"Noto Sans", Helvetica, Arial, sans-serif',
  notoserif: '"Noto Serif", "Times New Roman", Times, serif',
};

// The PDF font's family name as a browser might know it: no subset prefix,
// no style after a hyphen or comma, no "MT"/"PS" tail.
export function nombreFamiliaPdf(fuente: string): string {
  return fuente
    .replace(/^[A-Z]{6}\+/, "")
    .split(/[-,]/)[0]
    .replace(/(PSMT|MT|PS)$/, "")
    .replace(/["\\]/g, "");
}

export function pilaFuentes(estilo: EstiloTexto, bloque?: BloqueTexto): string {
  if (estilo.familia !== "original") return PILAS[estilo.familia];
  const parecida = bloque && bloque.familia !== "original" ? bloque.familia : "helvetica";
  const pila = PILAS[parecida];
  return bloque && bloque.disponibles !== null ? `"${nombreFamiliaPdf(bloque.fuente)}", ${pila}` : pila;
}

export interface Metricas {
  ascenso: number;
  descenso: number;
}

export const METRICAS_SUPUESTAS: Metricas = { ascenso: 0.8, descenso: 0.2 };

// Where the text of a box or paragraph sits on the page, in points: the first
// baseline is the paragraph's own (or 0.8 of the size below a box's top).
export function cajaTextoPantalla(el: ElementoEdicion, m: Metricas): { x: number; y: number; ancho: number; alto: number } | null {
  if (el.tipo !== "texto" && el.tipo !== "bloque") return null;
  const s = el.estilo.tamano;
  const h = alturaLinea(el.estilo);
  const base = el.tipo === "bloque" ? el.bloque.lineas[0]?.base ?? el.bloque.rect.y1 : el.y + 0.8 * s;
  const y = base - ((h - (m.ascenso + m.descenso) * s) / 2 + m.ascenso * s);
  const x = el.tipo === "bloque" ? el.bloque.rect.x0 : el.x;
  const ancho = el.tipo === "bloque" ? el.bloque.rect.x1 - el.bloque.rect.x0 + 1 : el.ancho;
  const lineas = el.texto.split("\n").length;
  return { x, y, ancho, alto: lineas * h };
}

export const ALINEACION_CSS = { izquierda: "left", centro: "center", derecha: "right", justificada: "justify" } as const;

// --- marks on screen ----------------------------------------------------------------

export function grosorLineaQuad(q: Quad): number {
  return Math.max(0.5, Math.hypot(q[4] - q[0], q[5] - q[1]) / 14);
}

// The segment drawn for an underline (along the lower edge, raised by its
// width) or a strike-through (through the middle of the side edges).
export function segmentoDeQuad(q: Quad, tipo: "subrayado" | "tachado"): { a: Punto; b: Punto; grosor: number } {
  const w = grosorLineaQuad(q);
  if (tipo === "tachado") {
    return { a: [(q[0] + q[4]) / 2, (q[1] + q[5]) / 2], b: [(q[2] + q[6]) / 2, (q[3] + q[7]) / 2], grosor: w };
  }
  return { a: [q[4], q[5] - w], b: [q[6], q[7] - w], grosor: w };
}

// The head of an arrow at b: a triangle whose sides are r long at ±0.45
// radians from the segment.
export function puntaFlecha(a: Punto, b: Punto, grosor: number): Punto[] {
  const r = Math.max(6, 4 * grosor);
  const angulo = Math.atan2(b[1] - a[1], b[0] - a[0]);
  const lado = (d: number): Punto => [b[0] - r * Math.cos(angulo + d), b[1] - r * Math.sin(angulo + d)];
  return [b, lado(0.45), lado(-0.45)];
}

export const rgb = (c: readonly number[]) => `rgb(${c[0]}, ${c[1]}, ${c[2]})`;

export function hexDeColor(c: readonly number[]): string {
  return "#" + c.map((v) => v.toString(16).padStart(2, "0")).join("");
}

export function colorDeHex(h: string): [number, number, number] | null {
  const m = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(h);
  return m ? [parseInt(m[1], 16), parseInt(m[2], 16), parseInt(m[3], 16)] : null;
}

// A typed size or thickness: a comma is a decimal point; out of range, blank
// or not a number gives null (the field shows its old value again).
export function numeroEscrito(texto: string, lo: number, hi: number): number | null {
  const limpio = texto.trim().replace(",", ".");
  if (limpio === "" || !/^[0-9]*\.?[0-9]+$/.test(limpio)) return null;
  const v = Number(limpio);
  return v >= lo && v <= hi ? v : null;
}

// --- keys -----------------------------------------------------------------------

export interface TeclaEdicion {
  key: string;
  shiftKey: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
}

export type AccionTecla =
  | { tipo: "deseleccionar" }
  | { tipo: "soltarHerramienta" }
  | { tipo: "quitar" }
  | { tipo: "escribir" }
  | { tipo: "mover"; dx: number; dy: number }
  | null;

const FLECHAS: Record<string, Punto> = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] };

// What a key does on the editing page when no field has the focus; `enLaPagina`
// says whether the focus is on the body, the layer or the viewer.
export function accionDeTecla(
  t: TeclaEdicion,
  estado: { seleccion: string | null; editando: string | null },
  enLaPagina: boolean,
): AccionTecla {
  if (t.key === "Escape") return estado.seleccion !== null || estado.editando !== null ? { tipo: "deseleccionar" } : { tipo: "soltarHerramienta" };
  if (estado.seleccion === null || t.ctrlKey || t.metaKey || t.altKey || !enLaPagina) return null;
  if ((t.key === "Backspace" || t.key === "Delete") && estado.editando === null) return { tipo: "quitar" };
  if (t.key === "Enter") return { tipo: "escribir" };
  const f = FLECHAS[t.key];
  if (f) {
    const paso = t.shiftKey ? 10 : 1;
    return { tipo: "mover", dx: f[0] * paso, dy: f[1] * paso };
  }
  return null;
}
