// The editing model of a tab: the elements drawn over the pages (new text
// boxes, rewritten paragraphs, covers and marks), the selection, the element
// being typed in, and the undo history. Every operation is a pure function of
// the old state; one that changes nothing returns that same state, so the
// shell redraws nothing and the history gains no step.
import type { RectPt } from "../tipos";

export type Color = [number, number, number];
export type Punto = [number, number];
// Eight numbers: upper-left, upper-right, lower-left, lower-right corners.
export type Quad = number[];

export type Familia = "original" | "helvetica" | "times" | "courier" | "notosans" | "notoserif";
export type Alineacion = "izquierda" | "centro" | "derecha" | "justificada";

export const FAMILIAS_ESTANDAR: readonly Familia[] = ["helvetica", "times", "courier", "notosans", "notoserif"];
export const ALINEACIONES: readonly Alineacion[] = ["izquierda", "centro", "derecha", "justificada"];

export interface EstiloTexto {
  familia: Familia;
  negrita: boolean;
  cursiva: boolean;
  tamano: number;
  color: Color;
  alineacion: Alineacion;
  interlineado?: number;
}

export interface LineaTexto {
  rect: RectPt;
  base: number;
  texto: string;
}

// A paragraph of the page as the back end read it.
export interface BloqueTexto {
  pagina: number;
  indice: number;
  rect: RectPt;
  lineas: LineaTexto[];
  texto: string;
  fuente: string;
  familia: Familia;
  negrita: boolean;
  cursiva: boolean;
  tamano: number;
  color: Color;
  interlineado: number;
  alineacion: Alineacion;
  disponibles: string | null;
  fondo: Color;
}

export type Marca =
  | { tipo: "resaltado" | "subrayado" | "tachado"; pagina: number; quads: Quad[]; color: Color; opacidad: number }
  | { tipo: "rectangulo"; pagina: number; rect: RectPt; color: Color; grosor: number; opacidad: number }
  | { tipo: "linea"; pagina: number; a: Punto; b: Punto; flecha: boolean; color: Color; grosor: number; opacidad: number }
  | { tipo: "trazo"; pagina: number; trazos: Punto[][]; color: Color; grosor: number; opacidad: number }
  | { tipo: "nota"; pagina: number; x: number; y: number; texto: string; color: Color };

export type ElementoEdicion =
  | { tipo: "texto"; clave: string; pagina: number; x: number; y: number; ancho: number; texto: string; estilo: EstiloTexto }
  | { tipo: "bloque"; clave: string; pagina: number; bloque: BloqueTexto; texto: string; estilo: EstiloTexto }
  | { tipo: "tapa"; clave: string; pagina: number; rect: RectPt; color: Color; borrar: boolean }
  | { tipo: "marca"; clave: string; marca: Marca };

export interface EstadoEditar {
  elementos: ElementoEdicion[];
  seleccion: string | null;
  editando: string | null;
  pasado: ElementoEdicion[][];
  futuro: ElementoEdicion[][];
  grupo: string | null;
}

export const EDITAR_VACIO: EstadoEditar = { elementos: [], seleccion: null, editando: null, pasado: [], futuro: [], grupo: null };

// The history keeps this many earlier states; older ones are forgotten.
export const PASOS_HISTORIA = 100;

export interface TamanoPagina {
  width: number;
  height: number;
}

// --- measures -------------------------------------------------------------------

const centesimas = (v: number) => Math.round(v * 100) / 100;

export function alturaLinea(estilo: EstiloTexto): number {
  return estilo.interlineado !== undefined && estilo.interlineado > 0 ? estilo.interlineado : 1.2 * estilo.tamano;
}

export function alturaTexto(texto: string, estilo: EstiloTexto): number {
  const lineas = texto.split("\n").length;
  return centesimas(lineas * alturaLinea(estilo));
}

export function paginaDe(el: ElementoEdicion): number {
  return el.tipo === "marca" ? el.marca.pagina : el.pagina;
}

function cajaDePuntos(puntos: readonly Punto[]): RectPt {
  const xs = puntos.map((p) => p[0]);
  const ys = puntos.map((p) => p[1]);
  return { x0: Math.min(...xs), y0: Math.min(...ys), x1: Math.max(...xs), y1: Math.max(...ys) };
}

function puntosDeQuads(quads: readonly Quad[]): Punto[] {
  return quads.flatMap((q) => [0, 2, 4, 6].map((i): Punto => [q[i], q[i + 1]]));
}

export function cajaMarca(m: Marca): RectPt {
  switch (m.tipo) {
    case "resaltado":
    case "subrayado":
    case "tachado":
      return cajaDePuntos(puntosDeQuads(m.quads));
    case "rectangulo":
      return m.rect;
    case "linea":
      return cajaDePuntos([m.a, m.b]);
    case "trazo":
      return cajaDePuntos(m.trazos.flat());
    case "nota":
      return { x0: m.x, y0: m.y, x1: m.x + 20, y1: m.y + 20 };
  }
}

export function caja(el: ElementoEdicion): RectPt {
  switch (el.tipo) {
    case "texto":
      return { x0: el.x, y0: el.y, x1: el.x + el.ancho, y1: el.y + alturaTexto(el.texto, el.estilo) };
    case "bloque":
      return el.bloque.rect;
    case "tapa":
      return el.rect;
    case "marca":
      return cajaMarca(el.marca);
  }
}

// --- what counts as a change --------------------------------------------------------

export function estiloDeBloque(b: BloqueTexto): EstiloTexto {
  return {
    familia: "original",
    negrita: b.negrita,
    cursiva: b.cursiva,
    tamano: b.tamano,
    color: b.color,
    alineacion: b.alineacion,
    interlineado: b.interlineado,
  };
}

export function sinCambios(el: ElementoEdicion): boolean {
  if (el.tipo === "texto") return el.texto.trim() === "";
  if (el.tipo === "bloque") {
    return el.texto === el.bloque.texto && JSON.stringify(el.estilo) === JSON.stringify(estiloDeBloque(el.bloque));
  }
  return false;
}

export function notaVacia(el: ElementoEdicion): boolean {
  return el.tipo === "marca" && el.marca.tipo === "nota" && el.marca.texto.trim() === "";
}

export function efectivo(el: ElementoEdicion): boolean {
  return !sinCambios(el) && !notaVacia(el);
}

export function hayEdiciones(e: EstadoEditar | null): boolean {
  return e !== null && e.elementos.some(efectivo);
}

// --- history --------------------------------------------------------------------------

const existe = (elementos: readonly ElementoEdicion[], clave: string | null) =>
  clave !== null && elementos.some((el) => el.clave === clave);

// A change under the group of the last change replaces the elements in place;
// any other pushes a step.
function cambiar(e: EstadoEditar, elementos: ElementoEdicion[], grupo: string | null): EstadoEditar {
  const base =
    grupo !== null && grupo === e.grupo
      ? { ...e, elementos }
      : { ...e, elementos, pasado: [...e.pasado, e.elementos].slice(-PASOS_HISTORIA), futuro: [], grupo };
  return {
    ...base,
    seleccion: existe(elementos, e.seleccion) ? e.seleccion : null,
    editando: existe(elementos, e.editando) ? e.editando : null,
  };
}

function reemplazar(e: EstadoEditar, clave: string, f: (el: ElementoEdicion) => ElementoEdicion, grupo: string | null): EstadoEditar {
  const i = e.elementos.findIndex((el) => el.clave === clave);
  if (i < 0) return e;
  const nuevo = f(e.elementos[i]);
  if (JSON.stringify(nuevo) === JSON.stringify(e.elementos[i])) return e;
  const elementos = e.elementos.slice();
  elementos[i] = nuevo;
  return cambiar(e, elementos, grupo);
}

export const grupoEscribir = (clave: string) => `escribir-${clave}`;

export function deshacer(estado: EstadoEditar): EstadoEditar {
  const e = terminarEdicion(estado);
  if (e.pasado.length === 0) return e;
  const elementos = e.pasado[e.pasado.length - 1];
  return {
    elementos,
    pasado: e.pasado.slice(0, -1),
    futuro: [...e.futuro, e.elementos],
    seleccion: existe(elementos, e.seleccion) ? e.seleccion : null,
    editando: null,
    grupo: null,
  };
}

export function rehacer(estado: EstadoEditar): EstadoEditar {
  const e = terminarEdicion(estado);
  if (e.futuro.length === 0) return e;
  const elementos = e.futuro[e.futuro.length - 1];
  return {
    elementos,
    pasado: [...e.pasado, e.elementos].slice(-PASOS_HISTORIA),
    futuro: e.futuro.slice(0, -1),
    seleccion: existe(elementos, e.seleccion) ? e.seleccion : null,
    editando: null,
    grupo: null,
  };
}

// Ends typing. An element left as it was (an empty new box, a paragraph
// unchanged) goes away; when its creation and typing are still the last step,
// that step goes too, as if it had never been.
export function terminarEdicion(e: EstadoEditar): EstadoEditar {
  const clave = e.editando;
  const el = e.elementos.find((x) => x.clave === clave);
  if (clave === null) return e;
  if (!el) return { ...e, editando: null };
  if (!sinCambios(el)) return { ...e, editando: null, grupo: null };
  const sin = e.elementos.filter((x) => x.clave !== clave);
  const otra = (elementos: readonly ElementoEdicion[]) => (e.seleccion !== clave && existe(elementos, e.seleccion) ? e.seleccion : null);
  if (e.grupo === grupoEscribir(clave) && e.pasado.length > 0) {
    const ultimo = e.pasado[e.pasado.length - 1];
    if (!existe(ultimo, clave)) {
      return { ...e, elementos: ultimo, pasado: e.pasado.slice(0, -1), editando: null, seleccion: otra(ultimo), grupo: null };
    }
    return { ...e, elementos: sin, editando: null, seleccion: otra(sin) };
  }
  return { ...cambiar(e, sin, null), editando: null, seleccion: otra(sin) };
}

// --- operations ----------------------------------------------------------------------

export function agregar(
  estado: EstadoEditar,
  el: ElementoEdicion,
  opciones: { escribir?: boolean; grupo?: string } = {},
): EstadoEditar {
  const e = opciones.escribir ? terminarEdicion(estado) : estado;
  const grupo = opciones.escribir ? grupoEscribir(el.clave) : opciones.grupo ?? null;
  const r = cambiar(e, [...e.elementos, el], grupo);
  return { ...r, seleccion: el.clave, editando: opciones.escribir ? el.clave : r.editando };
}

export function editarBloque(e: EstadoEditar, bloque: BloqueTexto, claveNueva: string): EstadoEditar {
  const hecho = e.elementos.find((el) => el.tipo === "bloque" && el.pagina === bloque.pagina && el.bloque.indice === bloque.indice);
  if (hecho) return empezarEscritura(e, hecho.clave);
  const el: ElementoEdicion = {
    tipo: "bloque",
    clave: claveNueva,
    pagina: bloque.pagina,
    bloque,
    texto: bloque.texto,
    estilo: estiloDeBloque(bloque),
  };
  return agregar(e, el, { escribir: true });
}

export function seleccionar(estado: EstadoEditar, clave: string | null): EstadoEditar {
  const e = estado.editando !== null && estado.editando !== clave ? terminarEdicion(estado) : estado;
  const seleccion = existe(e.elementos, clave) ? clave : null;
  if (seleccion === e.seleccion && e.grupo === null) return e;
  return { ...e, seleccion, grupo: null };
}

const escribible = (el: ElementoEdicion) =>
  el.tipo === "texto" || el.tipo === "bloque" || (el.tipo === "marca" && el.marca.tipo === "nota");

export function empezarEscritura(estado: EstadoEditar, clave: string | null): EstadoEditar {
  if (clave === null) return terminarEdicion(estado);
  const el = estado.elementos.find((x) => x.clave === clave);
  if (!el || !escribible(el)) return estado;
  if (estado.editando === clave && estado.seleccion === clave) return estado;
  const e = estado.editando !== null && estado.editando !== clave ? terminarEdicion(estado) : estado;
  if (!existe(e.elementos, clave)) return e;
  return { ...e, seleccion: clave, editando: clave, grupo: null };
}

export function ponerTexto(e: EstadoEditar, clave: string, texto: string): EstadoEditar {
  return reemplazar(
    e,
    clave,
    (el) => {
      if (el.tipo === "texto" || el.tipo === "bloque") return { ...el, texto };
      if (el.tipo === "marca" && el.marca.tipo === "nota") return { ...el, marca: { ...el.marca, texto } };
      return el;
    },
    grupoEscribir(clave),
  );
}

// The new style of a text: a size change scales the line spacing with it; a
// text box cannot use the document's own font; a paragraph in its own font
// keeps its own bold and italic.
export function estiloCambiado(el: ElementoEdicion, parche: Partial<EstiloTexto>): EstiloTexto | null {
  if (el.tipo !== "texto" && el.tipo !== "bloque") return null;
  const viejo = el.estilo;
  const nuevo: EstiloTexto = { ...viejo, ...parche };
  if (parche.tamano !== undefined && viejo.interlineado !== undefined && parche.interlineado === undefined) {
    nuevo.interlineado = centesimas((viejo.interlineado * parche.tamano) / viejo.tamano);
  }
  if (nuevo.familia === "original") {
    if (el.tipo === "texto") nuevo.familia = "helvetica";
    else {
      nuevo.negrita = el.bloque.negrita;
      nuevo.cursiva = el.bloque.cursiva;
    }
  }
  return nuevo;
}

export function ponerEstilo(e: EstadoEditar, clave: string, parche: Partial<EstiloTexto>, grupo: string | null): EstadoEditar {
  return reemplazar(
    e,
    clave,
    (el) => {
      const estilo = estiloCambiado(el, parche);
      return estilo && (el.tipo === "texto" || el.tipo === "bloque") ? { ...el, estilo } : el;
    },
    grupo,
  );
}

export function ponerTapa(
  e: EstadoEditar,
  clave: string,
  parche: { color?: Color; borrar?: boolean },
  grupo: string | null,
): EstadoEditar {
  return reemplazar(
    e,
    clave,
    (el) =>
      el.tipo !== "tapa"
        ? el
        : { ...el, ...(parche.color !== undefined && { color: parche.color }), ...(parche.borrar !== undefined && { borrar: parche.borrar }) },
    grupo,
  );
}

export interface ParcheMarca {
  color?: Color;
  grosor?: number;
  opacidad?: number;
  flecha?: boolean;
}

export function ponerMarca(e: EstadoEditar, clave: string, parche: ParcheMarca, grupo: string | null): EstadoEditar {
  return reemplazar(
    e,
    clave,
    (el) => {
      if (el.tipo !== "marca") return el;
      const marca: Record<string, unknown> = { ...el.marca };
      for (const [k, v] of Object.entries(parche)) if (v !== undefined && k in marca) marca[k] = v;
      return { ...el, marca: marca as Marca };
    },
    grupo,
  );
}

// --- moving and resizing -------------------------------------------------------------

const acotar = (v: number, lo: number, hi: number) => Math.min(Math.max(v, lo), Math.max(lo, hi));

// The movement that keeps the element's box inside the page.
export function desplazamientoDentro(c: RectPt, dx: number, dy: number, pagina: TamanoPagina): Punto {
  const ancho = c.x1 - c.x0;
  const alto = c.y1 - c.y0;
  return [acotar(c.x0 + dx, 0, pagina.width - ancho) - c.x0, acotar(c.y0 + dy, 0, pagina.height - alto) - c.y0];
}

const moverRect = (r: RectPt, dx: number, dy: number): RectPt => ({ x0: r.x0 + dx, y0: r.y0 + dy, x1: r.x1 + dx, y1: r.y1 + dy });
const moverPunto = (p: Punto, dx: number, dy: number): Punto => [p[0] + dx, p[1] + dy];

function moverMarca(m: Marca, dx: number, dy: number): Marca {
  switch (m.tipo) {
    case "resaltado":
    case "subrayado":
    case "tachado":
      return { ...m, quads: m.quads.map((q) => q.map((v, i) => v + (i % 2 === 0 ? dx : dy))) };
    case "rectangulo":
      return { ...m, rect: moverRect(m.rect, dx, dy) };
    case "linea":
      return { ...m, a: moverPunto(m.a, dx, dy), b: moverPunto(m.b, dx, dy) };
    case "trazo":
      return { ...m, trazos: m.trazos.map((t) => t.map((p) => moverPunto(p, dx, dy))) };
    case "nota":
      return { ...m, x: m.x + dx, y: m.y + dy };
  }
}

// The element moved by (dx, dy), kept inside the page; paragraphs stay where
// the page has them.
export function movido(el: ElementoEdicion, dx: number, dy: number, pagina: TamanoPagina): ElementoEdicion {
  if (el.tipo === "bloque") return el;
  const [mx, my] = desplazamientoDentro(caja(el), dx, dy, pagina);
  switch (el.tipo) {
    case "texto":
      return { ...el, x: el.x + mx, y: el.y + my };
    case "tapa":
      return { ...el, rect: moverRect(el.rect, mx, my) };
    case "marca":
      return { ...el, marca: moverMarca(el.marca, mx, my) };
  }
}

export function mover(e: EstadoEditar, clave: string, dx: number, dy: number, pagina: TamanoPagina): EstadoEditar {
  return reemplazar(e, clave, (el) => movido(el, dx, dy, pagina), `teclas-${clave}`);
}

export function moverDesde(
  e: EstadoEditar,
  original: ElementoEdicion,
  dx: number,
  dy: number,
  pagina: TamanoPagina,
  grupo: string,
): EstadoEditar {
  return reemplazar(e, original.clave, () => movido(original, dx, dy, pagina), grupo);
}

export function redimensionado(el: ElementoEdicion, c: RectPt): ElementoEdicion {
  const conMinimo = (m: number): RectPt => ({ x0: c.x0, y0: c.y0, x1: Math.max(c.x1, c.x0 + m), y1: Math.max(c.y1, c.y0 + m) });
  if (el.tipo === "texto") return { ...el, x: c.x0, y: c.y0, ancho: Math.max(20, c.x1 - c.x0) };
  if (el.tipo === "tapa") return { ...el, rect: conMinimo(3) };
  if (el.tipo === "marca" && el.marca.tipo === "rectangulo") return { ...el, marca: { ...el.marca, rect: conMinimo(3) } };
  return el;
}

export function redimensionar(e: EstadoEditar, clave: string, c: RectPt, grupo: string | null): EstadoEditar {
  return reemplazar(e, clave, (el) => redimensionado(el, c), grupo);
}

export function quitar(e: EstadoEditar, clave: string): EstadoEditar {
  if (!existe(e.elementos, clave)) return e;
  return cambiar(
    e,
    e.elementos.filter((el) => el.clave !== clave),
    null,
  );
}

// --- the batch --------------------------------------------------------------------------

// An edited paragraph's new text as the back end will write it
// (disponer_bloque): each line's text, where its baseline starts, and the
// width a justified line is spread to (0 for any other); and whether it runs
// outside its box over other text of the page.
export interface LineaDispuesta {
  texto: string;
  x: number;
  base: number;
  justificada: number;
}
export interface Disposicion {
  lineas: LineaDispuesta[];
  fuera: boolean;
}

// What a disposition was asked for: the paragraph's text and style.
export const firmaBloque = (el: Extract<ElementoEdicion, { tipo: "bloque" }>): string => JSON.stringify([el.texto, el.estilo]);

export function bloqueEditado(el: Extract<ElementoEdicion, { tipo: "bloque" }>) {
  return { pagina: el.pagina, indice: el.bloque.indice, rect: el.bloque.rect, texto: el.texto, estilo: el.estilo };
}

export interface Ediciones {
  textos: { pagina: number; rect: RectPt; texto: string; estilo: EstiloTexto }[];
  bloques: { pagina: number; indice: number; rect: RectPt; texto: string; estilo: EstiloTexto }[];
  tapas: { pagina: number; rect: RectPt; color: Color; borrar: boolean }[];
  marcas: Marca[];
}

export function construirLote(e: EstadoEditar): Ediciones {
  const lote: Ediciones = { textos: [], bloques: [], tapas: [], marcas: [] };
  for (const el of e.elementos) {
    if (notaVacia(el)) continue;
    switch (el.tipo) {
      case "texto":
        if (el.texto.trim() !== "") lote.textos.push({ pagina: el.pagina, rect: caja(el), texto: el.texto, estilo: el.estilo });
        break;
      case "bloque":
        if (!sinCambios(el)) {
          lote.bloques.push(bloqueEditado(el));
        }
        break;
      case "tapa":
        lote.tapas.push({ pagina: el.pagina, rect: el.rect, color: el.color, borrar: el.borrar });
        break;
      case "marca":
        lote.marcas.push(el.marca);
        break;
    }
  }
  return lote;
}

// --- font checks ------------------------------------------------------------------------

// The characters Windows-1252 places at 0x80–0x9F.
const WINANSI_ALTOS = new Set(
  [
    0x20ac, 0x201a, 0x0192, 0x201e, 0x2026, 0x2020, 0x2021, 0x02c6, 0x2030, 0x0160, 0x2039, 0x0152, 0x017d, 0x2018, 0x2019,
    0x201c, 0x201d, 0x2022, 0x2013, 0x2014, 0x02dc, 0x2122, 0x0161, 0x203a, 0x0153, 0x017e, 0x0178,
  ].map((c) => String.fromCodePoint(c)),
);

export function codificableWinAnsi(c: string): boolean {
  const p = c.codePointAt(0) ?? 0;
  return (p >= 32 && p <= 126) || (p >= 160 && p <= 255) || WINANSI_ALTOS.has(c);
}

const IGNORADOS = new Set(["\n", "\r", "\t"]);

function distintos(texto: string, falta: (c: string) => boolean): string[] {
  const r: string[] = [];
  for (const c of texto) if (!IGNORADOS.has(c) && falta(c) && !r.includes(c)) r.push(c);
  return r;
}

// The characters that will come out as "?": none when the paragraph's own
// font can write them all; else those outside the standard fonts' encoding.
export function caracteresSinLetra(texto: string, familia: Familia, disponibles: string | null): string[] {
  if (familia === "original" && disponibles !== null) {
    const todas = distintos(texto, (c) => c !== " " && !disponibles.includes(c));
    if (todas.length === 0) return [];
  }
  return distintos(texto, (c) => !codificableWinAnsi(c));
}

// The letters of the new text that the paragraph's own font lacks, or null
// when that font cannot be reused at all.
export function letrasQueFaltan(texto: string, disponibles: string | null): string[] | null {
  if (disponibles === null) return null;
  return distintos(texto, (c) => c !== " " && !disponibles.includes(c));
}

export function sinLetraDe(el: ElementoEdicion): string[] {
  if (el.tipo === "texto") return caracteresSinLetra(el.texto, el.estilo.familia, null);
  if (el.tipo === "bloque") return caracteresSinLetra(el.texto, el.estilo.familia, el.bloque.disponibles);
  return [];
}

// A rewritten paragraph kept in its own font that the saved copy writes in
// another: the family it is written in, and the letters its font lacks (null
// when that font cannot be reused at all).
export interface Sustitucion {
  familia: Familia;
  letras: string[] | null;
}

export function sustitucionesDelLote(e: EstadoEditar): Sustitucion[] {
  const r: Sustitucion[] = [];
  for (const el of e.elementos) {
    if (el.tipo !== "bloque" || el.estilo.familia !== "original" || !efectivo(el)) continue;
    const letras = letrasQueFaltan(el.texto, el.bloque.disponibles);
    if (letras !== null && letras.length === 0) continue;
    r.push({ familia: el.bloque.familia === "original" ? "helvetica" : el.bloque.familia, letras });
  }
  return r;
}

export function sinLetraDelLote(e: EstadoEditar): string[] {
  const r: string[] = [];
  for (const el of e.elementos) {
    if (!efectivo(el)) continue;
    for (const c of sinLetraDe(el)) if (!r.includes(c)) r.push(c);
  }
  return r;
}
